#include "stream/ima_adpcm.h"

#include <algorithm>
#include <array>

namespace ktr {

namespace {

// One entry per (step index, code): the signed difference to add to the
// predictor and the row (step index * 16) that follows.
struct Transition {
    int32_t delta;
    int32_t nextRow;
};

constexpr int NextIndex(int index, int code) { return std::clamp(index + kImaIndexTable[code], 0, 88); }

constexpr std::array<Transition, 89 * 16> BuildTransitions() {
    std::array<Transition, 89 * 16> t{};
    for (int index = 0; index < 89; ++index) {
        for (int code = 0; code < 16; ++code) {
            int step = kImaStepTable[index];
            int diff = step >> 3;
            if (code & 4) diff += step;
            if (code & 2) diff += step >> 1;
            if (code & 1) diff += step >> 2;
            t[index * 16 + code] = Transition{(code & 8) ? -diff : diff, NextIndex(index, code) * 16};
        }
    }
    return t;
}

// The step index after a whole byte (both codes), so the index chain, which
// each sample depends on, takes one table load per byte instead of two.
constexpr std::array<uint8_t, 89 * 256> BuildByteIndex() {
    std::array<uint8_t, 89 * 256> t{};
    for (int index = 0; index < 89; ++index)
        for (int byte = 0; byte < 256; ++byte)
            t[index * 256 + byte] = static_cast<uint8_t>(NextIndex(NextIndex(index, byte >> 4), byte & 15));
    return t;
}

constexpr std::array<Transition, 89 * 16> kTransitions = BuildTransitions();
constexpr std::array<uint8_t, 89 * 256> kByteIndex = BuildByteIndex();

constexpr int32_t kPredictorMin = -32767;
constexpr int32_t kPredictorMax = 32767;

inline int32_t Clamp(int32_t predictor) {
    // Rarely taken on real sound, so a predicted branch beats a min and a max
    // on the predictor's dependency chain.
    if (static_cast<uint32_t>(predictor - kPredictorMin) > static_cast<uint32_t>(kPredictorMax - kPredictorMin))
        [[unlikely]] predictor = predictor < kPredictorMin ? kPredictorMin : kPredictorMax;
    return predictor;
}

inline void Store(uint8_t* out, int32_t sample) {
    out[0] = static_cast<uint8_t>(sample);
    out[1] = static_cast<uint8_t>(sample >> 8);
}

}  // namespace

void DecodeIma(const uint8_t* in, size_t length, uint8_t* out, ImaState& state) {
    int32_t predictor = std::clamp(state.predictor, kPredictorMin, kPredictorMax);
    int32_t index = std::clamp(state.index, 0, 88);
    const Transition* table = kTransitions.data();
    const uint8_t* byteIndex = kByteIndex.data();
    for (size_t i = 0; i < length; ++i) {
        const uint32_t byte = in[i];
        const Transition& hi = table[index * 16 + (byte >> 4)];
        const Transition& lo = table[hi.nextRow + (byte & 0x0F)];
        index = byteIndex[index * 256 + byte];
        predictor = Clamp(predictor + hi.delta);
        Store(out + 4 * i, predictor);
        predictor = Clamp(predictor + lo.delta);
        Store(out + 4 * i + 2, predictor);
    }
    state.predictor = predictor;
    state.index = index;
}

}  // namespace ktr
