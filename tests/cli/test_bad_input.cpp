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
#include <sstream>
#include <string>

#include <csignal>

#include <nlohmann/json.hpp>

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

    // Results on a full disk: each command's stdout goes to /dev/full (its
    // stderr to the test), and the lost results fail the run saying why.
    for (const char* args : {"info good.ktr", "info --json good.ktr", "scan good.ktr", "scan --json good.ktr",
                             "codecs", "save -o out.ktr good.ktr"}) {
        Result r = RunShell("cd " + ShellQuote(dir.Path()) + " && timeout 60 " + ShellQuote(KTR_CLI_PATH) +
                            " --lang en " + args + " 2>&1 >/dev/full </dev/null");
        EXPECT_EQ(r.status, 1) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("ktr: Writing failed: No space left on device\n"), std::string::npos)
            << args << "\n" << r.out;
    }
    // Nothing printed, nothing lost: a quiet save still succeeds.
    EXPECT_EQ(RunKtr(dir.Path(), "save -q --force -o out.ktr good.ktr >/dev/full").status, 0);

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

// Small recordings that make long lists: what scan and info keep is
// bounded, and what they leave out is counted. Each input is a few hundred
// kilobytes here; memory and time on large ones are measured in bench/.
TEST(BadInput, LongListsStayBoundedAndAreSummarised) {
    struct Case {
        const char* name;
        std::function<void(KtrBytes&)> make;
        const char* list;    // the JSON list that is bounded
        size_t listed;       // its length
        const char* omitted; // the count of "omitted" that holds the rest
        uint64_t rest;       // 0: some
        const char* says;    // in the text report
    } cases[] = {
        {"a time record every ten seconds",
         [](KtrBytes& b) {
             b.Header("gaps", {Chan(1, 4, "text")});
             for (int i = 0; i < 3001; ++i) b.Time(1000000 + 10 * i);
         },
         "gaps", 1000, "gaps", 2000, "3000 gaps (27000 s missing)"},
        {"a configuration every second",
         [](KtrBytes& b) {
             for (int i = 0; i < 1500; ++i) b.Header("c", {Chan(1, 4, "text")}).Time(1000000 + i).Data(1, "x");
         },
         "configurations", 1000, "configurations", 500, "1500 configurations"},
        {"a damaged stretch every record",
         [](KtrBytes& b) {
             b.Header("d", {Chan(1, 4, "text")});
             for (int i = 0; i < 2500; ++i) b.Time(1000000 + i).Data(1, "x").Raw(std::string(5 + i % 7, 'z'));
         },
         "damage", 1000, "damage", 0, "damaged stretches ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        KtrBytes b;
        c.make(b);
        b.WriteTo(dir.File("in.ktr"));
        Result json = RunKtr(dir.Path(), "scan --json -q in.ktr 2>/dev/null");
        auto doc = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << json.out.substr(0, 2000);
        EXPECT_EQ(doc[c.list].size(), c.listed);
        if (c.rest) {
            EXPECT_EQ(doc["omitted"][c.omitted], c.rest);
        } else {
            EXPECT_GT(doc["omitted"][c.omitted], 0);
        }
        Result text = RunKtr(dir.Path(), "scan -q in.ktr");
        EXPECT_NE(text.out.find(c.says), std::string::npos) << text.out.substr(0, 2000);
        EXPECT_NE(text.out.find("not listed"), std::string::npos);
        EXPECT_LT(text.out.size(), 400000u);
        if (std::string(c.list) == "configurations") {
            Result info = RunKtr(dir.Path(), "info -q in.ktr");
            EXPECT_EQ(info.status, 0);
            EXPECT_NE(info.out.find("in.ktr: " + std::to_string(b.Size()) + " bytes, 1500 configurations"),
                      std::string::npos);
            EXPECT_NE(info.out.find("500 more configurations, not listed"), std::string::npos);
            EXPECT_EQ(info.out.find("configuration 1000 at"), std::string::npos);
        }
    }
    // The largest gaps are the ones kept: one gap of an hour among many
    // small ones is listed.
    TempDir dir;
    KtrBytes b;
    b.Header("gaps", {Chan(1, 4, "text")});
    int32_t t = 1000000;
    for (int i = 0; i < 3000; ++i) b.Time(t += (i == 1700 ? 3600 : 3));
    b.WriteTo(dir.File("in.ktr"));
    auto doc = nlohmann::json::parse(RunKtr(dir.Path(), "scan --json -q in.ktr 2>/dev/null").out, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    bool hour = false;
    int64_t last = -1;
    for (const auto& g : doc["gaps"]) {
        hour |= g["missing_seconds"] == 3599;
        EXPECT_GT(g["offset"].get<int64_t>(), last) << "in file order";
        last = g["offset"];
    }
    EXPECT_TRUE(hour);
}

// Texts from the recording and names from the user reach the terminal
// escaped: no escape or OSC sequence of theirs is printed raw.
TEST(BadInput, ControlCharactersAreShownEscaped) {
    TempDir dir;
    const std::string name = "in\x1b]0;owned\x07.ktr";
    KtrBytes b;
    b.Header("conf\x1b[2J", {Chan(1, 4, "te\x1b[31mxt", "ti\x9b" "tle\x1b]0;x\x07")}).Time(1000000).Data(1, "x");
    b.WriteTo(dir.File(name));
    KtrBytes junk;
    junk.Raw("junk");
    junk.WriteTo(dir.File("j\x1b[5m.ktr"));
    for (const std::string& args : {"scan -q " + ShellQuote(name), "info " + ShellQuote(name),
                                   "scan -q " + ShellQuote("j\x1b[5m.ktr"),
                                   "scan -q " + ShellQuote(name) + " " + ShellQuote("j\x1b[5m.ktr"),
                                   "save -q -o out.ktr " + ShellQuote("j\x1b[5m.ktr")}) {
        Result r = RunKtr(dir.Path(), args);
        SCOPED_TRACE(args + "\n" + r.out);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.out.find('\x07'), std::string::npos);
        EXPECT_NE(r.out.find("\\x1b"), std::string::npos) << "shown escaped";
    }
}

// scan --json gives one JSON value however many recordings it is given and
// whether or not they can be read; with --progress=json every line on
// stderr is JSON; -q prints no success line.
TEST(BadInput, JsonOutputsStayJson) {
    TempDir dir;
    GenerateRecording(dir, "--seconds 2 --seed 1", "a.ktr");
    GenerateRecording(dir, "--seconds 2 --seed 2", "b.ktr");
    Write(dir.File("junk.ktr"), "not a recording");
    struct Case {
        std::string args;
        bool array;
        size_t items;
    } cases[] = {
        {"scan --json -q a.ktr", false, 0},
        {"scan --json -q junk.ktr", false, 0},
        {"scan --json -q missing.ktr", false, 0},
        {"scan --json -q a.ktr b.ktr", true, 2},
        {"scan --json -q a.ktr junk.ktr missing.ktr", true, 3},
        {"scan --json -q -j 1 .", true, 3},
    };
    for (const Case& c : cases) {
        Result r = RunShell("cd " + ShellQuote(dir.Path()) + " && " + ShellQuote(KTR_CLI_PATH) + " --lang en " +
                            c.args + " 2>/dev/null");
        SCOPED_TRACE(c.args + "\n" + r.out.substr(0, 3000));
        auto doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded());
        EXPECT_EQ(doc.is_array(), c.array);
        if (c.array) {
            EXPECT_EQ(doc.size(), c.items);
            size_t errors = 0;
            for (const auto& d : doc) errors += d.contains("error");
            EXPECT_EQ(errors, c.args.find("junk") != std::string::npos ? 2u : c.items == 3 ? 1u : 0u);
        } else if (c.args.find("a.ktr") == std::string::npos) {
            EXPECT_TRUE(doc.contains("error"));
            EXPECT_TRUE(doc.contains("file"));
        }
    }
    // Every stderr line is JSON with --progress=json, errors and usage errors included.
    for (std::string args : {"--progress=json scan -q missing.ktr", "--progress=json save -o o.ktr missing.ktr",
                             "--progress json scan --bogus a.ktr", "--progress=json scan junk.ktr a.ktr"}) {
        Result r = RunShell("cd " + ShellQuote(dir.Path()) + " && " + ShellQuote(KTR_CLI_PATH) + " --lang en " + args +
                            " 2>&1 >/dev/null");
        SCOPED_TRACE(args + "\n" + r.out);
        EXPECT_NE(r.status, 0);
        std::istringstream lines(r.out);
        size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            EXPECT_TRUE(j.is_object()) << line;
        }
        EXPECT_GT(count, 0u);
    }
    Result quiet = RunKtr(dir.Path(), "save -q -o q.ktr a.ktr");
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "");
}

// Configuration files that would grow without end are refused with the
// bound they pass, quickly; a language file like that in the current folder
// does not take the other commands with it.
TEST(BadInput, ConfigurationFilesThatGrowWithoutEnd) {
    TempDir dir;
    std::string pairs = "a0 = \"x\";\n";
    for (int i = 1; i <= 60; ++i)
        pairs += "a" + std::to_string(i) + " = (a" + std::to_string(i - 1) + ", a" + std::to_string(i - 1) + ");\n";
    Write(dir.File("pairs.cfg"), pairs);
    Write(dir.File("random.cfg"), Bytes(5 << 20, 11));
    std::string deep;
    for (int i = 0; i < 1000000; ++i) deep += "a ";
    Write(dir.File("deep.cfg"), deep + "= 1;");
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"cfg pairs.cfg", 1, "pairs.cfg: not read: it builds an expanded size of more than 8 MiB (max_expanded_size)"},
        {"cfg deep.cfg", 1, "deep.cfg: not read: it builds more than 128 nested nodes (max_nested_nodes)"},
        {"cfg random.cfg >/dev/null", -1, ""},
    };
    for (const auto& c : cases) {
        Result r = RunKtr(dir.Path(), c.args);
        SCOPED_TRACE(std::string(c.args) + "\n" + r.out.substr(0, 2000));
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status);
        } else {
            EXPECT_TRUE(r.status == 0 || r.status == 1);
        }
        EXPECT_NE(r.out.find(c.says), std::string::npos);
    }
    fs::copy_file(dir.File("pairs.cfg"), dir.File("def.slf"));
    GenerateRecording(dir, "--seconds 1 --seed 1", "good.ktr");
    Result r = RunKtr(dir.Path(), "info good.ktr");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("def.slf: not read"), std::string::npos) << r.out;
}

// ---- outputs: one rule for every file a command makes ----------------------

std::string Slurp(const std::string& path) {
    std::vector<uint8_t> b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// Files a run left beside its outputs while writing them.
bool LeftoverBeside(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

// Whether this ktr writes films and draws pictures (the sanitizer build may not).
bool HasOutput(const std::string& ext) {
    Result r = RunShell(ShellQuote(KTR_CLI_PATH) + " save --help 2>&1");
    return r.out.find(ext) != std::string::npos;
}
// Whether this build draws plots: asked on a real recording in `dir`
// (good.ktr), since a scan that fails first never gets to the picture.
bool DrawsPictures(const std::string& dir) {
    Result r = RunKtr(dir, "scan -q good.ktr --plot probe.png");
    ::unlink((dir + "/probe.png").c_str());
    return r.out.find("draws no pictures") == std::string::npos;
}

// A recording with a video, a sound and a text channel and three time
// records, but not one data record.
void WriteChannelsWithoutData(const std::string& path) {
    KtrBytes b;
    b.Header("cam", {{1, 1, "mp4v", "Camera", "-width=64 -height=64"},
                     {16, 2, "audio/pcm", "Mic", "-dval=40 -rate=8000 -bits=16 -mono"},
                     {32, 4, "text/plain", "Notes", ""}});
    for (int t = 0; t < 3; ++t) b.Time(1709280000 + t);
    b.WriteTo(path);
}

// Every output is created new, or with --force written beside its name and
// renamed over it: a link at the name is replaced, never written through;
// the recording is never the output; a file to replace stays as it was when
// the run yields nothing; a pipe takes only what streams.
TEST(BadInput, EveryOutputIsCreatedByOneRule) {
    TempDir dir;
    const std::string good = GenerateRecording(dir, "--seconds 2 --seed 1", "good.ktr");
    const std::vector<uint8_t> goodBytes = ReadFileBytes(good);
    {
        KtrBytes b;
        b.Header("cam", {{16, 2, "audio/pcm", "Mic", "-rate=8000 -bits=16 -mono"}});
        b.WriteTo(dir.File("hdr.ktr"));
    }
    const bool pictures = DrawsPictures(dir.Path());
    const bool films = HasOutput("mkv");
    enum class At { kNothing, kFile, kLinkToVictim, kHardLinkToRecording, kLinkToRecording, kDangling, kFifo };
    struct Case {
        const char* args;
        const char* out;
        At at;
        int status;
        const char* says;
        bool replaced;  // the name holds a new regular file afterwards
        bool needsPictures = false;
        bool needsFilms = false;
    } cases[] = {
        {"save -q -o out.ktr good.ktr", "out.ktr", At::kFile, 1, "already exists", false},
        {"save -q --force -o out.ktr good.ktr", "out.ktr", At::kLinkToVictim, 0, "", true},
        {"save -q --force -c 32 -o out.txt good.ktr", "out.txt", At::kLinkToVictim, 0, "", true},
        {"merge -q --force good.ktr -o out.ktr", "out.ktr", At::kLinkToVictim, 0, "", true},
        {"save -q --force -o out.ktr good.ktr", "out.ktr", At::kDangling, 0, "", true},
        {"save -q --force -o out.ktr good.ktr", "out.ktr", At::kHardLinkToRecording, 1, "The source file is selected", false},
        {"merge -q --force good.ktr -o out.ktr", "out.ktr", At::kLinkToRecording, 1, "The source file is selected", false},
        // The run yields nothing: the file there stays as it was.
        {"merge -q --force hdr.ktr -o out.ktr", "out.ktr", At::kFile, 1, "nothing", false},
        {"save -q --force -c 16 --start '2030-01-01 00:00:00' -o out.wav good.ktr", "out.wav", At::kFile, 1,
         "out.wav: the file there was left as it was", false},
        // A picture: refused when it exists, never the recording.
        {"scan -q good.ktr --plot out.png", "out.png", At::kFile, 1, "out.png: the file already exists", false, true},
        {"scan -q good.ktr --force --plot out.png", "out.png", At::kLinkToRecording, 1, "the recording itself", false,
         true},
        {"scan -q good.ktr --force --plot out.png", "out.png", At::kLinkToVictim, 0, "", true, true},
        // A film cannot go into a pipe (its end is written in place): refused
        // at once, without waiting for a reader.
        {"save -q --force -c 1 -o out.mkv good.ktr", "out.mkv", At::kFifo, 1, "out.mkv: a pipe or device", false,
         false, true},
        {"save -q --force -c 1 -o out.mkv good.ktr", "out.mkv", At::kLinkToVictim, 0, "", true, false,
         true},
    };
    for (const Case& c : cases) {
        if ((c.needsPictures && !pictures) || (c.needsFilms && !films)) continue;
        const std::string out = dir.File(c.out), victim = dir.File("victim");
        fs::remove(out);
        fs::remove(victim);
        Write(victim, "victim");
        switch (c.at) {
            case At::kNothing: break;
            case At::kFile: Write(out, "old"); break;
            case At::kLinkToVictim: fs::create_symlink("victim", out); break;
            case At::kHardLinkToRecording: fs::create_hard_link(good, out); break;
            case At::kLinkToRecording: fs::create_symlink("good.ktr", out); break;
            case At::kDangling: fs::create_symlink("nowhere", out); break;
            case At::kFifo: ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0); break;
        }
        Result r = RunKtr(dir.Path(), c.args);
        SCOPED_TRACE(std::string("ktr ") + c.args + "\n" + r.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.says), std::string::npos);
        EXPECT_EQ(ReadFileBytes(good), goodBytes) << "the recording was changed";
        EXPECT_EQ(Slurp(victim), "victim") << "written through a link";
        EXPECT_FALSE(LeftoverBeside(dir.Path()));
        EXPECT_FALSE(fs::exists(dir.File("nowhere")));
        if (c.replaced) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
        } else if (c.at == At::kFile) {
            EXPECT_EQ(Slurp(out), "old") << "the file there was touched";
        } else if (c.at == At::kFifo) {
            EXPECT_TRUE(fs::is_fifo(out));
        }
        fs::remove(out);
    }
    // The index of a descriptor is not made among the devices.
    Result r = RunShell("cd " + ShellQuote(dir.Path()) + " && timeout 60 " + ShellQuote(KTR_CLI_PATH) +
                        " --lang en index -q /dev/stdin < good.ktr 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("/dev/stdin: the index files would be made in /dev"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists("/dev/stdin.hdr"));
    EXPECT_FALSE(fs::exists("/dev/stdin.id3"));
}

// Pipes: read once, written once. A pipe without a partner may wait at its
// open, as `cat` does; with one, nothing waits for a second open.
TEST(BadInput, PipesAreOpenedOnce) {
    TempDir dir;
    const std::string good = GenerateRecording(dir, "--seconds 3 --seed 2", "good.ktr");
    const std::string fifo = dir.File("pipe");
    // info: one writer sends the recording once.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Result r = RunShell("cd " + ShellQuote(dir.Path()) + " && (cat good.ktr > pipe &) && timeout 30 " +
                        ShellQuote(KTR_CLI_PATH) + " --lang en info pipe 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("configuration 0"), std::string::npos) << r.out;
    // A WAV into a pipe: the reader gets the header and the sound.
    fs::remove(fifo);
    const std::string wavPipe = dir.File("pipe.wav");
    ASSERT_EQ(::mkfifo(wavPipe.c_str(), 0600), 0);
    r = RunShell("cd " + ShellQuote(dir.Path()) + " && { cat pipe.wav > got.wav & } && timeout 30 " +
                 ShellQuote(KTR_CLI_PATH) + " --lang en save -q --force -c 16 -o pipe.wav good.ktr 2>&1; s=$?; wait; exit $s");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_fifo(wavPipe));
    std::string got = Slurp(dir.File("got.wav"));
    ASSERT_GT(got.size(), 44u);
    EXPECT_EQ(got.compare(0, 4, "RIFF"), 0);
    // Without --force a pipe at the name is something that exists.
    r = RunKtr(dir.Path(), "save -q -c 16 -o pipe.wav good.ktr");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("already exists"), std::string::npos) << r.out;
}

// Ctrl-C at any moment of a save: never a hang, never "saved" and
// "cancelled" together, and the message says what is left on disk.
TEST(BadInput, InterruptsAtAnyMomentOfASave) {
    TempDir dir;
    GenerateRecording(dir, "--size 3M --seed 3", "big.ktr");
    std::vector<std::string> outs = {"out.ktr", "out.wav"};
    for (const char* ext : {"mkv", "mp4", "flac", "ogg"})
        if (HasOutput(ext)) outs.push_back(std::string("out.") + ext);
    // The KTR save many times over its first tenth of a second; each other
    // format at its start, in its first 50 ms and later.
    std::vector<std::pair<std::string, int>> runs;
    for (int i = 0; i < 30; ++i) runs.emplace_back("out.ktr", i * 4);
    for (const std::string& out : outs)
        if (out != "out.ktr")
            for (int delay : {10, 40, 150}) runs.emplace_back(out, delay);
    {
        {
            for (const auto& [out, delay] : runs) {
                fs::remove(dir.File(out));
                std::string channels = out == "out.ktr" ? "" : out == "out.mkv" || out == "out.mp4" ? "-c 1,16" : "-c 16";
                std::string cmd = "cd " + ShellQuote(dir.Path()) + " && " + ShellQuote(KTR_CLI_PATH) +
                                  " --lang en save -q " + channels + " -o " + out + " big.ktr 2>&1 & pid=$!; sleep " +
                                  std::to_string(delay / 1000.0) +
                                  "; kill -INT $pid 2>/dev/null; kill -INT $pid 2>/dev/null; "
                                  "( sleep 60; kill -KILL $pid ) >/dev/null 2>&1 & guard=$!; wait $pid; s=$?; "
                                  "kill $guard 2>/dev/null; exit $s";
                Result r = RunShell(cmd);
                SCOPED_TRACE(out + " after " + std::to_string(delay) + " ms\n" + r.out);
                // Before the handler is in place the signal ends the program
                // as it ends any other: nothing may be left then.
                if (r.status == 128 + SIGINT && r.out.empty()) {
                    EXPECT_FALSE(fs::exists(dir.File(out)));
                    continue;
                }
                ASSERT_TRUE(r.status == 0 || r.status == 1) << "killed or hung";
                // -q prints no success line: a save that ended well exits 0
                // and says nothing of a cancel.
                const bool saved = r.status == 0;
                const bool cancelled = r.out.find("cancelled") != std::string::npos;
                EXPECT_NE(saved, cancelled);
                EXPECT_EQ(r.out.find("successfully"), std::string::npos);
                const bool there = fs::exists(dir.File(out));
                if (cancelled) {
                    if (there) {
                        EXPECT_NE(r.out.find("keeps what was written"), std::string::npos);
                    } else {
                        EXPECT_NE(r.out.find("nothing was written"), std::string::npos);
                        EXPECT_EQ(r.out.find("keeps"), std::string::npos);
                    }
                }
                // What is left opens in a reader.
                if (there && out != "out.ktr") {
                    Result probe = RunProgram("ffprobe", "-v error -show_entries stream=codec_type -of csv=p=0 " +
                                                             ShellQuote(dir.File(out)));
                    EXPECT_EQ(probe.status, 0) << probe.out;
                    EXPECT_FALSE(probe.out.empty());
                }
                EXPECT_FALSE(LeftoverBeside(dir.Path()));
            }
        }
    }
}

// A save that would make no playable output fails before or instead of
// making it, says why, and leaves no file.
TEST(BadInput, NoSuccessWithoutAPlayableOutput) {
    TempDir dir;
    WriteChannelsWithoutData(dir.File("empty.ktr"));
    GenerateRecording(dir, "--seconds 2 --seed 4 --rate 11000", "odd.ktr");
    struct Case {
        const char* args;
        const char* out;
        const char* says;
        const char* needs;  // an extension this build must write
    } cases[] = {
        {"save -q -c 1 -o out.mkv empty.ktr", "out.mkv", "out.mkv: nothing to write", "mkv"},
        {"save -q -c 1 -o out.mp4 empty.ktr", "out.mp4", "out.mp4: nothing to write", "mp4"},
        {"save -q -c 32 -o out.srt empty.ktr", "out.srt", "out.srt: nothing to write", "srt"},
        {"save -q -c 1,16 -o out.mp4 odd.ktr", "out.mp4", "does not take 11000 samples a second", "mp4"},
        {"save -q -c image -o out.ktr odd.ktr", "out.ktr", "no channel matches image", "ktr"},
    };
    for (const Case& c : cases) {
        if (!HasOutput(c.needs)) continue;
        Result r = RunKtr(dir.Path(), c.args);
        SCOPED_TRACE(std::string("ktr ") + c.args + "\n" + r.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.says), std::string::npos);
        EXPECT_EQ(r.out.find("successfully"), std::string::npos);
        EXPECT_EQ(r.out.find(" @ 0x"), std::string::npos) << "a raw library line";
        EXPECT_FALSE(fs::exists(dir.File(c.out)));
        EXPECT_FALSE(LeftoverBeside(dir.Path()));
    }
    // A sound file keeps the recording's time: a sound channel that carried
    // nothing gives silence as long as the recording, which plays.
    if (HasOutput("ogg")) {
        Result r = RunKtr(dir.Path(), "save -q -c 16 -o out.ogg empty.ktr");
        EXPECT_EQ(r.status, 0) << r.out;
        Result probe = RunProgram("ffprobe", "-v error -show_entries stream=codec_name -of csv=p=0 " +
                                                 ShellQuote(dir.File("out.ogg")));
        EXPECT_EQ(probe.status, 0) << probe.out;
        EXPECT_NE(probe.out.find("vorbis"), std::string::npos) << probe.out;
    }
}

// Copied pictures that no player can decode (not one carries the stream's
// video object layer header) once made an MKV that opened and showed
// nothing, with exit 0; now the save fails, says why, and makes no file (a
// file it was to replace stays). The pictures are whole records that begin
// like a picture but never say the picture size, and the time records are an
// hour apart, as in an amplifier that makes an AVI of gigabytes from a few
// hundred bytes.
TEST(BadInput, PicturesNoPlayerCanDecodeMakeNoFilm) {
    if (!HasOutput("mkv")) GTEST_SKIP() << "this build writes no films";
    TempDir dir;
    KtrBytes b;
    b.Header("amp", {{1, 1, "mp4v", "Camera", "-width=16 -height=16"}});
    b.Time(1709280000);
    b.Data(1, std::string("\x00\x00\x01\xb6", 4) + std::string(700, '\x11'));
    b.Time(1709280000 + 3600);
    b.WriteTo(dir.File("amp.ktr"));
    Write(dir.File("kept.mkv"), "keep");
    struct Case {
        const char* args;
        const char* says;
        const char* file;  // afterwards: missing, or "keep" as it was
    } cases[] = {
        {"save -q -o new.mkv amp.ktr", "new.mkv: video channel 1: no picture carries an MPEG-4 video object layer header",
         "new.mkv"},
        {"save -q --force -o kept.mkv amp.ktr", "kept.mkv: video channel 1: no picture carries", "kept.mkv"},
        // MP4 makes the pictures again: not one decodes, so not one is made.
        {"save -q -o new.mp4 amp.ktr", "new.mp4: nothing to write", "new.mp4"},
    };
    for (const Case& c : cases) {
        Result r = RunKtr(dir.Path(), c.args);
        SCOPED_TRACE(std::string("ktr ") + c.args + "\n" + r.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.says), std::string::npos);
        EXPECT_EQ(r.out.find("successfully"), std::string::npos);
        if (std::string(c.file) == "kept.mkv")
            EXPECT_EQ(Slurp(dir.File(c.file)), "keep");
        else
            EXPECT_FALSE(fs::exists(dir.File(c.file)));
        EXPECT_FALSE(LeftoverBeside(dir.Path()));
    }
}

// An output that its folder does not take: the film writers and the index
// name the file and give the system's reason. /proc/self takes no new file,
// for root too; the index files beside a recording are blocked by folders of
// their names, and (where a private read-only mount can be made) by a
// read-only folder.
TEST(BadInput, OutputsThatTheirFolderDoesNotTakeAreNamedWithTheReason) {
    TempDir dir;
    GenerateRecording(dir, "--seconds 2 --seed 7", "good.ktr");
    struct Case {
        const char* args;
        const char* says;
        const char* needs;  // an extension this build must write ("" none)
        const char* before = "";
    } cases[] = {
        {"save -q -c 1,16 -o /proc/self/out.mp4 good.ktr", "/proc/self/out.mp4: No such file or directory", "mp4"},
        {"save -q -c 1,16 -o /proc/self/out.mkv good.ktr", "/proc/self/out.mkv: No such file or directory", "mkv"},
        {"save -q -c 16 -o /proc/self/out.flac good.ktr", "/proc/self/out.flac: No such file or directory", "flac"},
        {"save -q -c 16 -o /proc/self/out.ogg good.ktr", "/proc/self/out.ogg: No such file or directory", "ogg"},
        {"index -q hdr/good.ktr", "The header index file could not be created. (hdr/good.hdr: Is a directory)", ""},
        {"index -q id3/good.ktr", "The section index file could not be created. (id3/good.id3: Is a directory)", ""},
        {"index -q ro/good.ktr", "The section index file could not be created. (ro/good.id3: Read-only file system)", "",
         "unshare -m sh -c 'mount --bind ro ro && mount -o remount,ro,bind ro && exec \"$0\" \"$@\"'"},
    };
    for (const char* folder : {"hdr", "id3", "ro"}) {
        fs::create_directory(dir.File(folder));
        fs::copy_file(dir.File("good.ktr"), dir.File(std::string(folder) + "/good.ktr"));
    }
    fs::create_directory(dir.File("hdr/good.hdr"));
    fs::create_directory(dir.File("id3/good.id3"));
    const bool privateMounts =
        std::system(("cd " + ShellQuote(dir.Path()) +
                     " && unshare -m sh -c 'mount --bind ro ro && mount -o remount,ro,bind ro' 2>/dev/null")
                        .c_str()) == 0;
    for (const Case& c : cases) {
        if (*c.needs && !HasOutput(c.needs)) continue;
        if (*c.before && !privateMounts) continue;
        Result r = RunKtr(dir.Path(), c.args, c.before);
        SCOPED_TRACE(std::string("ktr ") + c.args + "\n" + r.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.says), std::string::npos);
    }
    // Nothing was made in the read-only folder.
    EXPECT_FALSE(fs::exists(dir.File("ro/good.hdr")));
    EXPECT_FALSE(fs::exists(dir.File("ro/good.id3")));
}

// Each failure names its path and the reason.
TEST(BadInput, MessagesNamePathAndReason) {
    TempDir dir;
    GenerateRecording(dir, "--seconds 2 --seed 5", "a.ktr");
    GenerateRecording(dir, "--seconds 2 --seed 6", "b.ktr");
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"save -q -o out.ktr missing.ktr", 1, "missing.ktr: Unable to read file (No such file or directory)"},
        {"save -q -o out.ktr a.ktr b.ktr -j 10000 -o '{stem}.out.ktr'", 2, "10000 is more than 256"},
        // A usage error found after the outputs were planned leaves no folder behind.
        {"save -q a.ktr b.ktr --start nonsense -o 'made/{stem}.ktr'", 2, "--start: not a time"},
    };
    for (const Case& c : cases) {
        Result r = RunKtr(dir.Path(), c.args);
        SCOPED_TRACE(std::string("ktr ") + c.args + "\n" + r.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.says), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir.File("made")));
    // Two saves with --force to one name at once: both succeed, one wins.
    for (int round = 0; round < 5; ++round) {
        Result r = RunShell("cd " + ShellQuote(dir.Path()) + " && for i in 1 2 3; do timeout 60 " +
                            ShellQuote(KTR_CLI_PATH) +
                            " --lang en save -q --force -o same.ktr a.ktr > log$i 2>&1 & done; wait; cat log1 log2 log3");
        EXPECT_EQ(r.out.find("already exists"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
        EXPECT_TRUE(EndsAtARecordEnd(dir.File("same.ktr")));
        EXPECT_FALSE(LeftoverBeside(dir.Path()));
    }
}

}  // namespace
