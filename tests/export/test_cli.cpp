// ktr save and ktr merge: exit codes, messages, and outputs equal to what the
// controller writes for the same choices.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "export/recording_mode.h"
#include "recordings.h"
#include "scripted_ui.h"

namespace ktr::test {
namespace {

// Runs the built ktr program as a child process and checks its exit code, its captured output and
// the files it leaves. The fixture writes a source recording with two configurations into a
// scratch folder, and TearDown checks after each test that its bytes are unchanged. Commands go
// through Ktr and Shell, while ControllerSave makes the same save inside the test process, so that
// both outputs can be compared byte for byte. The tests expect 0 for success, 1 for a refused or
// failed operation and 2 for wrong usage.
struct Result {
    int code = -1;
    std::string out, err;
};

// Runs a shell command line with ktr as $KTR; stdout and stderr captured.
Result Shell(const ScratchDir& dir, const std::string& line) {
    std::string o = dir.File(".stdout"), e = dir.File(".stderr");
    // The line passes through two shells: the one started by system() sees it inside double
    // quotes, then bash runs it. A dollar sign meant for bash therefore needs a backslash, and the
    // line must not contain plain double quotes. KTR is set but not exported, so further shells
    // started by the line do not see it. The redirections apply to the last command of the line
    // only.
    std::string cmd = "KTR='" + std::string(KTR_CLI_PATH) + "'; cd '" + dir.Path() + "' && " + line + " >'" + o +
                      "' 2>'" + e + "'";
    int st = std::system(("bash -c \"" + cmd + "\"").c_str());
    Result r;
    // If the started shell did not exit normally the code is -1, which matches none of the
    // expected codes.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = FileText(o);
    r.err = FileText(e);
    // Both capture files lie in the scratch folder and must go before returning, because tests
    // compare the folder listing before and after a command.
    std::remove(o.c_str());
    std::remove(e.c_str());
    return r;
}

// The backslash stops the outer shell from expanding KTR before bash has set it.
Result Ktr(const ScratchDir& dir, const std::string& args) { return Shell(dir, "\\$KTR " + args); }

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        PassControl().Clear();
        KtrBytes b;
        b.Header("first", StandardChannels());
        AddSeconds(b, StandardChannels(), kT0, 10, 2, 300);
        ChannelTable second = StandardChannels();
        // Channel 9 goes into the second place of the table, so channels 2 to 4 move down but keep
        // their numbers and kinds. A selection by number thus still fits the second configuration.
        second.insert(second.begin() + 1, Chan(9, kKindText, "txt", "n", ""));
        b.Header("second", second);
        AddSeconds(b, second, kT0 + 600, 5, 2, 300);
        src = WriteRecording(dir.File("src.ktr"), b);
        srcBytes = FileBytes(src);
    }
    void TearDown() override { EXPECT_EQ(FileBytes(src), srcBytes) << "the source was changed"; }

    // The same save through the controller with a scripted user.
    std::vector<uint8_t> ControllerSave(const std::vector<std::pair<int, int>>& channels, const std::string& name,
                                        int64_t split = 0, int32_t start = kNoStart, int32_t end = kNoEnd) {
        Splitter s;
        EXPECT_TRUE(s.Open(src));
        // Channels are selected in the order given, so callers pass them in the order of the -c
        // list they compare with.
        for (auto [n, k] : channels) s.controller.Select(n, k);
        s.controller.ApplyMode(split, start, end);
        std::string out = dir.File(name);
        s.Save(out);
        EXPECT_TRUE(s.controller.LastSucceeded()) << s.ui.Dump();
        // A split save writes numbered parts instead of the plain name; only part 0 is returned
        // for comparison.
        return FileBytes(split ? PartName(out, 0) : out);
    }

    ScratchDir dir;
    std::string src;
    std::vector<uint8_t> srcBytes;
};

TEST_F(Cli, SaveEqualsTheControllersSave) {
    Result r = Ktr(dir, "save src.ktr -o all.ktr -q");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "") << "-q prints no success line";
    EXPECT_EQ(FileBytes(dir.File("all.ktr")),
              ControllerSave({{1, 1}, {2, 2}, {3, 4}, {4, 4}}, "all-gui.ktr"));

    r = Ktr(dir, "save src.ktr -o sel.ktr -c 2,1,2 --start 1141394712 --end '2006-03-03 14:05:15'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileBytes(dir.File("sel.ktr")), ControllerSave({{2, 2}, {1, 1}}, "sel-gui.ktr", 0, kT0 + 3, kT0 + 6));

    r = Ktr(dir, "save src.ktr -o notes.txt -c 4,3");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileBytes(dir.File("notes.txt")), ControllerSave({{4, 4}, {3, 4}}, "notes-gui.txt"));

    r = Ktr(dir, "save src.ktr -o mic.wav -c 2 --start 2006-03-03T14:05:10");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileBytes(dir.File("mic.wav")), ControllerSave({{2, 2}}, "mic-gui.wav", 0, kT0 + 1));

    r = Ktr(dir, "save src.ktr -o parts.ktr -c 1 --split 2K");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(FileExists(dir.File("parts.ktr")));
    EXPECT_EQ(FileBytes(dir.File("parts.part0.ktr")), ControllerSave({{1, 1}}, "parts-gui.ktr", 2048));
    EXPECT_TRUE(FileExists(dir.File("parts.part3.ktr")));
}

// A .txt save ends each text with a line break unless it already ends with
// one, so that the boundaries between texts stay; empty texts add nothing.
TEST_F(Cli, TextSaveEndsEachTextWithALineBreak) {
    KtrBytes b;
    b.Header("texts", {Chan(3, kKindText, "text/plain", "Notes", "")});
    const std::pair<std::string, std::string> texts[] = {
        {"one", "one\n"},          {"two\n", "two\n"},    {"dos\r\n", "dos\r\n"},
        {"", ""},                  {"mac\r", "mac\r"},    {std::string("nul\0", 4), std::string("nul\0\n", 5)},
        {"a\nb", "a\nb\n"},
    };
    b.Time(kT0);
    std::string want;
    for (const auto& [payload, written] : texts) {
        b.Data(3, payload);
        want += written;
    }
    WriteRecording(dir.File("texts.ktr"), b);
    Result r = Ktr(dir, "save texts.ktr -o texts.txt -q");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileText(dir.File("texts.txt")), want);
}

TEST_F(Cli, SaveFromALaterConfiguration) {
    // Points count from 0, so 1 is the second configuration, the only one with channel 9, and 2 is
    // already out of range.
    Result r = Ktr(dir, "save src.ktr -o p1.ktr --point 1 -c 9,2");
    EXPECT_EQ(r.code, 0) << r.err;
    auto rec = Content(Records(dir.File("p1.ktr")));
    ASSERT_FALSE(rec.empty());
    EXPECT_NE(rec[0].find("H second"), std::string::npos) << rec[0];
    EXPECT_EQ(rec[1], "T " + std::to_string(kT0 + 600) + "/0");
    r = Ktr(dir, "save src.ktr -o p2.ktr --point 2");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no configuration 2"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("p2.ktr")));
}

TEST_F(Cli, ANonFittingConfigurationEndsTheSaveWith170) {
    KtrBytes b;
    b.Header("first", StandardChannels());
    AddSeconds(b, StandardChannels(), kT0, 10, 2, 300);
    ChannelTable other = {Chan(1, kKindVideo, "mp4v")};
    b.Header("other", other);
    AddSeconds(b, other, kT0 + 60, 3);
    WriteRecording(dir.File("two.ktr"), b);
    Result r = Ktr(dir, "save two.ktr -o cut.ktr -c 3");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Significant changes in the channel numbering were detected"), std::string::npos) << r.err;
    auto rec = Content(Records(dir.File("cut.ktr")));
    EXPECT_GT(rec.size(), 10u) << "what was written stays";
    EXPECT_EQ(rec.back(), "T " + std::to_string(kT0 + 60) + "/0");
}

TEST_F(Cli, UsageErrorsExit2) {
    // Covers malformed sizes (a fraction, a sign, a leading space, an unknown unit, nothing at
    // all), impossible dates such as 30 February, channel 7, which the source does not have, and
    // missing inputs or outputs.
    for (const char* args : {"save src.ktr -o x.ktr --split 1.5M", "save src.ktr -o x.ktr --split -5M",
                             "save src.ktr -o x.ktr --split abc", "save src.ktr -o x.ktr --start yesterday",
                             "save src.ktr -o x.ktr --end 2006-02-30T00:00:00", "save src.ktr -o x.ktr -c 1,x",
                             "save src.ktr -o x.ktr -c 7", "save src.ktr -o x.ktr --bogus", "save src.ktr",
                             "merge -o x.ktr", "merge a.ktr", "save src.ktr -o x.ktr --split ''",
                             "save src.ktr -o x.ktr --split=", "save src.ktr -o x.ktr --split ' 5M'",
                             "save src.ktr -o x.ktr --split 5MB"}) {
        Result r = Ktr(dir, args);
        EXPECT_EQ(r.code, 2) << args << "\n" << r.err;
    }
    EXPECT_FALSE(FileExists(dir.File("x.ktr")));
}

TEST_F(Cli, RefusalsExit1AndTouchNothing) {
    KtrBytes keep;
    keep.Raw("keep");
    keep.WriteTo(dir.File("exists.ktr"));
    keep.WriteTo(dir.File("taken.part0.ktr"));
    std::filesystem::create_directory(dir.File("folder.ktr"));
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"save src.ktr -o src.ktr", "The source file is selected."},
        {"save src.ktr -o ./src.ktr --force", "The source file is selected."},
        {"save src.ktr -o exists.ktr", "The file already exists, overwrite?"},
        {"save src.ktr -o taken.ktr --split 1K", "The file already exists, overwrite?"},
        {"save src.ktr -o x.KTR", "Unknown output file type"},
        {"save src.ktr -o x.mp3", "Unknown output file type"},
        {"save src.ktr -o x.flac -c 3", "Selected channels cannot be saved as audio file"},
        {"save src.ktr -o x.ogg -c 2,3", "Selected channels cannot be saved as audio file"},
        {"save src.ktr -o x.vtt -c 3,2", "Selected channels cannot be saved as text file"},
        {"save src.ktr -o x.txt -c 3,2", "Selected channels cannot be saved as text file"},
        {"save src.ktr -o x.wav -c 2,3", "Selected channels cannot be saved as audio file"},
        {"save src.ktr -o x.avi -c 1,3", "Selected channels cannot be saved as video file"},
        {"save src.ktr -o x.txt -c 3 --split 100K", "--split applies to .ktr output only"},
        {"save src.ktr -o no/such/x.ktr", "the folder does not exist"},
        {"save missing.ktr -o x.ktr", "Unable to read file"},
        {"merge src.ktr -o src.ktr", "The source file is selected."},
        {"merge src.ktr -o exists.ktr", "The file already exists, overwrite?"},
        // A folder is refused as a folder, not offered for overwriting.
        {"save src.ktr -o folder.ktr", "folder.ktr: is a folder, not a file"},
        {"save src.ktr -o folder.ktr --force", "folder.ktr: is a folder, not a file"},
        {"merge src.ktr -o folder.ktr --force", "folder.ktr: is a folder, not a file"},
    };
    auto listing = FolderListing(dir.Path());
    for (const auto& c : cases) {
        Result r = Ktr(dir, c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(FolderListing(dir.Path()), listing) << c.args;
    }
    EXPECT_EQ(FileText(dir.File("exists.ktr")), "keep");
    EXPECT_EQ(FileText(dir.File("taken.part0.ktr")), "keep");
    // --force overwrites the output and a taken part.
    EXPECT_EQ(Ktr(dir, "save src.ktr -o exists.ktr --force -c 1").code, 0);
    EXPECT_TRUE(IsHeader(Content(Records(dir.File("exists.ktr")))[0]));
    EXPECT_EQ(Ktr(dir, "save src.ktr -o taken.ktr --split 1K --force -c 1").code, 0);
    EXPECT_TRUE(IsHeader(Content(Records(dir.File("taken.part0.ktr")))[0]));
}

// Every part name is checked before anything is written: a taken part 2 is
// refused by name, and no part 0 and 1 are left behind.
TEST_F(Cli, ALaterPartThatExistsIsRefusedBeforeAnyPartIsWritten) {
    KtrBytes keep;
    keep.Raw("keep");
    keep.WriteTo(dir.File("p.part2.ktr"));
    auto listing = FolderListing(dir.Path());
    Result r = Ktr(dir, "save src.ktr -o p.ktr -c 1 --split 2K");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("p.part2.ktr: The file already exists"), std::string::npos) << r.err;
    EXPECT_EQ(FileText(dir.File("p.part2.ktr")), "keep");
    EXPECT_EQ(FolderListing(dir.Path()), listing);
    // --force overwrites it, with the parts before it.
    r = Ktr(dir, "save src.ktr -o p.ktr -c 1 --split 2K --force");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(IsHeader(Content(Records(dir.File("p.part2.ktr")))[0]));
    // More than two records means that part 1 holds more than a header and a time record.
    EXPECT_GT(Content(Records(dir.File("p.part1.ktr"))).size(), 2u);
}

// A split save from a start time: part 0 begins at the start, under the
// configuration in force there, with the time record that reached it; no
// part is larger than the limit unless it holds a single record larger than
// the limit by itself (and the tool says so); each part is a recording of
// its own; and the parts hold what the same save without a limit holds.
TEST_F(Cli, SplitPartsFromAStartTimeStayWithinTheLimit) {
    struct Case {
        int32_t start;
        const char* configuration;
        const char* limit;
        int64_t bytes;
    } cases[] = {{kT0 + 3, "first", "1K", 1024},   {kT0 + 3, "first", "3K", 3072},
                 {kT0 + 602, "second", "1K", 1024}, {kT0 + 3, "first", "100", 100}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string tag = std::to_string(n++), start = " --start " + std::to_string(c.start);
        SCOPED_TRACE(std::string(c.limit) + start);
        Result whole = Ktr(dir, "save src.ktr -q -o whole" + tag + ".ktr" + start);
        ASSERT_EQ(whole.code, 0) << whole.err;
        std::vector<std::string> want = Content(Records(dir.File("whole" + tag + ".ktr")));
        Result r = Ktr(dir, "save src.ktr -q -o p" + tag + ".ktr --split " + c.limit + start);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> joined;
        int parts = 0, oversized = 0;
        for (; FileExists(dir.File("p" + tag + ".part" + std::to_string(parts) + ".ktr")); ++parts) {
            const std::string part = dir.File("p" + tag + ".part" + std::to_string(parts) + ".ktr");
            EXPECT_TRUE(EndsAtARecordEnd(part)) << part;
            std::vector<std::string> rec = Content(Records(part));
            ASSERT_GE(rec.size(), 3u) << part;
            ASSERT_TRUE(IsHeader(rec[0]) && IsTime(rec[1])) << part;
            if (FileSize(part) > c.bytes) {
                EXPECT_EQ(rec.size(), 3u) << part << " is over the limit with more than one record";
                EXPECT_NE(r.err.find(part + ": " + std::to_string(FileSize(part)) + " bytes, over the size limit"),
                          std::string::npos)
                    << r.err;
                ++oversized;
            }
            if (parts == 0) {
                // The same opening as the save without a limit.
                EXPECT_EQ(rec[0], want[0]);
                EXPECT_EQ(rec[1], want[1]);
                EXPECT_EQ(rec[0].substr(0, 2 + std::strlen(c.configuration)), std::string("H ") + c.configuration);
                EXPECT_NE(rec[1].find(" " + std::to_string(c.start) + "/"), std::string::npos) << rec[1];
            } else {
                // A part's opening time record is a copy of the last one
                // written, or the time record that did not fit the part before.
                auto last = std::find_if(joined.rbegin(), joined.rend(), [](const std::string& x) { return IsTime(x); });
                rec.erase(rec.begin(), rec.begin() + (last != joined.rend() && *last == rec[1] ? 2 : 1));
            }
            joined.insert(joined.end(), rec.begin(), rec.end());
        }
        EXPECT_GE(parts, 2);
        EXPECT_EQ(joined, want);
        // Records of about 300 bytes: every part is over a limit of 100.
        EXPECT_EQ(oversized, c.bytes < 200 ? parts : 0);
    }
}

// A merge names what it dropped of each input and why, with exact byte
// counts, and fails when an input gave it nothing.
TEST_F(Cli, MergeSaysWhatItDroppedAndFailsOnAnInputThatGaveNothing) {
    KtrBytes junk;
    junk.Raw(std::string(5000, 'j'));
    junk.WriteTo(dir.File("junk.bin"));
    KtrBytes prefixed;
    prefixed.Raw(std::string(300, 'p'));
    prefixed.Header("first", StandardChannels());
    AddSeconds(prefixed, StandardChannels(), kT0 + 900, 2);
    prefixed.WriteTo(dir.File("prefixed.ktr"));
    const int64_t prefixedSize = FileSize(dir.File("prefixed.ktr"));
    struct Case {
        std::string inputs;
        int code;
        std::string says;
    } cases[] = {
        {"src.ktr junk.bin", 1, "junk.bin: nothing was taken from it; all its 5000 bytes were dropped"},
        {"junk.bin src.ktr", 1, "junk.bin: no KTR record in it: no configuration found; all its 5000 bytes were dropped"},
        {"prefixed.ktr src.ktr", 0,
         "prefixed.ktr: 300 of its " + std::to_string(prefixedSize) +
             " bytes were dropped: 300 bytes before its first configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        Result r = Ktr(dir, "merge " + c.inputs + " -q --force -o merged.ktr");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.code != 0) {
            EXPECT_NE(r.err.find("The merge is incomplete: nothing could be taken from junk.bin"), std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find("successfully"), std::string::npos) << r.out;
        }
    }
    // Whole inputs drop nothing, and say nothing.
    Result r = Ktr(dir, "merge src.ktr src.ktr -q --force -o merged.ktr");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, MergeOfPartsAndAnUnopenableInput) {
    ASSERT_EQ(Ktr(dir, "save src.ktr -o p.ktr -c 1,2 --split 4K").code, 0);
    std::string parts;
    for (int i = 0; FileExists(PartName(dir.File("p.ktr"), i)); ++i) parts += " p.part" + std::to_string(i) + ".ktr";
    Result r = Ktr(dir, "merge" + parts + " -o m.ktr");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "The stream has been saved successfully\n");
    // The merge differs from a plain save only by the parts' opening records.
    ASSERT_EQ(Ktr(dir, "save src.ktr -o plain.ktr -c 1,2").code, 0);
    EXPECT_GT(FileSize(dir.File("m.ktr")), FileSize(dir.File("plain.ktr")));

    r = Ktr(dir, "merge p.part0.ktr missing.ktr p.part1.ktr -o m2.ktr");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Writing failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.ktr: No such file or directory"), std::string::npos) << "the input is named: " << r.err;
    EXPECT_EQ(FileBytes(dir.File("m2.ktr")), FileBytes(dir.File("p.part0.ktr")));
    EXPECT_EQ(Ktr(dir, "merge p.part0.ktr -o m2.ktr --force").code, 0);
}

TEST_F(Cli, AFullDiskIsReportedAndTheSourceStays) {
    KtrBytes b;
    b.Header("big", StandardChannels());
    // 100 seconds with 2 records of 1000 bytes for each of 4 channels give 800000 bytes of
    // payload, far above the 64 KiB limit.
    AddSeconds(b, StandardChannels(), kT0, 100, 2, 1000);
    WriteRecording(dir.File("big-src.ktr"), b);
    // A file-size limit of 64 KiB stands in for a full disk.
    Result r = Shell(dir, "trap '' XFSZ; ulimit -f 64; \\$KTR save big-src.ktr -o big.ktr -q");
    // The trap makes the shell ignore SIGXFSZ and ktr inherits this, so crossing the limit shows
    // up as a failed write instead of ending the process by signal.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Writing failed: insufficient disk space"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("big.ktr: File too large"), std::string::npos) << "the path and the reason: " << r.err;
    EXPECT_LE(FileSize(dir.File("big.ktr")), 64 * 1024);
    EXPECT_GT(FileSize(dir.File("big.ktr")), 0);
    EXPECT_TRUE(EndsAtARecordEnd(dir.File("big.ktr"))) << "the output ends at its last whole record";
}

// A disk that fills up: a 64 KiB tmpfs in a mount namespace of its own (needs
// root, as in CI). The output ends at its last whole record.
TEST_F(Cli, AFullDiskLeavesTheOutputEndingAtAWholeRecord) {
    KtrBytes b;
    b.Header("big", StandardChannels());
    AddSeconds(b, StandardChannels(), kT0, 100, 2, 1000);
    WriteRecording(dir.File("big-src.ktr"), b);
    ::mkdir(dir.File("small").c_str(), 0700);
    if (Shell(dir, "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs small'").code != 0)
        GTEST_SKIP() << "no small tmpfs can be mounted here (needs root and unshare): full-disk case not run";
    for (const char* out : {"full.ktr", "full.txt"}) {
        std::string args = std::string(out) == "full.txt" ? " -c 3" : "";
        Result r = Shell(dir, "export KTR; unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs small && \\$KTR save big-src.ktr -q -o small/" +
                                  std::string(out) + args + "; rc=\\$?; cp small/" + out + " .; exit \\$rc'");
        EXPECT_EQ(r.code, 1) << out << "\n" << r.err;
        EXPECT_NE(r.err.find("Writing failed: insufficient disk space"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("small/") + out + ": No space left on device"), std::string::npos) << r.err;
        EXPECT_GT(FileSize(dir.File(out)), 0);
    }
    EXPECT_TRUE(EndsAtARecordEnd(dir.File("full.ktr")));
    // The text ends with a whole payload (each is 1000 bytes and its line break).
    EXPECT_EQ(FileSize(dir.File("full.txt")) % 1001, 0);
}

// Ranges and inputs that give nothing usable are no success, and leave no
// output behind; an end without a start is said to have no effect.
TEST_F(Cli, NothingUsableIsNoSuccess) {
    KtrBytes junk;
    junk.Raw(std::string(5000, 'j'));
    junk.WriteTo(dir.File("junk.bin"));
    for (const char* options : {"-rate=8000 -bits=0 -mono", "-rate=0 -bits=16 -mono"}) {
        // These sources are well-formed recordings; only the zero in the sound options makes them
        // useless for a .wav output.
        ChannelTable t = {Chan(2, kKindAudio, "pcm", "a", options)};
        KtrBytes b;
        b.Header("snd", t);
        AddSeconds(b, t, kT0, 2);
        WriteRecording(dir.File(std::string(options).find("bits=0") != std::string::npos ? "bits0.ktr" : "rate0.ktr"), b);
    }
    const std::string t0 = std::to_string(kT0);
    // An end before the start is a usage error, 2, since the arguments alone show it. A range that
    // misses the recording gives 1, because that depends on the source.
    struct Case {
        std::string args;
        int code;
        const char* says;
    } cases[] = {
        {"save src.ktr -o x.ktr --start " + std::to_string(kT0 + 5000), 1, "The recording ends before the start time"},
        {"save src.ktr -o x.ktr --split 1K --start " + std::to_string(kT0 + 5000), 1, "nothing was saved"},
        {"save src.ktr -o x.ktr --start " + std::to_string(kT0 + 5) + " --end " + std::to_string(kT0 + 2), 2,
         "lies before --start"},
        {"save src.ktr -o x.ktr --start " + std::to_string(kT0 - 100) + " --end " + std::to_string(kT0 - 50), 1,
         "nothing would be saved"},
        {"merge junk.bin -o x.ktr", 1, "No KTR recording was found"},
        {"merge junk.bin junk.bin -o x.ktr", 1, "junk.bin: no KTR record in it"},
        {"save bits0.ktr -o x.wav", 1, "bits per sample"},
        {"save rate0.ktr -o x.wav", 1, "sample rate"},
    };
    auto listing = FolderListing(dir.Path());
    for (const auto& c : cases) {
        Result r = Ktr(dir, c.args + " -q");
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out.find("successfully"), std::string::npos) << c.args;
        EXPECT_EQ(FolderListing(dir.Path()), listing) << c.args;
    }
    // With no start given the end at kT0 + 2 is ignored, so the output must equal a save of the
    // whole stream.
    Result r = Ktr(dir, "save src.ktr -q -o all.ktr --end " + std::to_string(kT0 + 2));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("--end has no effect without --start"), std::string::npos) << r.err;
    EXPECT_EQ(FileBytes(dir.File("all.ktr")), ControllerSave({{1, kKindVideo}, {2, kKindAudio}, {3, kKindText}, {4, kKindText}},
                                                             "all-controller.ktr"));
}

// Ctrl-C and SIGTERM (a shutdown) cancel the save between two records: the
// tool says so, exits 1, and the output keeps what was written, ending at a
// whole record.
TEST_F(Cli, InterruptCancelsAndKeepsWhatWasWritten) {
    // ktr may end before the bytes after the signal are written: the write
    // then fails instead of ending the test.
    ::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        // The source is a pipe, so the save waits in the middle of the stream.
        std::string fifo = dir.File("live.ktr");
        std::remove(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string out = dir.File("live-out.ktr"), err = dir.File("live-err.txt");
        std::remove(out.c_str());
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 1);
            ::dup2(errFd, 2);
            ::execl(KTR_CLI_PATH, "ktr", "save", fifo.c_str(), "-o", out.c_str(), "-q", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int w = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        KtrBytes b;
        b.Header("live", StandardChannels());
        AddSeconds(b, StandardChannels(), kT0, 100, 2, 300);
        ASSERT_EQ(::write(w, b.Bytes().data(), b.Size()), static_cast<ssize_t>(b.Size()));
        // Let it save what it has, then interrupt while it waits for more.
        for (int i = 0; i < 200 && FileSize(out) <= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid, sig);
        // The signal is taken before more bytes come (on a loaded machine
        // the reading thread could otherwise read them, and the end of the
        // input, before the handler has run).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string more(70000, 'x');
        ssize_t ignored = ::write(w, more.data(), more.size());
        (void)ignored;
        ::close(w);
        int st = 0;
        ::waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 1);
        EXPECT_NE(FileText(err).find("cancelled"), std::string::npos) << FileText(err);
        auto rec = Content(Records(out));
        ASSERT_GT(rec.size(), 100u);
        EXPECT_TRUE(IsHeader(rec[0]));
        EXPECT_TRUE(EndsAtARecordEnd(out));
    }
}

}  // namespace
}  // namespace ktr::test
