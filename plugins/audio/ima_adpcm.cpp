#include "plugins/audio/ima_adpcm.h"

#include <algorithm>
#include <array>

namespace ktr {

// Defined constexpr after the extern declarations, so they keep external
// linkage and the transition table below can be built from them at compile time.
constexpr int16_t kImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int8_t kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace {

// One entry per (step index, code): the signed difference to add to the
// predictor and the row of the next step index. The decoding loop is then a
// table load, an add and a clamp per sample.
struct Transition {
    int32_t delta;
    int32_t nextRow;  // next step index * 16
};

constexpr std::array<Transition, 89 * 16> BuildTransitions() {
    std::array<Transition, 89 * 16> t{};
    for (int index = 0; index < 89; ++index) {
        for (int code = 0; code < 16; ++code) {
            int step = kImaStepTable[index];
            int diff = step >> 3;
            if (code & 4) diff += step;
            if (code & 2) diff += step >> 1;
            if (code & 1) diff += step >> 2;
            int next = std::clamp(index + kImaIndexTable[code], 0, 88);
            t[index * 16 + code] = Transition{(code & 8) ? -diff : diff, next * 16};
        }
    }
    return t;
}

constexpr std::array<Transition, 89 * 16> kTransitions = BuildTransitions();

constexpr int32_t kPredictorMin = -32767;
constexpr int32_t kPredictorMax = 32767;

}  // namespace

void DecodeIma(const uint8_t* in, size_t length, uint8_t* out, ImaState& state) {
    int32_t predictor = std::clamp(state.predictor, kPredictorMin, kPredictorMax);
    int32_t row = std::clamp(state.index, 0, 88) * 16;
    const Transition* table = kTransitions.data();
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = in[i];
        const Transition& hi = table[row + (byte >> 4)];
        predictor = std::min(std::max(predictor + hi.delta, kPredictorMin), kPredictorMax);
        row = hi.nextRow;
        out[4 * i] = static_cast<uint8_t>(predictor);
        out[4 * i + 1] = static_cast<uint8_t>(predictor >> 8);
        const Transition& lo = table[row + (byte & 0x0F)];
        predictor = std::min(std::max(predictor + lo.delta, kPredictorMin), kPredictorMax);
        row = lo.nextRow;
        out[4 * i + 2] = static_cast<uint8_t>(predictor);
        out[4 * i + 3] = static_cast<uint8_t>(predictor >> 8);
    }
    state.predictor = predictor;
    state.index = row / 16;
}

}  // namespace ktr
