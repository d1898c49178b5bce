// Every class of bad input, run through `ktr` as a user would: each row says
// what the command must answer (exit code, the message) and what it must
// leave on disk. Runs under ASan + UBSan in the sanitizer build as well.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "ktr_bytes.h"
#include "ktrgen_fixture.h"

using namespace ktr::test;
namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
};

// Runs ktr in `dir` with a time limit: a command that hangs fails its row.
Result RunKtr(const std::string& dir, const std::string& args) {
    std::string cmd = "cd " + ShellQuote(dir) + " && timeout 60 " + ShellQuote(KTR_CLI_PATH) + " --lang en " + args +
                      " 2>&1 </dev/null";
    Result r{-1, {}};
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
    int st = ::pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string Bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

void Write(const std::string& path, const std::string& bytes) {
    KtrBytes b;
    b.Raw(bytes);
    b.WriteTo(path);
}

// The bad recordings, each written as in.ktr; one row per command on each.
struct Input {
    const char* name;
    std::function<void(const std::string& path)> make;
};

struct Command {
    const char* args;  // IN is the input's name
    int status;
    const char* says;  // part of what ktr prints; its name is printed too
    bool leavesOutput; // whether out.* may exist afterwards
};

std::string Expand(std::string args, const std::string& in) {
    for (size_t at; (at = args.find("IN")) != std::string::npos;) args.replace(at, 2, in);
    return args;
}

TEST(BadInput, EveryCommandAnswersEveryBadRecordingAndLeavesItAlone) {
    const Input inputs[] = {
        {"empty", [](const std::string& p) { Write(p, ""); }},
        {"zeros", [](const std::string& p) { Write(p, std::string(65536, '\0')); }},
        {"random", [](const std::string& p) { Write(p, Bytes(200000, 7)); }},
        {"truncated header",
         [](const std::string& p) {
             KtrBytes b;
             b.Header("cut", {Chan(1, 4, "text")});
             Write(p, std::string(b.Bytes().begin(), b.Bytes().begin() + 11));
         }},
        {"huge header length",
         [](const std::string& p) { Write(p, std::string("\xA5\xA5\x05\xA5\xFF\xFF\0\0abc", 11)); }},
        {"header and no time record",
         [](const std::string& p) {
             KtrBytes b;
             b.Header("h", {Chan(1, 4, "text")}).Raw(std::string(300000, '\xA5'));
             b.WriteTo(p);
         }},
        {"folder", [](const std::string& p) { fs::create_directory(p); }},
        {"missing", [](const std::string&) {}},
    };
    const Command commands[] = {
        {"info IN", 1, "Unable to read file", false},
        {"info --json IN", 1, "Unable to read file", false},
        {"save -q -o out.ktr IN", 1, "Unable to read file", false},
        {"save -q -o out.txt IN", 1, "Unable to read file", false},
    };
    for (const Input& input : inputs) {
        for (const Command& c : commands) {
            // A folder given to save is a batch of the recordings in it (its own tests).
            if (std::string(input.name) == "folder" && std::string(c.args).rfind("save", 0) == 0) continue;
            TempDir dir;
            const std::string in = dir.File("in.ktr");
            input.make(in);
            const bool regular = fs::is_regular_file(in);
            const std::vector<uint8_t> before = regular ? ReadFileBytes(in) : std::vector<uint8_t>();
            std::string args = Expand(c.args, "in.ktr");
            Result r = RunKtr(dir.Path(), args);
            SCOPED_TRACE(std::string(input.name) + ": ktr " + args + "\n" + r.out);
            EXPECT_EQ(r.status, c.status);
            EXPECT_NE(r.out.find(c.says), std::string::npos);
            EXPECT_NE(r.out.find("in.ktr"), std::string::npos) << "the message names the file";
            if (regular) {
                EXPECT_EQ(ReadFileBytes(in), before) << "the recording was changed";
            }
            if (!c.leavesOutput) {
                EXPECT_FALSE(fs::exists(dir.File("out.ktr")));
                EXPECT_FALSE(fs::exists(dir.File("out.txt")));
            }
        }
        // The index: the recording stays as it was; "not a recording" for
        // what can be read, "could not be opened" for what cannot.
        TempDir dir;
        const std::string in = dir.File("in.ktr");
        input.make(in);
        const bool regular = fs::is_regular_file(in);
        const std::vector<uint8_t> before = regular ? ReadFileBytes(in) : std::vector<uint8_t>();
        Result r = RunKtr(dir.Path(), "index -q in.ktr");
        SCOPED_TRACE(std::string(input.name) + ": ktr index\n" + r.out);
        // A header is a recording, if an empty one; a folder is a batch.
        if (std::string(input.name) == "header and no time record" || std::string(input.name) == "folder") continue;
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(regular ? "not a KTR recording" : "could not be opened"), std::string::npos);
        if (regular) {
            EXPECT_EQ(ReadFileBytes(in), before);
        }
    }
}

// Outputs that cannot be written, and configuration files that are not files.
TEST(BadInput, PipesFoldersAndFullDisks) {
    TempDir dir;
    std::string good = GenerateRecording(dir, "--seconds 2 --seed 1", "good.ktr");
    const std::vector<uint8_t> goodBytes = ReadFileBytes(good);

    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        // A full disk: the write fails and says why.
        {"merge -q --force -o /dev/full good.ktr", 1, "insufficient disk space"},
        // An output in a folder that does not exist.
        {"save -q -o nowhere/out.ktr good.ktr", 1, "does not exist"},
        // Configuration files that are not files.
        {"cfg .", 1, "Unable to open file"},
        {"cfg missing.cfg", 1, "Unable to open file"},
    };
    for (const auto& c : cases) {
        Result r = RunKtr(dir.Path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    EXPECT_FALSE(fs::exists(dir.File("nowhere")));
    EXPECT_EQ(ReadFileBytes(good), goodBytes);

    // A read-only folder (root writes anyway, so only checked for others).
    if (::geteuid() != 0) {
        fs::create_directory(dir.File("ro"));
        fs::permissions(dir.File("ro"), fs::perms::owner_read | fs::perms::owner_exec);
        Result r = RunKtr(dir.Path(), "save -q -o ro/out.ktr good.ktr");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_FALSE(fs::exists(dir.File("ro/out.ktr")));
        fs::permissions(dir.File("ro"), fs::perms::owner_all);
    }
}

}  // namespace
