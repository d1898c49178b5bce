/*
 * Turns a channel selector into a list of channel numbers without duplicates. The text is cut into
 * terms first; each term is then tried as a title pattern, as a short number and as a kind name,
 * in that order. One term that fits none of them ends the call with an error and no list.
 */
#include "cli/selector.h"

#include <fnmatch.h>

#include <algorithm>

#include "stream/channel.h"

namespace ktr::cli {

bool IsNumberList(const std::string& selector) {
    return !selector.empty() && selector.find_first_not_of("0123456789,") == std::string::npos;
}

std::optional<std::vector<int>> ResolveSelector(const std::string& selector, const std::vector<CChannelInfo>& channels,
                                                std::string& error) {
    static const std::pair<const char*, int> kKinds[] = {
        {"video", kKindVideo}, {"audio", kKindAudio}, {"text", kKindText}, {"image", kKindImage}, {"binary", kKindBinary}};
    std::vector<int> out;
    auto add = [&out](int n) {
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
    // Terms are separated by commas; a title pattern runs to the end, commas and all.
    std::vector<std::string> terms;
    std::string term;
    for (char c : selector) {
        // Once a term begins with "title=", commas stop splitting: "1,title=a,b" gives "1" and
        // "title=a,b".
        if (c == ',' && term.rfind("title=", 0) != 0) {
            terms.push_back(term);
            term.clear();
            continue;
        }
        term += c;
    }
    // The last term has no comma after it. It is pushed even when empty, so "" and "1," are
    // refused below.
    terms.push_back(term);
    for (const auto& t : terms) {
        if (t.rfind("title=", 0) == 0) {
            std::string pattern = t.substr(6);
            for (const auto& c : channels)
                if (::fnmatch(pattern.c_str(), c.title.c_str(), 0) == 0) add(c.number);
            continue;
        }
        // Three digits at most keep std::stoi within range. The number is not looked up in
        // `channels`.
        if (!t.empty() && t.size() <= 3 && t.find_first_not_of("0123456789") == std::string::npos) {
            add(std::stoi(t));
            continue;
        }
        bool kind = false;
        for (const auto& [name, k] : kKinds) {
            if (t != name) continue;
            kind = true;
            for (const auto& c : channels)
                if (c.kind == k) add(c.number);
        }
        if (!kind) {
            error = "--channels: not a channel number, kind (video, audio, text, image, binary) or title=PATTERN: \"" +
                    t + "\"";
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace ktr::cli
