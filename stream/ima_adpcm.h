#pragma once
// IMA ADPCM decoding of a single stream of 4-bit codes, high nibble first.
#include <cstddef>
#include <cstdint>

namespace ktr {

// Decoder state carried from one block to the next.
struct ImaState {
    int32_t predictor = 0;  // last output sample, -32767..32767
    int32_t index = 0;      // step-table index, 0..88
};

// The published step-size and index-adjustment tables (the recording
// generator's encoder uses them too).
inline constexpr int16_t kImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
inline constexpr int8_t kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Decodes `length` bytes into 2 * length signed 16-bit little-endian samples
// (4 * length bytes at `out`): first the high nibble of each byte, then the
// low one. The predictor is clamped to -32767..32767.
void DecodeIma(const uint8_t* in, size_t length, uint8_t* out, ImaState& state);

}  // namespace ktr
