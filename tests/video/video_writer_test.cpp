// The AVI export's pure parts and its record steps: frame timing, option
// parsing, slots, the selection rule, fragment joining, sound chunks, the
// row stretch and the mosaic, with a stand-in decoder library that shows
// what the decoder was given.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "export/split_context.h"
#include "video/codecs.h"
#include "video/frame_schedule.h"
#include "video/video_writer.h"
#include "video_test_util.h"

namespace ktr {
namespace {

using test::Bytes;
using test::OwnedRecord;
using test::TimeAt;

// ---- frame timing -------------------------------------------------------

struct TimingCase {
    const char* name;
    bool soundTimed;
    int64_t elapsed;
    uint32_t totalSound;
    std::vector<uint32_t> durations;  // slot 0's pictures
    uint32_t count;
    std::vector<uint32_t> switches;
};

TEST(FrameSchedule, CasesOfOneSlot) {
    const TimingCase cases[] = {
        {"10 pictures in 1 s", false, 1, 0, std::vector<uint32_t>(10, 0), 25, {2, 4, 6, 8, 10, 12, 14, 16, 18}},
        {"5 pictures in 3 s", false, 3, 0, std::vector<uint32_t>(5, 0), 75, {15, 30, 45, 60}},
        {"more pictures than frames", false, 1, 0, std::vector<uint32_t>(30, 0), 30,
         [] { std::vector<uint32_t> v; for (uint32_t i = 1; i < 30; ++i) v.push_back(i); return v; }()},
        {"earlier time counts as 0", false, -5, 0, std::vector<uint32_t>(3, 0), 3, {1, 2}},
        {"no time, no pictures", false, 0, 0, {}, 0, {}},
        {"a second without pictures", false, 1, 0, {}, 25, {}},
        {"sound 60 ms then 61 ms", true, 1, 1000, {60, 61, 879}, 25, {1, 3}},
        // 100 ms is 2 frames and 20 ms: a remainder of exactly 20 does not round up.
        {"sound 1000 ms, 10 x 100 ms", true, 0, 1000, std::vector<uint32_t>(10, 100), 25,
         {2, 4, 6, 8, 10, 12, 14, 16, 18}},
        {"sound: duration 0 switches at once", true, 1, 400, {0, 400}, 10, {0}},
        {"sound: less than one frame", true, 1, 39, {39}, 0, {}},
    };
    for (const auto& c : cases) {
        std::array<std::vector<uint32_t>, kVideoSlots> d;
        d[0] = c.durations;
        FramePlan p = PlanFrames(c.soundTimed, c.elapsed, c.totalSound, d);
        EXPECT_EQ(p.count, c.count) << c.name;
        EXPECT_EQ(p.switches[0], c.switches) << c.name;
    }
}

TEST(FrameSchedule, DurationRounding) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {20, 0}, {21, 1}, {40, 1}, {60, 1}, {61, 2}, {100, 2}, {101, 3}};
    for (auto [ms, frames] : cases) EXPECT_EQ(FramesForDuration(ms), frames) << ms;
}

TEST(FrameSchedule, SlotsStepIndependently) {
    std::array<std::vector<uint32_t>, kVideoSlots> d;
    d[0] = std::vector<uint32_t>(5, 0);
    d[2] = std::vector<uint32_t>(2, 0);
    FramePlan p = PlanFrames(false, 1, 0, d);
    EXPECT_EQ(p.count, 25u);
    EXPECT_EQ(p.switches[0], (std::vector<uint32_t>{5, 10, 15, 20}));
    EXPECT_TRUE(p.switches[1].empty());
    EXPECT_EQ(p.switches[2], (std::vector<uint32_t>{12}));
}

// ---- options, codecs, slots, selection ---------------------------------

TEST(VideoOptions, SizeFormatAndSlot) {
    int w = -1, h = -1;
    EXPECT_TRUE(ParseVideoOptions("-width=512 -height=288", w, h));
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 288);
    w = h = -1;
    EXPECT_FALSE(ParseVideoOptions("-width=352", w, h));
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, -1);
    w = -1;
    EXPECT_FALSE(ParseVideoOptions("-height=288", w, h));
    EXPECT_EQ(w, -1);

    const std::pair<const char*, int> formats[] = {{"mp4v", 4},     {"xmp4v-yuv420", 4}, {"yuv420", 1}, {"da1v", 2},
                                                   {"wr1v", 3},     {"h264", 0},         {"", 0},       {"da1vwr1v", 2}};
    for (auto [f, c] : formats) EXPECT_EQ(CodecFromFormat(f), c) << f;

    const std::pair<int, int> slots[] = {{0, 0}, {3, 3}, {4, 0}, {7, 0}, {127, 0}, {128, 0}, {129, 1}, {131, 3}, {132, 0}, {255, 0}};
    for (auto [ch, s] : slots) EXPECT_EQ(SlotFromChannel(ch), s) << ch;
}

TEST(VideoOptions, SelectionRule) {
    struct Case {
        const char* name;
        std::vector<int> kinds;
        int mode;
    } cases[] = {
        {"one video", {1}, 5},
        {"one video, one sound", {1, 2}, 6},
        {"four videos and a sound", {1, 1, 2, 1, 1}, 6},
        {"one video, one text", {1, 4}, 0},
        {"five videos", {1, 1, 1, 1, 1}, 0},
        {"two sounds", {1, 2, 2}, 0},
        {"sound only", {2}, 0},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) {
        ChannelTable table;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            ChannelEntry e;
            e.number = static_cast<int>(i) + 1;
            e.kind = c.kinds[i];
            table.push_back(e);
        }
        // A channel left unticked leaves a free slot, which is skipped.
        ChannelEntry text;
        text.number = 99;
        text.kind = kKindText;
        table.push_back(text);
        CChannelSelection sel;
        sel.Reset(table);
        for (const auto& e : table)
            if (e.number != 99) sel.Select(e.number, e.kind);
        EXPECT_EQ(SuitsAvi(sel), c.mode) << c.name;
    }
}

TEST(VideoOptions, SoundFormat) {
    AviSoundFormat f;
    ASSERT_TRUE(ParseSoundOptions("-rate=8000 -bits=16 -mono", f));
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.samplesPerSec, 8000u);
    EXPECT_EQ(f.blockAlign, 2);
    EXPECT_EQ(f.avgBytesPerSec, 16000u);
    EXPECT_EQ(f.formatTag, 1);
    f = {};
    ASSERT_TRUE(ParseSoundOptions("-stereo -rate=22050 -bits=8", f));
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.blockAlign, 2);
    EXPECT_EQ(f.avgBytesPerSec, 44100u);
    f = {};
    EXPECT_TRUE(ParseSoundOptions("-mono -stereo -rate=8000 -bits=8", f));
    EXPECT_EQ(f.channels, 1);
    EXPECT_FALSE(ParseSoundOptions("-rate=8000 -mono", f));
    EXPECT_FALSE(ParseSoundOptions("-bits=16 -mono", f));
    EXPECT_FALSE(ParseSoundOptions("-bits=16 -rate=8000", f));
    EXPECT_FALSE(ParseSoundOptions("-bits=16 -rate=-8000 -mono", f));
}

TEST(VideoOptions, CodecNames) {
    EXPECT_EQ(ResolveAviCodec(""), kAviCodecDib);
    EXPECT_EQ(ResolveAviCodec("DIB"), kAviCodecDib);
    EXPECT_EQ(ResolveAviCodec("dib "), kAviCodecDib);
    EXPECT_EQ(ResolveAviCodec("MPEG4"), "mpeg4");
    EXPECT_EQ(ResolveAviCodec("no-such-codec"), "");
    auto list = AviCodecs();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].name, kAviCodecDib);
    for (const char* needed : {"mpeg4", "mjpeg", "ffv1"}) {
        bool found = false;
        for (const auto& c : list) found = found || c.name == needed;
        EXPECT_TRUE(found) << needed;
    }
}

// ---- the row stretch ----------------------------------------------------

TEST(Stretch, ThreeRowsBecomeFourWithFloorMeans) {
    const size_t rowBytes = 13;  // not a multiple of 8: the byte tail is used too
    std::vector<uint8_t> src(rowBytes * 6);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> dst(rowBytes * 8, 0xEE);
    StretchRows3To4(src.data(), dst.data(), rowBytes, 6);
    for (int g = 0; g < 2; ++g) {
        for (size_t i = 0; i < rowBytes; ++i) {
            auto s = [&](int r) { return src[(static_cast<size_t>(g) * 3 + static_cast<size_t>(r)) * rowBytes + i]; };
            auto d = [&](int r) { return dst[(static_cast<size_t>(g) * 4 + static_cast<size_t>(r)) * rowBytes + i]; };
            EXPECT_EQ(d(0), s(0));
            EXPECT_EQ(d(1), (s(0) + s(1)) >> 1);
            EXPECT_EQ(d(2), (s(1) + s(2)) >> 1);
            EXPECT_EQ(d(3), s(2));
        }
    }
    // Extremes of the word-wise mean.
    std::vector<uint8_t> a(rowBytes * 3);
    for (size_t i = 0; i < rowBytes; ++i) {
        a[i] = 255;
        a[rowBytes + i] = 255;
        a[2 * rowBytes + i] = 0;
    }
    std::vector<uint8_t> o(rowBytes * 4);
    StretchRows3To4(a.data(), o.data(), rowBytes, 3);
    for (size_t i = 0; i < rowBytes; ++i) {
        EXPECT_EQ(o[rowBytes + i], 255);
        EXPECT_EQ(o[2 * rowBytes + i], 127);
    }
}

// ---- record steps with the stand-in decoder ------------------------------

struct FakeXvid {
    void* handle = nullptr;
    void (*reset)(int) = nullptr;
    int (*calls)() = nullptr;
    int (*callDecoder)(int) = nullptr;
    const char* (*callBits)(int, int*) = nullptr;
    int (*destroyed)() = nullptr;

    FakeXvid() {
        handle = dlopen(FAKE_XVID_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        reset = reinterpret_cast<void (*)(int)>(dlsym(handle, "fake_xvid_reset"));
        calls = reinterpret_cast<int (*)()>(dlsym(handle, "fake_xvid_calls"));
        callDecoder = reinterpret_cast<int (*)(int)>(dlsym(handle, "fake_xvid_call_decoder"));
        callBits = reinterpret_cast<const char* (*)(int, int*)>(dlsym(handle, "fake_xvid_call_bits"));
        destroyed = reinterpret_cast<int (*)()>(dlsym(handle, "fake_xvid_destroyed"));
        reset(-1);
    }
    ~FakeXvid() {
        if (handle) dlclose(handle);
    }
    std::string Bits(int i) const {
        int n = 0;
        const char* p = callBits(i, &n);
        return std::string(p, static_cast<size_t>(n));
    }
};

ChannelEntry Channel(int number, int kind, const char* format, const char* options) {
    ChannelEntry e;
    e.number = number;
    e.kind = kind;
    e.format = format;
    e.title = "ch";
    e.options = options;
    return e;
}

class VideoWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.handle) << dlerror();
        writer.SetDecoderLibraryName(FAKE_XVID_PATH);
        writer.SetCancelFlag(nullptr);
        ASSERT_TRUE(writer.LoadDecoderLibrary());
    }
    bool Begin(const ChannelTable& table, std::vector<int> selection = {}, const std::string& codec = "") {
        AviBeginParams p;
        p.path = path;
        p.channels = table;
        if (selection.empty())
            for (const auto& e : table) selection.push_back(e.number);
        p.selection = selection;
        for (int n : selection) {
            const ChannelEntry* e = FindChannel(table, n);
            p.kinds.push_back(e ? e->kind : 0);
        }
        p.lastTime = 1000;
        p.compression.codec = codec;
        return writer.AviBegin(p);
    }

    FakeXvid fake;
    test::ScratchDir dir;
    std::string path = dir.File("out.avi");
    CVideoWriter writer;
};

TEST_F(VideoWriterTest, FrameInThreeFragmentsIsDecodedJoined) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=64 -height=48")}));
    OwnedRecord a(1, kFragmentFirst, Bytes("AAAA")), b(1, kFragmentMiddle, Bytes("BB")), c(1, kFragmentLast, Bytes("C"));
    EXPECT_FALSE(writer.DataStep(a, kKindVideo));
    EXPECT_FALSE(writer.DataStep(b, kKindVideo));
    EXPECT_TRUE(writer.DataStep(c, kKindVideo));
    ASSERT_EQ(fake.calls(), 1);
    EXPECT_EQ(fake.Bits(0), "AAAABBC");
    EXPECT_EQ(writer.Pictures(1).Size(), 1u);
    EXPECT_EQ(writer.LastSlot(), 1);
    EXPECT_EQ(writer.LastPicture(), 0);
}

TEST_F(VideoWriterTest, WholeFrameBetweenAnotherChannelsFragments) {
    ASSERT_TRUE(Begin({Channel(0, kKindVideo, "mp4v", "-width=64 -height=48"),
                       Channel(1, kKindVideo, "mp4v", "-width=64 -height=48")}));
    OwnedRecord a(0, kFragmentFirst, Bytes("first-")), w(1, kFragmentWhole, Bytes("whole")),
        m(1, kFragmentFirst, Bytes("other")), c(0, kFragmentLast, Bytes("last"));
    EXPECT_FALSE(writer.DataStep(a, kKindVideo));
    EXPECT_TRUE(writer.DataStep(w, kKindVideo));
    // Even a first fragment of another channel leaves channel 0's frame alone.
    EXPECT_FALSE(writer.DataStep(m, kKindVideo));
    EXPECT_TRUE(writer.DataStep(c, kKindVideo));
    ASSERT_EQ(fake.calls(), 2);
    EXPECT_EQ(fake.Bits(0), "whole");
    EXPECT_EQ(fake.callDecoder(0), 2);  // slot 1's decoder (created second)
    EXPECT_EQ(fake.Bits(1), "first-last");
    EXPECT_EQ(fake.callDecoder(1), 1);
}

TEST_F(VideoWriterTest, ChannelsPickTheirSlots) {
    ASSERT_TRUE(Begin({Channel(129, kKindVideo, "mp4v", "-width=16 -height=16"),
                       Channel(7, kKindVideo, "mp4v", "-width=16 -height=16")}));
    OwnedRecord a(129, kFragmentWhole, Bytes("x")), b(7, kFragmentWhole, Bytes("y"));
    writer.DataStep(a, kKindVideo);
    EXPECT_EQ(writer.LastSlot(), 1);
    writer.DataStep(b, kKindVideo);
    EXPECT_EQ(writer.LastSlot(), 0);
    ASSERT_EQ(fake.calls(), 2);
    EXPECT_EQ(fake.callDecoder(0), 2);
    EXPECT_EQ(fake.callDecoder(1), 1);
    EXPECT_EQ(writer.Pictures(0).Size(), 1u);
    EXPECT_EQ(writer.Pictures(1).Size(), 1u);
    writer.AviEnd();
    EXPECT_EQ(fake.destroyed(), 4);
}

TEST_F(VideoWriterTest, SoundChunksAndSilence) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=16 -height=16"),
                       Channel(2, kKindAudio, "pcm", "-rate=8000 -bits=8 -mono")}));
    EXPECT_TRUE(writer.SoundTimed());
    // Before any picture: dropped, not counted.
    OwnedRecord early(2, kFragmentWhole, std::vector<uint8_t>(400, 0x80));
    EXPECT_FALSE(writer.DataStep(early, kKindAudio));
    EXPECT_EQ(writer.TotalSound(), 0u);
    EXPECT_TRUE(writer.SoundChunks().empty());

    OwnedRecord pic(1, kFragmentWhole, Bytes("p"));
    ASSERT_TRUE(writer.DataStep(pic, kKindVideo));
    // The picture took the duration of the last sound chunk (50 ms), dropped or not.
    EXPECT_EQ(writer.Pictures(1)[0].duration, 50u);
    // A 2-byte frame holding 8000: 1000 ms of silence at 8000 bytes per
    // second, made of 8-bit sound's silent value 0x80 (0 would be a click).
    OwnedRecord silence(2, kFragmentWhole, {0x40, 0x1F});
    ASSERT_TRUE(writer.DataStep(silence, kKindAudio));
    EXPECT_EQ(writer.TotalSound(), 1000u);
    ASSERT_EQ(writer.SoundChunks().size(), 1u);
    EXPECT_EQ(writer.SoundChunks()[0], std::vector<uint8_t>(8000, 0x80));
    EXPECT_EQ(writer.Pictures(1)[0].duration, 1000u);  // replaced, not added
    // A chunk in two fragments counts once, whole.
    OwnedRecord s1(2, kFragmentFirst, std::vector<uint8_t>(100, 1)), s2(2, kFragmentLast, std::vector<uint8_t>(60, 2));
    EXPECT_FALSE(writer.DataStep(s1, kKindAudio));
    EXPECT_TRUE(writer.DataStep(s2, kKindAudio));
    EXPECT_EQ(writer.TotalSound(), 1020u);
    EXPECT_EQ(writer.Pictures(1)[0].duration, 20u);

    EXPECT_EQ(writer.VideoTime(TimeAt(1001)), 0);
    EXPECT_EQ(writer.FramesWritten(), 25u);  // 1020 ms of sound / 40
    EXPECT_EQ(writer.TotalSound(), 0u);
    EXPECT_EQ(writer.LastSlot(), -1);
    EXPECT_TRUE(writer.SoundChunks().empty());
    EXPECT_EQ(writer.AviEnd(), 0);
}

TEST_F(VideoWriterTest, StretchedPictureRows) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=512 -height=288")}));
    EXPECT_TRUE(writer.Stretch());
    EXPECT_EQ(writer.PictureWidth(), 512);
    EXPECT_EQ(writer.PictureHeight(), 384);
    OwnedRecord pic(1, kFragmentWhole, {10});
    ASSERT_TRUE(writer.DataStep(pic, kKindVideo));
    const CFrameItem& item = writer.Pictures(1)[0];
    ASSERT_EQ(item.size, 512u * 384 * 3);
    ASSERT_EQ(item.data.size(), item.size);
    // The stand-in fills source row r with 10 + r.
    const size_t row = 512 * 3;
    for (int g = 0; g < 96; ++g) {
        int r = g * 3;
        uint8_t v0 = static_cast<uint8_t>(10 + r), v1 = static_cast<uint8_t>(11 + r), v2 = static_cast<uint8_t>(12 + r);
        EXPECT_EQ(item.data[static_cast<size_t>(g * 4) * row], v0);
        EXPECT_EQ(item.data[static_cast<size_t>(g * 4 + 1) * row + 7], static_cast<uint8_t>((v0 + v1) >> 1));
        EXPECT_EQ(item.data[static_cast<size_t>(g * 4 + 2) * row + 100], static_cast<uint8_t>((v1 + v2) >> 1));
        EXPECT_EQ(item.data[static_cast<size_t>(g * 4 + 3) * row + row - 1], v2);
    }
}

TEST_F(VideoWriterTest, MosaicQuartersAndOddWidthRows) {
    // 10 pixels: rows of 30 bytes, bitmap rows of 20 x 3 = 60 bytes (a multiple of 4).
    // Channel widths of 5 pixels: bitmap rows of 30 bytes padded to 32.
    ASSERT_TRUE(Begin({Channel(0, kKindVideo, "mp4v", "-width=5 -height=4"),
                       Channel(1, kKindVideo, "mp4v", "-width=5 -height=4")}));
    EXPECT_EQ(writer.VideoCount(), 2);
    OwnedRecord p0(0, kFragmentWhole, {100}), p1(1, kFragmentWhole, {200});
    writer.DataStep(p0, kKindVideo);
    writer.DataStep(p1, kKindVideo);
    // Compose through one time step, then look at the bitmap.
    ASSERT_EQ(writer.VideoTime(TimeAt(1000)), 0);  // 0 s elapsed: one frame for the pictures
    EXPECT_EQ(writer.FramesWritten(), 1u);
    const CBitmap24& bm = writer.Bitmap();
    ASSERT_EQ(bm.Width(), 10);
    ASSERT_EQ(bm.Height(), 8);
    EXPECT_EQ(bm.Stride(), 32);
    for (int r = 0; r < 8; ++r) {
        for (int x = 0; x < 30; ++x) {
            uint8_t want;
            if (r < 4)
                want = 0;  // lower quarters: slots 2 and 3, never written
            else
                want = static_cast<uint8_t>((x < 15 ? 100 : 200) + (r - 4));
            ASSERT_EQ(bm.Row(r)[x], want) << "row " << r << " byte " << x;
        }
    }
    EXPECT_EQ(writer.AviEnd(), 0);
    auto probe = test::Probe(path);
    const auto* v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(test::JsonInt(*v, "width"), 10);
    EXPECT_EQ(test::JsonInt(*v, "height"), 8);
}

TEST_F(VideoWriterTest, EarlierTimeGivesEachPictureOneFrame) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=16 -height=16")}));
    ASSERT_EQ(writer.VideoTime(TimeAt(1002)), 0);
    EXPECT_EQ(writer.FramesWritten(), 50u);
    for (int i = 0; i < 3; ++i) {
        OwnedRecord p(1, kFragmentWhole, {static_cast<uint8_t>(i)});
        writer.DataStep(p, kKindVideo);
    }
    ASSERT_EQ(writer.VideoTime(TimeAt(990)), 0);  // 12 s back
    EXPECT_EQ(writer.FramesWritten(), 53u);
    EXPECT_EQ(writer.AviEnd(), 0);
    auto probe = test::Probe(path);
    auto v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(test::JsonInt(*v, "nb_read_frames"), 53);
}

TEST_F(VideoWriterTest, OversizedStreamIsNotDecodedPastTheBuffer) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=16 -height=16")}));
    OwnedRecord ok(1, kFragmentWhole, Bytes(std::string("VOL\x10\x00\x10\x00", 7) + "pic"));
    ASSERT_TRUE(writer.DataStep(ok, kKindVideo));
    ASSERT_EQ(fake.calls(), 1);
    EXPECT_EQ(fake.Bits(0), "pic");  // the picture after the stream header
    OwnedRecord big(1, kFragmentWhole, Bytes(std::string("VOL\x00\x02\x20\x01", 7) + "pic"));
    ASSERT_TRUE(writer.DataStep(big, kKindVideo));  // still a picture, the previous one
    OwnedRecord later(1, kFragmentWhole, Bytes("more"));
    ASSERT_TRUE(writer.DataStep(later, kKindVideo));
    EXPECT_EQ(fake.calls(), 1);
    EXPECT_EQ(writer.Pictures(1).Size(), 3u);
    EXPECT_EQ(writer.Pictures(1)[2].data, writer.Pictures(1)[0].data);
}

TEST_F(VideoWriterTest, LargeAndRunawayFragments) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=16 -height=16")}));
    // A frame past the 600000-byte buffer is joined whole (the buffer grows).
    std::vector<std::unique_ptr<OwnedRecord>> recs;
    recs.push_back(std::make_unique<OwnedRecord>(1, kFragmentFirst, std::vector<uint8_t>(60000, 'a')));
    for (int i = 0; i < 10; ++i)
        recs.push_back(std::make_unique<OwnedRecord>(1, kFragmentMiddle, std::vector<uint8_t>(60000, 'b')));
    recs.push_back(std::make_unique<OwnedRecord>(1, kFragmentLast, std::vector<uint8_t>(5, 'c')));
    for (auto& r : recs) writer.DataStep(*r, kKindVideo);
    ASSERT_EQ(fake.calls(), 1);
    EXPECT_EQ(fake.Bits(0).size(), 660005u);
    // Middle fragments without end: past the limit the frame is dropped.
    OwnedRecord first(1, kFragmentFirst, std::vector<uint8_t>(65535, 'x'));
    OwnedRecord mid(1, kFragmentMiddle, std::vector<uint8_t>(65535, 'y'));
    OwnedRecord last(1, kFragmentLast, Bytes("z"));
    writer.DataStep(first, kKindVideo);
    for (size_t n = 65535; n <= kReassemblyLimit; n += 65535) writer.DataStep(mid, kKindVideo);
    EXPECT_FALSE(writer.DataStep(last, kKindVideo));
    EXPECT_EQ(fake.calls(), 1);
    OwnedRecord next(1, kFragmentWhole, Bytes("next"));
    EXPECT_TRUE(writer.DataStep(next, kKindVideo));
    EXPECT_EQ(fake.calls(), 2);
}

TEST_F(VideoWriterTest, OtherCodecsGiveBlankPictures) {
    for (const char* format : {"yuv420", "da1v", "wr1v", "raw"}) {
        ASSERT_TRUE(Begin({Channel(1, kKindVideo, format, "-width=8 -height=6")})) << format;
        OwnedRecord p(1, kFragmentWhole, {77});
        ASSERT_TRUE(writer.DataStep(p, kKindVideo));
        EXPECT_EQ(writer.Pictures(1)[0].data, std::vector<uint8_t>(8 * 6 * 3, 0)) << format;
        writer.AviEnd();
    }
    EXPECT_EQ(fake.calls(), 0);
}

TEST_F(VideoWriterTest, FailingDecoderCreationLeavesLaterSlotsBlank) {
    fake.reset(2);  // slots 0 and 1 get decoders, 2 and 3 none
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=8 -height=6"),
                       Channel(3, kKindVideo, "mp4v", "-width=8 -height=6")}));
    OwnedRecord a(1, kFragmentWhole, {5}), b(3, kFragmentWhole, {6});
    writer.DataStep(a, kKindVideo);
    writer.DataStep(b, kKindVideo);
    EXPECT_EQ(fake.calls(), 1);
    EXPECT_EQ(writer.Pictures(3)[0].data, std::vector<uint8_t>(8 * 6 * 3, 0));
}

TEST_F(VideoWriterTest, RefusedSelections) {
    const std::pair<const char*, const char*> cases[] = {
        {"-height=288", "no picture size"},
        {"-width=512", "no picture size"},
        {"-width=0 -height=288", "unusable picture size"},
        {"-width=100000 -height=100000", "unusable picture size"},
    };
    for (auto [options, text] : cases) {
        EXPECT_FALSE(Begin({Channel(2, kKindVideo, "mp4v", options)})) << options;
        EXPECT_NE(writer.RefusalText().find(text), std::string::npos) << writer.RefusalText();
        EXPECT_NE(writer.RefusalText().find("video channel 2"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(path)) << options;
        EXPECT_FALSE(writer.EncodingError());
    }
}

TEST_F(VideoWriterTest, UnknownCompressorEndsInEncodingError) {
    EXPECT_FALSE(Begin({Channel(1, kKindVideo, "mp4v", "-width=8 -height=6")}, {}, "no-such-codec"));
    EXPECT_TRUE(writer.RefusalText().empty());
    EXPECT_TRUE(writer.EncodingError());
    OwnedRecord p(1, kFragmentWhole, {1});
    writer.DataStep(p, kKindVideo);
    EXPECT_EQ(writer.VideoTime(TimeAt(1001)), 0);  // frames fail quietly, the save goes on
    EXPECT_EQ(writer.AviEnd(), 0);
    EXPECT_TRUE(writer.EncodingError());
}

TEST_F(VideoWriterTest, CancelledCodecDialogEndsInEncodingError) {
    AviBeginParams p;
    p.path = path;
    p.channels = {Channel(1, kKindVideo, "mp4v", "-width=8 -height=6")};
    p.selection = {1};
    p.kinds = {1};
    int asked = 0;
    p.chooser = [&](AviCompressOptions&) {
        ++asked;
        return false;
    };
    EXPECT_FALSE(writer.AviBegin(p));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(writer.EncodingError());
    writer.AviEnd();
    // A dialog that picks a compressor.
    p.chooser = [](AviCompressOptions& o) {
        o.codec = "mjpeg";
        return true;
    };
    ASSERT_TRUE(writer.AviBegin(p));
    EXPECT_FALSE(writer.EncodingError());
    OwnedRecord pic(1, kFragmentWhole, {1});
    writer.DataStep(pic, kKindVideo);
    EXPECT_EQ(writer.VideoTime(TimeAt(1)), 0);
    EXPECT_EQ(writer.AviEnd(), 0);
    auto probe = test::Probe(path);
    auto v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value("codec_name", ""), "mjpeg");
}

TEST_F(VideoWriterTest, FullDiskStopsTheSaveWithItsText) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=64 -height=48")}));
    AviSetFailAfter(writer.Output(), 200000, ENOSPC);
    OwnedRecord p(1, kFragmentWhole, {1});
    writer.DataStep(p, kKindVideo);
    int rc = 0;
    for (int t = 1001; t < 1100 && rc == 0; ++t) rc = writer.VideoTime(TimeAt(t));
    EXPECT_EQ(rc, kTextDiskFull);
    EXPECT_TRUE(writer.EncodingError());
    EXPECT_EQ(writer.AviEnd(), kTextDiskFull);
}

TEST_F(VideoWriterTest, OtherWriteFailureStopsTheSave) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=64 -height=48")}));
    AviSetFailAfter(writer.Output(), 100000, EIO);
    int rc = 0;
    for (int t = 1001; t < 1100 && rc == 0; ++t) rc = writer.VideoTime(TimeAt(t));
    EXPECT_EQ(rc, kTextWritingFailed);
    EXPECT_EQ(writer.AviEnd(), kTextWritingFailed);
}

TEST(VideoWriterLibrary, MissingXvidGivesBlankPicturesAndKeepsTiming) {
    test::ScratchDir dir;
    CVideoWriter writer;
    writer.SetCancelFlag(nullptr);
    writer.SetDecoderLibraryName("libxvidcore-not-installed.so.4");
    EXPECT_FALSE(writer.LoadDecoderLibrary());
    EXPECT_FALSE(writer.DecoderLoaded());
    AviBeginParams p;
    p.path = dir.File("blank.avi");
    p.channels = {Channel(1, kKindVideo, "mp4v", "-width=32 -height=16"),
                  Channel(2, kKindAudio, "pcm", "-rate=8000 -bits=16 -mono")};
    p.selection = {1, 2};
    p.kinds = {1, 2};
    p.lastTime = 500;
    ASSERT_TRUE(writer.AviBegin(p));
    for (int i = 0; i < 10; ++i) {
        OwnedRecord v(1, kFragmentWhole, {0x00, 0x00, 0x01, 0xB6});
        ASSERT_TRUE(writer.DataStep(v, kKindVideo));
        EXPECT_EQ(writer.Pictures(1)[static_cast<size_t>(i)].data, std::vector<uint8_t>(32 * 16 * 3, 0));
        OwnedRecord s(2, kFragmentWhole, std::vector<uint8_t>(1600, 0x11));  // 100 ms
        ASSERT_TRUE(writer.DataStep(s, kKindAudio));
    }
    EXPECT_EQ(writer.VideoTime(TimeAt(501)), 0);
    EXPECT_EQ(writer.AviEnd(), 0);
    EXPECT_FALSE(writer.EncodingError());
    auto probe = test::Probe(p.path);
    const auto* v = test::StreamOfType(probe, "video");
    const auto* a = test::StreamOfType(probe, "audio");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(test::JsonInt(*v, "nb_read_frames"), 25);
    EXPECT_EQ(test::JsonInt(*a, "sample_rate"), 8000);
    EXPECT_EQ(test::JsonInt(*a, "channels"), 1);
}

}  // namespace
}  // namespace ktr
#ifdef KTR_CLI_PATH
namespace ktr {
namespace {
TEST(CodecsCommand, ListsEveryUsableCompressorByItsTypedName) {
    int status = 0;
    std::string out = test::RunCapture(std::string(KTR_CLI_PATH) + " codecs", &status);
    EXPECT_EQ(status, 0);
    for (const auto& c : AviCodecs()) {
        std::string line = AviCodecDisplayName(c.name);
        line.resize(10, ' ');
        line += " " + c.description + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << line;
        EXPECT_EQ(ResolveAviCodec(AviCodecDisplayName(c.name)), c.name);
    }
    EXPECT_EQ(out.rfind("DIB ", 0), 0u);
}
}  // namespace
}  // namespace ktr
#endif

namespace ktr {
namespace {

static_assert(static_cast<uint32_t>(kAviErrBadHandle) == 0x8004406Cu);
static_assert(static_cast<uint32_t>(kAviErrBadParam) == 0x8004406Au);
static_assert(static_cast<uint32_t>(kAviErrError) == 0x800440C7u);
static_assert(static_cast<uint32_t>(kAviErrCompressor) == 0x80044070u);
static_assert(static_cast<uint32_t>(kAviErrUserAbort) == 0x800440C6u);
static_assert(static_cast<uint32_t>(kAviErrBadFormat) == 0x80044066u);

TEST(AviFile, ResultCodesAndTheFailedLatch) {
    test::ScratchDir dir;
    CBitmap24 bm(8, 6);
    EXPECT_EQ(AviClose(nullptr), kAviErrBadHandle);
    EXPECT_EQ(AviAddFrame(nullptr, &bm), kAviErrBadHandle);
    EXPECT_EQ(AviAddAudio(nullptr, "ab", 2), kAviErrBadHandle);
    EXPECT_EQ(AviSetVideoCompression(nullptr, &bm, nullptr, nullptr), kAviErrBadHandle);
    EXPECT_EQ(AviOpen(dir.File("no/such/folder.avi"), kAviPeriod, nullptr), nullptr);

    AviSoundFormat pcm;
    ASSERT_TRUE(ParseSoundOptions("-rate=8000 -bits=16 -mono", pcm));
    AviOutput* avi = AviOpen(dir.File("a.avi"), kAviPeriod, &pcm);
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(AviSetVideoCompression(avi, nullptr, nullptr, nullptr), kAviErrBadParam);
    EXPECT_EQ(AviSetVideoCompression(avi, &bm, nullptr, nullptr), kAviOk);
    EXPECT_EQ(AviSetVideoCompression(avi, &bm, nullptr, nullptr), kAviErrCompressor);  // made already
    EXPECT_EQ(AviAddFrame(avi, nullptr), kAviErrBadParam);
    CBitmap24 other(10, 6);
    EXPECT_EQ(AviAddFrame(avi, &other), kAviErrBadParam);
    EXPECT_EQ(AviAddFrame(avi, &bm), kAviOk);
    EXPECT_EQ(AviAddAudio(avi, nullptr, 4), kAviErrBadParam);
    EXPECT_EQ(AviAddAudio(avi, "abcd", 0), kAviErrBadParam);
    EXPECT_EQ(AviAddAudio(avi, "abc", 3), kAviErrBadParam);  // not whole 16-bit samples
    EXPECT_EQ(AviAddAudio(avi, "abcd", 4), kAviOk);
    EXPECT_EQ(AviFrameCount(avi), 1u);
    EXPECT_EQ(AviSampleCount(avi), 2u);
    EXPECT_FALSE(AviFailed(avi));
    EXPECT_EQ(AviClose(avi), kAviOk);

    // Without a sound format, sound is refused and nothing latches.
    avi = AviOpen(dir.File("b.avi"), kAviPeriod, nullptr);
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(AviAddFrame(avi, &bm), kAviOk);  // the uncompressed handler by default
    EXPECT_EQ(AviAddAudio(avi, "abcd", 4), kAviErrBadFormat);
    EXPECT_FALSE(AviFailed(avi));
    EXPECT_EQ(AviClose(avi), kAviOk);

    // A cancelled choice latches the output: every later call refuses.
    avi = AviOpen(dir.File("c.avi"), kAviPeriod, &pcm);
    ASSERT_NE(avi, nullptr);
    AviCodecChooser cancel = [](AviCompressOptions&) { return false; };
    EXPECT_EQ(AviSetVideoCompression(avi, &bm, nullptr, &cancel), kAviErrUserAbort);
    EXPECT_TRUE(AviFailed(avi));
    EXPECT_EQ(AviAddFrame(avi, &bm), kAviErrError);
    EXPECT_EQ(AviAddAudio(avi, "abcd", 4), kAviErrError);
    EXPECT_EQ(AviClose(avi), kAviOk);
}

}  // namespace
}  // namespace ktr
