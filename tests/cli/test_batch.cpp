// `ktr save` and `ktr index` over many recordings, the selector language of
// -c, the JSON progress lines, and the output-format list the completions
// and the man page are written from.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/selector.h"
#include "export/split_context.h"
#include "ktrgen_fixture.h"
#include "run_program.h"
#include "stream/channel.h"

using namespace ktr::test;
namespace fs = std::filesystem;

namespace {

using Result = ProgramResult;

// Runs a shell command; its stderr joins its stdout unless `joinErrors` is false.
Result Shell(const std::string& command, bool joinErrors = true) {
    // The redirect lands at the very end of the command string. After a command that already ends
    // in `> file` it follows stdout into that file, so `out` stays empty. A command that places
    // its own redirects passes `joinErrors` as false, because a later `2>&1` would override them.
    return RunShell(command + (joinErrors ? " 2>&1" : ""));
}

// The language is fixed before the subcommand because the tests match English words such as
// "skipped" and "failed" in the output.
Result Ktr(const std::string& args) { return Shell(ShellQuote(KTR_CLI_PATH) + " --lang en " + args); }

// The summary line of one recording.
std::string Row(const std::string& out, const std::string& file) {
    // A row is found by the file's full path plus one space at the start of a line, so a longer
    // name with the same beginning does not match. The first match wins. With no match the result
    // is empty, and a search for text in it gives npos, so an EXPECT_NE against npos also fails
    // when the row is missing.
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(file + " ", 0) == 0) return line;
    return std::string();
}

// A folder of recordings made with different settings, one of them in a
// subfolder, and a file that is not a recording.
class Batch : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so every test has its own folder and may write index
    // files or more recordings beside these. The tests rely on the differences: `sub/c.ktr` is
    // made without video channels, and `junk.ktr` has the extension but not the content.
    void SetUp() override {
        fs::create_directories(m_dir.File("in/sub"));
        GenerateRecording(m_dir, "--seconds 3 --seed 1", "in/a.ktr");
        GenerateRecording(m_dir, "--seconds 2 --seed 2 --stereo --configs 2", "in/b.ktr");
        GenerateRecording(m_dir, "--seconds 2 --seed 3 --video-channels 0 --rate 16000", "in/sub/c.ktr");
        std::FILE* f = std::fopen(m_dir.File("in/junk.ktr").c_str(), "w");
        std::fputs("not a recording", f);
        std::fclose(f);
    }
    // Quoted for the shell already, so callers put it straight into a command line.
    std::string In(const std::string& name) const { return ShellQuote(m_dir.File("in/" + name)); }
    // Left unquoted because it also goes to filesystem calls; a command line needs ShellQuote
    // around it. SetUp does not make the `out` folder, so the saves that write here have to create
    // it.
    std::string Out(const std::string& name) const { return m_dir.File("out/" + name); }
    TempDir m_dir;
};

TEST_F(Batch, OutputsEqualSingleSavesAndOneBadFileFailsAlone) {
    // With `-r` the run reaches four files: a, b, junk and sub/c. `{stem}` drops folder and
    // extension, so `sub/c.ktr` is written as `out/c.ktr`. Three saves and one failure make the
    // expected summary, and the single failure is enough for exit status 1.
    Result r = Ktr("save -r " + In("") + " -c 16 -o " + ShellQuote(Out("{stem}.ktr")) + " -j 2");
    EXPECT_EQ(r.status, 1) << r.out;  // junk.ktr failed
    EXPECT_NE(Row(r.out, m_dir.File("in/junk.ktr")).find("failed: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 done, 0 skipped, 1 failed"), std::string::npos) << r.out;
    for (const char* name : {"a", "b", "sub/c"}) {
        // `filename()` turns "sub/c" into "c", which gives `single-c.ktr` here and matches the
        // batch's `out/c.ktr` below. The summary row is still looked up by the path with its
        // subfolder.
        std::string single = m_dir.File(std::string("single-") + fs::path(name).filename().string() + ".ktr");
        Result s = Ktr("save " + In(std::string(name) + ".ktr") + " -c 16 -q -o " + ShellQuote(single));
        ASSERT_EQ(s.status, 0) << s.out;
        std::string stem = fs::path(name).filename().string();
        EXPECT_EQ(ReadFileBytes(Out(stem + ".ktr")), ReadFileBytes(single)) << name;
        EXPECT_NE(Row(r.out, m_dir.File(std::string("in/") + name + ".ktr")).find("saved"), std::string::npos);
    }
}

TEST_F(Batch, OneJobAndTwoJobsWriteTheSameBytes) {
    const std::string files = In("a.ktr") + " " + In("b.ktr") + " " + In("sub/c.ktr");
    // The single quotes keep the shell from expanding the `*`, so the program receives the pattern
    // itself. Each run writes to its own folder, so the second cannot replace what the first is
    // compared by.
    ASSERT_EQ(Ktr("save " + files + " -c 'title=Micro*' -o " + ShellQuote(Out("j1/{stem}.wav")) + " -j 1").status, 0);
    Result r = Ktr("save " + files + " -c 'title=Micro*' -o " + ShellQuote(Out("j2/{stem}.wav")) + " -j 2");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* stem : {"a", "b", "c"}) {
        std::string wav = Out(std::string("j2/") + stem + ".wav");
        EXPECT_EQ(ReadFileBytes(Out(std::string("j1/") + stem + ".wav")), ReadFileBytes(wav)) << stem;
        // Read back by an outside reader.
        Result probe = Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + ShellQuote(wav));
        EXPECT_EQ(probe.status, 0) << probe.out;
        // `rfind` with position 0 tests for a prefix. Since stderr is joined, an error message
        // printed ahead of the codec name would fail here too.
        EXPECT_EQ(probe.out.rfind("pcm_", 0), 0u) << stem << ": " << probe.out;
    }
}

TEST_F(Batch, RecordingsWithoutTheChannelsOrOutsideTheRangeAreSkipped) {
    // c has no video channel 1; the range lies after the end of every recording.
    Result r = Ktr("save " + In("a.ktr") + " " + In("sub/c.ktr") + " -c 1 -o " + ShellQuote(Out("{stem}.ktr")));
    // A skipped recording is not a failure: the status stays 0 even when, as in the next run,
    // nothing at all is saved.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(Row(r.out, m_dir.File("in/sub/c.ktr")).find("skipped: no channel 1"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Out("c.ktr")));
    EXPECT_TRUE(fs::exists(Out("a.ktr")));

    r = Ktr("save " + In("a.ktr") + " " + In("b.ktr") + " --start '2030-01-01 00:00:00' -o " +
            ShellQuote(Out("late-{stem}.ktr")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("0 done, 2 skipped, 0 failed"), std::string::npos) << r.out;
    EXPECT_NE(Row(r.out, m_dir.File("in/a.ktr")).find("after the recording ends"), std::string::npos) << r.out;
    // Also a recording of more than 1 MiB and one configuration, whose last
    // time record is found by reading back from its end.
    GenerateRecording(m_dir, "--seconds 12 --seed 4", "in/long.ktr");
    // Guards the premise of this part: at 1048576 bytes or less the recording would not exercise
    // the search from the end, and the test would pass without covering it.
    ASSERT_GT(fs::file_size(m_dir.File("in/long.ktr")), 1u << 20);
    r = Ktr("save " + In("long.ktr") + " " + In("a.ktr") + " --start '2030-01-01 00:00:00' -o " +
            ShellQuote(Out("late2-{stem}.ktr")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(Row(r.out, m_dir.File("in/long.ktr")).find("after the recording ends"), std::string::npos) << r.out;
    // Plain numbers are seconds since 1970, so this range ends long before the recording starts.
    // It covers the opposite side of the range check, which has its own message.
    r = Ktr("save " + In("a.ktr") + " --start 1000 --end 2000 -c audio -o " + ShellQuote(Out("early-{stem}.ktr")));
    EXPECT_NE(Row(r.out, m_dir.File("in/a.ktr")).find("ends before the recording begins"), std::string::npos) << r.out;
}

TEST_F(Batch, UsageErrorsStopBeforeAnyRun) {
    const std::string two = In("a.ktr") + " " + In("b.ktr");
    // Usage errors give status 2, apart from the 1 of a failed recording. In the clash case
    // `sub/../a.ktr` and `a.ktr` both have the stem "a", so two inputs would write `out/a.ktr`
    // although the output name has a pattern.
    for (const std::string& args : {
             "save " + two + " -o " + ShellQuote(Out("same.ktr")),            // no pattern
             "save " + two + " -o " + ShellQuote(Out("x.ktr")) + " -j 0",      // no jobs
             "save " + two + " -c 'colour' -o " + ShellQuote(Out("{stem}.ktr")),  // unknown selector
             "save " + In("a.ktr") + " " + In("sub/../a.ktr") + " -o " + ShellQuote(Out("{stem}.ktr")),  // clash
         }) {
        Result r = Ktr(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    }
    // `out/a.ktr` is the name the last two commands would have produced for their first input, so
    // its absence shows that they were refused before any saving.
    EXPECT_FALSE(fs::exists(Out("a.ktr")));
}

TEST_F(Batch, IndexTakesManyRecordings) {
    Result r = Ktr("index " + In("a.ktr") + " " + In("b.ktr") + " -j 2");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* stem : {"a", "b"}) {
        // The index files are written beside the recording under its stem. `file_size` throws for
        // a missing file, so this line checks existence as well as content.
        EXPECT_GT(fs::file_size(m_dir.File(std::string("in/") + stem + ".hdr")), 0u);
        EXPECT_TRUE(fs::exists(m_dir.File(std::string("in/") + stem + ".id3")));
    }
    EXPECT_NE(r.out.find("2 done"), std::string::npos) << r.out;
}

TEST_F(Batch, ScanPrintsEachReportAndTheSummaryOnStderr) {
    // This does not go through `Ktr`, because stdout must hold nothing but JSON. stderr goes to a
    // file, and `joinErrors` is false since an appended `2>&1` would undo that and mix the summary
    // into the reports.
    Result r = Shell(ShellQuote(KTR_CLI_PATH) + " scan --json " + In("a.ktr") + " " + In("junk.ktr") + " " +
                         In("b.ktr") + " -j 2 2>" + ShellQuote(m_dir.File("summary.txt")),
                     false);
    EXPECT_EQ(r.status, 1);  // junk.ktr is not whole
    // The reports are one JSON value: an array with one entry per recording.
    auto docs = nlohmann::json::parse(r.out);
    ASSERT_TRUE(docs.is_array()) << r.out;
    EXPECT_EQ(docs.size(), 3u);
    int whole = 0;
    // An entry without the "whole" key counts as not whole, so the sum is the number of recordings
    // that were positively reported whole: a and b.
    for (const auto& doc : docs) whole += doc.value("whole", false);
    EXPECT_EQ(whole, 2) << r.out;
    std::string summary = Shell("cat " + ShellQuote(m_dir.File("summary.txt"))).out;
    // The two spaces on each side match the word as a column of its own, not as part of a longer
    // message such as "not whole".
    EXPECT_NE(Row(summary, m_dir.File("in/a.ktr")).find("  whole  "), std::string::npos) << summary;
    EXPECT_EQ(Row(summary, m_dir.File("in/junk.ktr")).find("  whole  "), std::string::npos) << summary;
    EXPECT_NE(summary.find("2 done, 0 skipped, 1 failed"), std::string::npos) << summary;
}

TEST(Selector, ResolvesNumbersKindsAndTitles) {
    const std::vector<ktr::cli::CChannelInfo> channels = {
        {1, ktr::kKindVideo, "Camera 1"}, {2, ktr::kKindVideo, "Camera 2"}, {16, ktr::kKindAudio, "Microphone"},
        {17, ktr::kKindAudio, "Radio"},   {32, ktr::kKindText, "Notes, day"},
    };
    // Results follow the order of the selector, then the order of the channels: "text,video" gives
    // 32, 1, 2. A channel is listed once, at its first mention, so "17,audio" gives 17, 16. A
    // comma may belong to a title, as in "Notes, day". A title that matches nothing yields an
    // empty list, not an error.
    struct Case {
        const char* selector;
        std::vector<int> expected;
    } cases[] = {
        {"16,1", {16, 1}},
        {"audio", {16, 17}},
        {"text,video", {32, 1, 2}},
        {"title=Camera 1", {1}},
        {"title=Camera*", {1, 2}},
        {"17,audio", {17, 16}},
        {"audio,title=Notes, day", {16, 17, 32}},
        {"title=Nobody", {}},
        {"5", {5}},  // a number is kept; whether the recording has it is checked by the caller
    };
    for (const auto& c : cases) {
        std::string error;
        auto got = ktr::cli::ResolveSelector(c.selector, channels, error);
        ASSERT_TRUE(got.has_value()) << c.selector << ": " << error;
        EXPECT_EQ(*got, c.expected) << c.selector;
    }
    // Refused selectors return no value and must set `error`. "1234" is refused as a number in
    // itself, not for being absent from the list, since "5" is absent too and is accepted above.
    for (const char* bad : {"colour", "1,,2", "", "1234"}) {
        std::string error;
        EXPECT_FALSE(ktr::cli::ResolveSelector(bad, channels, error).has_value()) << bad;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(ktr::cli::IsNumberList("1,16"));
    EXPECT_FALSE(ktr::cli::IsNumberList("audio"));
}

TEST(Progress, JsonLinesForPrograms) {
    TempDir dir;
    std::string rec = GenerateRecording(dir, "--seconds 3 --seed 5", "p.ktr");
    std::string out = dir.File("p.wav");
    // The order of the redirects matters: stderr is first pointed at the captured pipe, then
    // stdout is dropped. The other way round both would go to /dev/null, which is also what
    // another `2>&1` at the end would do, hence `joinErrors` is false.
    Result r = Shell(ShellQuote(KTR_CLI_PATH) + " save " + ShellQuote(rec) + " -c 16 -o " + ShellQuote(out) +
                   " --progress=json 2>&1 >/dev/null", false);
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out);
    // Starting `last` at -1 lets a first line of 0 percent pass the strict comparison below. That
    // comparison also means no percentage is printed twice.
    int lines = 0, last = -1;
    for (std::string line; std::getline(in, line); ++lines) {
        auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["file"], rec);
        EXPECT_EQ(j["phase"], "saving");
        EXPECT_EQ(j["bytes_total"], static_cast<int64_t>(fs::file_size(rec)));
        EXPECT_GT(j["percent"].get<int>(), last);
        last = j["percent"];
        // `bytes_done` is derived from the whole percentage and rounded down, not an exact
        // position: a total of 1000001 bytes at 33 percent gives 330000. `last` must already hold
        // this line's percentage.
        EXPECT_EQ(j["bytes_done"].get<int64_t>(), j["bytes_total"].get<int64_t>() * last / 100);
    }
    EXPECT_GT(lines, 0);
    EXPECT_EQ(last, 100);
}

// A save of a range, or from a recovery point in the middle, counts the
// bytes it reads: its percentages start near 0 and reach the end of what it
// reads near 100 before the 100 of its end. The range's end is placed by the
// section index; without one the save counts up to the source's end and
// still says 100 when it stops at the end time.
TEST(Progress, ARangeOrAPointCountsTheBytesItReads) {
    TempDir dir;
    const std::string rec = GenerateRecording(dir, "--seconds 60 --configs 2 --seed 5", "m.ktr");
    const std::string range = " --start 1709280020 --end 1709280040";
    struct Case {
        const char* name;
        std::string args;
        bool index;
        // Without an index the count aims at the source's end but the save stops at the end time,
        // so the step to 100 comes from much lower down. That is why this row has the smaller
        // bound.
        int reachesBefore100;  // the highest percentage before the 100
    } cases[] = {
        {"range", range, true, 90},
        {"point", " --point 1", false, 90},
        {"range, no index", range, false, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The indexed cases leave these files behind, and the last case must run without them.
        // `fs::remove` does not throw when there is nothing to remove, as on the first pass. The
        // output is also reused, which is why the save below has `--force`.
        fs::remove(dir.File("m.id3"));
        fs::remove(dir.File("m.hdr"));
        if (c.index) ASSERT_EQ(Ktr("index -q " + ShellQuote(rec)).status, 0);
        const std::string out = dir.File("out.ktr");
        Result r = Shell(ShellQuote(KTR_CLI_PATH) + " save --force " + ShellQuote(rec) + c.args + " -o " +
                             ShellQuote(out) + " --progress=json 2>&1 >/dev/null",
                         false);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<int> seen;
        std::istringstream in(r.out);
        // Reading on to configuration N comes first, as a phase of its own.
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line);
            if (j["phase"] == "saving") seen.push_back(j["percent"].get<int>());
        }
        // Three entries keep the first, the one before last and the last apart, and `seen.size() -
        // 2` would wrap around on a shorter list, so the test has to stop here.
        ASSERT_GE(seen.size(), 3u) << r.out;
        EXPECT_LE(seen.front(), 10) << r.out;
        EXPECT_EQ(seen.back(), 100) << r.out;
        EXPECT_GE(seen[seen.size() - 2], c.reachesBefore100) << r.out;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << r.out;
    }
}

TEST(OutputFormats, TheListIsWhatSaveDispatches) {
    Result r = Shell(ShellQuote(KTR_CLI_PATH) + " --output-formats");
    ASSERT_EQ(r.status, 0);
    std::istringstream in(r.out);
    std::string listed;
    for (std::string line; std::getline(in, line);) {
        // Without a tab `find` gives npos and the whole line becomes `ext`. The length check below
        // then fails, as it asks for at least one character after the extension and the tab.
        std::string ext = line.substr(0, line.find('\t'));
        const ktr::FormatInfo* format = ktr::FindFormat(ext);
        EXPECT_TRUE(format && format->create) << ext;
        EXPECT_GT(line.size(), ext.size() + 1) << "no description: " << line;
        listed += ext + " ";
    }
    // The order is compared as well, so a new output format has to be added here at its place in
    // the list.
    EXPECT_EQ(listed, "ktr txt wav ogg flac avi mkv mp4 srt vtt ");
}

// The bash completion as a shell runs it: options of the command, output
// names by extension, channel numbers of the recording on the line.
TEST(Completion, BashCompletesOptionsFilesAndChannels) {
    TempDir dir;
    std::string rec = GenerateRecording(dir, "--seconds 1 --seed 6", "r.ktr");
    for (const char* name : {"x.wav", "y.doc", "z.avi"}) std::fclose(std::fopen(dir.File(name).c_str(), "w"));
    Result script = Shell(ShellQuote(KTR_CLI_PATH) + " --completion bash > " + ShellQuote(dir.File("ktr.bash")));
    ASSERT_EQ(script.status, 0) << script.out;
    TempDir bin;
    // The link gives the program the plain name that the completion script calls, and its folder
    // goes first in PATH so that an installed copy is not used instead. A separate folder keeps
    // the link out of the file names offered.
    fs::create_symlink(KTR_CLI_PATH, bin.File("ktr"));
    // Plays the part of the interactive shell: it fills COMP_WORDS, points COMP_CWORD at the last
    // word and calls `_ktr`. For "ktr sa" the index is 1; a trailing `''` stands for a word not
    // yet begun. The replies are sorted bytewise under LC_ALL=C, so 255 comes before 32 in the
    // expected text.
    auto complete = [&](const std::string& line) {
        std::string cmd = "cd " + ShellQuote(dir.Path()) + " && LC_ALL=C PATH=" + ShellQuote(bin.Path()) +
                          ":$PATH bash -c " +
                          ShellQuote("source ktr.bash; COMP_WORDS=(" + line + "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); "
                                     "_ktr; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '");
        return Shell(cmd).out;
    };
    EXPECT_EQ(complete("ktr sa"), "save ");
    EXPECT_NE(complete("ktr save --sp").find("--split"), std::string::npos);
    EXPECT_EQ(complete("ktr save r.ktr -o ''"), "r.ktr x.wav z.avi ");
    EXPECT_EQ(complete("ktr save r.ktr -c ''"), "1 16 17 192 255 32 audio text title= video ");
    EXPECT_EQ(complete("ktr --lang ''"), "de en ru ");
    Result syntax = Shell("bash -n " + ShellQuote(dir.File("ktr.bash")));
    EXPECT_EQ(syntax.status, 0) << syntax.out;

    // Names are offered as they are: no glob in them is expanded, and a
    // name with a space or a newline is one word; channels are found after
    // a quoted name.
    TempDir odd;
    // Taken as a glob, `[ab].ktr` would match `a.ktr` and `b.ktr` instead of itself, and the
    // folder named `*` would turn into every name here.
    for (const char* name : {"[ab].ktr", "a.ktr", "b.ktr", "my rec.ktr", "new\nline.ktr"})
        fs::copy_file(rec, odd.File(name));
    fs::create_directory(odd.File("*"));
    fs::copy_file(dir.File("ktr.bash"), odd.File("ktr.bash"));
    // Unlike `complete`, this neither sorts nor splits: each reply is put in angle brackets, so a
    // name broken at a space or newline would show up as two, and the order offered is checked
    // too.
    auto offered = [&](const std::string& line) {
        std::string cmd = "cd " + ShellQuote(odd.Path()) + " && LC_ALL=C PATH=" + ShellQuote(bin.Path()) +
                          ":$PATH bash -c " +
                          ShellQuote("source ktr.bash; COMP_WORDS=(" + line + "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); "
                                     "_ktr; printf '<%s>' \"${COMPREPLY[@]}\"");
        return Shell(cmd).out;
    };
    EXPECT_EQ(offered("ktr info '['"), "<[ab].ktr>");
    EXPECT_EQ(offered("ktr info '*'"), "<*>");
    EXPECT_EQ(offered("ktr info my"), "<my rec.ktr>");
    EXPECT_EQ(offered("ktr info new"), "<new\nline.ktr>");
    // The outer double quotes are consumed by the array assignment, which leaves `'my r` in
    // COMP_WORDS: a word whose quote is still open, as it is while being typed.
    EXPECT_EQ(offered("ktr info \"'my r\""), "<my rec.ktr>");
    // After the assignment has removed one layer, these are the three ways to type the name: in
    // single quotes, with a backslash, and in double quotes. Each must be unquoted before the
    // recording can be opened for its channels.
    for (const char* quoted : {"\"'my rec.ktr'\"", "'my\\ rec.ktr'", "'\"my rec.ktr\"'"})
        EXPECT_EQ(offered(std::string("ktr save ") + quoted + " -c ''"),
                  "<1><16><17><32><192><255><audio><video><text><title=>")
            << quoted;
    if (Shell("command -v fish").status == 0) {
        Result s = Shell(ShellQuote(KTR_CLI_PATH) + " --completion fish > " + ShellQuote(odd.File("ktr.fish")));
        ASSERT_EQ(s.status, 0);
        // `complete -C` prints what fish would offer for the line, each with an optional
        // description after a tab, which `cut -f1` removes. A line ending in a space asks for a
        // new word.
        auto fish = [&](const std::string& line) {
            return Shell("cd " + ShellQuote(odd.Path()) + " && PATH=" + ShellQuote(bin.Path()) + ":$PATH fish -c " +
                         ShellQuote("source ktr.fish; complete -C " + ShellQuote(line) + " | cut -f1 | sort | tr '\\n' ' '"))
                .out;
        };
        // After -c: channels and selector words, no file names.
        EXPECT_EQ(fish("ktr save a.ktr -c "), "1 16 17 192 255 32 audio text title= video ");
        EXPECT_EQ(fish("ktr info my\\ r"), "my rec.ktr ");
        EXPECT_EQ(fish("ktr save my\\ rec.ktr -c 1"), "1 16 17 192 ");
    }
    for (const char* shell : {"zsh", "fish"}) {
        if (Shell(std::string("command -v ") + shell).status != 0) continue;
        Result s = Shell(ShellQuote(KTR_CLI_PATH) + " --completion " + shell + " > " + ShellQuote(dir.File(shell)));
        ASSERT_EQ(s.status, 0);
        // `-n` parses the script without running it, so this finds syntax errors only. A shell
        // that is not installed is passed over.
        Result check = Shell(std::string(shell) + " -n " + ShellQuote(dir.File(shell)));
        EXPECT_EQ(check.status, 0) << shell << ": " << check.out;
    }
}

// ktrgen, orvhost and lanyx write their completions from their own options
// the same way: each script loads beside the others and completes that
// program's options, files and folders.
TEST(Completion, EveryProgramHasItsOwn) {
    struct Program {
        const char* name;
        const char* path;
    };
    std::vector<Program> programs = {{"ktr", KTR_CLI_PATH}, {"ktrgen", KTRGEN_PATH}};
#ifdef ORVHOST_PATH
    programs.push_back({"orvhost", ORVHOST_PATH});
#endif
#ifdef LANYX_PATH
    programs.push_back({"lanyx", LANYX_PATH});
#endif
    // The scripts have a folder of their own so that they do not appear among the names completed
    // in `dir`. Empty files are enough there, since the cases below depend on names and not on
    // content.
    TempDir dir, scripts;
    for (const char* name : {"r.ktr", "x.wav"}) std::fclose(std::fopen(dir.File(name).c_str(), "w"));
    fs::create_directory(dir.File("sub"));
    std::string load;
    for (const auto& p : programs) {
        for (const char* shell : {"bash", "zsh", "fish"}) {
            std::string file = scripts.File(std::string(p.name) + "." + shell);
            Result r = Shell(ShellQuote(p.path) + " --completion " + shell + " > " + ShellQuote(file));
            ASSERT_EQ(r.status, 0) << p.name << " " << shell << ": " << r.out;
            // Writing the script is required for every shell, installed or not; only the syntax
            // check is left out. The bash script joins `load` after the loop in either case.
            if (Shell(std::string("command -v ") + shell).status != 0) continue;
            Result check = Shell(std::string(shell) + " -n " + ShellQuote(file));
            EXPECT_EQ(check.status, 0) << p.name << " " << shell << ": " << check.out;
        }
        load += "source " + ShellQuote(scripts.File(std::string(p.name) + ".bash")) + "; ";
    }
    // All loaded into one shell: each keeps its own functions.
    auto complete = [&](const std::string& program, const std::string& line) {
        // The function called is an underscore plus the program's name, so a script that defined
        // it differently, or replaced another program's, would give wrong replies here.
        std::string cmd = "cd " + ShellQuote(dir.Path()) + " && LC_ALL=C bash -c " +
                          ShellQuote(load + "COMP_WORDS=(" + line + "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _" +
                                     program + "; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '");
        return Shell(cmd).out;
    };
    // The cases separate the kinds of argument: `--events` offers any file, `-o` of ktrgen only
    // recordings and folders, and `--plugin-dir` only folders.
    struct Case {
        const char* program;
        const char* line;
        const char* expected;
    } cases[] = {
        {"ktr", "ktr sa", "save "},
        {"ktrgen", "ktrgen --eve", "--events "},
        {"ktrgen", "ktrgen --events ''", "r.ktr sub x.wav "},
        {"ktrgen", "ktrgen -o ''", "r.ktr sub "},
        {"orvhost", "orvhost pl", "play plugins "},
        {"orvhost", "orvhost play --plugin-dir ''", "sub "},
        {"orvhost", "orvhost index ''", "r.ktr sub "},
        {"lanyx", "lanyx ''", "r.ktr sub "},
        {"lanyx", "lanyx --he", "--help "},
    };
    for (const auto& c : cases) {
        // Cases of programs that were not built are passed over. One side is made a std::string
        // because comparing two `const char*` would compare addresses, not text.
        bool built = std::any_of(programs.begin(), programs.end(), [&c](const Program& p) { return c.program == std::string(p.name); });
        if (built) { EXPECT_EQ(complete(c.program, c.line), c.expected) << c.line; }
    }
}

}  // namespace
