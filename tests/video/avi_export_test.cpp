// Whole exports with the real Xvid library and real MPEG-4 frames, read back
// with ffprobe and ffmpeg: streams, codec, size, frame count, sound format,
// and the pictures compared with ffmpeg's own decoding of the same frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mpeg4_pattern.h"
#include "video/codecs.h"
#include "video/video_writer.h"
#include "video_test_util.h"

namespace ktr {
namespace {

using test::OwnedRecord;
using test::TimeAt;

// 288 is a multiple of three, so the 3-to-4 row stretch gives 384 rows. The tests write 384 and
// the channel options out as literals, so they must change together with these two.
constexpr int kW = 512, kH = 288;

ChannelEntry Channel(int number, int kind, const char* format, const char* options) {
    ChannelEntry e;
    e.number = number;
    e.kind = kind;
    e.format = format;
    e.title = "cam";
    e.options = options;
    return e;
}

// Hands one frame to the writer as records of at most `piece` bytes.
void FeedFrame(CVideoWriter& w, int channel, int kind, const std::vector<uint8_t>& frame, size_t piece = 30000) {
    // A frame that fits, an empty one included, goes as one whole record. The loop below would
    // send nothing for an empty frame, and a small one would get a first fragment with no last.
    if (frame.size() <= piece) {
        OwnedRecord r(channel, kFragmentWhole, frame);
        w.VideoData(r, kind);
        return;
    }
    for (size_t off = 0; off < frame.size(); off += piece) {
        size_t n = std::min(piece, frame.size() - off);
        // A 70000-byte frame gives a first fragment of 30000, a middle one of 30000 and a last one
        // of 10000; exactly 60000 gives first and last. The first piece can't also be the last,
        // because the frame is longer than one piece here.
        uint8_t flags = off == 0 ? kFragmentFirst : (off + n == frame.size() ? kFragmentLast : kFragmentMiddle);
        OwnedRecord r(channel, flags, std::vector<uint8_t>(frame.begin() + off, frame.begin() + off + n));
        w.VideoData(r, kind);
    }
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Equal buffers have no error to divide by, so they get a fixed high score.
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// ffmpeg's decoding of the elementary stream, stretched the way the export
// stretches (on rows of top-down pictures: 288 rows are whole groups of three
// from either end, so the groups and their means are the same).
std::vector<std::vector<uint8_t>> ReferencePictures(const std::string& m4v, int count) {
    // The Xvid inverse DCT is asked for so that rounding differences between two transforms don't
    // count against the export.
    auto raw = test::RunCaptureBytes("ffmpeg -v error -idct xvid -i '" + m4v + "' -f rawvideo -pix_fmt bgr24 -");
    std::vector<std::vector<uint8_t>> out;
    const size_t in = size_t(kW) * kH * 3, row = size_t(kW) * 3;
    // Only whole pictures are taken. If ffmpeg fails or gives too little, the result holds fewer
    // than `count` pictures.
    for (int i = 0; i < count && (size_t(i) + 1) * in <= raw.size(); ++i) {
        std::vector<uint8_t> pic(size_t(kW) * 384 * 3);
        StretchRows3To4(raw.data() + size_t(i) * in, pic.data(), row, kH);
        out.push_back(std::move(pic));
    }
    return out;
}

// The AVI's frames as ffmpeg decodes them, top row first.
std::vector<uint8_t> DecodeAvi(const std::string& avi) {
    return test::RunCaptureBytes("ffmpeg -v error -i '" + avi + "' -f rawvideo -pix_fmt bgr24 -");
}

// Cuts a rectangle, given in pixels, from a packed 3-byte-per-pixel frame. Nothing is clipped, so
// the rectangle must lie inside the frame. With frameW 1024, x0 512 and y0 0, the first row starts
// at byte 1536.
std::vector<uint8_t> Crop(const uint8_t* frame, int frameW, int x0, int y0, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.data() + size_t(y) * w * 3, frame + (size_t(y0 + y) * frameW + x0) * 3, size_t(w) * 3);
    return out;
}

std::vector<uint8_t> Flip(const std::vector<uint8_t>& pic, int w, int h) {
    std::vector<uint8_t> out(pic.size());
    for (int y = 0; y < h; ++y)
        std::memcpy(out.data() + size_t(y) * w * 3, pic.data() + size_t(h - 1 - y) * w * 3, size_t(w) * 3);
    return out;
}

// The encoded pictures are shared by the whole suite and only read by the tests, while each test
// gets its own directory and writer. The writer is declared after the directory, so it is
// destroyed first.
class AviExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Encoding is done once for all tests. The second set lets the mosaic test give each of
        // its two cameras its own stream.
        s_packets = test::EncodeMpeg4Pattern(kW, kH, 50, 0);
        s_packets2 = test::EncodeMpeg4Pattern(kW, kH, 50, 3);
    }
    void SetUp() override {
        // The tests index pictures up to 49 unchecked. A failed assertion in SetUp keeps the test
        // body from running.
        ASSERT_EQ(s_packets.size(), 50u);
        writer.SetCancelFlag(nullptr);
        ASSERT_TRUE(writer.LoadDecoderLibrary()) << "the Xvid library (libxvidcore4) is needed";
    }
    // Fills `selection` and `kinds` side by side in table order, so entry i of both describes the
    // same channel. An empty codec name gives uncompressed video. The path is the same on each
    // call within a test, so a file must be examined before the next export.
    AviBeginParams Params(const ChannelTable& table, const std::string& codec = "") {
        AviBeginParams p;
        p.path = dir.File("out.avi");
        p.channels = table;
        for (const auto& e : table) {
            p.selection.push_back(e.number);
            p.kinds.push_back(e.kind);
        }
        // The first interval starts at 100, which is why the tests send their first time record at
        // 101 and the next at 102.
        p.lastTime = 100;
        p.compression.codec = codec;
        return p;
    }
    static std::vector<std::vector<uint8_t>> s_packets, s_packets2;
    test::ScratchDir dir;
    CVideoWriter writer;
};
std::vector<std::vector<uint8_t>> AviExportTest::s_packets, AviExportTest::s_packets2;

TEST_F(AviExportTest, UncompressedMatchesFfmpegsDecoding) {
    auto p = Params({Channel(1, kKindVideo, "mp4v", "-width=512 -height=288")});
    ASSERT_TRUE(writer.AviBegin(p));
    // Two seconds, 25 pictures each, time records a second apart.
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 25; ++i) FeedFrame(writer, 1, kKindVideo, s_packets[size_t(s * 25 + i)]);
        // The time record comes after its 25 pictures, because it closes the interval they belong
        // to.
        ASSERT_EQ(writer.VideoTime(TimeAt(101 + s)), IoFailure::kNone);
    }
    ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);
    EXPECT_FALSE(writer.EncodingError());

    auto probe = test::Probe(p.path);
    ASSERT_TRUE(probe.contains("streams")) << probe.dump();
    EXPECT_EQ(probe["streams"].size(), 1u);
    const auto* v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value("codec_name", ""), "rawvideo");
    EXPECT_EQ(test::JsonInt(*v, "width"), 512);
    EXPECT_EQ(test::JsonInt(*v, "height"), 384);
    EXPECT_EQ(test::JsonInt(*v, "nb_read_frames"), 50);
    EXPECT_EQ(v->value("r_frame_rate", ""), "25/1");

    std::string m4v = dir.File("video.m4v");
    ASSERT_TRUE(test::WriteElementaryStream(m4v, s_packets));
    auto ref = ReferencePictures(m4v, 50);
    ASSERT_EQ(ref.size(), 50u);
    auto got = DecodeAvi(p.path);
    const size_t frame = size_t(kW) * 384 * 3;
    ASSERT_EQ(got.size(), 50 * frame);
    // `worst` falls from its ceiling to the poorest frame, while the other two rise from 0 to the
    // best match of a deliberately wrong alignment.
    double worst = 99, flipped = 0, shifted = 0;
    for (size_t i = 0; i < 50; ++i) {
        const uint8_t* g = got.data() + i * frame;
        worst = std::min(worst, Psnr(g, ref[i].data(), frame));
        // Comparing with the upside-down picture shows that the pattern really tells the two
        // orientations apart; otherwise a high score would prove nothing about row order.
        auto f = Flip(ref[i], kW, 384);
        flipped = std::max(flipped, Psnr(g, f.data(), frame));
        // One row down.
        shifted = std::max(shifted, Psnr(g + size_t(kW) * 3, ref[i].data(), frame - size_t(kW) * 3));
    }
    // 40 dB means a mean squared error of about 6.5 per byte. The limits for the wrong alignments,
    // 25 and 30 dB, stand for errors of about 206 and 65.
    EXPECT_GE(worst, 40.0);
    EXPECT_LT(flipped, 25.0);
    EXPECT_LT(shifted, 30.0);
}

TEST_F(AviExportTest, MosaicOfTwoWithSound) {
    auto p = Params({Channel(0, kKindVideo, "mp4v", "-width=512 -height=288"),
                     Channel(1, kKindVideo, "mp4v", "-width=512 -height=288"),
                     Channel(5, kKindAudio, "pcm", "-rate=8000 -bits=16 -mono")});
    ASSERT_TRUE(writer.AviBegin(p));
    // Each pair of pictures is followed by 40 ms of sound (320 samples).
    std::vector<uint8_t> tone(640);
    for (size_t i = 0; i < 320; ++i) {
        int16_t v = static_cast<int16_t>(8000 * std::sin(double(i) * 2 * M_PI * 440 / 8000));
        // Samples are stored low byte first, as in the s16le output compared later: -2 becomes FE
        // FF.
        tone[2 * i] = uint8_t(v & 0xFF);
        tone[2 * i + 1] = uint8_t((v >> 8) & 0xFF);
    }
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 25; ++i) {
            FeedFrame(writer, 0, kKindVideo, s_packets[size_t(s * 25 + i)]);
            FeedFrame(writer, 1, kKindVideo, s_packets2[size_t(s * 25 + i)]);
            // The sound follows both pictures of its 40 ms, so the first pair arrives while no
            // sound has been received yet.
            OwnedRecord snd(5, kFragmentWhole, tone);
            writer.VideoData(snd, kKindAudio);
        }
        ASSERT_EQ(writer.VideoTime(TimeAt(101 + s)), IoFailure::kNone);
    }
    ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);

    auto probe = test::Probe(p.path);
    ASSERT_TRUE(probe.contains("streams"));
    EXPECT_EQ(probe["streams"].size(), 2u);
    const auto* v = test::StreamOfType(probe, "video");
    const auto* a = test::StreamOfType(probe, "audio");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(test::JsonInt(*v, "width"), 1024);
    EXPECT_EQ(test::JsonInt(*v, "height"), 768);
    EXPECT_EQ(test::JsonInt(*v, "nb_read_frames"), 50);  // 2000 ms of sound / 40
    EXPECT_EQ(a->value("codec_name", ""), "pcm_s16le");
    EXPECT_EQ(test::JsonInt(*a, "sample_rate"), 8000);
    EXPECT_EQ(test::JsonInt(*a, "channels"), 1);
    // 2 s of sound: 16000 samples.
    auto pcm = test::RunCaptureBytes("ffmpeg -v error -i '" + p.path + "' -map 0:a -f s16le -");
    // 50 records of 640 bytes each.
    EXPECT_EQ(pcm.size(), 32000u);
    // The size check above doesn't stop the test when it fails, so the range below needs its own
    // guard.
    if (pcm.size() >= 640) {
        EXPECT_EQ(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 640), tone);
    }

    // Channel 0 top left, channel 1 top right, the lower half never written.
    std::string m4v0 = dir.File("a.m4v"), m4v1 = dir.File("b.m4v");
    ASSERT_TRUE(test::WriteElementaryStream(m4v0, s_packets));
    ASSERT_TRUE(test::WriteElementaryStream(m4v1, s_packets2));
    auto ref0 = ReferencePictures(m4v0, 50), ref1 = ReferencePictures(m4v1, 50);
    auto got = DecodeAvi(p.path);
    const size_t frame = size_t(1024) * 768 * 3;
    ASSERT_EQ(got.size(), 50 * frame);
    // Every fourth frame, 0 to 48, is enough here and saves cropping all 50 large pictures.
    for (size_t i = 0; i < 50; i += 4) {
        const uint8_t* g = got.data() + i * frame;
        auto tl = Crop(g, 1024, 0, 0, 512, 384), tr = Crop(g, 1024, 512, 0, 512, 384), bottom = Crop(g, 1024, 0, 384, 1024, 384);
        // Every picture gets a frame, the first one too (it came before any
        // sound): both channels show picture i in frame i.
        EXPECT_GE(Psnr(tl.data(), ref0[i].data(), tl.size()), 40.0) << i;
        EXPECT_GE(Psnr(tr.data(), ref1[i].data(), tr.size()), 40.0) << i;
        // An exact comparison is possible because this export is uncompressed; a lossy codec could
        // disturb the black.
        EXPECT_EQ(bottom, std::vector<uint8_t>(bottom.size(), 0)) << i;
    }
}

TEST_F(AviExportTest, EveryListedCompressorWritesAPlayableFile) {
    for (const auto& c : AviCodecs()) {
        SCOPED_TRACE(c.name);
        auto p = Params({Channel(1, kKindVideo, "mp4v", "-width=512 -height=288")}, c.name);
        // The same writer runs one export after another, so this also checks that AviBegin works
        // again after AviEnd.
        ASSERT_TRUE(writer.AviBegin(p));
        for (int i = 0; i < 25; ++i) FeedFrame(writer, 1, kKindVideo, s_packets[size_t(i)]);
        ASSERT_EQ(writer.VideoTime(TimeAt(101)), IoFailure::kNone);
        ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);
        EXPECT_FALSE(writer.EncodingError());
        auto probe = test::Probe(p.path);
        const auto* v = test::StreamOfType(probe, "video");
        ASSERT_NE(v, nullptr);
        // ffprobe names the stream format, not the encoder: libx264 writes h264, and the
        // uncompressed choice shows as rawvideo. The other names are the same on both sides.
        std::string want = c.name == kAviCodecDib ? "rawvideo" : c.name == "libx264" ? "h264" : c.name;
        EXPECT_EQ(v->value("codec_name", ""), want);
        EXPECT_EQ(test::JsonInt(*v, "width"), 512);
        EXPECT_EQ(test::JsonInt(*v, "height"), 384);
        EXPECT_EQ(test::JsonInt(*v, "nb_read_frames"), 25);
        // Right side up: the dark marker is in the top left corner.
        auto got = DecodeAvi(p.path);
        ASSERT_GE(got.size(), size_t(512) * 384 * 3);
        // Two patches of 32 by 20 pixels at the left edge, rows 4 to 23 and rows 360 to 379 of
        // 384. An upside-down picture would put the dark marker in the lower one.
        auto corner = Crop(got.data(), 512, 4, 4, 32, 20), below = Crop(got.data(), 512, 4, 360, 32, 20);
        double top = 0, bot = 0;
        for (auto b : corner) top += b;
        for (auto b : below) bot += b;
        // Averages over a patch are used instead of a PSNR limit, since the listed compressors may
        // lose different amounts of detail.
        EXPECT_LT(top / corner.size(), 40.0);
        EXPECT_GT(bot / below.size(), 40.0);
    }
}

}  // namespace
}  // namespace ktr
