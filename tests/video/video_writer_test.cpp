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
    uint32_t soundFrames;
    // One entry per picture, in milliseconds. Cases without sound timing put zeros here, since
    // then just the number of pictures matters.
    std::vector<uint32_t> durations;  // slot 0's pictures
    uint32_t count;
    // Frame numbers at which the slot moves on to its next picture. The first picture needs no
    // entry, so n pictures give n - 1 switches.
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
        {"sound 60 ms then 61 ms", true, 1, 25, {60, 61, 879}, 25, {1, 3}},
        // 100 ms is 2 frames and 20 ms: a remainder of exactly 20 does not round up.
        {"sound 1000 ms, 10 x 100 ms", true, 0, 25, std::vector<uint32_t>(10, 100), 25,
         {2, 4, 6, 8, 10, 12, 14, 16, 18}},
        // No picture is skipped: one without sound still gets its frame,
        // and pictures beyond the sound's frames get one each.
        {"sound: a picture of no sound shows for a frame", true, 1, 10, {0, 400}, 10, {1}},
        {"sound: less than one frame", true, 1, 0, {39}, 1, {}},
        {"sound: more pictures than frames", true, 1, 3, std::vector<uint32_t>(5, 40), 5, {1, 2, 3, 4}},
        {"sound: the last pictures move forward", true, 1, 4, {120, 40, 40}, 4, {2, 3}},
    };
    for (const auto& c : cases) {
        std::array<std::vector<uint32_t>, kVideoSlots> d;
        d[0] = c.durations;
        FramePlan p = PlanFrames(c.soundTimed, c.elapsed, c.soundFrames, d);
        EXPECT_EQ(p.count, c.count) << c.name;
        EXPECT_EQ(p.switches[0], c.switches) << c.name;
    }
}

// Rounds to the nearest 40 ms frame, with an exact half going down. The table agrees with (ms +
// 19) / 40 in whole numbers: 60 gives 79 / 40 = 1, while 61 gives 80 / 40 = 2.
TEST(FrameSchedule, DurationRounding) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {20, 0}, {21, 1}, {40, 1}, {60, 1}, {61, 2}, {100, 2}, {101, 3}};
    for (auto [ms, frames] : cases) EXPECT_EQ(FramesForDuration(ms), frames) << ms;
}

// The slots share one frame count but divide it by their own number of pictures: 25 / 5 is a step
// of 5 for slot 0, and 25 / 2 is floored to 12 for slot 2. The empty slot 1 between them must
// neither switch nor shift its neighbours.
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
    // Starting at -1, a value no option here supplies, shows which outputs the parser wrote. A
    // missing option makes the result false but doesn't undo a width already read, so callers must
    // look at the result before they use the numbers.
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

    // Names are matched anywhere in the format string, and the order of the tests matters when two
    // match: "xmp4v-yuv420" is 4, not 1, and "da1vwr1v" is 2, not 3. An unknown or empty format
    // gives 0.
    const std::pair<const char*, int> formats[] = {{"mp4v", 4},     {"xmp4v-yuv420", 4}, {"yuv420", 1}, {"da1v", 2},
                                                   {"wr1v", 3},     {"h264", 0},         {"", 0},       {"da1vwr1v", 2}};
    for (auto [f, c] : formats) EXPECT_EQ(CodecFromFormat(f), c) << f;

    // Channels 0 to 3 and 128 to 131 map to slots 0 to 3; the other numbers tried fall back to
    // slot 0. So 131 - 128 = 3 is slot 3, but 132 - 128 = 4 is out of range and gives 0. Different
    // channels can therefore share a slot.
    const std::pair<int, int> slots[] = {{0, 0}, {3, 3}, {4, 0}, {7, 0}, {127, 0}, {128, 0}, {129, 1}, {131, 3}, {132, 0}, {255, 0}};
    for (auto [ch, s] : slots) EXPECT_EQ(SlotFromChannel(ch), s) << ch;
}

TEST(VideoOptions, SelectionRule) {
    struct Case {
        const char* name;
        std::vector<int> kinds;
        bool suits;
    } cases[] = {
        {"one video", {1}, true},
        {"one video, one sound", {1, 2}, true},
        {"four videos and a sound", {1, 1, 2, 1, 1}, true},
        {"one video, one text", {1, 4}, false},
        {"five videos", {1, 1, 1, 1, 1}, false},
        {"two sounds", {1, 2, 2}, false},
        {"sound only", {2}, false},
        {"nothing", {}, false},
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
        EXPECT_EQ(SuitsAvi(sel), c.suits) << c.name;
    }
}

// The block size is channels x bits / 8 and the byte rate is that times the sample rate: mono
// 16-bit at 8000 Hz gives 2 and 16000, stereo 8-bit at 22050 Hz gives 2 and 44100. The options may
// come in any order.
TEST(VideoOptions, SoundFormat) {
    AviSoundFormat f;
    ASSERT_TRUE(ParseSoundOptions("-rate=8000 -bits=16 -mono", f));
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.samplesPerSec, 8000u);
    EXPECT_EQ(f.blockAlign, 2);
    EXPECT_EQ(f.avgBytesPerSec, 16000u);
    EXPECT_EQ(f.formatTag, 1);
    // Cleared between parses so that values left by the previous one can't satisfy the checks.
    f = {};
    ASSERT_TRUE(ParseSoundOptions("-stereo -rate=22050 -bits=8", f));
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.blockAlign, 2);
    EXPECT_EQ(f.avgBytesPerSec, 44100u);
    f = {};
    // With both words present mono wins, whatever their order suggests.
    EXPECT_TRUE(ParseSoundOptions("-mono -stereo -rate=8000 -bits=8", f));
    EXPECT_EQ(f.channels, 1);
    // Rate, bits and the channel word are each required, and a negative rate is refused. The
    // contents of `f` after a refusal are not checked, so nothing should rely on them.
    EXPECT_FALSE(ParseSoundOptions("-rate=8000 -mono", f));
    EXPECT_FALSE(ParseSoundOptions("-bits=16 -mono", f));
    EXPECT_FALSE(ParseSoundOptions("-bits=16 -rate=8000", f));
    EXPECT_FALSE(ParseSoundOptions("-bits=16 -rate=-8000 -mono", f));
}

// Turns a typed name into the one used inside the program. An empty name means the uncompressed
// handler, and its name is accepted in either case and with a trailing space. An unknown name
// gives an empty string, which therefore can't be passed back in as a name: it would select the
// uncompressed handler.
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
    // Filled with a marker byte and exactly 8 rows long, so that a row the stretch failed to write
    // is likely to show up in the comparison.
    std::vector<uint8_t> dst(rowBytes * 8, 0xEE);
    StretchRows3To4(src.data(), dst.data(), rowBytes, 6);
    // Two groups check that the step from one to the next is right: source rows 0 to 2 become
    // output rows 0 to 3, and 3 to 5 become 4 to 7.
    for (int g = 0; g < 2; ++g) {
        for (size_t i = 0; i < rowBytes; ++i) {
            auto s = [&](int r) { return src[(static_cast<size_t>(g) * 3 + static_cast<size_t>(r)) * rowBytes + i]; };
            auto d = [&](int r) { return dst[(static_cast<size_t>(g) * 4 + static_cast<size_t>(r)) * rowBytes + i]; };
            EXPECT_EQ(d(0), s(0));
            // The bytes are widened to int before the addition, so the expected mean can't
            // overflow.
            EXPECT_EQ(d(1), (s(0) + s(1)) >> 1);
            EXPECT_EQ(d(2), (s(1) + s(2)) >> 1);
            EXPECT_EQ(d(3), s(2));
        }
    }
    // Extremes of the word-wise mean.
    std::vector<uint8_t> a(rowBytes * 3);
    // Two full rows test the carry: 255 + 255 = 510 must halve to 255 without spilling into the
    // neighbouring byte of the same word. A full and an empty row test the rounding: 255 / 2 is
    // 127, not 128.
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
        // Leaves the function pointers null. The fixture asserts on `handle` before it uses them.
        if (!handle) return;
        reset = reinterpret_cast<void (*)(int)>(dlsym(handle, "fake_xvid_reset"));
        calls = reinterpret_cast<int (*)()>(dlsym(handle, "fake_xvid_calls"));
        callDecoder = reinterpret_cast<int (*)(int)>(dlsym(handle, "fake_xvid_call_decoder"));
        callBits = reinterpret_cast<const char* (*)(int, int*)>(dlsym(handle, "fake_xvid_call_bits"));
        destroyed = reinterpret_cast<int (*)()>(dlsym(handle, "fake_xvid_destroyed"));
        // The counters belong to the library and not to this object, so they are cleared for each
        // test. -1 sets no limit on how many decoders can be created; a test that wants creation
        // to fail passes the number that may succeed.
        reset(-1);
    }
    ~FakeXvid() {
        if (handle) dlclose(handle);
    }
    // `i` must be below `calls()`. The length comes from the library because the bits may hold
    // zero bytes, at which a plain C string would end.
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
    void Feed(int channel, uint8_t flags, std::vector<uint8_t> bytes, int kind = kKindVideo) {
        OwnedRecord r(channel, flags, std::move(bytes));
        ASSERT_EQ(writer.VideoData(r, kind), IoFailure::kNone);
    }
    // The bits each decoder (numbered in creation order) was given, in order.
    std::vector<std::string> BitsOf(int decoder) const {
        std::vector<std::string> out;
        for (int i = 0; i < fake.calls(); ++i)
            if (fake.callDecoder(i) == decoder) out.push_back(fake.Bits(i));
        return out;
    }

    // Order matters here. `path` is built from `dir`, so it must follow it, and destruction runs
    // backwards: the writer goes first, while its folder and the decoder library still exist.
    FakeXvid fake;
    test::ScratchDir dir;
    std::string path = dir.File("out.avi");
    CVideoWriter writer;
};

TEST_F(VideoWriterTest, FrameInThreeFragmentsIsDecodedJoined) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=64 -height=48")}));
    Feed(1, kFragmentFirst, Bytes("AAAA"));
    Feed(1, kFragmentMiddle, Bytes("BB"));
    Feed(1, kFragmentLast, Bytes("C"));
    ASSERT_EQ(writer.VideoTime(TimeAt(1001)), IoFailure::kNone);
    ASSERT_EQ(fake.calls(), 1);
    EXPECT_EQ(fake.Bits(0), "AAAABBC");
    ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);
    // One picture shown for the whole second; the stand-in paints row r of
    // the decoder's picture (bottom row first) with 'A' + r.
    auto frames = test::DecodedFrames(path);
    ASSERT_EQ(frames.size(), 25u * 64 * 48 * 3);
    EXPECT_EQ(frames[0], static_cast<uint8_t>('A' + 47));
    EXPECT_EQ(frames.back(), static_cast<uint8_t>('A'));
}

TEST_F(VideoWriterTest, ChannelsPickTheirSlotsAndJoinApart) {
    // Channel 129 feeds slot 1, channel 7 slot 0; decoders are made for the
    // two fed slots in slot order.
    ASSERT_TRUE(Begin({Channel(129, kKindVideo, "mp4v", "-width=4 -height=2"),
                       Channel(7, kKindVideo, "mp4v", "-width=4 -height=2")}));
    Feed(7, kFragmentFirst, Bytes("\x50" "first-"));
    Feed(129, kFragmentWhole, Bytes("\x60" "whole"));
    // Even a first fragment of another channel leaves channel 7's frame alone.
    Feed(129, kFragmentFirst, Bytes("other"));
    Feed(7, kFragmentLast, Bytes("last"));
    ASSERT_EQ(writer.VideoTime(TimeAt(1000)), IoFailure::kNone);  // no time passed: one frame
    EXPECT_EQ(BitsOf(1), std::vector<std::string>{"\x50" "first-last"});
    EXPECT_EQ(BitsOf(2), std::vector<std::string>{"\x60" "whole"});
    ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);
    EXPECT_EQ(fake.destroyed(), 2);
    // The mosaic's top row: slot 0 (top left) then slot 1 (top right), each
    // the top row of its picture (value + 1); the lower quarters stay black.
    auto frames = test::DecodedFrames(path);
    ASSERT_EQ(frames.size(), 8u * 4 * 3);
    EXPECT_EQ(frames[0], 0x51);
    EXPECT_EQ(frames[4 * 3], 0x61);
    EXPECT_EQ(frames[2 * 8 * 3], 0);
    EXPECT_EQ(frames.back(), 0);
}

TEST_F(VideoWriterTest, SoundChunksSilenceAndPictureDurations) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=2 -height=2"),
                       Channel(2, kKindAudio, "pcm", "-rate=8000 -bits=8 -mono")}));
    // Before any picture: written all the same (the sound track is the
    // channel's whole sound), and its 50 ms go to the next picture.
    Feed(2, kFragmentWhole, std::vector<uint8_t>(400, 0x7F), kKindAudio);
    Feed(1, kFragmentWhole, {50});
    // A 2-byte frame holding 8000: 1000 ms of silence, which replaces the
    // picture's duration; a chunk in two fragments counts once (100 ms), and
    // replaces it again.
    Feed(2, kFragmentWhole, {0x40, 0x1F}, kKindAudio);
    Feed(2, kFragmentFirst, std::vector<uint8_t>(400, 1), kKindAudio);
    Feed(2, kFragmentLast, std::vector<uint8_t>(400, 2), kKindAudio);
    // The second picture gets 200 ms.
    Feed(1, kFragmentWhole, {150});
    Feed(2, kFragmentWhole, std::vector<uint8_t>(1600, 3), kKindAudio);
    ASSERT_EQ(writer.VideoTime(TimeAt(1001)), IoFailure::kNone);
    ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);

    // 1350 ms of sound: 33 frames; the first picture lasts its 100 ms (two
    // frames), not the 1100 ms it would have if durations added up.
    auto probe = test::Probe(path);
    const auto* v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(test::JsonInt(*v, "nb_read_frames"), 33);
    auto frames = test::DecodedFrames(path);
    const size_t frame = 2 * 2 * 3;
    ASSERT_EQ(frames.size(), 33 * frame);
    EXPECT_EQ(frames[0], 51);  // top row of the first picture
    EXPECT_EQ(frames[frame], 51);
    EXPECT_EQ(frames[2 * frame], 151);  // the second picture from frame 2 on
    EXPECT_EQ(frames[32 * frame], 151);
    std::vector<uint8_t> want(400, 0x7F);
    want.insert(want.end(), 8000, 0x80);  // silence is 8-bit sound's silent value, not a click of zeros
    want.insert(want.end(), 400, 1);
    want.insert(want.end(), 400, 2);
    want.insert(want.end(), 1600, 3);
    auto sound = test::DecodedSound(path, "u8");
    EXPECT_EQ(sound, want);
}

TEST_F(VideoWriterTest, StretchedPictureRows) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=512 -height=288")}));
    Feed(1, kFragmentWhole, {10});
    ASSERT_EQ(writer.VideoTime(TimeAt(1000)), IoFailure::kNone);
    ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);
    auto frames = test::DecodedFrames(path);
    const size_t row = 512 * 3;
    ASSERT_EQ(frames.size(), 384 * row);
    // The stand-in fills source row r (bottom first) with 10 + r; output row
    // R counted from the bottom is read back top-down at 383 - R.
    auto at = [&](int fromBottom, size_t byte) { return frames[static_cast<size_t>(383 - fromBottom) * row + byte]; };
    for (int g = 0; g < 96; ++g) {
        int r = g * 3;
        uint8_t v0 = static_cast<uint8_t>(10 + r), v1 = static_cast<uint8_t>(11 + r), v2 = static_cast<uint8_t>(12 + r);
        EXPECT_EQ(at(g * 4, 0), v0);
        EXPECT_EQ(at(g * 4 + 1, 7), static_cast<uint8_t>((v0 + v1) >> 1));
        EXPECT_EQ(at(g * 4 + 2, 100), static_cast<uint8_t>((v1 + v2) >> 1));
        EXPECT_EQ(at(g * 4 + 3, row - 1), v2);
    }
}

TEST_F(VideoWriterTest, MosaicQuartersAndOddWidthRows) {
    // Channel widths of 5 pixels: frame rows of 30 bytes padded to 32.
    ASSERT_TRUE(Begin({Channel(0, kKindVideo, "mp4v", "-width=5 -height=4"),
                       Channel(1, kKindVideo, "mp4v", "-width=5 -height=4")}));
    Feed(0, kFragmentWhole, {100});
    Feed(1, kFragmentWhole, {200});
    ASSERT_EQ(writer.VideoTime(TimeAt(1000)), IoFailure::kNone);  // 0 s elapsed: one frame for the pictures
    ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);
    auto probe = test::Probe(path);
    const auto* v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(test::JsonInt(*v, "width"), 10);
    EXPECT_EQ(test::JsonInt(*v, "height"), 8);
    auto packets = test::PacketSizes(path, "v");
    EXPECT_EQ(packets, std::vector<int64_t>{32 * 8});
    auto frames = test::DecodedFrames(path);
    ASSERT_EQ(frames.size(), 30u * 8);
    for (int r = 0; r < 8; ++r) {  // r counted from the bottom
        for (int x = 0; x < 30; ++x) {
            uint8_t want = r < 4 ? 0  // lower quarters: slots 2 and 3, never written
                                 : static_cast<uint8_t>((x < 15 ? 100 : 200) + (r - 4));
            ASSERT_EQ(frames[static_cast<size_t>(7 - r) * 30 + static_cast<size_t>(x)], want)
                << "row " << r << " byte " << x;
        }
    }
}

TEST_F(VideoWriterTest, EarlierTimeGivesEachPictureOneFrame) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=16 -height=16")}));
    ASSERT_EQ(writer.VideoTime(TimeAt(1002)), IoFailure::kNone);  // 50 frames
    for (int i = 0; i < 3; ++i) Feed(1, kFragmentWhole, {static_cast<uint8_t>(i)});
    ASSERT_EQ(writer.VideoTime(TimeAt(990)), IoFailure::kNone);  // 12 s back
    EXPECT_EQ(writer.AviEnd(), IoFailure::kNone);
    auto probe = test::Probe(path);
    auto v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(test::JsonInt(*v, "nb_read_frames"), 53);
}

TEST_F(VideoWriterTest, OversizedStreamIsNotDecodedPastTheBuffer) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=16 -height=16")}));
    Feed(1, kFragmentWhole, Bytes(std::string("VOL\x10\x00\x10\x00", 7) + "pic"));
    Feed(1, kFragmentWhole, Bytes(std::string("VOL\x00\x02\x20\x01", 7) + "pic"));
    Feed(1, kFragmentWhole, Bytes("more"));
    ASSERT_EQ(writer.VideoTime(TimeAt(1001)), IoFailure::kNone);
    // Only the picture after the first stream header was decoded; the slot
    // shows it for all three pictures.
    ASSERT_EQ(fake.calls(), 1);
    EXPECT_EQ(fake.Bits(0), "pic");
    ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);
    auto frames = test::DecodedFrames(path);
    const size_t frame = 16 * 16 * 3;
    ASSERT_EQ(frames.size(), 25 * frame);
    EXPECT_TRUE(std::equal(frames.begin(), frames.begin() + frame, frames.end() - frame));
    EXPECT_EQ(frames[0], static_cast<uint8_t>('p' + 15));
}

TEST_F(VideoWriterTest, LargeAndRunawayFragments) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=16 -height=16")}));
    // A frame of many fragments is joined whole (the buffer grows with it).
    Feed(1, kFragmentFirst, std::vector<uint8_t>(60000, 'a'));
    for (int i = 0; i < 10; ++i) Feed(1, kFragmentMiddle, std::vector<uint8_t>(60000, 'b'));
    Feed(1, kFragmentLast, std::vector<uint8_t>(5, 'c'));
    // Middle fragments without end: past the limit the frame is dropped.
    Feed(1, kFragmentFirst, std::vector<uint8_t>(65535, 'x'));
    OwnedRecord mid(1, kFragmentMiddle, std::vector<uint8_t>(65535, 'y'));
    for (size_t n = 65535; n <= kReassemblyLimit; n += 65535) ASSERT_EQ(writer.VideoData(mid, kKindVideo), IoFailure::kNone);
    Feed(1, kFragmentLast, Bytes("z"));
    Feed(1, kFragmentWhole, Bytes("next"));
    ASSERT_EQ(writer.VideoTime(TimeAt(1001)), IoFailure::kNone);
    ASSERT_EQ(fake.calls(), 2);
    EXPECT_EQ(fake.Bits(0).size(), 660005u);
    EXPECT_EQ(fake.Bits(1), "next");
}

TEST_F(VideoWriterTest, AnIntervalBeyondMemoryWaitsInAnUnnamedFile) {
    // 12 MiB of frames in one second: the first 8 MiB stay in memory, the
    // rest wait in a file that has no name in the output's folder, and each
    // frame reaches its decoder whole and in order.
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=16 -height=16")}));
    const size_t size = size_t{1} << 20;
    for (int i = 0; i < 12; ++i) Feed(1, kFragmentWhole, std::vector<uint8_t>(size, static_cast<uint8_t>('a' + i)));
    ASSERT_EQ(writer.VideoTime(TimeAt(1001)), IoFailure::kNone);
    ASSERT_EQ(fake.calls(), 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(fake.Bits(i), std::string(size, static_cast<char>('a' + i))) << i;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"out.avi"});
    EXPECT_EQ(writer.AviEnd(), IoFailure::kNone);
}

TEST_F(VideoWriterTest, OtherCodecsGiveBlankPictures) {
    for (const char* format : {"yuv420", "da1v", "wr1v", "raw"}) {
        ASSERT_TRUE(Begin({Channel(1, kKindVideo, format, "-width=8 -height=6")})) << format;
        Feed(1, kFragmentWhole, {77});
        ASSERT_EQ(writer.VideoTime(TimeAt(1001)), IoFailure::kNone);
        ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);
        EXPECT_EQ(test::DecodedFrames(path), std::vector<uint8_t>(25 * 8 * 6 * 3, 0)) << format;
    }
    EXPECT_EQ(fake.calls(), 0);
}

TEST_F(VideoWriterTest, FailingDecoderCreationLeavesLaterSlotsBlank) {
    fake.reset(1);  // slot 1 gets a decoder, slot 3 none
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=8 -height=6"),
                       Channel(3, kKindVideo, "mp4v", "-width=8 -height=6")}));
    Feed(1, kFragmentWhole, {5});
    Feed(3, kFragmentWhole, {6});
    ASSERT_EQ(writer.VideoTime(TimeAt(1000)), IoFailure::kNone);
    EXPECT_EQ(fake.calls(), 1);
    ASSERT_EQ(writer.AviEnd(), IoFailure::kNone);
    auto frames = test::DecodedFrames(path);
    const size_t row = 16 * 3;
    ASSERT_EQ(frames.size(), 12 * row);
    EXPECT_EQ(frames[8 * 3], 5 + 5);   // top right: slot 1's top row
    EXPECT_EQ(frames[11 * row + 8 * 3], 0);  // bottom right: slot 3, blank
}

TEST_F(VideoWriterTest, RefusedSelections) {
    const std::pair<const char*, const char*> cases[] = {
        {"-height=288", "no picture size"},
        {"-width=512", "no picture size"},
        {"-width=0 -height=288", "unusable picture size"},
        {"-width=100000 -height=100000", "unusable picture size"},
    };
    // A refusal happens before the output is created and is kept apart from an encoding error: the
    // text names the channel and the reason, and no file is left behind.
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
    Feed(1, kFragmentWhole, {1});
    EXPECT_EQ(writer.VideoTime(TimeAt(1001)), IoFailure::kNone);  // frames fail quietly, the save goes on
    EXPECT_EQ(writer.AviEnd(), IoFailure::kNone);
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
    Feed(1, kFragmentWhole, {1});
    EXPECT_EQ(writer.VideoTime(TimeAt(1)), IoFailure::kNone);
    EXPECT_EQ(writer.AviEnd(), IoFailure::kNone);
    auto probe = test::Probe(path);
    auto v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value("codec_name", ""), "mjpeg");
}

TEST_F(VideoWriterTest, FullDiskStopsTheSaveWithItsText) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=64 -height=48")}));
    writer.SetFailAfter(200000, ENOSPC);
    Feed(1, kFragmentWhole, {1});
    IoFailure rc = IoFailure::kNone;
    for (int t = 1001; t < 1100 && rc == IoFailure::kNone; ++t) rc = writer.VideoTime(TimeAt(t));
    EXPECT_EQ(rc, IoFailure::kDiskFull);
    // The disk failed, not the compressor: no "try another codec".
    EXPECT_FALSE(writer.EncodingError());
    EXPECT_EQ(writer.AviEnd(), IoFailure::kDiskFull);
}

TEST_F(VideoWriterTest, OtherWriteFailureStopsTheSave) {
    ASSERT_TRUE(Begin({Channel(1, kKindVideo, "mp4v", "-width=64 -height=48")}));
    writer.SetFailAfter(100000, EIO);
    IoFailure rc = IoFailure::kNone;
    for (int t = 1001; t < 1100 && rc == IoFailure::kNone; ++t) rc = writer.VideoTime(TimeAt(t));
    EXPECT_EQ(rc, IoFailure::kFailed);
    EXPECT_EQ(writer.AviEnd(), IoFailure::kFailed);
}

TEST(VideoWriterLibrary, MissingXvidGivesBlankPicturesAndKeepsTiming) {
    test::ScratchDir dir;
    CVideoWriter writer;
    writer.SetCancelFlag(nullptr);
    writer.SetDecoderLibraryName("libxvidcore-not-installed.so.4");
    EXPECT_FALSE(writer.LoadDecoderLibrary());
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
        ASSERT_EQ(writer.VideoData(v, kKindVideo), IoFailure::kNone);
        OwnedRecord s(2, kFragmentWhole, std::vector<uint8_t>(1600, 0x11));  // 100 ms
        ASSERT_EQ(writer.VideoData(s, kKindAudio), IoFailure::kNone);
    }
    EXPECT_EQ(writer.VideoTime(TimeAt(501)), IoFailure::kNone);
    EXPECT_EQ(writer.AviEnd(), IoFailure::kNone);
    EXPECT_FALSE(writer.EncodingError());
    EXPECT_EQ(test::DecodedFrames(p.path), std::vector<uint8_t>(25 * 32 * 16 * 3, 0));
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
// Runs the command-line program and compares its list with the one from the library, so the two
// can't drift apart. Typing a listed name must lead back to the same codec.
TEST(CodecsCommand, ListsEveryUsableCompressorByItsTypedName) {
    int status = 0;
    std::string out = test::RunCapture(std::string(KTR_CLI_PATH) + " codecs", &status);
    EXPECT_EQ(status, 0);
    for (const auto& c : AviCodecs()) {
        std::string line = AviCodecDisplayName(c.name);
        // Pads the name to the column width: "DIB" is followed by seven spaces, then the
        // separating one.
        line.resize(10, ' ');
        line += " " + c.description + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << line;
        EXPECT_EQ(ResolveAviCodec(AviCodecDisplayName(c.name)), c.name);
    }
    // Searching backwards from position 0 can match just at the start, so this checks that the
    // uncompressed handler is listed first.
    EXPECT_EQ(out.rfind("DIB ", 0), 0u);
}
}  // namespace
}  // namespace ktr
#endif

namespace ktr {
namespace {

TEST(AviFile, RefusalsFailuresAndTheFailedLatch) {
    test::ScratchDir dir;
    CBitmap24 bm(8, 6);
    EXPECT_EQ(CAviFile::Open(dir.File("no/such/folder.avi"), kAviPeriod, nullptr), nullptr);

    AviSoundFormat pcm;
    ASSERT_TRUE(ParseSoundOptions("-rate=8000 -bits=16 -mono", pcm));
    auto avi = CAviFile::Open(dir.File("a.avi"), kAviPeriod, &pcm);
    ASSERT_NE(avi, nullptr);
    // Calls with unusable arguments are refused and latch nothing.
    EXPECT_EQ(avi->SetVideoCompression(nullptr, nullptr, nullptr), IoFailure::kFailed);
    EXPECT_EQ(avi->SetVideoCompression(&bm, nullptr, nullptr), IoFailure::kNone);
    EXPECT_EQ(avi->SetVideoCompression(&bm, nullptr, nullptr), IoFailure::kFailed);  // made already
    EXPECT_EQ(avi->AddFrame(nullptr), IoFailure::kFailed);
    CBitmap24 other(10, 6);
    EXPECT_EQ(avi->AddFrame(&other), IoFailure::kFailed);
    bm.Row(0)[0] = 9;
    EXPECT_EQ(avi->AddFrame(&bm), IoFailure::kNone);
    EXPECT_EQ(avi->AddAudio(nullptr, 4), IoFailure::kFailed);
    EXPECT_EQ(avi->AddAudio("abcd", 0), IoFailure::kFailed);
    EXPECT_EQ(avi->AddAudio("abc", 3), IoFailure::kFailed);  // not whole 16-bit samples
    EXPECT_EQ(avi->AddAudio("abcd", 4), IoFailure::kNone);
    EXPECT_FALSE(avi->Failed());
    EXPECT_EQ(avi->FileError(), IoFailure::kNone);  // none of them was the file's
    EXPECT_EQ(avi->Close(), IoFailure::kNone);
    // One frame (its rows as given, bottom row first) and the two samples.
    auto probe = test::Probe(dir.File("a.avi"));
    const auto* v = test::StreamOfType(probe, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(test::JsonInt(*v, "nb_read_frames"), 1);
    auto frames = test::DecodedFrames(dir.File("a.avi"));
    ASSERT_EQ(frames.size(), 8u * 6 * 3);
    EXPECT_EQ(frames[5 * 8 * 3], 9);
    EXPECT_EQ(test::DecodedSound(dir.File("a.avi"), "s16le"), test::Bytes("abcd"));

    // Without a sound format, sound is refused and nothing latches.
    avi = CAviFile::Open(dir.File("b.avi"), kAviPeriod, nullptr);
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(avi->AddFrame(&bm), IoFailure::kNone);  // the uncompressed handler by default
    EXPECT_EQ(avi->AddAudio("abcd", 4), IoFailure::kFailed);
    EXPECT_FALSE(avi->Failed());
    EXPECT_EQ(avi->Close(), IoFailure::kNone);

    // A cancelled choice latches the output: every later call refuses.
    avi = CAviFile::Open(dir.File("c.avi"), kAviPeriod, &pcm);
    ASSERT_NE(avi, nullptr);
    AviCodecChooser cancel = [](AviCompressOptions&) { return false; };
    EXPECT_EQ(avi->SetVideoCompression(&bm, nullptr, &cancel), IoFailure::kCancelled);
    EXPECT_TRUE(avi->Failed());
    EXPECT_EQ(avi->AddFrame(&bm), IoFailure::kFailed);
    EXPECT_EQ(avi->AddAudio("abcd", 4), IoFailure::kFailed);
    EXPECT_EQ(avi->Close(), IoFailure::kNone);

    // A file that cannot be written: the call fails, and FileError says it
    // was the file (a full disk apart from other failures).
    for (auto [err, failure] : {std::pair{ENOSPC, IoFailure::kDiskFull}, std::pair{EIO, IoFailure::kFailed}}) {
        avi = CAviFile::Open(dir.File("d.avi"), kAviPeriod, nullptr);
        ASSERT_NE(avi, nullptr);
        avi->SetFailAfter(1000, err);
        IoFailure rc = IoFailure::kNone;
        for (int i = 0; i < 100 && rc == IoFailure::kNone; ++i) rc = avi->AddFrame(&bm);
        EXPECT_EQ(rc, IoFailure::kFailed) << err;
        EXPECT_EQ(avi->FileError(), failure) << err;
        EXPECT_EQ(avi->Close(), IoFailure::kFailed) << err;
        EXPECT_EQ(avi->FileError(), failure) << err;
    }
}

}  // namespace
}  // namespace ktr
