// The canonical text form and reading it back.
#include <gtest/gtest.h>

#include <sstream>

#include "config/config.h"
#include "tree_dump.h"

namespace ktr {
namespace {

// Checks that ToText gives one exact text form and that reading this text restores an equal tree.
// Fixed strings pin down layout and escapes, while ReadBack parses text through the stream
// operator into a fresh CConfig to close the loop. The last test marks the limit of that promise:
// a tree holding an invalid name does not come back equal.
CConfig ReadBack(const std::string& text) {
    CConfig config;
    std::istringstream in(text);
    in >> config;
    return config;
}

TEST(Writer, FiveLineExample) {
    CConfig config;
    config.Child("indexer/language").AddValue("english");
    EXPECT_EQ(config.ToText(),
              " {\n"
              "\tclass indexer {\n"
              "\t\tlanguage = \"english\";\n"
              "\t}\n"
              "}\n");
}

TEST(Writer, EmptyRootIsOneLineAndReadsBackEmpty) {
    CConfig config;
    EXPECT_EQ(config.ToText(), ";\n");
    CConfig back = ReadBack(config.ToText());
    EXPECT_EQ(back.ChildCount(), 0u);
    EXPECT_EQ(back.ValueCount(), 0u);
}

TEST(Writer, LeavesListsEmptyNodesAndValuesWithChildren) {
    CConfig config;
    config.Child("key").AddValue("a");
    config.Child("key").AddValue("b");
    config.Child("empty");
    config.Child("both").AddValue("v");
    config.Child("both/inner").AddValue("");
    config.AddValue("root");
    const std::string text = config.ToText();
    // A node with children gets the class keyword, a leaf only its name; one value stands bare,
    // several go in parentheses. Children come out in tree order (both, empty, key), not in the
    // order they were added.
    EXPECT_EQ(text,
              " = \"root\" {\n"
              "\tclass both = \"v\" {\n"
              "\t\tinner = \"\";\n"
              "\t}\n"
              "\tempty;\n"
              "\tkey = (\"a\", \"b\");\n"
              "}\n");
    EXPECT_TRUE(ReadBack(text) == config);
}

TEST(Writer, EscapesEveryNonGraphicByte) {
    CConfig config;
    std::ostringstream out;
    config.WriteValue(out, std::string("\r\t\"\\\xE0", 5), true);
    EXPECT_EQ(out.str(), "\"\\r\\t\\\"\\\\\\\xE0\"");

    std::ostringstream all;
    // The explicit length is needed because the text starts with a zero byte. Only the space, x
    // and ~ pass unchanged; the other 12 of the 15 bytes gain a backslash, which makes 27. The
    // last argument, false, leaves out the surrounding quotes.
    config.WriteValue(all, std::string("\0\a\b\t\n\v\f\r '?x~\x01\x7F", 15), false);
    EXPECT_EQ(all.str(), std::string("\\0\\a\\b\\t\\n\\v\\f\\r \\'\\?x~\\\x01\\\x7F", 27));

    // Every byte value survives writing and reading back.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    config.Child("all").AddValue(bytes);
    config.Child("all").AddValue(std::string("\r\t\"\\\xE0", 5));
    CConfig back = ReadBack(config.ToText());
    EXPECT_TRUE(back == config);
    EXPECT_EQ(back.FirstValue("all"), bytes);
}

TEST(Writer, RoundTripKeepsNestedTreesAndOrder) {
    const char* text =
        "class indexer { class messages { not_ktr_file = \"Not a KTR file\"; done = (\"1\", \"\", \"3\"); } "
        "language = english; } B = 1; a = 2; ab = 3; b; class deep { class x { class y { z = -4.5; } } }";
    CConfig first = ReadBack(text);
    std::string written = first.ToText();
    CConfig second = ReadBack(written);
    EXPECT_TRUE(second == first);
    EXPECT_EQ(second.ToText(), written);
    // The bare word english yields no value, so language is empty, while the bare numbers 1 and
    // -4.5 are kept. The empty string between "1" and "3" survives as a value of its own.
    EXPECT_EQ(test::Dump(second),
              "B(1) a(2) ab(3) b() deep(){x(){y(){z(-4.5)}}} "
              "indexer(){language() messages(){done(1||3) not_ktr_file(Not a KTR file)}}");
}

// A tree as deep as the reader takes reads back equal; a deeper one (the
// queries build any depth) is written all the same, without recursion, and
// its text is refused by the reader at the nesting bound.
TEST(Writer, DeepTreeWritesWithoutRecursion) {
    for (size_t depth : {kConfigMaxNestedNodes, size_t{3000}}) {
        CConfig config;
        CConfigNode* node = &config;
        for (size_t i = 0; i < depth; ++i) node = &node->Child("n");
        node->AddValue("leaf");
        const std::string text = config.ToText();
        CConfig back;
        EXPECT_EQ(ReadConfigText(text, back),
                  depth > kConfigMaxNestedNodes ? ConfigLimit::kNestedNodes : ConfigLimit::kNone);
        if (depth <= kConfigMaxNestedNodes) {
            EXPECT_TRUE(back == config);
        }
    }
}

TEST(Writer, NamesThatAreNoValidNamesDoNotSurvive) {
    EXPECT_TRUE(IsValidConfigName("_a1"));
    EXPECT_TRUE(IsValidConfigName("Language"));
    EXPECT_FALSE(IsValidConfigName("1a"));
    EXPECT_FALSE(IsValidConfigName(""));
    EXPECT_FALSE(IsValidConfigName("a-b"));
    // Well formed as a word, but refused because it is the keyword that opens a node with
    // children.
    EXPECT_FALSE(IsValidConfigName("class"));

    // A path component starting with a digit makes such a name; writing is
    // not escaped, so the text reads back differently.
    CConfig config;
    config.Child("a/1b").AddValue("x");
    EXPECT_FALSE(ReadBack(config.ToText()) == config);
}

}  // namespace
}  // namespace ktr
