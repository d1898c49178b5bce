#pragma once
// A one-line picture of a tree for comparisons in tests: each child as
// name(values separated by "|") followed by {children} when it has any;
// the root's own values first, as (values), when it has some.
#include <string>

#include "config/config.h"

namespace ktr::test {

inline std::string DumpValues(const CConfigNode& node) {
    std::string out = "(";
    for (std::size_t i = 0; i < node.Values().size(); ++i) {
        if (i) out += '|';
        out += node.Values()[i];
    }
    return out + ")";
}

inline std::string DumpChildren(const CConfigNode& node) {
    std::string out;
    for (const auto& [name, child] : node.Children()) {
        if (!out.empty()) out += ' ';
        out += name + DumpValues(child);
        if (child.ChildCount()) out += "{" + DumpChildren(child) + "}";
    }
    return out;
}

inline std::string Dump(const CConfigNode& root) {
    std::string out = root.ValueCount() ? DumpValues(root) : std::string();
    std::string children = DumpChildren(root);
    if (!out.empty() && !children.empty()) out += ' ';
    return out + children;
}

}  // namespace ktr::test
