// `ktr cfg FILE [--get PATH]`: the canonical tree or one value on stdout.
#include <gtest/gtest.h>
#include <sys/resource.h>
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

// Runs ktr with `args` (in `dir` when given); stderr is dropped unless
// `args` redirects it.
CommandRun RunKtr(const std::string& args, const std::string& dir = {}) {
    std::string command = std::string(KTR_CLI_PATH) + " " + args;
    if (!dir.empty()) command = "cd '" + dir + "' && " + command;
    if (args.find("2>") == std::string::npos) command += " 2>/dev/null";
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

TEST_F(CfgCommand, MessagesComeFromTheTextSource) {
    // The table of the forced language, before or after the subcommand.
    EXPECT_EQ(RunKtr("--lang de cfg /nonexistent/orv.cfg 2>&1").out,
              "ktr: /nonexistent/orv.cfg: Datei kann nicht geöffnet werden\n");
    EXPECT_EQ(RunKtr("cfg /nonexistent/orv.cfg --lang ru 2>&1").out,
              "ktr: /nonexistent/orv.cfg: Не удалось открыть файл\n");
    EXPECT_EQ(RunKtr("--lang en cfg /nonexistent/orv.cfg 2>&1").out,
              "ktr: /nonexistent/orv.cfg: Unable to open file\n");
    // A def.slf in the current directory comes first.
    fs::path dir = fs::temp_directory_path() / ("ktr_cfg_slf_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream out(dir / "def.slf", std::ios::binary);
        out << "_179 = \"\xCD\xE5\xF2 \xF4\xE0\xE9\xEB\xE0\";\n";  // Windows-1251
    }
    EXPECT_EQ(RunKtr("--lang de cfg /nonexistent/orv.cfg 2>&1", dir.string()).out,
              "ktr: /nonexistent/orv.cfg: Нет файла\n");
    fs::remove_all(dir);
}

// The canonical text of a deep tree goes out as it is made (one tab per
// level on every line), whole; a tree deeper than the reader's nesting
// bound (128) is refused with the bound named; a failed write is an error.
TEST_F(CfgCommand, DeepTreeStreamsOutWholeAndFailedWritesAreErrors) {
    constexpr int kTooDeep = 12000;
    {
        std::ofstream out(m_file, std::ios::binary);
        for (int i = 0; i < kTooDeep; ++i) out << "class a {\n";
        out << "v = 1;\n";
        for (int i = 0; i < kTooDeep; ++i) out << "}\n";
    }
    CommandRun deep = RunKtr("cfg " + m_file.string() + " 2>&1 >/dev/null");
    EXPECT_EQ(deep.code, 1);
    EXPECT_NE(deep.out.find("max_nested_nodes"), std::string::npos) << deep.out;

    constexpr int kDepth = 100;
    {
        std::ofstream out(m_file, std::ios::binary);
        for (int i = 0; i < kDepth; ++i) out << "class a {\n";
        out << "v = 1;\n";
        for (int i = 0; i < kDepth; ++i) out << "}\n";
    }
    // Root " {\n" and "}\n"; every class at depth d: d tabs + "class a {\n"
    // and d tabs + "}\n"; the value at kDepth + 1 tabs.
    uint64_t expected = 3 + 2;
    for (uint64_t d = 1; d <= kDepth; ++d) expected += 2 * d + 10 + 2;
    expected += kDepth + 1 + 9;
    constexpr bool kLimit = false;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        if (kLimit) {
            rlimit limit{96u << 20, 96u << 20};  // the text is about 144 MB
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execl(KTR_CLI_PATH, KTR_CLI_PATH, "cfg", m_file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    uint64_t total = 0;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;)
        if (n > 0) total += static_cast<uint64_t>(n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(total, expected);

    CommandRun full = RunKtr("cfg " + m_file.string() + " 2>&1 >/dev/full");
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.out, "ktr: Writing failed: No space left on device\n");
}

}  // namespace
