/*
 * Works out names, channels and time ranges for a recording without writing any output. Pattern
 * expansion and channel matching use their arguments alone, while reading a configuration and
 * fitting a range go to the recording by its path. The functions share no state and none calls
 * another, so a caller may use them in any order and pass one's result to the next.
 */
#include "export/batch_plan.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "export/recording_mode.h"
#include "stream/last_time.h"
#include "stream/queue_sink.h"
#include "stream/stream_parser.h"
#include "stream/stream_pass.h"

namespace ktr {

namespace fs = std::filesystem;

std::string ExpandOutputPattern(const std::string& pattern, const std::string& input) {
    fs::path p(input);
    std::string parent = p.parent_path().string();
    if (parent.empty()) parent = ".";
    const std::pair<const char*, std::string> fields[] = {
        {"{stem}", p.stem().string()}, {"{name}", p.filename().string()}, {"{dir}", parent}};
    std::string out;
    // One pass from left to right: an inserted value is never searched again, so a folder called
    // {stem} stays as it is. For a/b.ktr, {dir}/{stem}.wav gives a/b.wav.
    for (size_t i = 0; i < pattern.size();) {
        bool replaced = false;
        for (const auto& [key, value] : fields) {
            size_t n = std::strlen(key);
            if (pattern.compare(i, n, key) == 0) {
                out += value;
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += pattern[i++];
    }
    return out;
}

std::optional<ChannelTable> MatchChannels(const ChannelTable& chosen, const ChannelTable& other, ChannelMatch how,
                                          ChannelEntry* missing) {
    ChannelTable out;
    // Keeps two chosen channels of equal kind and title from both getting the same counterpart.
    // Matching by number doesn't ask it, so a number chosen twice comes out twice.
    auto taken = [&out](int number) {
        return std::any_of(out.begin(), out.end(), [number](const ChannelEntry& e) { return e.number == number; });
    };
    for (const ChannelEntry& c : chosen) {
        const ChannelEntry* found = nullptr;
        const ChannelEntry* same = FindChannel(other, c.number);
        if (how == ChannelMatch::kNumber) {
            if (same && same->kind == c.kind) found = same;
        } else if (same && same->kind == c.kind && same->title == c.title && !taken(same->number)) {
            found = same;
        } else {
            // Numbers differ between the recordings: the first free channel
            // of the same kind and title.
            for (const ChannelEntry& e : other) {
                if (e.kind == c.kind && e.title == c.title && !taken(e.number)) {
                    found = &e;
                    break;
                }
            }
        }
        if (!found) {
            if (missing) *missing = c;
            return std::nullopt;
        }
        out.push_back(*found);
    }
    return out;
}

std::optional<CStreamHeader> ReadConfiguration(const std::string& path, int point) {
    CQueueSink sink;
    CStreamPass pass(sink);
    if (pass.OpenSource(path) != IoFailure::kNone) return std::nullopt;
    pass.Start({.kind = PassKind::kConfiguration, .progress = false, .resume = false});
    // Each round ends at one configuration, and resume goes on from there. With point 2, the third
    // message (index 2) gives the result. Join comes before the result is read or the pass is
    // started again.
    for (int index = 0;; ++index) {
        PassMessage m = sink.TakeNotify([](int) {});
        pass.Join();
        if (m.code != kPassConfiguration) return std::nullopt;
        if (index == point) return pass.Result().configuration;
        pass.Start({.kind = PassKind::kConfiguration, .progress = false, .resume = true});
    }
}

RangeFit FitRange(int32_t start, int32_t end, int32_t firstTime, const std::string& path) {
    if (start == kNoStart) return RangeFit::kInside;
    // An end equal to the start counts as none, so 50 to 50 is tested by its start alone.
    bool hasEnd = end != kNoEnd && end != start;
    if (hasEnd && end < firstTime) return RangeFit::kEndsBefore;
    // The recording is read only when the tests above settle nothing. If its last time can't be
    // found, the range counts as inside.
    if (int32_t last = 0; LastTimeOfRecording(path, last) && start > last) return RangeFit::kStartsAfter;
    return RangeFit::kInside;
}

}  // namespace ktr
