/*
 * Cuts a byte stream into header, time and data records without copying payloads. One buffer holds
 * three stretches in order: consumed bytes below m_nPos, visible bytes up to m_nFill, and
 * m_nStaged bytes that Next does not see until Release. Next parses one record per call and leaves
 * its fields in the members, from which the Fill methods copy them. When a record is incomplete,
 * m_state remembers its kind and Next goes on with it once more bytes are visible. A header calls
 * for a time record before data records are accepted again.
 */
#include "stream/stream_parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stream/little_endian.h"

namespace ktr {

namespace {
constexpr size_t kGrowth = 255;
}  // namespace

CStreamParser::CStreamParser() = default;

CStreamParser::~CStreamParser() { std::free(m_pBuffer); }

// Keeps the allocated buffer for reuse. Offsets count from 0 again, and the search for a first
// header starts over.
void CStreamParser::Reset() {
    m_nFill = 0;
    m_nStaged = 0;
    m_nPos = 0;
    m_nDropped = 0;
    m_state = kReady;
    m_bLengthRead = false;
    m_bHeaderSeen = false;
    m_bTimeSeen = false;
    m_bDataReady = false;
    m_nRecordSize = 0;
    m_nRecordOffset = 0;
    m_strName.clear();
    m_aEntries.clear();
    m_nStoredL = 0;
    m_nComputedL = 0;
    m_nTime = 0;
    m_nSecond = 0;
    m_nChannel = -1;
    m_nFlags = 0x3F;
    m_nPayloadLength = 0;
    m_pPayload = nullptr;
    m_pRecord = nullptr;
}

// Returns room for `length` bytes just after the staged ones, or null when memory runs out, in
// which case the buffered bytes are still intact. Compacting moves the bytes and growing may move
// them too, so pointers to a payload or record taken earlier must not be used afterwards.
uint8_t* CStreamParser::StageSpace(size_t length, bool compact) {
    if (compact && m_nPos > 0) {
        // An index plus m_nDropped stays the same offset across the move: with 100 consumed bytes
        // and nothing dropped before, index 130 becomes index 30 plus 100.
        m_nDropped += static_cast<int64_t>(m_nPos);
        std::memmove(m_pBuffer, m_pBuffer + m_nPos, m_nFill + m_nStaged - m_nPos);
        m_nFill -= m_nPos;
        m_nPos = 0;
    }
    size_t used = m_nFill + m_nStaged;
    if (m_nCapacity < used + length) {
        size_t wanted = used + length + kGrowth;
        auto* grown = static_cast<uint8_t*>(std::realloc(m_pBuffer, wanted));
        if (!grown) return nullptr;
        m_pBuffer = grown;
        m_nCapacity = wanted;
    }
    return m_pBuffer + used;
}

// Only the boundary between visible and staged bytes moves; fewer than `max` are released when
// fewer are staged.
size_t CStreamParser::Release(size_t max) {
    size_t n = std::min(max, m_nStaged);
    m_nFill += n;
    m_nStaged -= n;
    return n;
}

// Takes the bytes from the front of the staged stretch and closes the gap, so what remains staged
// follows the visible bytes directly.
void CStreamParser::DiscardStaged(size_t count) {
    count = std::min(count, m_nStaged);
    if (count == 0) return;
    std::memmove(m_pBuffer + m_nFill, m_pBuffer + m_nFill + count, m_nStaged - count);
    m_nStaged -= count;
}

int64_t CStreamParser::Append(const void* bytes, size_t length, bool compact) {
    // Staged bytes came earlier in the stream, so they become visible before the new ones are put
    // behind them.
    Release(m_nStaged);
    uint8_t* room = StageSpace(length, compact);
    if (!room && length > 0) return -1;
    if (length > 0) std::memcpy(room, bytes, length);
    m_nFill += length;
    return static_cast<int64_t>(length);
}

uint32_t CStreamParser::Peek32(size_t at) const { return LoadLe32(m_pBuffer + at); }

// Sync words are tested before the data form, so four bytes equal to one are read as a header or
// time record even where a data record could start.
int CStreamParser::Next() {
    switch (m_state) {
        case kHeaderIncomplete: return ReadHeader();
        case kTimeIncomplete: return ReadTime();
        case kDataIncomplete: return ReadData();
        case kReady: break;
    }
    if (m_pBuffer == nullptr || m_nFill - m_nPos < kSyncSize) return kNeedMore;
    uint32_t word = Peek32(m_nPos);
    if (word == kHeaderSync) return ReadHeader();
    if (word == kTimeSync) return ReadTime();
    if (!m_bHeaderSeen) {
        // Look for the first header; keep the last three bytes, which may be
        // the start of a sync word that the next append completes.
        size_t last = m_nFill - kSyncSize;
        // The position m_nPos was tested above, so the search starts one further. With 10 visible
        // bytes from index 0, starts 1 to 6 are tried and bytes 7 to 9 are kept.
        for (size_t i = m_nPos + 1; i <= last; ++i) {
            const void* hit = std::memchr(m_pBuffer + i, 0xA5, last + 1 - i);
            if (!hit) break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - m_pBuffer);
            if (Peek32(i) == kHeaderSync) {
                m_nPos = i;
                return ReadHeader();
            }
        }
        m_nPos = m_nFill - (kSyncSize - 1);
        return kNeedMore;
    }
    // Data records have no sync word, so any other four bytes are taken for one, but only once a
    // time record has followed the header.
    if (m_bTimeSeen) return ReadData();
    // After a header, before its first time record: find either sync word.
    // Both contain A5 at their second byte, so only those places are tried.
    size_t last = m_nFill - kSyncSize;
    for (size_t i = m_nPos + 1; i <= last; ++i) {
        const void* hit = std::memchr(m_pBuffer + i + 1, 0xA5, last + 1 - i);
        if (!hit) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - m_pBuffer) - 1;
        uint32_t w = Peek32(i);
        if (w == kHeaderSync) {
            m_nPos = i;
            return ReadHeader();
        }
        if (w == kTimeSync) {
            m_nPos = i;
            return ReadTime();
        }
    }
    // Nothing up to here: the skipped bytes are dropped, as before the first
    // header, so the next append neither rescans nor keeps them.
    m_nPos = m_nFill - 3;
    return kNeedMore;
}

size_t CStreamParser::TornBytes() const {
    size_t unread = m_nFill - m_nPos;
    switch (m_state) {
        // A header's prefix is consumed before its body is complete, so it is added back: 5 body
        // bytes waiting give 13 torn bytes.
        case kHeaderIncomplete: return unread + (m_bLengthRead ? static_cast<size_t>(kHeaderPrefixSize) : 0);
        case kTimeIncomplete:
        case kDataIncomplete: return unread;
        case kReady: break;
    }
    // Fewer than four bytes where a data record or a time record must start.
    return m_bHeaderSeen && m_bTimeSeen ? unread : 0;
}

// Leaves the seen flags alone, so the next bytes are parsed as the start of a record. Staged bytes
// are kept.
void CStreamParser::DropTorn() {
    if (TornBytes() == 0) return;
    m_nPos = m_nFill;
    m_state = kReady;
    m_bLengthRead = false;
}

// Gives up the data record returned last and searches for a sync word from its second byte on. It
// must be called before that record is compacted out of the buffer, as its index is worked out
// from m_nDropped. A second call in a row does nothing.
void CStreamParser::Resync() {
    if (!m_bDataReady || m_state != kReady) return;
    // For a record at offset 100 with 60 bytes dropped, the start is index 40 and the search
    // resumes at 41.
    m_nPos = static_cast<size_t>(m_nRecordOffset - m_nDropped) + 1;
    m_bTimeSeen = false;
    m_bDataReady = false;
}

// Works in two steps, with m_bLengthRead marking that the prefix is consumed. The first step
// already clears the name and channels, so an earlier header's fields are lost even when this call
// returns kNeedMore.
int CStreamParser::ReadHeader() {
    if (!m_bLengthRead) {
        if (m_nFill - m_nPos < kHeaderPrefixSize) {
            m_state = kHeaderIncomplete;
            return kNeedMore;
        }
        m_nRecordOffset = m_nDropped + static_cast<int64_t>(m_nPos);
        m_strName.clear();
        m_aEntries.clear();
        m_nStoredL = LoadLe16(m_pBuffer + m_nPos + kHeaderLengthAt);
        m_nPos += kHeaderPrefixSize;
        m_bLengthRead = true;
    }
    if (m_nFill - m_nPos < m_nStoredL) {
        m_state = kHeaderIncomplete;
        return kNeedMore;
    }
    // The budget is what is left of the stored L. For L = 10, a name "A" takes 2, number and kind
    // 2, the strings "f", "t" and "" take 2, 2 and 1, and the terminator the last 1.
    size_t budget = m_nStoredL;
    const uint8_t* p = m_pBuffer + m_nPos;
    const uint8_t* end = m_pBuffer + m_nFill;
    // Reads one 0-terminated string within the budget; false when the budget
    // or the buffered bytes run out first.
    auto readString = [&](std::string& out) {
        size_t avail = std::min<size_t>(budget, static_cast<size_t>(end - p));
        const void* zero = std::memchr(p, 0, avail);
        if (!zero) {
            size_t taken = avail;
            p += taken;
            budget -= taken;
            return false;
        }
        size_t n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
        out.assign(reinterpret_cast<const char*>(p), n);
        p += n + 1;
        budget -= n + 1;
        return true;
    };
    if (readString(m_strName)) {
        while (budget > 0) {
            if (*p == kHeaderTerminator) {
                ++p;
                --budget;
                break;
            }
            if (budget < 2) {
                p += budget;
                budget = 0;
                break;
            }
            ChannelEntry e;
            e.number = p[0];
            e.kind = p[1];
            p += 2;
            budget -= 2;
            // An entry whose strings run past the budget is left out, while the entries before it
            // stay and the header is still reported.
            if (!readString(e.format) || !readString(e.title) || !readString(e.options)) break;
            m_aEntries.push_back(std::move(e));
        }
    }
    // Parsing goes on where reading ended, not at the stored L: bytes counted by L after the
    // terminator are left to the sync search in Next. The record size likewise comes from the
    // computed length.
    m_nPos = static_cast<size_t>(p - m_pBuffer);
    m_state = kReady;
    m_bLengthRead = false;
    m_bHeaderSeen = true;
    m_bTimeSeen = false;
    m_bDataReady = false;
    m_nComputedL = static_cast<uint16_t>(ComputeBodyLength(m_strName, m_aEntries));
    m_nRecordSize = kHeaderPrefixSize + static_cast<int64_t>(m_nComputedL);
    return kHeader;
}

int CStreamParser::ReadTime() {
    if (m_nFill - m_nPos < kTimeRecordSize) {
        m_state = kTimeIncomplete;
        return kNeedMore;
    }
    m_nRecordOffset = m_nDropped + static_cast<int64_t>(m_nPos);
    m_pRecord = m_pBuffer + m_nPos;
    m_nTime = static_cast<int32_t>(Peek32(m_nPos + kTimeValueAt));
    m_nSecond = Peek32(m_nPos + kTimeSecondAt);
    m_nPos += kTimeRecordSize;
    m_bTimeSeen = true;
    m_bDataReady = false;
    m_nRecordSize = kTimeRecordSize;
    m_state = kReady;
    return kTime;
}

// Consumes nothing until the whole record is visible, so prefix and payload lie in one piece in
// the buffer. Bytes 05 00 C0 02 announce 5 payload bytes for channel 2, a record of 9 bytes; a
// length of 0 is accepted.
int CStreamParser::ReadData() {
    size_t avail = m_nFill - m_nPos;
    if (avail < kDataPrefixSize) {
        m_state = kDataIncomplete;
        return kNeedMore;
    }
    const uint8_t* p = m_pBuffer + m_nPos;
    size_t n = LoadLe16(p);
    if (avail < n + kDataPrefixSize) {
        m_state = kDataIncomplete;
        return kNeedMore;
    }
    m_nRecordOffset = m_nDropped + static_cast<int64_t>(m_nPos);
    m_nPayloadLength = static_cast<int>(n);
    m_nFlags = p[kDataFlagsAt];
    m_nChannel = p[kDataChannelAt];
    m_pPayload = p + kDataPrefixSize;
    m_pRecord = p;
    m_nPos += n + kDataPrefixSize;
    m_bDataReady = true;
    m_nRecordSize = static_cast<int64_t>(n) + kDataPrefixSize;
    m_state = kReady;
    return kData;
}

// Size and offset are shared by the record kinds, so each Fill method has to run before the next
// call of Next. Name and channels are copied and outlive the buffer.
void CStreamParser::FillHeader(CStreamHeader& h) const {
    h.type = kRecordHeader;
    h.offset = RecordOffset();
    h.size = m_nRecordSize;
    h.bodyLength = m_nComputedL;
    h.name = m_strName;
    h.channels = m_aEntries;
}

void CStreamParser::FillTime(CTimeRecord& t) const {
    t.type = kRecordTime;
    t.offset = RecordOffset();
    t.size = kTimeRecordSize;
    t.time = m_nTime;
    t.second = m_nSecond;
}

// The payload is not copied: d.payload is good only until the buffer moves or its bytes are
// overwritten.
void CStreamParser::FillData(CDataRecord& d) const {
    d.type = kRecordData;
    d.offset = RecordOffset();
    d.size = m_nRecordSize;
    d.channel = m_nChannel;
    d.flags = m_nFlags;
    d.length = m_nPayloadLength;
    d.payload = m_pPayload;
}

}  // namespace ktr
