// `ktr save` to the formats that are read back by outside readers only:
// FLAC (decoded sample for sample equal to the WAV export), Ogg Vorbis (by
// length and level), SubRip and WebVTT (events and times by ffprobe), and
// the refusals that keep a wrong selection from writing anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "ktrgen_fixture.h"
#include "video_test_util.h"

namespace ktr {
namespace {

#if defined(KTR_CLI_PATH) && defined(KTRGEN_PATH)

int Save(const std::string& rec, const std::string& out, const std::string& args, std::string* msg = nullptr) {
    int status = 0;
    std::string m = test::RunCapture(test::ShellQuote(KTR_CLI_PATH) + " save " + test::ShellQuote(rec) + " -o " +
                                         test::ShellQuote(out) + " " + args + " -q --force 2>&1",
                                     &status);
    if (msg) *msg = m;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<int16_t> Decoded(const std::string& path) {
    return test::Samples16(test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(path) + " -map 0:a -f s16le -"));
}

class SaveFormatsTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(SaveFormatsTest, FlacHoldsTheWavSamplesAndOggTheirLengthAndLevel) {
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 6", "rec.ktr");
    struct Case {
        const char* what;
        std::string args;
    } cases[] = {
        {"PCM with silence requests", "-c 16"},
        {"IMA ADPCM", "-c 17"},
        // The decoder follows the channel while the save waits for its start.
        {"IMA ADPCM from a start time", "-c 17 --start 1709280002"},
    };
    for (const auto& c : cases) {
        std::string msg;
        std::string wav = dir.File("x.wav"), flac = dir.File("x.flac"), ogg = dir.File("x.ogg");
        ASSERT_EQ(Save(rec, wav, c.args, &msg), 0) << c.what << msg;
        ASSERT_EQ(Save(rec, flac, c.args, &msg), 0) << c.what << msg;
        ASSERT_EQ(Save(rec, ogg, c.args, &msg), 0) << c.what << msg;
        std::vector<int16_t> pcm = test::Samples16(test::ReadFileBytes(wav), 44);
        ASSERT_GT(pcm.size(), 8000u * 3) << c.what;

        auto probe = test::Probe(flac);
        const auto* a = test::StreamOfType(probe, "audio");
        ASSERT_NE(a, nullptr) << c.what;
        EXPECT_EQ(a->value("codec_name", ""), "flac");
        EXPECT_EQ(Decoded(flac), pcm) << c.what;

        probe = test::Probe(ogg);
        a = test::StreamOfType(probe, "audio");
        ASSERT_NE(a, nullptr) << c.what;
        EXPECT_EQ(a->value("codec_name", ""), "vorbis");
        std::vector<int16_t> lossy = Decoded(ogg);
        EXPECT_NEAR(double(lossy.size()), double(pcm.size()), 8000 * 0.02) << c.what;
        EXPECT_NEAR(test::Rms(lossy), test::Rms(pcm), test::Rms(pcm) * 0.1) << c.what;
    }
}

TEST_F(SaveFormatsTest, SubtitlesShowEachTextAtItsTimeUntilTheNext) {
    // The operator's notes come every other second: each is shown until the
    // next, the last until the end of the recording.
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 6", "rec.ktr");
    std::string txt = dir.File("notes.txt");
    std::string msg;
    ASSERT_EQ(Save(rec, txt, "-c 32", &msg), 0) << msg;
    for (const char* name : {"notes.srt", "notes.vtt"}) {
        std::string out = dir.File(name);
        ASSERT_EQ(Save(rec, out, "-c 32", &msg), 0) << msg;
        EXPECT_EQ(test::RunCapture("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                                   test::ShellQuote(out)),
                  "0.000000,2.000000\n2.000000,2.000000\n4.000000,2.000000\n")
            << name;
        // The cues' texts, a line each, are the text export (which ends
        // each text with a line break).
        std::string srt = test::RunCapture("ffmpeg -v error -i " + test::ShellQuote(out) + " -f srt -");
        std::string texts;
        for (size_t at = 0, end; at < srt.size(); at = end + 1) {
            end = srt.find('\n', at);
            if (end == std::string::npos) end = srt.size();
            std::string line = srt.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            bool number = !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
            if (!line.empty() && !number && line.find(" --> ") == std::string::npos) texts += line + "\n";
        }
        std::vector<uint8_t> txtBytes = test::ReadFileBytes(txt);
        EXPECT_EQ(texts, std::string(txtBytes.begin(), txtBytes.end())) << name;
    }
}

TEST_F(SaveFormatsTest, WrongSelectionsAreRefusedAndWriteNothing) {
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 2", "rec.ktr");
    struct Case {
        const char* name;
        const char* args;
        const char* message;
    } cases[] = {
        {"a.flac", "-c 16,17", "cannot be saved as audio file"},
        {"a.ogg", "-c 32", "cannot be saved as audio file"},
        {"a.srt", "-c 32,16", "cannot be saved as text file"},
        {"a.vtt", "-c 1", "cannot be saved as text file"},
    };
    for (const auto& c : cases) {
        std::string msg;
        EXPECT_EQ(Save(rec, dir.File(c.name), c.args, &msg), 1) << c.name;
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.name << ": " << msg;
        EXPECT_FALSE(std::filesystem::exists(dir.File(c.name))) << c.name;
    }
}

#endif

}  // namespace
}  // namespace ktr
