#pragma once
// How the pictures collected between two time records become AVI frames at
// 25 frames per second: how many frames, and at which frames each video slot
// moves on to its next picture.
#include <array>
#include <cstdint>
#include <vector>

namespace ktr {

constexpr int kVideoSlots = 4;

struct FramePlan {
    uint32_t count = 0;  // frames to write for the interval
    // Per slot, the frames at which the slot moves to its next picture, in
    // increasing order (the first picture is current from frame 0).
    std::array<std::vector<uint32_t>, kVideoSlots> switches;
};

// Frames a picture of `ms` milliseconds is shown for in sound-timed export:
// ms / 40, plus 1 when the remainder exceeds 20 ms.
uint32_t FramesForDuration(uint32_t ms);

// `durations[s]` holds one entry per picture of slot s (its sound duration
// in ms; only the count matters unless sound-timed). Every picture gets at
// least one frame: the count is never below the largest number of pictures
// of a slot.
// Sound-timed: count = soundFrames (the frames the interval's sound lasts)
// and each picture lasts FramesForDuration of its duration, at least one
// frame; pictures that would run past the count are moved forward, so the
// last ones get one frame each rather than none. Otherwise count = 25 x
// elapsed seconds and each slot steps evenly (count / pictures, at least 1).
// A negative elapsed time counts as 0.
FramePlan PlanFrames(bool soundTimed, int64_t elapsedSeconds, uint32_t soundFrames,
                     const std::array<std::vector<uint32_t>, kVideoSlots>& durations);

}  // namespace ktr
