#pragma once
// In-memory forms of the three KTR record kinds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stream/channel.h"

namespace ktr {

// The bounds of a time range that stand for none: a start before every time
// and an end after every time (the largest time a record holds).
constexpr int32_t kNoStart = -1;
constexpr int32_t kNoEnd = 2147483647;

constexpr uint32_t kHeaderSync = 0xA505A5A5u;  // bytes A5 A5 05 A5
constexpr uint32_t kTimeSync = 0xA5A5A505u;    // bytes 05 A5 A5 A5
constexpr uint8_t kHeaderTerminator = 0xA5;
// Record layout. A header record is its sync word, the 16-bit body length L,
// two bytes kept as zero, then L bytes of body: kHeaderPrefixSize + L in all.
// A time record is the sync word, the time and the second value. A data
// record is the 16-bit payload length, the flags byte and the channel
// number, then the payload: kDataPrefixSize + length.
constexpr int kSyncSize = 4;
constexpr int kHeaderPrefixSize = 8;
constexpr int kHeaderLengthAt = 4;  // offset of L in a header record
// The largest header record: the prefix and the longest body a 16-bit L gives.
constexpr size_t kMaxHeaderRecordSize = kHeaderPrefixSize + 65535;
constexpr int kTimeRecordSize = 12;
constexpr int kTimeValueAt = 4;     // offset of the time in a time record
constexpr int kTimeSecondAt = 8;    // offset of the second value
constexpr int kDataPrefixSize = 4;
constexpr int kDataFlagsAt = 2;     // offset of the flags byte in a data record
constexpr int kDataChannelAt = 3;   // offset of the channel number

enum RecordType : int { kRecordHeader = 0, kRecordTime = 1, kRecordData = 2 };

struct CStreamRecord {
    int type = 0;
    int64_t offset = 0;
    int64_t size = 0;
};

struct CStreamHeader : CStreamRecord {
    std::string name;
    ChannelTable channels;
    int32_t firstTime = 0;    // time value of the first time record after this header
    uint16_t bodyLength = 0;  // the computed L
    CStreamHeader() { type = kRecordHeader; }
};

struct CTimeRecord : CStreamRecord {
    int32_t time = 0;
    uint32_t second = 0;
    CTimeRecord() { type = kRecordTime; size = kTimeRecordSize; }
};

struct CDataRecord : CStreamRecord {
    int channel = -1;
    uint8_t flags = 0x3F;
    int length = 0;
    const uint8_t* payload = nullptr;  // points into the parser's buffer
    CDataRecord() { type = kRecordData; }
};

// Fragment position of a video frame split over several data records.
constexpr uint8_t kFragmentMask = 0xC0;
constexpr uint8_t kFragmentWhole = 0xC0;
constexpr uint8_t kFragmentFirst = 0x40;
constexpr uint8_t kFragmentMiddle = 0x00;
constexpr uint8_t kFragmentLast = 0x80;

// Body length L of a header for the given name and channels.
uint32_t ComputeBodyLength(const std::string& name, const ChannelTable& channels);

}  // namespace ktr
