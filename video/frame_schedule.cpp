#include "video/frame_schedule.h"

#include <algorithm>
#include <limits>

namespace ktr {

// Exactly half a frame rounds down: 60 ms gives 1 frame, 61 ms gives 2.
uint32_t FramesForDuration(uint32_t ms) { return ms / 40 + (ms % 40 > 20 ? 1 : 0); }

FramePlan PlanFrames(bool soundTimed, int64_t elapsedSeconds, uint32_t soundFrames,
                     const std::array<std::vector<uint32_t>, kVideoSlots>& durations) {
    FramePlan plan;
    size_t most = 0;
    for (const auto& d : durations) most = std::max(most, d.size());
    if (soundTimed) {
        plan.count = std::max<uint32_t>(soundFrames, static_cast<uint32_t>(std::min<size_t>(most, UINT32_MAX)));
        for (int s = 0; s < kVideoSlots; ++s) {
            const auto& d = durations[static_cast<size_t>(s)];
            if (d.size() < 2) continue;
            auto& sw = plan.switches[static_cast<size_t>(s)];
            // Picture k starts where picture k - 1's sound ends, one frame
            // after it at the least, and early enough that every picture
            // after it still has a frame of its own before the count (the
            // smaller of two rising sequences rises: no picture is skipped).
            const uint64_t n = d.size();
            uint64_t start = 0;
            for (uint64_t k = 1; k < n; ++k) {
                start = std::max<uint64_t>(start + FramesForDuration(d[k - 1]), start + 1);
                uint64_t latest = plan.count - (n - k);
                sw.push_back(static_cast<uint32_t>(std::min(start, latest)));
            }
        }
        return plan;
    }

    int64_t elapsed = std::max<int64_t>(elapsedSeconds, 0);
    int64_t count = 25 * elapsed;
    if (count <= static_cast<int64_t>(most)) count = static_cast<int64_t>(most);
    count = std::min<int64_t>(count, std::numeric_limits<uint32_t>::max());
    plan.count = static_cast<uint32_t>(count);
    for (int s = 0; s < kVideoSlots; ++s) {
        size_t n = durations[static_cast<size_t>(s)].size();
        if (n == 0) continue;
        uint32_t step = std::max<uint32_t>(plan.count / static_cast<uint32_t>(n), 1);
        auto& sw = plan.switches[static_cast<size_t>(s)];
        for (size_t k = 1; k < n; ++k) {
            uint64_t i = static_cast<uint64_t>(step) * k;
            if (i >= plan.count) break;
            sw.push_back(static_cast<uint32_t>(i));
        }
    }
    return plan;
}

}  // namespace ktr
