/*
 * Turns the sound durations or picture counts of an interval into a frame total and, for each slot
 * separately, the frame numbers where its picture changes; no state survives a call.
 */
#include "video/frame_schedule.h"

#include <algorithm>
#include <limits>

namespace ktr {

// Exactly half a frame rounds down: 60 ms gives 1 frame, 61 ms gives 2.
uint32_t FramesForDuration(uint32_t ms) { return ms / 40 + (ms % 40 > 20 ? 1 : 0); }

FramePlan PlanFrames(bool soundTimed, int64_t elapsedSeconds, uint32_t totalSoundMs,
                     const std::array<std::vector<uint32_t>, kVideoSlots>& durations) {
    FramePlan plan;
    if (soundTimed) {
        plan.count = totalSoundMs / 40;
        for (int s = 0; s < kVideoSlots; ++s) {
            const auto& d = durations[static_cast<size_t>(s)];
            if (d.empty()) continue;
            auto& sw = plan.switches[static_cast<size_t>(s)];
            // With 200 ms in total and durations 50, 70, 80, the count is 5 and the switches fall
            // at frames 1 and 3.
            uint64_t next = FramesForDuration(d[0]);
            size_t current = 0;
            // A switch happens only at a frame that is written, and only while
            // a picture is left.
            while (current + 1 < d.size() && next < plan.count) {
                uint64_t i = next;
                sw.push_back(static_cast<uint32_t>(i));
                ++current;
                next = i + FramesForDuration(d[current]);
                // A picture entered here that rounds to 0 frames still holds one, so switch frames
                // strictly increase.
                if (next == i) next = i + 1;
            }
        }
        return plan;
    }

    size_t most = 0;
    for (const auto& d : durations) most = std::max(most, d.size());
    int64_t elapsed = std::max<int64_t>(elapsedSeconds, 0);
    int64_t count = 25 * elapsed;
    if (count <= static_cast<int64_t>(most)) count = static_cast<int64_t>(most);
    count = std::min<int64_t>(count, std::numeric_limits<uint32_t>::max());
    plan.count = static_cast<uint32_t>(count);
    for (int s = 0; s < kVideoSlots; ++s) {
        size_t n = durations[static_cast<size_t>(s)].size();
        if (n == 0) continue;
        // The division rounds down, so the last picture absorbs the remainder: 25 frames over 4
        // pictures step by 6, switching at 6, 12 and 18, and the last stays for 7.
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
