// Paths, values, merging and child iteration of the configuration tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "tree_dump.h"

namespace ktr {
namespace {

using test::Dump;

// Checks the configuration tree in memory, without any text being parsed or written. The tests
// build small trees by path, then compare node addresses to see whether a lookup reached an
// existing node, and the one-line Dump picture to see the whole shape at once. Each test makes its
// own nodes, so none depends on another.
TEST(Tree, ChildCreatesAlongThePath) {
    CConfigNode root;
    EXPECT_EQ(&root.Child(""), &root);
    CConfigNode& ab = root.Child("a/b");
    EXPECT_EQ(root.ChildCount(), 1u);
    EXPECT_EQ(&root.Child("a").Child("b"), &ab);
    // Empty components are skipped.
    EXPECT_EQ(&root.Child("/a"), &root.Child("a"));
    EXPECT_EQ(&root.Child("a/"), &root.Child("a"));
    EXPECT_EQ(&root.Child("a//b"), &ab);
    EXPECT_EQ(&root.Child("//a///b//"), &ab);
    EXPECT_EQ(Dump(root), "a(){b()}");
}

TEST(Tree, HasChildCreatesNothing) {
    CConfigNode root;
    root.Child("a");
    struct Case {
        const char* path;
        bool has;
    };
    // HasChild is stricter than Child and Find: leading and doubled slashes are skipped, but a
    // path ending in a slash is false, as is the empty path, although Child("") gives the node
    // itself.
    const Case cases[] = {{"a", true},  {"/a", true},   {"a/", false}, {"", false},
                          {"b", false}, {"a/b/c", false}, {"//a", true}, {"a//", false}};
    for (const auto& c : cases) EXPECT_EQ(root.HasChild(c.path), c.has) << c.path;
    EXPECT_EQ(Dump(root), "a()");
    root.Child("a/b");
    EXPECT_TRUE(root.HasChild("a//b"));
    EXPECT_TRUE(root.HasChild("a/b"));
    EXPECT_EQ(root.Find("a/x"), nullptr);
    EXPECT_EQ(root.Find("a/b/"), &root.Child("a/b"));
    EXPECT_EQ(Dump(root), "a(){b()}");
}

TEST(Tree, ValueExtendsTheList) {
    CConfigNode node;
    // Access by index grows the list: asking an empty node for value 2 creates values 0 to 2,
    // hence the count of 3.
    EXPECT_EQ(node.Value(2), "");
    EXPECT_EQ(node.ValueCount(), 3u);
    node.Value(1) = "x";
    EXPECT_EQ(node.AddValue("y"), "y");
    EXPECT_EQ(node.Values(), (std::vector<std::string>{"", "x", "", "y"}));
    EXPECT_EQ(node.Value(0), "");
    EXPECT_EQ(node.ValueCount(), 4u);
}

TEST(Tree, MergeAppendsValuesAndMatchesChildrenByName) {
    CConfigNode source;
    source.AddValue("1");
    source.AddValue("2");
    source.Child("c").AddValue("3");
    source.Child("d/e").AddValue("5");
    CConfigNode target;
    target.AddValue("0");
    target.Child("c").AddValue("4");
    EXPECT_EQ(&target.Merge(source), &target);
    EXPECT_EQ(Dump(target), "(0|1|2) c(4|3) d(){e(5)}");
    // The source is unchanged.
    EXPECT_EQ(Dump(source), "(1|2) c(3) d(){e(5)}");
}

TEST(Tree, MergeIntoItselfDoublesEveryValue) {
    CConfigNode node;
    node.AddValue("1");
    node.AddValue("2");
    node.Child("c").AddValue("3");
    node.Child("c/d").AddValue("4");
    CConfigNode* c = &node.Child("c");
    node.Merge(node);
    EXPECT_EQ(Dump(node), "(1|2|1|2) c(3|3){d(4|4)}");
    EXPECT_EQ(&node.Child("c"), c);  // children stay in place
}

TEST(Tree, MergeIntoOwnSubtreeMergesACopyAndEnds) {
    CConfigNode root;
    root.Child("a").AddValue("1");
    root.Child("a/b").AddValue("2");
    CConfigNode& a = root.Child("a");
    // b holds 2 and receives 1 from a; the copied b(2) then arrives as a new child below it.
    // Without the copy the merge would keep meeting the child it has just added.
    a.Child("b").Merge(a);
    EXPECT_EQ(Dump(root), "a(1){b(2|1){b(2)}}");
    // And the other way round: a subtree merged into its ancestor.
    CConfigNode other;
    other.Child("b/b").AddValue("x");
    // The inner b(x) matches the root's own b by name, so x lands there and the inner node stays.
    other.Merge(other.Child("b"));
    EXPECT_EQ(Dump(other), "b(x){b(x)}");
}

TEST(Tree, ChildrenIterateInUnsignedByteOrder) {
    CConfigNode root;
    // As a signed char \xE0 is negative and would sort first; its place at the end proves the
    // unsigned comparison.
    for (const char* name : {"b", "a", "B", "ab", "\xE0", "_", "a0"}) root.Child(name);
    std::vector<std::string> names;
    CConfigNode* place = nullptr;
    // FirstChild sets place and returns the handle that NextChild needs; place turns null after
    // the last child, and the handle is then given back by move.
    auto handle = root.FirstChild(place);
    while (place) {
        names.push_back(root.ChildName(handle.get()));
        EXPECT_EQ(place, &root.Child(names.back()));
        root.NextChild(place, handle.get());
    }
    root.ReleaseChildIterator(std::move(handle));
    EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "a0", "ab", "b", "\xE0"}));

    CConfigNode empty;
    // Starts non-null, so the check below shows that FirstChild resets it.
    place = &root;
    EXPECT_EQ(empty.FirstChild(place), nullptr);
    EXPECT_EQ(place, nullptr);
    empty.NextChild(place, nullptr);  // no handle: nothing happens
    empty.ReleaseChildIterator(nullptr);
}

TEST(Tree, CopiesAreDeepAndIndependent) {
    CConfigNode root;
    root.Child("a/b").AddValue("1");
    CConfigNode copy = root;
    copy.Child("a/b").AddValue("2");
    copy.Child("c");
    EXPECT_EQ(Dump(root), "a(){b(1)}");
    EXPECT_EQ(Dump(copy), "a(){b(1|2)} c()");
    // Assignment must replace, not merge: the extra value 2 and the child c have to disappear.
    copy = root;
    EXPECT_TRUE(copy == root);
    CConfigNode moved = std::move(copy);
    EXPECT_TRUE(moved == root);
}

}  // namespace
}  // namespace ktr
