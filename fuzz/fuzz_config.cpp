// Fuzzes the configuration reader: read, write, read again. The reader must
// never crash on any input; the written text must read back into an equal
// tree whenever every node name is a valid name, and writing that tree again
// must give the same text.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"

namespace {

using ktr::CConfig;
using ktr::CConfigNode;

// References copy whole subtrees, so each one can double the tree (a = a;
// doubles a): a few dozen bytes can ask for more memory than any machine
// has. Inputs with more references than this are skipped; the bound keeps a
// tree within 2^kMaxReferences times the input's size.
constexpr int kMaxReferences = 8;

// Counts the names the value reader will take as references: a name right
// after "=", and the names of a list that follows "=" directly.
int CountReferences(const std::string& input) {
    CConfig scanner;
    std::istringstream in(input);
    std::string text;
    int references = 0;
    for (;;) {
        int kind = scanner.NextToken(in, text);
        if (kind == CConfig::TOKEN_END) return references;
        if (kind != CConfig::TOKEN_PUNCT || text != "=") continue;
        kind = scanner.NextToken(in, text);
        if (kind == CConfig::TOKEN_NAME) ++references;
        if (kind != CConfig::TOKEN_PUNCT || text != "(") continue;
        for (;;) {
            kind = scanner.NextToken(in, text);
            if (kind == CConfig::TOKEN_END) return references;
            if (kind == CConfig::TOKEN_NAME) ++references;
            if (kind == CConfig::TOKEN_PUNCT && text != ",") break;
        }
    }
}

// Checks the shape every tree must have (no empty names, no "/" in a name)
// and tells whether every name survives writing and reading back.
bool CheckNames(const CConfigNode& root) {
    bool valid = true;
    std::vector<const CConfigNode*> work{&root};
    while (!work.empty()) {
        const CConfigNode* node = work.back();
        work.pop_back();
        for (const auto& [name, child] : node->Children()) {
            if (name.empty() || name.find('/') != std::string::npos) std::abort();
            if (!ktr::IsValidConfigName(name)) valid = false;
            work.push_back(&child);
        }
    }
    return valid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (CountReferences(input) > kMaxReferences) return 0;

    CConfig first;
    std::istringstream in(input);
    in >> first;
    bool valid = CheckNames(first);
    std::string text = first.ToText();

    CConfig second;
    std::istringstream again(text);
    if (second.Read(again) != 0) std::abort();
    CheckNames(second);
    if (valid) {
        if (!(second == first)) std::abort();
        if (second.ToText() != text) std::abort();
    }

    // The file form (CR LF arriving as LF) reads the same input too.
    CConfig viaFile;
    ktr::ReadConfigText(input, viaFile);
    CheckNames(viaFile);
    return 0;
}
