#pragma once
// What a save over many recordings decides for each one before it runs, free
// of any toolkit: the output name from a pattern, the channels of another
// recording that stand for the ones chosen in the first, and whether the
// time range touches the recording at all. `ktr save` over many files and
// Lanyx's "Save the same from other recordings" both use it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stream/channel.h"
#include "stream/records.h"

namespace ktr {

// The output name of `input` from a pattern: {stem} is the recording's name
// without its extension, {name} its whole name, {dir} its folder ("." when
// it has none). Other text is kept as written.
std::string ExpandOutputPattern(const std::string& pattern, const std::string& input);

// How a chosen channel is found in another recording.
enum class ChannelMatch : int {
    kNumber = 0,     // the same number, of the same kind
    kKindTitle = 1,  // the same kind and title; the same number first when several have them
};

// The channels of `other` that stand for `chosen` (in the order of `chosen`).
// nullopt when one has no counterpart; `missing` (when given) is then set to
// the first such channel of `chosen`.
std::optional<ChannelTable> MatchChannels(const ChannelTable& chosen, const ChannelTable& other, ChannelMatch how,
                                          ChannelEntry* missing = nullptr);

// Configuration `point` (from 0, as `ktr info` numbers them) of a recording,
// read from its start; nullopt when the file cannot be read or holds fewer.
std::optional<CStreamHeader> ReadConfiguration(const std::string& path, int point);

// Where a time range lies against a recording.
enum class RangeFit : int {
    kInside = 0,      // they overlap, or the range has no start
    kEndsBefore = 1,  // the range ends before the recording's first time
    kStartsAfter = 2, // the range starts after the recording's last time record
};
// `start` kNoStart for none; `end` kNoEnd (or equal to start) for none.
RangeFit FitRange(int32_t start, int32_t end, int32_t firstTime, const std::string& path);

}  // namespace ktr
