#pragma once
// The PCM format block of WAV files, AVI sound streams and the sound device:
// the 16 bytes of a WAVE "fmt " chunk body (little-endian on disk).
#include <cstdint>

namespace ktr {

struct PcmFormat {
    uint16_t formatTag = 0;  // 1: PCM
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    bool operator==(const PcmFormat&) const = default;
};

}  // namespace ktr
