// Every class of bad input, run through `ktr` as a user would: each row says
// what the command must answer (exit code, the message) and what it must
// leave on disk. Runs under ASan + UBSan in the sanitizer build as well.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include <csignal>

#include "ktr_bytes.h"
#include "stream/stream_parser.h"
#include "ktrgen_fixture.h"
#include "run_program.h"

using namespace ktr::test;
namespace fs = std::filesystem;

namespace {

using Result = ProgramResult;

// Runs ktr in `dir` with a time limit: a command that hangs fails its row.
// `before` runs in the same shell first (a limit, a mount).
Result RunKtr(const std::string& dir, const std::string& args, const std::string& before = "") {
    return RunShell("cd " + ShellQuote(dir) + " && " + before + " timeout 60 " + ShellQuote(KTR_CLI_PATH) +
                    " --lang en " + args + " 2>&1 </dev/null");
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

// Whether the file ends where its last record ends (not inside a record).
bool EndsAtARecordEnd(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    ktr::CStreamParser p;
    p.Append(bytes.data(), bytes.size(), true);
    int64_t end = 0;
    for (int ev = p.Next(); ev != ktr::CStreamParser::kNeedMore; ev = p.Next()) end = p.RecordOffset() + p.RecordSize();
    return end == static_cast<int64_t>(bytes.size());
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
    // Merge: nothing usable comes out of any of them, which is no success and
    // leaves no output; what cannot be opened is named with the reason.
    for (const Input& input : inputs) {
        TempDir dir;
        const std::string in = dir.File("in.ktr");
        input.make(in);
        const bool regular = fs::is_regular_file(in);
        Result r = RunKtr(dir.Path(), "merge -q in.ktr -o out.ktr");
        SCOPED_TRACE(std::string(input.name) + ": ktr merge\n" + r.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(regular ? "nothing was written" : "Writing failed"), std::string::npos);
        EXPECT_NE(r.out.find("in.ktr: "), std::string::npos) << "the input is named";
        EXPECT_EQ(r.out.find("successfully"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir.File("out.ktr")));
    }
}

// A pipe as the recording: read in order like a file, and answered like one.
TEST(BadInput, APipeAsTheRecording) {
    for (const char* args : {"info in.ktr", "save -q -o out.ktr in.ktr", "merge -q in.ktr -o out.ktr"}) {
        TempDir dir;
        const std::string fifo = dir.File("in.ktr");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The writer sends random bytes once the reader opens the pipe, and
        // gives up after a while if none does.
        pid_t writer = ::fork();
        if (writer == 0) {
            ::alarm(20);
            int w = ::open(fifo.c_str(), O_WRONLY);
            std::string bytes = Bytes(100000, 3);
            if (w >= 0) {
                ssize_t ignored = ::write(w, bytes.data(), bytes.size());
                (void)ignored;
            }
            ::_exit(0);
        }
        Result r = RunKtr(dir.Path(), args);
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        SCOPED_TRACE(std::string(args) + "\n" + r.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("in.ktr"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir.File("out.ktr")));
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
        // A full disk: the write fails and says why, with the path and the system's reason.
        {"merge -q --force -o /dev/full good.ktr", 1, "insufficient disk space"},
        {"merge -q --force -o /dev/full good.ktr", 1, "/dev/full: No space left on device"},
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

    // A file-size limit (ulimit -f, as a quota would): the write fails with
    // EFBIG instead of killing the tool, is reported, and the output ends at
    // its last whole record.
    {
        Result r = RunKtr(dir.Path(), "save -q -o limited.ktr good.ktr", "ulimit -f 16 &&");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Writing failed: insufficient disk space"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("limited.ktr: File too large"), std::string::npos) << r.out;
        EXPECT_LE(fs::file_size(dir.File("limited.ktr")), 16u * 1024);
        EXPECT_TRUE(EndsAtARecordEnd(dir.File("limited.ktr")));
    }

    // A read-only folder. Root writes into a folder without write permission
    // anyway, so for root the folder is mounted read-only in a mount
    // namespace of its own instead.
    fs::create_directory(dir.File("ro"));
    std::string before;
    if (::geteuid() != 0) {
        fs::permissions(dir.File("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    } else if (std::system(("cd " + ShellQuote(dir.Path()) +
                            " && unshare -m sh -c 'mount --bind ro ro && mount -o remount,ro,bind ro' 2>/dev/null")
                               .c_str()) == 0) {
        before = "unshare -m sh -c 'mount --bind ro ro && mount -o remount,ro,bind ro && exec \"$0\" \"$@\"'";
    } else {
        GTEST_SKIP() << "running as root without a private read-only mount: read-only folder case not run";
    }
    Result r = RunKtr(dir.Path(), "save -q -o ro/out.ktr good.ktr", before);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("ro/out.ktr: "), std::string::npos) << "the path is named: " << r.out;
    EXPECT_NE(r.out.find("Writing failed"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.File("ro/out.ktr")));
    fs::permissions(dir.File("ro"), fs::perms::owner_all);
}

}  // namespace
