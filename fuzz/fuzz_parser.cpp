// Feeds arbitrary bytes to the stream parser in append sizes taken from the
// input itself (copied in, or read into its staging area and released in two
// pieces), and checks what every caller relies on: records come out in
// stream order, inside the input, and the buffer stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream/stream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the append sizes; the rest is the stream.
    unsigned seed = static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
    data += 2;
    size -= 2;
    ktr::CStreamParser parser;
    parser.Reset();
    size_t at = 0;
    int64_t lastEnd = 0;
    // Checks the records visible up to stream offset `visible`.
    auto check = [&](size_t visible) {
        for (int ev = parser.Next(); ev != ktr::CStreamParser::kNeedMore; ev = parser.Next()) {
            int64_t offset = parser.RecordOffset();
            if (offset < lastEnd && ev != ktr::CStreamParser::kHeader) std::abort();
            // A damaged stretch lies inside what was given.
            if (ev == ktr::CStreamParser::kDamage &&
                (parser.DamageLength() <= 0 || parser.DamageOffset() + parser.DamageLength() > static_cast<int64_t>(visible)))
                std::abort();
            if (offset < 0 || offset + parser.RecordSize() > static_cast<int64_t>(visible) + 65535) std::abort();
            if (ev == ktr::CStreamParser::kData) {
                if (offset + parser.RecordSize() > static_cast<int64_t>(visible)) std::abort();
                uint8_t sum = 0;
                for (int i = 0; i < parser.PayloadLength(); ++i) sum = static_cast<uint8_t>(sum ^ parser.Payload()[i]);
                volatile uint8_t sink = sum;
                (void)sink;
            }
            lastEnd = offset;
        }
    };
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        size_t step = 1 + (seed >> 8) % 4096;
        if (step > size - at) step = size - at;
        if ((seed >> 24) & 1) {
            uint8_t* room = parser.StageSpace(step, true);
            if (!room) std::abort();
            std::memcpy(room, data + at, step);
            parser.CommitStaged(step);
            size_t half = parser.Release(step / 2);
            check(at + half);
            parser.Release(step);
        } else if (parser.Append(data + at, step, true) < 0) {
            std::abort();
        }
        at += step;
        check(at);
        if (parser.Capacity() > 2 * 65544 + ktr::CStreamParser::kFollowWindow + 2 * 4096 + 255) std::abort();
    }
    return 0;
}
