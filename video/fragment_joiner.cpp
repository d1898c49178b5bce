#include "video/fragment_joiner.h"

#include <algorithm>
#include <cstring>

namespace ktr {

bool CFragmentJoiner::Join(const CDataRecord& d, const uint8_t*& frame, size_t& length) {
    uint8_t pos = d.flags & kFragmentMask;
    size_t n = d.length > 0 ? static_cast<size_t>(d.length) : 0;
    if (pos == kFragmentWhole) {
        frame = d.payload;
        length = n;
        return true;
    }
    Reassembly& r = m_channels[d.channel];
    if (pos == kFragmentFirst) {
        r.fill = 0;
        r.dropped = false;
    }
    if (!r.dropped) {
        if (r.fill + n > kReassemblyLimit) {
            // Too large to be a frame: drop it up to the next first fragment.
            r.dropped = true;
            r.fill = 0;
        } else {
            // The buffer grows to the largest frame seen (its capacity
            // doubles, so a frame's bytes are copied a bounded number of times).
            if (r.fill + n > r.buffer.size()) r.buffer.resize(r.fill + n);
            if (n) std::memcpy(r.buffer.data() + r.fill, d.payload, n);
            r.fill += n;
        }
    }
    if (pos != kFragmentLast) return false;
    if (r.dropped) {
        r.dropped = false;
        return false;
    }
    // A frame of empty fragments still points somewhere (its buffer may not exist yet).
    static const uint8_t kNoBytes = 0;
    frame = r.buffer.empty() ? &kNoBytes : r.buffer.data();
    length = r.fill;
    return true;
}

}  // namespace ktr
