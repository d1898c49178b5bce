/*
 * Checks the channel helpers: label building, KOI8-R text conversion, option-string lookup and the
 * slot bookkeeping of a selection. The first three are tested by passing values in and comparing
 * what comes back. CChannelSelection keeps state between calls, so its test is one sequence in
 * which each expectation depends on the calls before it, starting with Reset, which takes the
 * channel table. FitsSelection then takes slot lists of the same form, with -1 for an unused slot.
 */
#include <gtest/gtest.h>

#include "stream/channel.h"

using namespace ktr;

TEST(Channel, Labels) {
    struct Case {
        std::string title, format, label;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", "mp4v", "abcdefghijklmnopqrst... (mp4v)"},
        {"Front", "mp4v", "Front (mp4v)"},
        // Both parts cut to 23 characters: the label is cut again to 35 plus "...".
        {std::string(30, 'T'), std::string(30, 'f'), std::string(20, 'T') + "... (" + std::string(10, 'f') + "..."},
        // KOI8-R capital P, small r, small i become their Windows-1251 codes.
        {"\xF0\xD2\xC9", "a", "\xCF\xF0\xE8 (a)"},
    };
    // ChannelEntry takes the format before the title, the reverse of Case.
    for (const auto& c : cases) EXPECT_EQ(ChannelLabel({1, 1, c.format, c.title, ""}), c.label) << c.title;
    // 20 kept characters, 3 dots and the 7 of " (mp4v)" make 30.
    EXPECT_EQ(ChannelLabel({1, 1, "mp4v", "abcdefghijklmnopqrstuvwxyz", ""}).size(), 30u);
}

TEST(Channel, Koi8MappingCoversAllLettersAndNothingElse) {
    // Every KOI8-R letter maps to the same letter in Windows-1251, as iconv sees them.
    for (int c = 0xC0; c <= 0xFF; ++c) {
        std::string koi(1, static_cast<char>(c));
        std::string cp = Koi8ToCp1251(koi);
        EXPECT_EQ(Cp1251ToUtf8(cp), DisplayText(koi));
        // Cyrillic letters in UTF-8 are two bytes starting 0xD0 or 0xD1.
        std::string utf = DisplayText(koi);
        // ASSERT, because the next check indexes utf[0].
        ASSERT_EQ(utf.size(), 2u) << c;
        EXPECT_TRUE(static_cast<unsigned char>(utf[0]) == 0xD0 || static_cast<unsigned char>(utf[0]) == 0xD1) << c;
    }
    for (int c = 0; c < 0xC0; ++c) EXPECT_EQ(Koi8ToCp1251Byte(static_cast<unsigned char>(c)), c);
    EXPECT_EQ(DisplayText("\xF0\xD2\xC9"), "\xD0\x9F\xD1\x80\xD0\xB8");  // "При"
    EXPECT_EQ(DisplayText("plain"), "plain");
}

TEST(Channel, OptionStrings) {
    EXPECT_EQ(OptionValue("-rate=8000 -bits=16 -stereo", "-rate="), 8000);
    EXPECT_EQ(OptionValue("-rate=8000 -bits=16 -stereo", "-bits="), 16);
    EXPECT_TRUE(HasOption("-rate=8000 -bits=16 -stereo", "-stereo"));
    // The name matches as a prefix, so "-mono" is found in "-monotone".
    EXPECT_TRUE(HasOption("-bits=16 -monotone", "-mono"));
    // A blank before the number is skipped, but a letter there gives no value.
    EXPECT_EQ(OptionValue("-width= 352", "-width="), 352);
    EXPECT_EQ(OptionValue("-width=x352", "-width="), std::nullopt);
    EXPECT_EQ(OptionValue("-height=-5", "-height="), -5);
    EXPECT_EQ(OptionValue("", "-rate="), std::nullopt);
    // A number too large for int is held at the int maximum.
    EXPECT_EQ(OptionValue("-rate=99999999999999", "-rate="), 2147483647);
    EXPECT_FALSE(HasOption("-Stereo", "-stereo"));
}

TEST(Selection, SlotsFollowTheOrderOfChoice) {
    ChannelTable four(4);
    CChannelSelection s;
    s.Reset(four);
    s.Select(5, 1);
    s.Select(2, 2);
    s.Select(7, 4);
    EXPECT_EQ(s.Slots(), (std::vector<int>{5, 2, 7, -1}));
    // Deselecting leaves a hole instead of moving later channels up; the next Select fills it, so
    // 9 lands in slot 1, ahead of 7.
    s.Deselect(2);
    EXPECT_EQ(s.Slots(), (std::vector<int>{5, -1, 7, -1}));
    s.Select(9, 16);
    EXPECT_EQ(s.Slots(), (std::vector<int>{5, 9, 7, -1}));
    EXPECT_EQ(s.KindOfSelected(9), 16);
    EXPECT_EQ(s.KindOfSelected(2), 0);
    s.Select(5, 1);  // already there: nothing changes
    EXPECT_EQ(s.Chosen(), (std::vector<int>{5, 9, 7}));
    s.Select(11, 2);
    s.Select(12, 2);  // no free slot left
    EXPECT_EQ(s.Slots(), (std::vector<int>{5, 9, 7, 11}));
    s.Reset(four);
    EXPECT_FALSE(s.AnySelected());
}

TEST(Selection, FitsNewConfiguration) {
    auto table = [](std::vector<int> numbers) {
        ChannelTable t;
        for (int n : numbers) t.push_back({n, 2, "audio", "", ""});
        return t;
    };
    EXPECT_TRUE(FitsSelection({5, 7}, table({2, 5, 7, 9})));
    EXPECT_TRUE(FitsSelection({5, -1, 7}, table({7, 5})));
    EXPECT_FALSE(FitsSelection({5, 7}, table({5, 8})));
    // A lone unused slot does not fit an empty table, though an empty slot list does.
    EXPECT_FALSE(FitsSelection({-1}, table({})));
    EXPECT_TRUE(FitsSelection({}, table({})));
    EXPECT_TRUE(FitsSelection({-1, -1}, table({1})));
}
