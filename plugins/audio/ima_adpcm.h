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

// The published step-size and index-adjustment tables.
extern const int16_t kImaStepTable[89];
extern const int8_t kImaIndexTable[16];

// Decodes `length` bytes into 2 * length signed 16-bit little-endian samples
// (4 * length bytes at `out`): first the high nibble of each byte, then the
// low one. The predictor is clamped to -32767..32767.
void DecodeIma(const uint8_t* in, size_t length, uint8_t* out, ImaState& state);

}  // namespace ktr
