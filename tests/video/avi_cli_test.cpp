// `ktr save ... .avi` on generated recordings: the whole road from the KTR
// file through the pass and the split context to the AVI, read back with
// ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "ktr_bytes.h"
#include "ktrgen_fixture.h"
#include "video/video_writer.h"
#include "video_test_util.h"

namespace ktr {
namespace {

#if defined(KTR_CLI_PATH) && defined(KTRGEN_PATH)

std::string Ktr(const std::string& args, int* status) {
    return test::RunCapture(test::ShellQuote(KTR_CLI_PATH) + " " + args + " 2>&1", status);
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

class AviSaveTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(AviSaveTest, OneChannelMatchesTheElementaryStream) {
    std::string m4v = dir.File("cam1.m4v");
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 4 --m4v " + test::ShellQuote(m4v), "rec.ktr");
    std::string out = dir.File("one.avi");
    int status = 0;
    std::string msg = Ktr("save " + test::ShellQuote(rec) + " -o " + test::ShellQuote(out) + " -c 1 -q", &status);
    ASSERT_EQ(ExitCode(status), 0) << msg;

    auto probe = test::Probe(out);
    ASSERT_TRUE(probe.contains("streams")) << msg;
    ASSERT_EQ(probe["streams"].size(), 1u);
    const auto& v = probe["streams"][0];
    EXPECT_EQ(v.value("codec_name", ""), "rawvideo");
    EXPECT_EQ(test::JsonInt(v, "width"), 512);
    EXPECT_EQ(test::JsonInt(v, "height"), 384);
    // Time records at 0, 1, 2, 3 s: four seconds of frames, the last from
    // what follows the last time record.
    EXPECT_EQ(test::JsonInt(v, "nb_read_frames"), 100);

    // ffmpeg's own decoding of the same frames, stretched like the export.
    auto raw = test::RunCaptureBytes("ffmpeg -v error -idct xvid -i " + test::ShellQuote(m4v) +
                                     " -f rawvideo -pix_fmt bgr24 -");
    auto got = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(out) + " -f rawvideo -pix_fmt bgr24 -");
    const size_t in = 512 * 288 * 3, frame = 512 * 384 * 3;
    ASSERT_GE(raw.size(), 100 * in);
    ASSERT_EQ(got.size(), 100 * frame);
    std::vector<uint8_t> ref(frame);
    double worst = 99;
    for (size_t i = 0; i < 100; ++i) {
        StretchRows3To4(raw.data() + i * in, ref.data(), 512 * 3, 288);
        worst = std::min(worst, Psnr(got.data() + i * frame, ref.data(), frame));
    }
    EXPECT_GE(worst, 40.0);
}

TEST_F(AviSaveTest, MosaicWithSoundAndACompressor) {
    std::string rec = test::GenerateRecording(dir, "--seed 6 --seconds 4 --video-channels 2", "rec.ktr");
    std::string out = dir.File("mosaic.avi");
    int status = 0;
    std::string msg = Ktr("save " + test::ShellQuote(rec) + " -o " + test::ShellQuote(out) +
                              " -c 1,130,16 --codec mpeg4 -q",
                          &status);
    ASSERT_EQ(ExitCode(status), 0) << msg;
    auto probe = test::Probe(out);
    ASSERT_TRUE(probe.contains("streams"));
    EXPECT_EQ(probe["streams"].size(), 2u);
    const auto* v = test::StreamOfType(probe, "video");
    const auto* a = test::StreamOfType(probe, "audio");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(v->value("codec_name", ""), "mpeg4");
    EXPECT_EQ(test::JsonInt(*v, "width"), 1024);
    EXPECT_EQ(test::JsonInt(*v, "height"), 768);
    EXPECT_EQ(a->value("codec_name", ""), "pcm_s16le");
    EXPECT_EQ(test::JsonInt(*a, "sample_rate"), 8000);
    EXPECT_EQ(test::JsonInt(*a, "channels"), 1);
    // Sound-timed: the frames follow the whole sound, so the video lasts as
    // long as the sound, less under one frame.
    auto pcm = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(out) + " -map 0:a -f s16le -");
    double soundMs = double(pcm.size()) / 2 / 8.0;
    double videoMs = double(test::JsonInt(*v, "nb_read_frames")) * 40;
    EXPECT_GT(soundMs, 3500);
    EXPECT_LE(videoMs, soundMs);
    EXPECT_GT(videoMs, soundMs - 40);
    // Channel 1 fills video slot 1 (top right), channel 130 slot 2 (bottom
    // left); the quarters of slots 0 and 3 are never written and stay black.
    auto got = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(out) +
                                     " -frames:v 1 -f rawvideo -pix_fmt gray -");
    ASSERT_EQ(got.size(), 1024u * 768);
    auto mean = [&](int x0, int y0) {
        double s = 0;
        for (int y = y0 + 16; y < y0 + 368; ++y)
            for (int x = x0 + 16; x < x0 + 496; ++x) s += got[size_t(y) * 1024 + x];
        return s / (352.0 * 480.0);
    };
    EXPECT_LT(mean(0, 0), 20.0);      // slot 0: nothing
    EXPECT_GT(mean(512, 0), 30.0);    // slot 1: channel 1
    EXPECT_GT(mean(0, 384), 30.0);    // slot 2: channel 130
    EXPECT_LT(mean(512, 384), 20.0);  // slot 3: nothing
}

TEST_F(AviSaveTest, EveryPictureAndTheWavExportsSoundOverTheWholeRecording) {
    // 60 s of 25 pictures a second (small ones, so the raw film stays
    // small). Every picture becomes a frame, the last second's included;
    // with a sound channel the track is the WAV export of that channel,
    // sample for sample (the PCM microphone, and the IMA ADPCM radio with
    // its silence requests decoded), and the frames last what it lasts.
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 60 --width 64 --height 48", "rec.ktr");
    const int pictures = 60 * 25;
    struct Case {
        const char* channels;
        const char* sound;  // the sound channel, or null
    } cases[] = {{"1", nullptr}, {"1,16", "16"}, {"1,17", "17"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        std::string out = dir.File(std::string("film") + (c.sound ? c.sound : "") + ".avi");
        int status = 0;
        std::string msg = Ktr("save " + test::ShellQuote(rec) + " -o " + test::ShellQuote(out) + " -c " +
                                  c.channels + " -q",
                              &status);
        ASSERT_EQ(ExitCode(status), 0) << msg;
        auto probe = test::Probe(out);
        const auto* v = test::StreamOfType(probe, "video");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(test::JsonInt(*v, "nb_read_frames"), pictures);
        if (!c.sound) continue;
        std::string wav = dir.File(std::string("sound") + c.sound + ".wav");
        msg = Ktr("save " + test::ShellQuote(rec) + " -o " + test::ShellQuote(wav) + " -c " + c.sound + " -q",
                  &status);
        ASSERT_EQ(ExitCode(status), 0) << msg;
        auto track = test::DecodedSound(out, "s16le");
        auto want = test::DecodedSound(wav, "s16le");
        EXPECT_EQ(want.size(), 60u * 8000 * 2);
        EXPECT_TRUE(track == want) << track.size() << " bytes of sound in the film, " << want.size() << " in the WAV";
    }
}

TEST_F(AviSaveTest, RefusalsLeaveNoFile) {
    std::string rec = test::GenerateRecording(dir, "--seed 7 --seconds 2", "rec.ktr");
    // A video channel without its picture size.
    std::string nosize = dir.File("nosize.ktr");
    test::KtrBytes b;
    b.Header("Cam", {test::Chan(1, kKindVideo, "mp4v", "Camera", "-fps=25")}).Time(100).Data(1, "frame").Time(101);
    b.WriteTo(nosize);
    std::string norate = dir.File("norate.ktr");
    test::KtrBytes c;
    c.Header("Cam", {test::Chan(1, kKindVideo, "mp4v", "Camera", "-width=64 -height=64"),
                     test::Chan(16, kKindAudio, "audio/pcm", "Mic", "-bits=16 -mono")})
        .Time(100)
        .Data(16, "sound")
        .Time(101);
    c.WriteTo(norate);
    struct Case {
        std::string what, args, text;
        int exit;
    } cases[] = {
        {"no picture size", test::ShellQuote(nosize) + " -o " + test::ShellQuote(dir.File("a.avi")),
         "no picture size in its options", 1},
        {"unknown compressor", test::ShellQuote(rec) + " -o " + test::ShellQuote(dir.File("b.avi")) + " -c 1 --codec nonsense",
         "not a usable compressor", 2},
        {"video and text", test::ShellQuote(rec) + " -o " + test::ShellQuote(dir.File("c.avi")) + " -c 1,32",
         "cannot be saved as video", 1},
        {"two sounds", test::ShellQuote(rec) + " -o " + test::ShellQuote(dir.File("d.avi")) + " -c 1,16,17",
         "cannot be saved as video", 1},
        {"sound without its rate", test::ShellQuote(norate) + " -o " + test::ShellQuote(dir.File("e.avi")),
         "do not give the sample rate (-rate=)", 1},
    };
    for (const auto& c : cases) {
        int status = 0;
        std::string msg = Ktr("save " + c.args + " -q", &status);
        EXPECT_EQ(ExitCode(status), c.exit) << c.what << ": " << msg;
        EXPECT_NE(msg.find(c.text), std::string::npos) << c.what << ": " << msg;
    }
    for (const char* f : {"a.avi", "b.avi", "c.avi", "d.avi", "e.avi"}) EXPECT_FALSE(std::filesystem::exists(dir.File(f))) << f;
}

// Runs ktr with its address space limited to `limitMiB` (not under
// AddressSanitizer, whose shadow memory needs more than any such limit).
std::string KtrLimited(int limitMiB, const std::string& args, int* status) {
    return test::RunCapture("sh -c 'ulimit -v " + std::to_string(limitMiB * 1024) + " && exec \"$0\" \"$@\"' " +
                                test::ShellQuote(KTR_CLI_PATH) + " " + args + " 2>&1",
                            status);
}

// A recording of a few hundred bytes: 200 empty frames of a 4096x4096
// camera within one second (a 4096x4096 picture is 48 MiB). The export keeps
// the camera's frames as they came, not as pictures, and decodes each only
// when its output frame is written, straight into its place in the output
// frame; a decoder (which holds several pictures of its own) is made only
// for a camera that sends bytes. So memory holds one output frame whatever
// the interval holds: four cameras save under a limit that one output frame
// (192 MiB) passes and that a picture per camera beside it (and their
// decoders: more than 1 GiB in all) did not. Where even one output frame
// does not fit, the save fails with a message and an exit code, never an
// uncaught exception.
TEST_F(AviSaveTest, HugeEmptyFramesStayWithinAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
#endif
    auto recording = [&](int cameras) {
        ChannelTable table;
        for (int c = 0; c < cameras; ++c)
            table.push_back(test::Chan(c, kKindVideo, "mp4v", "Camera", "-width=4096 -height=4096"));
        table.push_back(test::Chan(16, kKindAudio, "pcm", "Mic", "-rate=8000 -bits=16 -mono"));
        test::KtrBytes b;
        b.Header("Cam", table).Time(100);
        for (int i = 0; i < 200; ++i) b.Data(i % cameras, "");
        b.Time(101);
        std::string path = dir.File("huge" + std::to_string(cameras) + ".ktr");
        b.WriteTo(path);
        return path;
    };
    // With a sound channel the pictures are timed by the sound, of which
    // there is none: the interval gives no frame, so nothing large is written.
    std::string one = recording(1), out = dir.File("huge1.avi");
    int status = 0;
    std::string msg = KtrLimited(800, "save " + test::ShellQuote(one) + " -o " + test::ShellQuote(out) + " -q", &status);
    ASSERT_EQ(ExitCode(status), 0) << msg;
    auto probe = test::Probe(out);
    const auto* v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr) << msg;
    EXPECT_EQ(test::JsonInt(*v, "width"), 4096);
    EXPECT_EQ(test::JsonInt(*v, "height"), 4096);

    // Four cameras make an output frame of 8192x8192 (192 MiB).
    std::string four = recording(4);
    msg = KtrLimited(640, "save " + test::ShellQuote(four) + " -o " + test::ShellQuote(dir.File("huge4.avi")) + " -q",
                     &status);
    EXPECT_EQ(ExitCode(status), 0) << msg;
    EXPECT_NE(test::StreamOfType(test::Probe(dir.File("huge4.avi")), "video"), nullptr) << msg;
    std::filesystem::remove(dir.File("huge4.avi"));
    // More than the limit allows.
    msg = KtrLimited(300, "save " + test::ShellQuote(four) + " -o " + test::ShellQuote(dir.File("huge4.avi")) + " -q",
                     &status);
    EXPECT_EQ(ExitCode(status), 1) << msg;
    EXPECT_NE(msg.find("not enough memory for one frame of the AVI export"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("terminate"), std::string::npos) << msg;
}

// A ktr without its AVI module beside it (or in ../lib/ktr) says why an AVI
// export cannot run, writes nothing, and still saves everything else.
TEST_F(AviSaveTest, WithoutTheModuleTheAviExportExplainsItself) {
    std::string rec = test::GenerateRecording(dir, "--seed 7 --seconds 2", "rec.ktr");
    std::filesystem::create_directories(dir.File("bin"));
    std::string ktr = dir.File("bin/ktr");
    std::filesystem::copy_file(KTR_CLI_PATH, ktr);
    std::filesystem::permissions(ktr, std::filesystem::perms::owner_all);
    struct Case {
        std::string what, args, text;
        int exit;
    } cases[] = {
        {"save to AVI", "save " + test::ShellQuote(rec) + " -o " + test::ShellQuote(dir.File("a.avi")) + " -c 1 -q",
         "the AVI export is not available: libktrvideo.so was found neither in", 1},
        {"with a compressor",
         "save " + test::ShellQuote(rec) + " -o " + test::ShellQuote(dir.File("b.avi")) + " -c 1 --codec mpeg4 -q",
         "the AVI export is not available", 1},
        {"codecs", "codecs", "the AVI export is not available", 1},
        {"save to KTR", "save " + test::ShellQuote(rec) + " -o " + test::ShellQuote(dir.File("c.ktr")) + " -c 1 -q", "", 0},
    };
    for (const auto& c : cases) {
        int status = 0;
        std::string msg = test::RunCapture(test::ShellQuote(ktr) + " " + c.args + " 2>&1", &status);
        EXPECT_EQ(ExitCode(status), c.exit) << c.what << ": " << msg;
        EXPECT_NE(msg.find(c.text), std::string::npos) << c.what << ": " << msg;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.avi")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("b.avi")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("c.ktr")));
}

#endif

}  // namespace
}  // namespace ktr
