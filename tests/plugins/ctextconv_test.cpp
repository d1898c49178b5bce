// The text instance's buffer: conversion, the 160-byte copy, the wipe at
// every fourth mark.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "plugins/text/ctextconv.h"

namespace {

using ktr::ctextconv;

// Feeds a ctextconv instance payloads and marks, then checks the raw bytes it leaves in a 300-byte
// buffer. TextChannel fills the buffer, points the descriptor at it and at its own options string,
// and only then creates the instance. The instance therefore works on memory inside the object,
// and the destructor destroys it before those members go. Eat wraps a vector as a data block, mark
// is called directly, and Bytes reads the result. The fill character shows which bytes were not
// written.
struct TextChannel {
    std::array<char, 300> buffer{};
    std::string options;
    orv_channel_desc desc{};
    ctextconv* instance = nullptr;

    explicit TextChannel(std::string opts, char fill = '#') : options(std::move(opts)) {
        buffer.fill(fill);
        desc.word8 = 11;
        desc.kind = 4;
        desc.word16 = 22;
        desc.options = options.c_str();
        desc.text = buffer.data();
        instance = ctextconv::create(&desc);
    }
    ~TextChannel() { ctextconv::destroy(instance); }
    void Eat(const std::vector<uint8_t>& payload) {
        orv_data_block block{};
        // The block only borrows the vector's bytes for this call. For an empty vector data() may
        // be null, so length 0 has to be enough.
        block.payload = payload.data();
        block.length = static_cast<uint32_t>(payload.size());
        EXPECT_EQ(instance->eat(&block), 0);
    }
    std::vector<uint8_t> Bytes(size_t from, size_t to) const {
        // Each char is converted to uint8_t here, so a stored 0xEF compares equal even where char
        // is signed.
        return std::vector<uint8_t>(buffer.begin() + from, buffer.begin() + to);
    }
};

TEST(Lettrix, HeaderCopiesWordsEightTwelveSixteen) {
    TextChannel ch("");
    const orv_instance_header& h = ch.instance->Header();
    // The test's name counts in bytes: offsets 8, 12 and 16 divided by four give the indices 2, 3
    // and 4.
    EXPECT_EQ(h.words[2], 11);
    EXPECT_EQ(h.words[3], 4);
    EXPECT_EQ(h.words[4], 22);
    EXPECT_EQ(h.words[0], 0);
    EXPECT_EQ(h.words[5], 0);
}

TEST(Lettrix, ConvertsKoi8OnlyWhenAsked) {
    // A Russian word in KOI8-R. The converted rows hold the same word in Windows-1251, so 0xD0
    // becomes 0xEF.
    const std::vector<uint8_t> privet = {0xD0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4};
    struct Case {
        const char* options;
        std::vector<uint8_t> stored;
    } cases[] = {
        {"-koi8", {0xEF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}},
        {"charset=koi8r", {0xEF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}},  // found inside a longer word
        {"", privet},
        {"KOI8", privet},  // case-sensitive
    };
    for (const Case& c : cases) {
        TextChannel ch(c.options);
        ch.Eat(privet);
        EXPECT_EQ(ch.Bytes(0, 6), c.stored) << c.options;
        EXPECT_EQ(ch.buffer[6], '\0') << "the text ends with a zero";
        EXPECT_EQ(ch.buffer[7], '#') << c.options;
    }
    // Box drawing and yo (0x80..0xBF) pass unchanged; capital A 0xE1 becomes 0xC0.
    TextChannel ch("koi8");
    ch.Eat({0x80, 0xA3, 0xB3, 0xBF, 0xE1, 0x41});
    EXPECT_EQ(ch.Bytes(0, 6), (std::vector<uint8_t>{0x80, 0xA3, 0xB3, 0xBF, 0xC0, 0x41}));
}

TEST(Lettrix, CopiesAtMost160BytesAndLeavesTheRest) {
    TextChannel ch("");
    std::vector<uint8_t> payload(200);
    // The letters repeat every 26 bytes, so a copy shifted by a few bytes would not match.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>('a' + i % 26);
    ch.Eat(payload);
    EXPECT_EQ(ch.Bytes(0, 160), std::vector<uint8_t>(payload.begin(), payload.begin() + 160));
    EXPECT_EQ(ch.buffer[160], '\0');
    // The copy and its zero take bytes 0 to 160, which leaves 300 - 161 = 139 fill bytes.
    EXPECT_EQ(ch.Bytes(161, 300), std::vector<uint8_t>(139, '#'));

    // A shorter text after a longer one shows alone ("guard stopped, platform
    // 2" then "car park" once showed "car parkd, platform 2").
    TextChannel t("", 0);
    t.Eat({'h', 'e', 'l', 'l', 'o'});
    // This writes 'H', 'I' and a zero at 0 to 2, so the old bytes 3 and 4 remain.
    t.Eat({'H', 'I'});
    EXPECT_EQ(std::string(t.buffer.data()), "HI");
    EXPECT_EQ(t.Bytes(3, 5), (std::vector<uint8_t>{'l', 'o'})) << "the bytes after the zero are left";
    t.Eat({});  // a payload of length 0 is an empty text
    EXPECT_EQ(std::string(t.buffer.data()), "");
}

TEST(Lettrix, WipesTheBufferAtEveryFourthMark) {
    TextChannel ch("");
    auto wiped = [&] { return ch.Bytes(0, 255) == std::vector<uint8_t>(255, 0); };
    for (int round = 0; round < 2; ++round) {
        // The second round needs fresh text, since the buffer is still zero from the first wipe
        // and wiped() would be true too early.
        ch.Eat({'t', 'e', 'x', 't'});
        for (int m = 1; m <= 3; ++m) {
            EXPECT_EQ(ch.instance->mark(1234), 0);
            EXPECT_FALSE(wiped()) << "mark " << m + 4 * round;
        }
        EXPECT_EQ(ch.instance->mark(0), 0);
        EXPECT_TRUE(wiped()) << "mark " << 4 + 4 * round;
        EXPECT_EQ(ch.buffer[255], '#') << "only 255 bytes are wiped";
        EXPECT_EQ(ch.instance->Marks(), 0);
    }
}

TEST(Lettrix, WithoutABufferNothingIsWritten) {
    // Zero initialisation leaves both the text and the options pointer null.
    orv_channel_desc desc{};
    desc.kind = 2;  // the kind is not tested
    ctextconv* t = ctextconv::create(&desc);
    ASSERT_NE(t, nullptr);
    const uint8_t bytes[] = {'x'};
    orv_data_block block{bytes, 1, 0, 0, 0, 0};
    EXPECT_EQ(t->eat(&block), 0);
    // Eight marks reach the wipe twice, each time with no buffer to wipe.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t->mark(i), 0);
    EXPECT_EQ(ctextconv::destroy(t), 0);
}

}  // namespace
