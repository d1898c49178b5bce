// The audio instance: options, modes, what each block queues, the values
// `eat` returns, the selector and the heard flag. The instances play into a
// ring whose device never starts, so writes do not wait and the ring keeps
// what was queued.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugins/audio/csonvox.h"

namespace {

using ktr::csonvox;
using ktr::CSoundRing;

// The ring of the latest instance created in a test.
CSoundRing* g_ring = nullptr;

class CHeldRing : public CSoundRing {
public:
    using CSoundRing::CSoundRing;
    void Play() override {}
};

std::unique_ptr<ktr::ISoundOutput> OpenHeld(int /*rate*/, int bits, int /*channels*/) {
    auto ring = std::make_unique<CHeldRing>(ktr::kRingSize, bits, 0);
    g_ring = ring.get();
    return ring;
}

std::unique_ptr<ktr::ISoundOutput> OpenNothing(int, int, int) { return nullptr; }

struct AudioChannel {
    std::string format;
    std::string options;
    orv_play_state state{};
    orv_channel_desc desc{};
    csonvox* instance = nullptr;

    AudioChannel(std::string fmt, std::string opts, ktr::SoundOutputFactory open = &OpenHeld, int kind = 2)
        : format(std::move(fmt)), options(std::move(opts)) {
        state.selector = 1;
        state.heard = 1;
        desc.kind = kind;
        desc.word8 = 5;
        desc.word16 = 77;
        desc.format = format.c_str();
        desc.options = options.c_str();
        desc.play_state = &state;
        instance = csonvox::create(&desc, open);
    }
    ~AudioChannel() { csonvox::destroy(instance); }

    int Eat(const std::vector<uint8_t>& payload, int channel = 16, int a = 0, int b = 0) {
        orv_data_block block{payload.data(), static_cast<uint32_t>(payload.size()), channel, 0, a, b};
        return instance->eat(&block);
    }
    uint32_t Queued() const { return csonvox::QueuedBytes(instance->Mode()); }
    uint32_t WritePosition() const { return instance->Player()->WritePosition(); }
};

class Sonvox : public ::testing::Test {
protected:
    void SetUp() override { csonvox::ResetQueuedBytes(); }
};

TEST_F(Sonvox, OptionDefaultsAndParsing) {
    struct Case {
        const char* options;
        int rate, bits, channels;
        bool mute;
    } cases[] = {
        {"", 12000, 16, 1, false},
        {"-rate=22050 -bits=8 -stereo", 22050, 8, 2, false},
        {"-rate=x22050", 12000, 16, 1, false},  // a letter after the key keeps the default
        {"-bits= 8 -rate=8000 -nosnd", 8000, 8, 1, true},
        {"-rate=44100 -rate=8000", 44100, 16, 1, false},  // the first occurrence counts
        {"-bits=65544", 12000, 8, 1, false},             // read as a 16-bit value
        {"-mono -stereophonic", 12000, 16, 2, false},    // a flag inside a longer word
    };
    for (const Case& c : cases) {
        ktr::SonvoxOptions o = ktr::ParseSonvoxOptions(c.options);
        EXPECT_EQ(o.rate, c.rate) << c.options;
        EXPECT_EQ(o.bits, c.bits) << c.options;
        EXPECT_EQ(o.channels, c.channels) << c.options;
        EXPECT_EQ(o.mute, c.mute) << c.options;
    }
    ktr::SonvoxOptions none = ktr::ParseSonvoxOptions(nullptr);
    EXPECT_EQ(none.rate, 12000);

    AudioChannel ch("audio", "");
    EXPECT_EQ(ch.instance->Player()->Format().avgBytesPerSec, 24000u);
    EXPECT_EQ(ch.instance->Player()->Format().blockAlign, 2u);
    AudioChannel st("audio", "-rate=22050 -bits=8 -stereo");
    EXPECT_EQ(st.instance->Player()->Format().avgBytesPerSec, 44100u);
}

TEST_F(Sonvox, ModeFromTheFormatName) {
    EXPECT_EQ(ktr::SonvoxModeFromFormat("ima audio"), ktr::kSonvoxIma);
    EXPECT_EQ(ktr::SonvoxModeFromFormat("audio/ima"), ktr::kSonvoxIma);
    EXPECT_EQ(ktr::SonvoxModeFromFormat("pcm audio"), ktr::kSonvoxPcm);
    EXPECT_EQ(ktr::SonvoxModeFromFormat("IMA"), ktr::kSonvoxNone);
    EXPECT_EQ(ktr::SonvoxModeFromFormat("mp4v"), ktr::kSonvoxNone);
    EXPECT_EQ(ktr::SonvoxModeFromFormat(nullptr), ktr::kSonvoxNone);
}

TEST_F(Sonvox, HeaderAndInertInstances) {
    AudioChannel ch("audio", "");
    EXPECT_EQ(ch.instance->Header().words[3], 2);
    EXPECT_EQ(ch.instance->Header().words[4], 77);
    EXPECT_EQ(ch.instance->Header().words[2], 0);  // word 8 is not copied

    // Another kind: no mode, no player; a format naming neither: no mode.
    AudioChannel text("audio", "", &OpenHeld, 4);
    EXPECT_EQ(text.instance->Player(), nullptr);
    EXPECT_EQ(text.instance->Header().words[3], 4);
    AudioChannel video("mp4v", "");
    EXPECT_EQ(video.instance->Mode(), ktr::kSonvoxNone);
    for (AudioChannel* c : {&text, &video}) {
        EXPECT_EQ(c->Eat(std::vector<uint8_t>(100, 1)), 0);
        EXPECT_EQ(c->Eat(std::vector<uint8_t>(100, 1)), 0);
    }
    EXPECT_EQ(csonvox::QueuedBytes(ktr::kSonvoxPcm), 0u);
}

TEST_F(Sonvox, QueuedBytesPerMode) {
    struct Case {
        const char* format;
        std::vector<uint8_t> payload;
        uint32_t queued;
    } cases[] = {
        {"ima", std::vector<uint8_t>(100, 0x12), 400},
        {"audio", std::vector<uint8_t>(100, 0x12), 100},
        {"ima", {0x10, 0x27}, 10000},    // a silence request, in either mode
        {"audio", {0x10, 0x27}, 10000},
        {"audio", {0x00, 0x00}, 0},
        {"audio", {0x05}, 0},  // 0 or 1 byte queue nothing
        {"ima", {}, 0},
        {"audio", {1, 2, 3}, 3},
    };
    for (const Case& c : cases) {
        AudioChannel ch(c.format, "");
        ch.Eat(c.payload);
        EXPECT_EQ(ch.Queued(), c.queued) << c.format << " " << c.payload.size();
        EXPECT_EQ(ch.WritePosition(), c.queued) << c.format << " " << c.payload.size();
    }
}

TEST_F(Sonvox, DecodedSamplesAndSilenceReachTheRing) {
    AudioChannel ima("ima", "");
    ima.Eat({0x70, 0x8F, 0x00});
    std::vector<uint8_t> ring = g_ring->Snapshot();
    // 11, 13, 12, -11 as 16-bit little-endian samples.
    EXPECT_EQ(std::vector<uint8_t>(ring.begin(), ring.begin() + 8),
              (std::vector<uint8_t>{11, 0, 13, 0, 12, 0, 0xF5, 0xFF}));

    AudioChannel pcm("audio", "-bits=8");
    pcm.Eat({1, 2, 3, 4});
    pcm.Eat({3, 0});  // three bytes of 8-bit silence
    ring = g_ring->Snapshot();
    EXPECT_EQ(std::vector<uint8_t>(ring.begin(), ring.begin() + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 0x80, 0x80, 0x80, 0x80}));
}

TEST_F(Sonvox, SelectorAndHeardFlag) {
    AudioChannel ch("audio", "");
    const std::vector<uint8_t> data(50, 0x33);
    ch.state.selector = 1;
    ch.Eat(data, 16);  // selector 1 + 15
    EXPECT_EQ(ch.Queued(), 50u);
    ch.Eat(data, 17);
    EXPECT_EQ(ch.Queued(), 0u);
    EXPECT_EQ(ch.WritePosition(), 50u);
    ch.state.selector = 2;
    ch.Eat(data, 17);
    EXPECT_EQ(ch.Queued(), 50u);

    // Not heard: the same number of silent bytes.
    ch.state.heard = 0;
    ch.Eat(data, 17);
    EXPECT_EQ(ch.Queued(), 50u);
    ch.state.heard = 1;
    ch.Eat(data, 17, 1, 2);  // the block's two values differ
    EXPECT_EQ(ch.Queued(), 50u);
    std::vector<uint8_t> ring = g_ring->Snapshot();
    EXPECT_EQ(std::vector<uint8_t>(ring.begin() + 100, ring.begin() + 200), std::vector<uint8_t>(100, 0));
    EXPECT_EQ(std::vector<uint8_t>(ring.begin(), ring.begin() + 100), std::vector<uint8_t>(100, 0x33));

    // Without a state block no channel is selected.
    AudioChannel orphan("audio", "");
    csonvox::destroy(orphan.instance);
    orphan.desc.play_state = nullptr;
    orphan.instance = csonvox::create(&orphan.desc, &OpenHeld);
    orphan.Eat(data, 16);
    EXPECT_EQ(orphan.Queued(), 0u);
}

TEST_F(Sonvox, UnheardImaBlocksStillAdvanceTheDecoder) {
    AudioChannel ch("ima", "");
    ch.state.heard = 0;
    ch.Eat({0x70, 0x8F, 0x00});
    EXPECT_NE(ch.instance->Decoder().index, 0);
    ch.Eat({0x70, 0x8F, 0x00}, 17);  // another channel: not decoded
    ktr::ImaState after = ch.instance->Decoder();
    ch.Eat({0x70, 0x8F}, 16);  // a silence request: not decoded
    EXPECT_EQ(ch.instance->Decoder().index, after.index);
    EXPECT_EQ(ch.instance->mark(99), 0);
    EXPECT_EQ(ch.instance->Decoder().predictor, 0);
    EXPECT_EQ(ch.instance->Decoder().index, 0);
}

TEST_F(Sonvox, EatReturnsThePlayingTimeOfThePreviousBlockInTheSameMode) {
    AudioChannel pcm("audio", "");  // 24,000 bytes per second
    AudioChannel ima("ima", "");
    EXPECT_EQ(pcm.Eat({0xC0, 0x5D}), 0);     // 24,000 silent bytes; the first eat returns 0
    EXPECT_EQ(ima.Eat({0x60, 0x09}), 0);     // 2,400 bytes; IMA's own count was 0
    EXPECT_EQ(pcm.Eat({0x30, 0x75}), 1000);  // 30,000 bytes queued now
    EXPECT_EQ(ima.Eat(std::vector<uint8_t>(10, 1)), 100);
    EXPECT_EQ(pcm.Eat({}), 1250);  // queues nothing
    EXPECT_EQ(pcm.Eat({0x10, 0x27}), 0);  // after one that queued nothing

    // The counts are the module's, not the instance's.
    AudioChannel other("audio", "-rate=6000");  // 12,000 bytes per second
    EXPECT_EQ(other.Eat({0x10, 0x00}), 833);  // 10,000 bytes from `pcm`
    EXPECT_EQ(csonvox::QueuedBytes(ktr::kSonvoxPcm), 16u);
}

TEST_F(Sonvox, WithoutADeviceEatStillReportsPlayingTimes) {
    AudioChannel ch("audio", "", &OpenNothing);
    ASSERT_NE(ch.instance->Player(), nullptr);
    EXPECT_FALSE(ch.instance->Player()->HasDevice());
    EXPECT_EQ(ch.Eat({0xC0, 0x5D}), 0);
    EXPECT_EQ(ch.Eat({0xC0, 0x5D}), 1000);

    // A format from which no byte rate follows reports 0.
    AudioChannel odd("audio", "-bits=0", &OpenNothing);
    EXPECT_EQ(odd.Eat({0xC0, 0x5D}), 0);
    EXPECT_EQ(odd.Eat({0xC0, 0x5D}), 0);
}

TEST_F(Sonvox, MutedInstanceQueuesLikeAnAudibleOne) {
    AudioChannel ch("audio", "-nosnd");
    EXPECT_EQ(g_ring->Volume(), -10000);
    ch.Eat(std::vector<uint8_t>(300, 7));
    EXPECT_EQ(ch.WritePosition(), 300u);
    AudioChannel loud("audio", "");
    EXPECT_EQ(g_ring->Volume(), 0);
}

}  // namespace
