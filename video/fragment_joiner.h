#pragma once
// Joins the fragments of video (and sound) frames. A recording splits a
// frame larger than one record into a first, middle and last fragment (the
// fragment bits of the record's flags); a whole frame comes in one record.
// The joined frame is the codec's packet as the camera made it: an MPEG-4
// frame joined here can be decoded or copied into a container as it is.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "stream/records.h"

namespace ktr {

// A frame whose fragments pass this size is dropped.
constexpr size_t kReassemblyLimit = 16u << 20;

class CFragmentJoiner {
public:
    // The complete frame that `d` finishes (its own payload when whole), or
    // false while fragments are pending and for a frame dropped as too large
    // (up to its next first fragment). The frame stays valid until the next
    // call for the same channel. Each channel joins in its own buffer, so
    // channels whose fragments interleave do not spoil each other's frames.
    bool Join(const CDataRecord& d, const uint8_t*& frame, size_t& length);
    // Forgets pending fragments and frees the buffers.
    void Clear() { m_channels.clear(); }

private:
    struct Reassembly {
        std::vector<uint8_t> buffer;
        size_t fill = 0;
        bool dropped = false;
    };
    std::unordered_map<int, Reassembly> m_channels;
};

}  // namespace ktr
