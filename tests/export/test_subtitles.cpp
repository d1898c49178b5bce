// Texts with times: cue timing and text decoding, and .srt/.vtt files read
// back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "export/output_clock.h"
#include "export/subtitles.h"
#include "recordings.h"

namespace ktr::test {
namespace {

// Two routes are tested. CuesOf plays a scripted list of time and text events through COutputClock
// and CCueBuilder, and List flattens the resulting cues into one string, so a single comparison
// covers times, order and texts. The file test bypasses the builder: it writes ready-made cues
// with CSubtitleFile, and the command-line tools run by Shell report what they read from the
// closed file. Shell returns what a command printed, or an empty string if it could not be
// started, which then fails the comparison.
std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    std::erase(out, '\r');  // ffmpeg writes SubRip lines with CR LF
    return out;
}

// Events: "T<seconds>" a time record, "<channel>:<text>" a text record.
std::vector<Cue> CuesOf(const ChannelTable& table, const std::vector<int>& channels,
                        const std::vector<std::string>& events,
                        int64_t endMs = std::numeric_limits<int64_t>::max()) {
    std::vector<Cue> cues;
    CCueBuilder b;
    COutputClock clock;
    clock.Start(kT0);
    bool first = true;
    // Cues arrive in order of start, not of end: with two channels, a at 0-4000 is listed before x
    // at 1000-2000, although x ends first.
    b.Begin(table, channels, [&](const Cue& c) { cues.push_back(c); });
    for (const std::string& e : events) {
        if (e[0] == 'T') {
            // The output starts at kT0 ("T0" is its first time record).
            const int32_t t = kT0 + std::stoi(e.substr(1));
            // The clock already stands at kT0, so a leading T0 is skipped; placed again, it would
            // count as a repeated record. A script that opens with T5 is placed as usual and its
            // text starts at 5000.
            if (!(first && t == kT0)) b.Time(clock.Place(t));
            first = false;
        } else {
            // The split is at the first colon, so a text may hold colons itself: "32:00:00:01.000"
            // is channel 32 with the text "00:00:01.000".
            size_t colon = e.find(':');
            std::string text = e.substr(colon + 1);
            // The size is passed along because a text may contain a NUL; the builder gets all six
            // bytes of "z\0junk" and must cut them itself.
            b.Text(std::stoi(e.substr(0, colon)), reinterpret_cast<const uint8_t*>(text.data()), text.size());
        }
    }
    // Scripts may end with a text still showing, and this closes it. With endMs 2000, a text begun
    // at 1000 ends at 2000 instead of 5000.
    b.Finish(endMs);
    return cues;
}

std::string List(const std::vector<Cue>& cues) {
    std::string s;
    for (const Cue& c : cues) s += std::to_string(c.startMs) + "-" + std::to_string(c.endMs) + " " + c.text + "|";
    return s;
}

// A cue ends at the next text of its own channel or after 4000 ms, whichever comes first: b starts
// at 2000 and c at 9000, so b ends at 6000. Texts of another channel do not cut it short.
TEST(Cues, TimesFollowTheTimeRecordsAndTheNextText) {
    ChannelTable t = {Chan(32, kKindText, "text/plain", "Notes", ""), Chan(33, kKindText, "text/plain", "Log", "")};
    struct Case {
        const char* what;
        // With one channel selected the cues carry no title; with two, each text is prefixed by
        // its channel's title.
        std::vector<int> channels;
        std::vector<std::string> events;
        const char* cues;
    } cases[] = {
        {"shown until the next text, or for four seconds",
         {32},
         {"T0", "32:a", "T1", "T2", "32:b", "T3", "T9", "32:c"},
         "0-2000 a|2000-6000 b|9000-13000 c|"},
        {"texts sharing a time record are one cue",
         {32},
         {"T0", "T1", "32:one", "32:two", "T2", "32:three"},
         "1000-2000 one\ntwo|2000-6000 three|"},
        {"two channels carry their titles and keep start order",
         {32, 33},
         {"T0", "32:a", "T1", "33:x", "T2", "33:y", "T7"},
         "0-4000 [Notes] a|1000-2000 [Log] x|2000-6000 [Log] y|"},
        {"a clock set back goes on a second later: texts of two seconds stay apart",
         {32},
         {"T5", "32:a", "T3", "32:b", "T4", "32:c"},
         "5000-6000 a|6000-7000 b|7000-11000 c|"},
        {"a repeated time record is the same second going on",
         {32},
         {"T0", "32:a", "T1", "32:b", "T1", "32:c", "T2"},
         "0-1000 a|1000-5000 b\nc|"},
        {"a cue-like line is made harmless",
         {32},
         {"T0", "32:00:00:01.000 --> 00:00:02.000\nx-->y--->z"},
         "0-4000 00:00:01.000 -- > 00:00:02.000\nx-- >y--- >z|"},
        {"unselected channels, empty texts and NUL tails are left out",
         {32},
         {"T0", "33:x", "32:", "32: \r\n", std::string("32:z\0junk", 9)},
         "0-4000 z|"},
        {"line ends unified, empty lines dropped",
         {32},
         {"T0", "32:l1\r\n\r\nl2\rl3  \n"},
         "0-4000 l1\nl2\nl3|"},
    };
    for (const auto& c : cases) EXPECT_EQ(List(CuesOf(t, c.channels, c.events)), c.cues) << c.what;
    // No text is shown past the end of the output.
    EXPECT_EQ(List(CuesOf(t, {32}, {"T0", "32:a", "T1", "32:b"}, 2000)), "0-1000 a|1000-2000 b|");
}

TEST(Cues, TextIsDecodedToUtf8WithKoi8WhereTheChannelSaysSo) {
    // This title is in KOI8 bytes as well. It shows up in the last check, where two channels are
    // selected.
    ChannelTable t = {Chan(32, kKindText, "text/plain", "\xFA\xC1\xCD\xC5\xD4\xCB\xC9", "-koi8"),
                      Chan(33, kKindText, "text/plain", "Log", "")};
    struct Case {
        int channel;
        std::string bytes;
        const char* text;
    } cases[] = {
        {32, "\xD0\xD2\xC9\xD7\xC5\xD4", "привет"},  // KOI8-R
        {32, "\xA3\xB3 \x80\x9A\xBF", "ёЁ ─\u00A0©"},        // the whole KOI8-R table
        {33, "\xEF\xF0\xE8\xE2\xE5\xF2", "привет"},  // Windows-1251
        {33, "Gr\xC3\xBC\xC3\x9F" "e \xD0\xBF", "Grüße п"},  // UTF-8 stays UTF-8
        {33, "Gr\xFC\xDF" "e", "GrьЯe"},              // not UTF-8: Windows-1251
        {33, "\xC0\xAF \xED\xA0\x80", "АЇ н\u00A0Ђ"},     // overlong and surrogate forms are no UTF-8
    };
    // A lone text at T0 with nothing after it lasts the full four seconds, hence the fixed "0-4000
    // " prefix.
    for (const auto& c : cases)
        EXPECT_EQ(List(CuesOf(t, {c.channel}, {"T0", std::to_string(c.channel) + ":" + c.bytes})),
                  std::string("0-4000 ") + c.text + "|")
            << c.text;
    const std::string koi8 = "\xD0\xD2\xC9\xD7\xC5\xD4";
    const std::string utf8 = "привет";
    // Titles are shown the way the channel labels show them.
    EXPECT_EQ(List(CuesOf(t, {32, 33}, {"T0", "32:" + koi8})), "0-4000 [Заметки] " + utf8 + "|");
}

TEST(SubtitleFiles, SrtAndVttAreReadBackWithTheirTimesAndTexts) {
    ScratchDir dir;
    // 3723004 ms is 1 h 2 min 3 s 4 ms, which exercises the hours field and the zero padding of
    // the milliseconds. The < and & have a meaning in WebVTT markup, so the second text shows
    // whether they survive.
    std::vector<Cue> cues = {{0, 2000, 32, "first"},
                             {2000, 6000, 32, "a < b & c\nsecond line"},
                             {3723004, 3727004, 32, "after an hour"}};
    for (SubtitleFormat f : {SubtitleFormat::kSrt, SubtitleFormat::kVtt}) {
        std::string path = dir.File(f == SubtitleFormat::kSrt ? "notes.srt" : "notes.vtt");
        {
            COutputFile out;
            ASSERT_EQ(out.Open(path), IoFailure::kNone);
            CSubtitleFile file(out, f);
            ASSERT_TRUE(file.Begin());
            for (const Cue& c : cues) ASSERT_TRUE(file.Write(c));
            // The tools below open the file by its path, so it has to be closed before they run.
            ASSERT_EQ(out.Close(), IoFailure::kNone);
        }
        EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + path + "'"),
                  f == SubtitleFormat::kSrt ? "subrip\n" : "webvtt\n");
        // ffprobe prints start and duration in seconds, not start and end: 2000-6000 becomes
        // 2.000000,4.000000.
        EXPECT_EQ(Shell("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path + "'"),
                  "0.000000,2.000000\n2.000000,4.000000\n3723.004000,4.000000\n")
            << path;
        // Converted by ffmpeg to SubRip, the texts come back as written.
        std::string srt = Shell("ffmpeg -v error -i '" + path + "' -f srt -");
        // The search begins at the time line, so the cue number before it is not compared.
        EXPECT_NE(srt.find("00:00:02,000 --> 00:00:06,000\na < b & c\nsecond line\n"), std::string::npos) << srt;
        EXPECT_NE(srt.find("01:02:03,004 --> 01:02:07,004\nafter an hour\n"), std::string::npos) << srt;
    }
    // The raw files are compared too, since the conversion above hides their own syntax: SubRip
    // numbers its cues and puts a comma before the milliseconds, WebVTT has a header line and uses
    // a dot.
    EXPECT_EQ(FileText(dir.File("notes.srt")).substr(0, 35), "1\n00:00:00,000 --> 00:00:02,000\nfir");
    EXPECT_EQ(FileText(dir.File("notes.vtt")).substr(0, 45), "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nfirst\n\n");
}

}  // namespace
}  // namespace ktr::test
