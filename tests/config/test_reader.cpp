// Reading the configuration language: the reaction to every kind of token.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "tree_dump.h"

namespace ktr {
namespace {

using test::Dump;

std::string ReadDump(const std::string& text) {
    CConfig config;
    std::istringstream in(text);
    in >> config;
    return Dump(config);
}

struct ReadCase {
    const char* input;
    const char* tree;
};

class ReaderCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderCases, BuildsTheDocumentedTree) {
    EXPECT_EQ(ReadDump(GetParam().input), GetParam().tree) << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ReaderCases,
    ::testing::Values(
        // Repeated keys collect values in order of appearance.
        ReadCase{"a = 1; a = 2;", "a(1|2)"},
        // An unquoted word is a reference; an unknown one adds nothing.
        ReadCase{"x = english;", "x()"},
        ReadCase{"english = 5; x = english;", "english(5) x(5)"},
        // The ";" right after "=" is taken by the value reader: a stays open.
        ReadCase{"a = ; b = 1;", "a(){b(1)}"},
        // A stray ";" after a closing brace ends the whole reading.
        ReadCase{"class c { k = 1; }; z = 2;", "c(){k(1)}"},
        ReadCase{"{ k = 1; }", "k(1)"},
        ReadCase{"k = (1, , 2);", "k(1||2)"},
        ReadCase{"k = ();", "k()"},
        ReadCase{"n = -1.5e+3;", "n(-1.5e+3)"},
        ReadCase{"# x = 1;", "x(1)"},
        ReadCase{"// x = 1;", "x(1)"},
        ReadCase{"a/b = 7;", "a(){b(7)}"},
        // Lists: a leading comma gives an empty first value, a trailing one nothing.
        ReadCase{"k = (, 1);", "k(|1)"},
        ReadCase{"k = (1, );", "k(1)"},
        ReadCase{"k = (,,);", "k(|)"},
        // A list ends at any punctuation other than ","; a ";" ending it is
        // consumed, so the block of k stays open and m becomes its child.
        ReadCase{"k = (1 2 \"x\"; m = 3;", "k(1|2|x){m(3)}"},
        // Names in a list merge what exists, count nothing, and clear the separator flag.
        ReadCase{"a = 1; k = (a, 2, a, missing, , 3);", "a(1) k(1|2|1||3)"},
        // A reference copies values and subtree.
        ReadCase{"class a { x = 1; y = (2, 3); } b = a;", "a(){x(1) y(2|3)} b(){x(1) y(2|3)}"},
        // A reference sees only what was read before it.
        ReadCase{"b = a; a = 1;", "a(1) b()"},
        // A reference to the node itself doubles its values.
        ReadCase{"a = (1, 2); a = a;", "a(1|2|1|2)"},
        // A reference to an ancestor merges a copy taken before the merge.
        ReadCase{"a/b = a;", "a(){b(){b()}}"},
        ReadCase{"class a { v = 1; b = a; }", "a(){b(){b() v(1)} v(1)}"},
        // Nested class blocks; repeating a class name merges the blocks.
        ReadCase{"class a { class b { k = 1; } } class a { j = 2; }", "a(){b(){k(1)} j(2)}"},
        // Values and children on one node.
        ReadCase{"class a = (1, 2) { k = 3; }", "a(1|2){k(3)}"},
        // Extra tokens inside a block are ignored; "=" may come twice.
        ReadCase{"a = 1 2 \"s\"; b = c = 4;", "a(1) b(4)"},
        // Names made of letters, digits, "_" and "/"; numbers may hold "E"/"e".
        ReadCase{"_a1/b_2 = 1e5E.+-;", "_a1(){b_2(1e5E.+-)}"},
        ReadCase{"5a = 1;", "a(1)"},
        ReadCase{"a.b = 1;", "a(){b(1)}"},
        // Values at the root; "class" alone is the optional keyword.
        ReadCase{"= 5;", "(5)"},
        ReadCase{"class = 3; k = 1;", "(3)"},
        // Bytes from 0x80 up are punctuation and ignored.
        ReadCase{"\xE0x = 1;", "x(1)"},
        // A "}" at the outermost level ends the reading.
        ReadCase{"a = 1; } b = 2;", "a(1)"},
        // The end of the stream ends strings, lists and blocks, keeping what was read.
        ReadCase{"a = \"open string", "a(open string)"},
        ReadCase{"a = (1, 2", "a(1|2)"},
        ReadCase{"class a { class b { k = 1;", "a(){b(){k(1)}}"},
        ReadCase{"a =", "a()"},
        ReadCase{"", ""},
        // Strings span lines; every white-space character separates tokens.
        ReadCase{"a\t=\v\"x\ny\"\f;\r\n b = 1;", "a(x\ny) b(1)"}));

TEST(Scanner, ReturnsKindsAndTexts) {
    EXPECT_EQ(CConfig::TOKEN_END, 0xDEAD);
    EXPECT_EQ(CConfig::TOKEN_STRING, 0xBEAD);
    EXPECT_EQ(CConfig::TOKEN_NUMBER, 0xBEE);
    EXPECT_EQ(CConfig::TOKEN_NAME, 0xCEE);
    EXPECT_EQ(CConfig::TOKEN_PUNCT, 0xDEED);
    EXPECT_EQ(CConfig::TOKEN_NONE, 0xF);

    CConfig config;
    std::istringstream in(" \"a\\\"b\" -1.e5x a/b_1/c /x ; \xFF {");
    std::string text;
    struct Expect {
        int kind;
        std::string text;
    };
    const Expect expected[] = {
        {CConfig::TOKEN_STRING, "a\"b"}, {CConfig::TOKEN_NUMBER, "-1.e5"}, {CConfig::TOKEN_NAME, "x"},
        {CConfig::TOKEN_NAME, "a/b_1/c"}, {CConfig::TOKEN_NONE, ""},       {CConfig::TOKEN_NAME, "x"},
        {CConfig::TOKEN_PUNCT, ";"},      {CConfig::TOKEN_PUNCT, "\xFF"},  {CConfig::TOKEN_PUNCT, "{"},
        {CConfig::TOKEN_END, ""},         {CConfig::TOKEN_END, ""},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(config.NextToken(in, text), e.kind);
        EXPECT_EQ(text, e.text);
    }
}

TEST(Scanner, DecodesEveryEscape) {
    CConfig config;
    std::istringstream in(std::string("\"\\0\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\'\\?\\q\\\xE0\""));
    std::string text;
    ASSERT_EQ(config.NextToken(in, text), CConfig::TOKEN_STRING);
    EXPECT_EQ(text, std::string("\0\a\b\f\n\r\t\v\\\"'?q\xE0", 14));
}

TEST(ValueReader, ReturnsMinusOneOnlyWhenTheStreamEndsAtOnce) {
    struct Case {
        const char* input;
        int result;
    };
    const Case cases[] = {{"", -1},      {"  ", -1},     {"1", 1},       {"\"x\"", 1}, {"missing", 0},
                          {";", 0},      {"(1, , 2)", 3}, {"(1, 2", 2},  {"()", 0},    {"/", 0},
                          {"known", 1}, {"(known, 1)", 1}};
    for (const auto& c : cases) {
        CConfig config;
        config.Child("known").AddValue("k");
        std::istringstream in(c.input);
        EXPECT_EQ(config.ReadValues(in, config.Child("n")), c.result) << c.input;
    }
}

TEST(Reader, TwoReadsMergeIntoOneTree) {
    CConfig config;
    std::istringstream first("a = 1; class b { c = 2; }");
    std::istringstream second("a = 3; class b { d = 4; } e = a;");
    EXPECT_EQ(config.Read(first), 0);
    EXPECT_EQ(config.Read(second), 0);
    EXPECT_EQ(Dump(config), "a(1|3) b(){c(2) d(4)} e(1|3)");
}

TEST(Reader, FailedStreamGivesAnEmptyTree) {
    CConfig config;
    std::ifstream missing("/nonexistent/dir/orv.cfg");
    missing >> config;
    EXPECT_EQ(config.ChildCount(), 0u);
    EXPECT_EQ(config.ValueCount(), 0u);
    EXPECT_FALSE(ReadConfigFile("/nonexistent/dir/orv.cfg", config));
}

TEST(Reader, ConfigFileArrivesAsTextMode) {
    auto path = std::filesystem::temp_directory_path() / "ktr_config_crlf.cfg";
    {
        std::ofstream out(path, std::ios::binary);
        out << "class indexer {\r\n\tlanguage = \"eng\r\nlish\";\r\n\tcr = \"a\rb\";\r\n}\r\n";
    }
    CConfig config;
    ASSERT_TRUE(ReadConfigFile(path.string(), config));
    EXPECT_EQ(config.FirstValue("indexer/language"), "eng\nlish");
    EXPECT_EQ(config.FirstValue("indexer/cr"), "a\rb");
    std::filesystem::remove(path);
}

// The walks of the tree use explicit stacks: a tree a million levels deep
// (built by the queries, which are not bounded) copies, compares, merges and
// frees without exhausting the call stack.
std::size_t Depth(const CConfigNode& root) {
    std::size_t depth = 0;
    const CConfigNode* node = &root;
    while (node->ChildCount()) {
        node = &node->Children().begin()->second;
        ++depth;
    }
    return depth;
}

TEST(Tree, MillionDeepTreeDoesNotExhaustTheStack) {
    constexpr std::size_t kDepth = 1000000;
    std::string path;
    path.reserve(kDepth * 2);
    for (std::size_t i = 0; i < kDepth; ++i) path += "b/";
    CConfig config;
    config.Child(path).AddValue("1");
    EXPECT_EQ(Depth(config), kDepth);
    CConfigNode copy(config);
    EXPECT_TRUE(copy == config);
    copy.Merge(config);
    EXPECT_FALSE(copy == config);
    const CConfigNode* leaf = &copy;
    while (leaf->ChildCount()) leaf = &leaf->Children().begin()->second;
    EXPECT_EQ(leaf->ValueCount(), 2u);
}

// What one read builds is bounded: a small file cannot make a huge tree or
// a deep one. A read past a bound stops at once, says which bound, and
// ReadConfigText leaves the tree as it was.
std::string Repeat(std::string_view piece, std::size_t n) {
    std::string s;
    s.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

std::string SharedPairs(int levels) {
    // a1 = (a0, a0); a2 = (a1, a1); ...: each level doubles the values.
    std::string s = "a0 = \"x\";\n";
    for (int i = 1; i <= levels; ++i)
        s += "a" + std::to_string(i) + " = (a" + std::to_string(i - 1) + ", a" + std::to_string(i - 1) + ");\n";
    return s;
}

std::string Nested(std::size_t depth) { return Repeat("class b {\n", depth) + "v = 1;" + Repeat("}", depth); }

std::string RandomBytes(std::size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

TEST(ReaderBounds, RefusesPastEachBoundAndKeepsTheTree) {
    struct Case {
        const char* name;
        std::string text;
        ConfigLimit refused;
    } cases[] = {
        {"shared pairs", SharedPairs(50), ConfigLimit::kExpandedSize},
        {"million names in a row", Repeat("a ", 1000000) + "= 1;", ConfigLimit::kNestedNodes},
        {"million nested blocks", Nested(1000000), ConfigLimit::kNestedNodes},
        {"million-component path", Repeat("a/", 1000000) + "a = 1;", ConfigLimit::kNestedNodes},
        {"million empty values", "k = (" + Repeat(",", 1000000) + ");", ConfigLimit::kExpandedSize},
        {"many names", [] {
             std::string s = "{";
             for (int i = 0; i < 70000; ++i) s += "n" + std::to_string(i) + " = 1;";
             return s + "}";
         }(), ConfigLimit::kNodes},
        // A reference that would hang a deep node below a deep place.
        {"deep reference", Repeat("d/", 100) + "x = 1; " + Repeat("e/", 40) + "f = d;", ConfigLimit::kNestedNodes},
        // Exactly at the bounds: read.
        {"nesting at the bound", Nested(kConfigMaxNestedNodes - 1), ConfigLimit::kNone},
        {"nesting past the bound", Nested(kConfigMaxNestedNodes), ConfigLimit::kNestedNodes},
        {"few shared pairs", SharedPairs(10), ConfigLimit::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CConfig config;
        config.Child("kept").AddValue("1");
        const std::string before = Dump(config);
        ConfigLimit got = ReadConfigText(c.text, config);
        EXPECT_EQ(got, c.refused) << ConfigLimitText(got);
        if (c.refused != ConfigLimit::kNone) {
            EXPECT_EQ(Dump(config), before);
            // The stream operator stops at the bound and says so too.
            CConfig direct;
            std::istringstream in(c.text);
            in >> direct;
            EXPECT_EQ(direct.Refused(), c.refused);
        } else {
            EXPECT_NE(Dump(config), before);
        }
    }
    EXPECT_EQ(ConfigLimitText(ConfigLimit::kNestedNodes), "more than 128 nested nodes (max_nested_nodes)");
}

TEST(ReaderBounds, RandomBytesStaySmall) {
    // Random bytes hold names, "=" and references by chance; whatever they
    // build stays within the bounds.
    for (std::size_t size : {std::size_t{1} << 16, std::size_t{5} << 20}) {
        CConfig config;
        std::istringstream in(RandomBytes(size));
        in >> config;
        std::size_t nodes = 0;
        std::vector<const CConfigNode*> work{&config};
        while (!work.empty()) {
            const CConfigNode* n = work.back();
            work.pop_back();
            for (const auto& [name, child] : n->Children()) {
                ++nodes;
                work.push_back(&child);
            }
        }
        EXPECT_LE(nodes, kConfigMaxNodes);
    }
}

}  // namespace
}  // namespace ktr
