// Feeds arbitrary bytes to the IMA ADPCM decoder in blocks whose sizes and
// starting state come from the input, and checks what the audio plug-in
// relies on: the state stays inside its tables and every sample is within
// the clamped range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stream/ima_adpcm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    ktr::ImaState state;
    // A state the plug-in could carry over: any index of the table, any
    // predictor within the clamp.
    state.index = data[0] % 89;
    state.predictor = static_cast<int16_t>(data[1] | (data[2] << 8));
    if (state.predictor < -32767) state.predictor = -32767;
    data += 3;
    size -= 3;
    std::vector<uint8_t> out;
    size_t at = 0;
    unsigned seed = static_cast<unsigned>(size);
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        size_t n = std::min<size_t>(size - at, (seed >> 8) % 8192);
        out.assign(4 * n, 0xEE);
        ktr::DecodeIma(data + at, n, out.data(), state);
        for (size_t i = 0; i < 2 * n; ++i) {
            int sample = static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
            if (sample < -32767) std::abort();
        }
        if (state.index < 0 || state.index > 88 || state.predictor < -32767 || state.predictor > 32767) std::abort();
        at += n;
        if (n == 0) ++at;
    }
    return 0;
}
