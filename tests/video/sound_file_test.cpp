// FLAC and Ogg Vorbis of one sound channel, read back with ffprobe and
// ffmpeg: FLAC decodes sample for sample to the PCM the WAV export writes,
// Ogg to sound of the same length and level.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>

#include "ktrgen_fixture.h"
#include "stream/stream_parser.h"
#include "video/sound_file.h"
#include "video_test_util.h"

namespace ktr {
namespace {

#if defined(KTR_CLI_PATH) && defined(KTRGEN_PATH)

// Hands the records of `channel` in `path` to the writer as a save would.
IoFailure WriteChannel(const std::string& path, int channel, CSoundFileWriter& w) {
    // The whole recording is appended in one call, so kNeedMore marks its end and the loop needs
    // no refill.
    std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    CStreamParser p;
    p.Reset();
    p.Append(bytes.data(), bytes.size(), true);
    for (int ev = p.Next(); ev != CStreamParser::kNeedMore; ev = p.Next()) {
        // Header events go to the writer whichever channel is wanted; only data records are
        // filtered by channel.
        if (ev == CStreamParser::kHeader) w.Header();
        if (ev == CStreamParser::kData && p.Channel() == channel) {
            // An ASSERT cannot be used in a function that returns a value, so a refused write is
            // noted and Finish still runs.
            EXPECT_TRUE(w.Data(p.Payload(), static_cast<size_t>(p.PayloadLength())));
        }
    }
    return w.Finish();
}

// Every entry is titled "Radio", which the FLAC check below expects to find again as the file's
// title tag.
ChannelEntry Channel(int number, const char* format, const char* options) {
    return ChannelEntry{number, kKindAudio, format, "Radio", options};
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& b) { return test::Samples16(b); }
using test::Rms;

// GoogleTest builds a new fixture for each test, so each has its own directory and file names may
// repeat between tests.
class SoundFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

// FLAC and Ogg fill a gap with silence, so they last what the recording
// lasts; WAV does so with --keep-time and otherwise holds the payloads alone.
// A clock set back adds nothing. Decoded by ffmpeg, the silence sits where
// the gap is and the sound around it is the plain WAV's.
TEST_F(SoundFileTest, SoundFilesKeepTheRecordingsTime) {
    struct Case {
        const char* out;
        const char* gen;
        const char* options;
        int channel;
        double seconds;   // what the file lasts
        double gapFrom;   // where silence was put in (0: none) ...
        double gapTo;     // ... and where the sound goes on
    } cases[] = {
        {"gap.flac", "--seconds 8 --gap 3:4", "", 16, 12, 3, 7},
        {"gap.ogg", "--seconds 8 --gap 3:4", "", 16, 12, 3, 7},
        {"gap.wav", "--seconds 8 --gap 3:4", "", 16, 8, 0, 0},
        {"kept.wav", "--seconds 8 --gap 3:4", "--keep-time", 16, 12, 3, 7},
        {"ima.wav", "--seconds 8 --gap 3:4", "--keep-time", 17, 12, 3, 7},
        {"back.flac", "--seconds 8 --backwards 4:3", "", 16, 8, 0, 0},
        {"back.wav", "--seconds 8 --backwards 4:3", "--keep-time", 16, 8, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + c.options);
        std::string rec = test::GenerateRecording(dir, std::string("--seed 9 ") + c.gen, std::string(c.out) + ".ktr");
        const std::string channel = " -c " + std::to_string(c.channel);
        std::string out = dir.File(c.out), plain = dir.File(std::string(c.out) + ".plain.wav");
        for (const auto& [path, options] : {std::pair{out, c.options + channel}, std::pair{plain, channel}}) {
            int status = 0;
            std::string msg = test::RunCapture(test::ShellQuote(KTR_CLI_PATH) + " save " + test::ShellQuote(rec) +
                                                   " -o " + test::ShellQuote(path) + " " + options + " -q 2>&1",
                                               &status);
            ASSERT_EQ(status, 0) << msg;
        }
        auto decode = [](const std::string& path) {
            return Samples(test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(path) + " -f s16le -ac 1 -"));
        };
        std::vector<int16_t> got = decode(out), recorded = decode(plain);
        EXPECT_NEAR(double(got.size()) / 8000, c.seconds, 0.02);
        if (c.gapFrom == 0 || std::strstr(c.out, ".ogg")) continue;
        // The sound before the gap, silence, then the rest of the sound.
        const size_t from = size_t(c.gapFrom * 8000), to = size_t(c.gapTo * 8000);
        ASSERT_EQ(got.size(), recorded.size() + (to - from));
        EXPECT_TRUE(std::equal(recorded.begin(), recorded.begin() + from, got.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + from, got.begin() + to, [](int16_t v) { return v == 0; }));
        EXPECT_TRUE(std::equal(recorded.begin() + from, recorded.end(), got.begin() + to));
    }
}

TEST_F(SoundFileTest, FlacDecodesToTheWavSamplesAndOggToTheSameLengthAndLevel) {
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 6 --configs 2", "rec.ktr");
    for (int channel : {16, 17}) {
        const char* format = channel == 16 ? "audio/pcm" : "audio/ima-adpcm";
        // The project's own PCM: the WAV export of the channel.
        std::string wav = dir.File("ch" + std::to_string(channel) + ".wav");
        int status = 0;
        std::string msg = test::RunCapture(test::ShellQuote(KTR_CLI_PATH) + " save " + test::ShellQuote(rec) + " -o " +
                                               test::ShellQuote(wav) + " -c " + std::to_string(channel) + " -q 2>&1",
                                           &status);
        ASSERT_EQ(status, 0) << msg;
        std::vector<uint8_t> wavBytes = test::ReadFileBytes(wav);
        // The samples start after the 44-byte WAV header. Six seconds at 8000 Hz are 48000
        // samples, or 96000 bytes of 16-bit mono.
        std::vector<int16_t> pcm = Samples({wavBytes.begin() + 44, wavBytes.end()});
        ASSERT_NEAR(double(pcm.size()), 6 * 8000, 1);

        std::string flac = dir.File("ch" + std::to_string(channel) + ".flac");
        CSoundFileWriter f;
        // Begin returns an empty string on success and otherwise the reason for its refusal, so
        // comparing with "" also prints that reason when the test fails.
        ASSERT_EQ(f.Begin(flac, SoundFileKind::kFlac, Channel(channel, format, "-rate=8000 -bits=16 -mono")), "");
        ASSERT_EQ(WriteChannel(rec, channel, f), IoFailure::kNone);
        auto probe = test::Probe(flac);
        const auto* a = test::StreamOfType(probe, "audio");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->value("codec_name", ""), "flac");
        EXPECT_EQ(test::JsonInt(*a, "sample_rate"), 8000);
        // The tag's key may be reported in lower or upper case, so the upper-case one is the
        // fallback.
        EXPECT_EQ(probe["format"]["tags"].value("title", probe["format"]["tags"].value("TITLE", "")), "Radio");
        auto decoded = Samples(test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(flac) + " -f s16le -"));
        EXPECT_EQ(decoded, pcm) << "FLAC of channel " << channel << " differs from its PCM";

        std::string ogg = dir.File("ch" + std::to_string(channel) + ".ogg");
        CSoundFileWriter o;
        ASSERT_EQ(o.Begin(ogg, SoundFileKind::kOgg, Channel(channel, format, "-rate=8000 -bits=16 -mono")), "");
        ASSERT_EQ(WriteChannel(rec, channel, o), IoFailure::kNone);
        probe = test::Probe(ogg);
        // The stream is looked up again because the earlier pointer belonged to the FLAC probe
        // that was just replaced.
        a = test::StreamOfType(probe, "audio");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->value("codec_name", ""), "vorbis");
        auto lossy = Samples(test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(ogg) + " -f s16le -"));
        // Vorbis is lossy, so samples cannot be compared one by one: the length may differ by 160
        // samples (20 ms) and the level by a tenth.
        EXPECT_NEAR(double(lossy.size()), double(pcm.size()), 8000 * 0.02) << channel;
        EXPECT_NEAR(Rms(lossy), Rms(pcm), Rms(pcm) * 0.1) << channel;
    }
}

TEST_F(SoundFileTest, OtherSampleFormatsAndRefusals) {
    // 8-bit stereo PCM: FLAC keeps every sample (ffmpeg reads it back as 16-bit).
    std::string rec = test::GenerateRecording(dir, "--seed 2 --seconds 3 --bits 8 --stereo --rate 11025", "st.ktr");
    std::string flac = dir.File("st.flac");
    CSoundFileWriter f;
    ASSERT_EQ(f.Begin(flac, SoundFileKind::kFlac, Channel(16, "audio/pcm", "-rate=11025 -bits=8 -stereo")), "");
    ASSERT_EQ(WriteChannel(rec, 16, f), IoFailure::kNone);
    auto u8 = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(flac) + " -f u8 -");
    // Three seconds of 8-bit stereo are 3 * 11025 * 2 = 66150 bytes; the tolerance of 2 is one
    // left and right pair.
    EXPECT_NEAR(double(u8.size()), 3 * 11025 * 2, 2);
    auto probe = test::Probe(flac);
    EXPECT_EQ(test::JsonInt(*test::StreamOfType(probe, "audio"), "channels"), 2);

    struct Case {
        SoundFileKind kind;
        const char* options;
        const char* refusal;
    } cases[] = {
        {SoundFileKind::kFlac, "-rate=8000 -mono", "do not give the bits per sample"},
        {SoundFileKind::kFlac, "-rate=8000 -bits=32 -mono", "FLAC holds at most 24 bits"},
        {SoundFileKind::kOgg, "-rate=8000 -bits=16", "neither -mono nor -stereo"},
    };
    // Begin has to refuse before it creates the file, which is also why all cases can share one
    // path.
    for (const auto& c : cases) {
        CSoundFileWriter w;
        std::string out = dir.File("refused");
        std::string why = w.Begin(out, c.kind, Channel(16, "audio/pcm", c.options));
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.options;
    }
}

// The encoder runs on the writer's own thread: a file that cannot grow any
// more (here a file size limit, EFBIG as a full disk) stops the writes that
// follow and is reported by Finish, and nothing waits for ever.
TEST_F(SoundFileTest, AFileThatCannotGrowEndsTheSaveWithItsError) {
    // This is about 9.6 MB of PCM (300 s * 8000 * 4 bytes), far more than the limit set below even
    // after FLAC compression. It is generated first because a child process would inherit the
    // limit.
    std::string rec = test::GenerateRecording(dir, "--seed 4 --seconds 300 --stereo", "long.ktr");
    std::vector<uint8_t> bytes = test::ReadFileBytes(rec);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Crossing the limit raises SIGXFSZ, which by default ends the process; when it is ignored,
    // the write fails with EFBIG instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without privileges.
    struct rlimit small = old;
    small.rlim_cur = 1536 << 10;  // past the output file's first buffer, less than the sound
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    CSoundFileWriter f;
    std::string flac = dir.File("limited.flac");
    std::string why = f.Begin(flac, SoundFileKind::kFlac, Channel(16, "audio/pcm", "-rate=8000 -bits=16 -stereo"));
    size_t refused = 0;
    CStreamParser p;
    p.Reset();
    p.Append(bytes.data(), bytes.size(), true);
    // The loop goes on after the first refusal, to show that later Data calls return instead of
    // blocking on a stopped encoder. If Begin failed, it is skipped.
    for (int ev = p.Next(); why.empty() && ev != CStreamParser::kNeedMore; ev = p.Next())
        if (ev == CStreamParser::kData && p.Channel() == 16 && !f.Data(p.Payload(), size_t(p.PayloadLength())))
            ++refused;
    // Finish has to run while the limit still holds, since the encoder thread may have output left
    // to write.
    IoFailure end = f.Finish();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // The checks wait until the limit and the signal handler are restored: a failed ASSERT returns
    // at once and would leave both changed for the tests that follow.
    ASSERT_EQ(why, "");
    EXPECT_GT(refused, 0u) << "the writes after the failure were taken as if nothing had happened";
    EXPECT_EQ(end, IoFailure::kDiskFull);
    // The partial file stays on disk, no larger than the limit of 1572864 bytes.
    EXPECT_LE(std::filesystem::file_size(flac), uintmax_t{1536 << 10});
}

#endif

}  // namespace
}  // namespace ktr
