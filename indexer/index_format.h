#pragma once
// The two index files built beside a KTR stream.
//
// Header index (".hdr"): one 64-bit little-endian value per header record of
// the stream, in stream order: the file offset of the record's sync word.
//
// Section index (".id3"): one 24-byte entry per section (the run of the stream
// from one time record to the next time or header record):
//   0  u8   activity mark: 0 none, 0x80 + n a level of channel n above its
//           detection threshold, 0xFF a data record of channel 0xFF was seen
//   1  u8   number of level pairs that follow (0..6)
//   2  u16  bits 32..47 of the section's start offset
//   4  s32  time of the time record that opens the section
//   8  u32  bits 0..31 of the section's start offset
//   12 6x(u8 channel, u8 level); pairs past the count are zero
// All fields little-endian. The first section's start offset is 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ktr {

constexpr size_t kID3EntrySize = 24;
constexpr size_t kHdrValueSize = 8;
constexpr int kMaxLevelPairs = 6;

constexpr int kLevelChannel = 0xC0;  // data records carrying level pairs
constexpr int kMarkChannel = 0xFF;   // data records marking a section

struct ID3Entry {
    uint8_t mark = 0;
    uint8_t pairCount = 0;
    int32_t time = 0;
    uint64_t startOffset = 0;  // 48 bits on disk
    std::array<uint8_t, 2 * kMaxLevelPairs> pairs{};

    void Clear() { *this = ID3Entry(); }
    void Encode(uint8_t out[kID3EntrySize]) const;
    static ID3Entry Decode(const uint8_t in[kID3EntrySize]);
    bool operator==(const ID3Entry&) const = default;
};

// Channels whose levels and activity the section index records.
inline bool IsLevelSource(int channel) {
    return channel == 0x00 || channel == 0x01 || channel == 0x02 || channel == 0x03 || channel == 0x10 ||
           channel == 0x11;
}

// The index file path for a stream: the stream path up to, not including, the
// last "." of its file name, followed by `extension` (".id3" or ".hdr"), as
// the viewer that reads the index files forms their names. A file name
// without a "." gets the extension added ("x/rec" gives "x/rec.id3"), so an
// index file always lies beside the stream. Empty when the result would be
// the stream path itself ("cam.id3" for ".id3").
std::string IndexPath(const std::string& streamPath, const char* extension);

}  // namespace ktr
