// `ktr cfg FILE [--get PATH]`: the canonical tree or one value on stdout.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct CommandRun {
    int code;
    std::string out;
};

CommandRun RunKtr(const std::string& args) {
    std::string command = std::string(KTR_CLI_PATH) + " " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    CommandRun run{-1, {}};
    if (!pipe) return run;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class CfgCommand : public ::testing::Test {
protected:
    void SetUp() override {
        m_file = fs::temp_directory_path() / ("ktr_cfg_" + std::to_string(::getpid()) + ".cfg");
        std::ofstream out(m_file, std::ios::binary);
        out << "class indexer {\r\n  language = \"english\";\r\n  list = (1, , \"x y\");\r\n}\r\n"
               "other = indexer/language;\n";
    }
    void TearDown() override { fs::remove(m_file); }
    fs::path m_file;
};

TEST_F(CfgCommand, PrintsTheCanonicalTree) {
    CommandRun run = RunKtr("cfg " + m_file.string());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out,
              " {\n"
              "\tclass indexer {\n"
              "\t\tlanguage = \"english\";\n"
              "\t\tlist = (\"1\", \"\", \"x y\");\n"
              "\t}\n"
              "\tother = \"english\";\n"
              "}\n");
}

TEST_F(CfgCommand, GetPrintsTheFirstValueOrAnEmptyLine) {
    struct Case {
        const char* path;
        const char* out;
    };
    const Case cases[] = {{"indexer/language", "english\n"}, {"/indexer//list/", "1\n"},
                          {"indexer/missing", "\n"},         {"indexer", "\n"},
                          {"other", "english\n"}};
    for (const auto& c : cases) {
        CommandRun run = RunKtr("cfg " + m_file.string() + " --get '" + c.path + "'");
        EXPECT_EQ(run.code, 0) << c.path;
        EXPECT_EQ(run.out, c.out) << c.path;
    }
}

TEST_F(CfgCommand, UnreadableFileFailsAndUsageErrorsAreTwo) {
    EXPECT_EQ(RunKtr("cfg /nonexistent/orv.cfg").code, 1);
    EXPECT_EQ(RunKtr("cfg " + fs::temp_directory_path().string()).code, 1);
    EXPECT_EQ(RunKtr("cfg").code, 2);
    EXPECT_EQ(RunKtr("cfg " + m_file.string() + " --get").code, 2);
    EXPECT_EQ(RunKtr("--lang xx cfg " + m_file.string()).code, 2);
}

}  // namespace
