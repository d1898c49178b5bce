// The text source: "def.slf" first, then the string table of the language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "resources/text_source.h"
#include "resources/window_texts.h"
#include "stream/channel.h"
#include "stream/stream_pass.h"

namespace ktr {
namespace {

namespace fs = std::filesystem;

// A fresh directory made current for the test, with an optional "def.slf".
class TextSourceTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test's name, so parallel runs and successive
    // tests don't meet each other's language file. The old working directory has to be read before
    // the change, since TearDown returns to it.
    void SetUp() override {
        m_old = fs::current_path();
        m_dir = fs::temp_directory_path() / ("ktr_text_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
    }
    // Leaves the folder before deleting it. The other way round the process would sit in a removed
    // directory, and the next SetUp could not read its current path.
    void TearDown() override {
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }
    // The relative name lands in the test's own folder, which is where Load() without a path
    // looks. Binary mode keeps line ends and non-UTF-8 bytes exactly as given, and the stream
    // closes on return, so a Load() right after it sees the whole file.
    static void WriteLanguageFile(const std::string& bytes) {
        std::ofstream out("def.slf", std::ios::binary);
        out << bytes;
    }

    fs::path m_old;
    fs::path m_dir;
};

// The folder is fresh and holds no "def.slf", so Load() returns 1, and each Lookup is answered by
// the table of the chosen language.
TEST_F(TextSourceTest, WithoutLanguageFileTextsComeFromTheTable) {
    struct Case {
        ETextLanguage language;
        int id;
        const char* text;
    };
    // Expected texts are UTF-8. In "\xC3\x84nderungen" the escape ends at the "n" because that is
    // no hex digit; a letter from a to f there would be swallowed by the escape and need a split
    // literal.
    const Case cases[] = {
        {ETextLanguage::English, 176, "Welcome to the program!"},
        {ETextLanguage::English, 170, "Significant changes in the channel numbering were detected.\nProcessing was aborted."},
        {ETextLanguage::English, 169, "The source file is selected.\n\nPlease select a different file."},
        {ETextLanguage::English, 182, "KTR splitter"},
        {ETextLanguage::English, 193, "Merge"},
        {ETextLanguage::English, 187,
         "KTR recordings (*.ktr)|*.ktr|Text files (*.txt)|*.txt|PCM sound (*.wav)|*.wav|Compressed sound (*.ogg)|*.ogg|"
         "Video files (*.avi)|*.avi||"},
        {ETextLanguage::German, 165, "Datenstrom erfolgreich gespeichert"},
        {ETextLanguage::German, 170,
         "Wesentliche \xC3\x84nderungen in der Kanalnummerierung festgestellt.\nSchreibvorgang beendet."},
        {ETextLanguage::German, 173, "Lesevorgang misslungen"},
        {ETextLanguage::German, 182, "KTR-Datenstrom-Spalter"},
        {ETextLanguage::German, 198, "Modus"},
        {ETextLanguage::Russian, 165, "Поток успешно сохранён"},
        {ETextLanguage::Russian, 170,
         "Найдены значительные изменения в нумерации каналов.\nСохранение файла остановлено."},
        {ETextLanguage::Russian, 173, "Не удалось прочитать файл"},
        {ETextLanguage::Russian, 182, "Деление потоков"},
        {ETextLanguage::Russian, 193, "Объединить"},
        {ETextLanguage::Russian, 198, "Режим"},
        {ETextLanguage::Russian, 206, "Подсказка:\nk - килобайты\tm - мегабайты"},
        {ETextLanguage::Russian, 207, "Настройка режима записи"},
        // Ids outside the table give an empty text.
        {ETextLanguage::English, 143, ""},
        {ETextLanguage::German, 226, ""},
        {ETextLanguage::Russian, 0, ""},
        {ETextLanguage::English, -1, ""},
    };
    for (const auto& c : cases) {
        CTextSource source(c.language);
        EXPECT_EQ(source.Load(), 1);
        EXPECT_EQ(source.Lookup(c.id), c.text) << c.id;
        // Text() still holds the result of the Lookup just before it, so the order of these two
        // checks matters.
        EXPECT_EQ(source.Text(), c.text);
    }
}

// The string table and the window's texts: every id in every language.
TEST_F(TextSourceTest, EveryTableHasEveryId) {
    for (auto language : {ETextLanguage::English, ETextLanguage::German, ETextLanguage::Russian}) {
        // Two separate id ranges, both inclusive: the general texts and the window's texts. An id
        // added to either range without a translation in all three languages fails here.
        for (auto [first, last] : {std::pair{int(kFirstTextId), int(kLastTextId)},
                                   std::pair{int(kFirstWindowText), int(kLastWindowText)}}) {
            for (int id = first; id <= last; ++id) {
                const char* text = StringTableText(language, id);
                // ASSERT rather than EXPECT, because the next checks read through the pointer.
                ASSERT_NE(text, nullptr) << id;
                EXPECT_NE(*text, '\0') << id;
                EXPECT_TRUE(IsValidUtf8(text)) << id;
            }
        }
        // The raw table function answers an id past the end with a null pointer, unlike Lookup,
        // which gives an empty text.
        EXPECT_EQ(StringTableText(language, kLastWindowText + 1), nullptr);
    }
}

TEST_F(TextSourceTest, ALanguageFileReplacesWindowTexts) {
    // This folder lies outside the one SetUp made current, so the file can be found only through
    // the path passed to Load. TearDown doesn't cover it, hence the remove_all at the end.
    auto dir = std::filesystem::temp_directory_path() / ("window-texts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "def.slf") << "_1022 = \"Weiter\";\n";
    CTextSource source(ETextLanguage::Russian);
    EXPECT_EQ(source.Load((dir / "def.slf").string()), 0);
    EXPECT_EQ(source.Lookup(kTxtResume), "Weiter");
    // The file has no entry for this id, so the Russian table fills in: replacement goes text by
    // text, not file by file.
    EXPECT_EQ(source.Lookup(kTxtUp), "&Вверх");
    std::filesystem::remove_all(dir);
}

TEST(DefaultTexts, KindNamesAndTimesWithoutATextSource) {
    CDefaultTextLookup texts;
    EXPECT_EQ(KindName(1, texts), "Video");
    EXPECT_EQ(KindName(0, texts), "Unknown");
    EXPECT_EQ(KindName(16, texts), "Binary");
    // A kind that has no name is shown as its decimal number, as 32 and 3 are here.
    EXPECT_EQ(KindName(32, texts), "32");
    EXPECT_EQ(KindName(3, texts), "3");
    // The number is 14:05:09 on 3 March 2006 in UTC: 13210 whole days plus 50709 seconds. The
    // seconds are dropped from the text.
    EXPECT_EQ(FormatTime(1141394709, texts), "14:05 (3 Mar 2006)");
}

TEST_F(TextSourceTest, KindAndMonthNamesComeThroughTheSource) {
    // Load() isn't called for the German and Russian sources; the tables answer without it.
    CTextSource german(ETextLanguage::German);
    EXPECT_EQ(KindName(kKindImage, german), "Bild");
    EXPECT_EQ(KindName(kKindBinary, german), "Binär");
    CTextSource russian(ETextLanguage::Russian);
    EXPECT_EQ(KindName(kKindUnknown, russian), "Неизвестный");
    EXPECT_EQ(FormatTime(1141394709, russian), "14:05 (3 мар 2006)");
    EXPECT_EQ(FormatTime(1141394709, german), "14:05 (3 Mär 2006)");

    // Month and kind names are ordinary text ids, 216 for March and 148 for audio, so a language
    // file can replace them one at a time. Video has no entry and keeps the table's name.
    WriteLanguageFile("_216 = \"March\"; _148 = \"Sound\";");
    CTextSource english(ETextLanguage::English);
    ASSERT_EQ(english.Load(), 0);
    EXPECT_EQ(FormatTime(1141394709, english), "14:05 (3 March 2006)");
    EXPECT_EQ(KindName(kKindAudio, english), "Sound");
    EXPECT_EQ(KindName(kKindVideo, english), "Video");
}

TEST_F(TextSourceTest, LanguageFileComesFirst) {
    // Each entry tries one form of value: a bare word, a quoted string, a list, of which the first
    // item counts, an id the table lacks, and escapes. The doubled backslashes put \n and \" into
    // the file as two characters each, which the reader must turn into a line break and a quote.
    // One line ends in CR LF.
    WriteLanguageFile(
        "_176 = Hello;\n"  // an unquoted word is a reference: nothing
        "_177 = \"Hello\";\n"
        "_165 = (\"First\", \"Second\");\r\n"
        "_183 = \"\";\n"
        "_300 = \"Beyond the table\";\n"
        "_181 = \"Обработка\\n\\\"идёт\\\"\";\n");
    CTextSource source(ETextLanguage::English);
    ASSERT_EQ(source.Load(), 0);
    EXPECT_TRUE(source.LanguageFileIsUtf8());
    EXPECT_EQ(source.Lookup(176), "Welcome to the program!");
    EXPECT_EQ(source.Lookup(177), "Hello");
    EXPECT_EQ(source.Lookup(165), "First");
    EXPECT_EQ(source.Lookup(183), "Open");  // an empty value falls back to the table
    EXPECT_EQ(source.Lookup(182), "KTR splitter");  // no entry
    EXPECT_EQ(source.Lookup(300), "Beyond the table");
    EXPECT_EQ(source.Lookup(301), "");
    EXPECT_EQ(source.Lookup(181), "Обработка\n\"идёт\"");
    // Forcing another table keeps the language file.
    source.SetLanguage(ETextLanguage::Russian);
    EXPECT_EQ(source.Lookup(177), "Hello");
    EXPECT_EQ(source.Lookup(182), "Деление потоков");
}

// The bytes CF F0 cannot be UTF-8, since F0 is no continuation byte, so the whole file is read as
// Windows-1251. Byte 98 has no character there and becomes U+FFFD, in UTF-8 EF BF BD.
TEST_F(TextSourceTest, Windows1251FileIsDecoded) {
    // "Привет" and "Отмена" in Windows-1251, and a byte without a character.
    WriteLanguageFile("_176 = \"\xCF\xF0\xE8\xE2\xE5\xF2\"; _197 = \"\xCE\xF2\xEC\xE5\xED\xE0\"; _159 = \"a\x98z\";");
    CTextSource source(ETextLanguage::German);
    ASSERT_EQ(source.Load(), 0);
    EXPECT_FALSE(source.LanguageFileIsUtf8());
    EXPECT_EQ(source.Lookup(176), "Привет");
    EXPECT_EQ(source.Lookup(197), "Отмена");
    EXPECT_EQ(source.Lookup(159), "a\xEF\xBF\xBDz");
    EXPECT_EQ(source.Lookup(165), "Datenstrom erfolgreich gespeichert");
}

// A second Load() drops the entries of the first even when it finds no file: it returns 1 and the
// table's text is back.
TEST_F(TextSourceTest, LoadReplacesTheDocument) {
    WriteLanguageFile("_182 = \"Mine\";");
    CTextSource source(ETextLanguage::English);
    ASSERT_EQ(source.Load(), 0);
    EXPECT_EQ(source.Lookup(182), "Mine");
    fs::remove("def.slf");
    EXPECT_EQ(source.Load(), 1);
    EXPECT_EQ(source.Lookup(182), "KTR splitter");
}

TEST(Utf8, Validity) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    // Among the invalid rows, C0 AF and E0 80 AF are overlong forms of "/", ED A0 80 is the
    // surrogate U+D800, F4 90 80 80 is U+110000, just past the last code point, D0 lacks its
    // second byte, 80 is a continuation byte without a lead, and F5 can't start a character.
    const Case cases[] = {
        {"", true},           {"plain", true},         {"\xD0\x9F", true},     {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true}, {"\xCF\xF0", false}, {"\xC0\xAF", false},  {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},     {"\xF4\x90\x80\x80", false}, {"\xD0", false}, {"\x80", false},
        {"\xF5\x80\x80\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Locale, VariablesPickTheTable) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        ETextLanguage expected;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG. LANGUAGE goes before them and is a
    // colon-separated list where the first language with a table wins: "fr:de:ru" skips French and
    // gives German. If the list names none, as with "fr", the result is English, and LC_ALL's
    // Russian isn't consulted.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, ETextLanguage::English},
        {nullptr, nullptr, nullptr, "ru_RU.UTF-8", ETextLanguage::Russian},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", ETextLanguage::German},
        {nullptr, nullptr, nullptr, "fr_FR.UTF-8", ETextLanguage::English},
        {nullptr, nullptr, nullptr, "C", ETextLanguage::English},
        {nullptr, nullptr, "de_AT", "ru_RU", ETextLanguage::German},
        {nullptr, "ru_UA.KOI8-U", "de_AT", "en_US", ETextLanguage::Russian},
        {"", "", "", "de_CH", ETextLanguage::German},
        {"fr:de:ru", "ru_RU", nullptr, nullptr, ETextLanguage::German},
        {"en_GB:ru", "ru_RU", nullptr, nullptr, ETextLanguage::English},
        {"fr", "ru_RU", nullptr, nullptr, ETextLanguage::English},
    };
    // Same order as the values array in the loop below; the two are matched by index.
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[4];
    // Kept apart from the saved text, which alone couldn't tell an unset variable from one set to
    // an empty string.
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        // Copied, because the pointer from getenv may not survive the setenv calls that follow.
        if (v) saved[i] = v;
    }
    for (const auto& c : cases) {
        const char* values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
        for (int i = 0; i < 4; ++i) {
            if (values[i])
                ::setenv(names[i], values[i], 1);
            else
                ::unsetenv(names[i]);
        }
        // EXPECT lets the test go on after a failed row, so the restoring loop below still runs.
        EXPECT_EQ(LanguageFromEnvironment(), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit the
    // last row's values.
    for (int i = 0; i < 4; ++i) {
        if (had[i])
            ::setenv(names[i], saved[i].c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
    // Takes a language code, in capitals too; a language's full name is not recognised and gives
    // no value.
    EXPECT_EQ(ParseTextLanguage("RU"), ETextLanguage::Russian);
    EXPECT_EQ(ParseTextLanguage("german"), std::nullopt);
}

}  // namespace
}  // namespace ktr
