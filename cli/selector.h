#pragma once
// The channel selection of `ktr save -c`, for one recording or many.
#include <optional>
#include <string>
#include <vector>

namespace ktr::cli {

// Channel selection shared by the batch and a single save: a comma-separated
// list of terms, each a channel number, a kind (video, audio, text, image,
// binary) or title=PATTERN (shell wildcards * ? [..], matched against the
// title as `ktr info` shows it; it runs to the end of the list, so it comes
// last and may hold commas). The result lists channel numbers in the
// order of the terms, each term's channels in table order, none twice.
struct CChannelInfo {
    int number;
    int kind;
    std::string title;
};
// nullopt with `error` set for a term that is not understood.
std::optional<std::vector<int>> ResolveSelector(const std::string& selector, const std::vector<CChannelInfo>& channels,
                                                std::string& error);
// True when the selector is a plain list of numbers (passed on as it is).
bool IsNumberList(const std::string& selector);

}  // namespace ktr::cli
