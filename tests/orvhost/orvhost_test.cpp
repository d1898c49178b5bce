// orvhost end to end: the plug-in listing, and a ktrgen recording played
// through sonvox on SDL's disk driver with its text shown through lettrix.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ktr_bytes.h"
#include "ktrgen_fixture.h"
#include "stream/channel.h"
#include "stream/stream_parser.h"

namespace {

// The code stays -1 when the command could not be started or did not exit normally. The text is
// standard output and standard error together, in the order they were written to the pipe.
struct CommandResult {
    int code = -1;
    std::string out;
};

// Both strings become shell text. Assignments in env stand before the program, so they apply to
// that one process and not to the test; paths in either string must be quoted by the caller.
CommandResult Orvhost(const std::string& args, const std::string& env = "") {
    std::string command = env + " " + ktr::test::ShellQuote(ORVHOST_PATH) + " " + args + " 2>&1";
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    // The output has been read to its end by now, so the child cannot be stuck on a full pipe
    // while pclose() waits for it.
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Orvhost, ListsTheThreeDescriptors) {
    CommandResult r = Orvhost("plugins");
    EXPECT_EQ(r.code, 0) << r.out;
    // Each block is searched for on its own, so the order in which the plug-ins are listed does
    // not matter, while the lines within a block do.
    for (const char* expected :
         {"sonvox.so\n  name         Audio\n  description  Audio media plug-in for Orv\n  constant     1\n"
          "  number       48\n  class        2 (media)\n  kinds        2 0\n"
          "  exports      get_orv_plugin get_med_plugin\n",
          "lettrix.so\n  name         Text\n  description  Text media plug-in for Orv\n  constant     1\n"
          "  number       46\n  class        2 (media)\n  kinds        4\n",
          "switchpad.so\n  name         Mode panel\n  description  Mode panel control plug-in for Orv\n"
          "  constant     1\n  number       3088\n  class        8 (control)\n"
          "  exports      get_orv_plugin get_ctl_plugin\n"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\nin\n" << r.out;

    // An empty plug-in folder must be an error that names the plug-in not found there, not an
    // empty listing.
    ktr::test::TempDir empty;
    CommandResult missing = Orvhost("plugins --plugin-dir " + ktr::test::ShellQuote(empty.Path()));
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.out.find("sonvox.so"), std::string::npos);
}

TEST(Orvhost, RefusesWhatItCannotPlay) {
    // Command lines that lack a command, a file or an option's value exit with 2; files that
    // cannot be read or played exit with 1.
    EXPECT_EQ(Orvhost("").code, 2);
    EXPECT_EQ(Orvhost("play").code, 2);
    EXPECT_EQ(Orvhost("play x.ktr --channel").code, 2);
    CommandResult r = Orvhost("play /nonexistent/x.ktr");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Unable to read file"), std::string::npos) << r.out;
    ktr::test::TempDir dir;
    std::string junk = dir.File("junk.ktr");
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a recording", f);
    std::fclose(f);
    // SDL's dummy driver needs no sound hardware, so the refusal has to come from the file's
    // content.
    r = Orvhost("play " + ktr::test::ShellQuote(junk), "SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("no audio or text channel"), std::string::npos) << r.out;
}

// What the audio channel's frames amount to, in stream order: PCM payloads
// as they are, 2-byte silence requests as zeros.
std::vector<uint8_t> ExpectedAudio(const std::string& path, int channel) {
    std::vector<uint8_t> bytes = ktr::test::ReadFileBytes(path);
    ktr::CStreamParser parser;
    parser.Append(bytes.data(), bytes.size());
    std::vector<uint8_t> audio;
    for (int e = parser.Next(); e != ktr::CStreamParser::kNeedMore; e = parser.Next()) {
        if (e != ktr::CStreamParser::kData || parser.Channel() != channel) continue;
        const uint8_t* p = parser.Payload();
        int n = parser.PayloadLength();
        // The length tells the two forms apart: more than 2 bytes are samples, exactly 2 are a
        // little-endian count of silent bytes. A request of 0x40 0x01 adds 64 + 256 = 320 zeros.
        // Shorter payloads add nothing.
        if (n > 2) audio.insert(audio.end(), p, p + n);
        if (n == 2) audio.insert(audio.end(), p[0] + 256u * p[1], 0);
    }
    return audio;
}

// Returns the payloads undecoded, in stream order and with their stored length, so a KOI8-R
// recording gives KOI8-R lines that the caller converts.
std::vector<std::string> TextLines(const std::string& path, int channel) {
    std::vector<uint8_t> bytes = ktr::test::ReadFileBytes(path);
    ktr::CStreamParser parser;
    parser.Append(bytes.data(), bytes.size());
    std::vector<std::string> lines;
    for (int e = parser.Next(); e != ktr::CStreamParser::kNeedMore; e = parser.Next())
        if (e == ktr::CStreamParser::kData && parser.Channel() == channel)
            lines.emplace_back(reinterpret_cast<const char*>(parser.Payload()), parser.PayloadLength());
    return lines;
}

// Without a screen nobody can answer a dialog: every bad recording ends
// `orvhost index` at once, with Katalox's message on stderr.
TEST(Orvhost, IndexAnswersBadRecordingsWithoutADisplay) {
    ktr::test::TempDir dir;
    ktr::test::KtrBytes cut;
    cut.Header("cam", {{16, 2, "audio/pcm", "Mic", "-rate=8000 -bits=16 -mono"}});
    std::string cutBytes = std::string(cut.Bytes().begin(), cut.Bytes().end()).substr(0, 9);
    std::string random(5000, '\0');
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::pair<const char*, std::string> inputs[] = {
        {"empty.ktr", ""}, {"random.ktr", random}, {"cut.ktr", cutBytes}, {"missing.ktr", "-"}};
    for (const auto& [name, bytes] : inputs) {
        if (bytes != "-") {
            ktr::test::KtrBytes b;
            b.Raw(bytes);
            b.WriteTo(dir.File(name));
        }
        CommandResult r = Orvhost("index " + ktr::test::ShellQuote(dir.File(name)),
                                  "QT_QPA_PLATFORM=offscreen timeout -s KILL 60");
        SCOPED_TRACE(std::string(name) + "\n" + r.out);
        EXPECT_TRUE(r.code == 0 || r.code == 1) << "hung or killed";
        EXPECT_NE(r.out.find("katalox: " + dir.File(name) + ": "), std::string::npos);
    }
}

// A sound channel slower than its recording (1 sample a second) still ends
// the play at the time asked.
TEST(Orvhost, PlayEndsAtTheTimeAsked) {
    ktr::test::TempDir dir;
    ktr::test::KtrBytes b;
    b.Header("cam", {{16, 2, "audio/pcm", "Mic", "-rate=1 -bits=16 -mono"}});
    for (int t = 0; t < 10; ++t) {
        b.Time(1709280000 + t);
        b.Data(16, 400, '\x10');
    }
    b.WriteTo(dir.File("slow.ktr"));
    // Killed after 20 s (as the play of 3 s ran on for minutes before).
    CommandResult r = Orvhost("play " + ktr::test::ShellQuote(dir.File("slow.ktr")) + " --seconds 3",
                              "SDL_AUDIODRIVER=dummy timeout -s KILL 20");
    EXPECT_EQ(r.code, 0) << r.out;
}

TEST(Orvhost, PlaysTheAudioAndShowsTheText) {
    ktr::test::TempDir dir;
    std::string recording = ktr::test::GenerateRecording(dir, "--seconds 3 --seed 4 --koi8", "play.ktr");
    std::string capture = dir.File("played.raw");
    // SDL's disk driver writes what would be heard into the file named by SDL_DISKAUDIOFILE, which
    // makes the played bytes available for comparison.
    CommandResult r = Orvhost("play " + ktr::test::ShellQuote(recording) + " --channel 16",
                              "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + ktr::test::ShellQuote(capture));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("audio channel 16 (audio/pcm"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text channel 32"), std::string::npos) << r.out;
    // The text lines arrive as KOI8-R and are shown converted, in order.
    std::vector<std::string> lines = TextLines(recording, 32);
    ASSERT_GE(lines.size(), 2u);
    // Each search starts where the previous line was found, so a line shown ahead of its
    // predecessor is not found and fails the test.
    size_t at = 0;
    for (const std::string& line : lines) {
        // The comparison covers the first 160 bytes of a line. The cut is made before the
        // conversion, while a character is still one byte, so it cannot split a UTF-8 sequence.
        at = r.out.find(ktr::Cp1251ToUtf8(ktr::Koi8ToCp1251(line.substr(0, 160))), at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nin\n" << r.out;
    }
    EXPECT_NE(r.out.find("played 3000 ms of audio"), std::string::npos) << r.out;

    // Everything the channel carries comes out of the device once, in
    // order. Silence may be inserted where the feeding thread was late, so
    // both sides are compared without their zero bytes.
    std::vector<uint8_t> expected = ExpectedAudio(recording, 16);
    ASSERT_EQ(expected.size(), 48000u);  // 3 s at 8000 samples of 2 bytes
    std::vector<uint8_t> played = ktr::test::ReadFileBytes(capture);
    // This also drops zero bytes inside samples, but from both sides alike: 00 12 34 00 becomes 12
    // 34 in either. What remains must match in value and order.
    std::erase(expected, 0);
    std::erase(played, 0);
    EXPECT_TRUE(played == expected) << "played " << played.size() << " non-zero bytes of " << expected.size();
}

// The IMA ADPCM channel of a recording with two configurations comes out as
// the generator's own reconstruction of it: the decoder restarts with each
// configuration, as the encoder does.
TEST(Orvhost, PlaysImaAdpcmAsTheEncoderReconstructsIt) {
    ktr::test::TempDir dir;
    std::string reconstruction = dir.File("ima.pcm");
    // The second configuration keeps the first one's channel numbers, so --channel 17 names the
    // IMA channel in both halves of the recording.
    std::string recording = ktr::test::GenerateRecording(
        dir, "--seconds 4 --seed 5 --configs 2 --ima-pcm " + ktr::test::ShellQuote(reconstruction), "ima.ktr");
    std::string capture = dir.File("played.raw");
    CommandResult r = Orvhost("play " + ktr::test::ShellQuote(recording) + " --channel 17",
                              "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + ktr::test::ShellQuote(capture));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("audio channel 17 (audio/ima-adpcm"), std::string::npos) << r.out;
    std::vector<uint8_t> expected = ktr::test::ReadFileBytes(reconstruction);
    // Makes sure the comparison has substance: two empty buffers would be equal as well. Four
    // seconds decode to at most 64000 bytes, less what silence requests stand for.
    ASSERT_GT(expected.size(), 30000u);
    std::vector<uint8_t> played = ktr::test::ReadFileBytes(capture);
    // Here the zeros have a second reason to go: silence requests are played as zeros but are
    // absent from the generator's reconstruction.
    std::erase(expected, 0);
    std::erase(played, 0);
    EXPECT_TRUE(played == expected) << "played " << played.size() << " non-zero bytes of " << expected.size();
}

}  // namespace
