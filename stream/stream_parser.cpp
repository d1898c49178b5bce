#include "stream/stream_parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stream/little_endian.h"

namespace ktr {

namespace {
constexpr size_t kGrowth = 255;
// A data record of a channel the configuration does not list is taken when
// the records after it reach a sync word, or hold kFollowListed records of
// listed channels, within kFollowSteps records, with at most
// kFollowUnlisted further records of unlisted channels among them. Damaged
// bytes read as records land at random places: to pass, they would have to
// hit listed channels many times in a row. The walk looks no further than
// kFollowWindow bytes past the record (the parser's buffer holds them); a
// walk cut short there needs two records of listed channels.
constexpr int kFollowSteps = 32;
constexpr int kFollowListed = 8;
constexpr int kFollowUnlisted = 3;
constexpr int kFollowListedInWindow = 2;
}  // namespace

CStreamParser::CStreamParser() = default;

CStreamParser::~CStreamParser() = default;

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
    m_bInputEnded = false;
    m_bInDamage = false;
    m_nDamageStart = 0;
    m_nDamageStartChannel = -1;
    m_nDamageOffset = 0;
    m_nDamageLength = 0;
    m_nDamageChannel = -1;
    m_abListed.fill(false);
    m_nRecordSize = 0;
    m_nRecordOffset = 0;
    m_strName.clear();
    m_aEntries.clear();
    m_bLastBodyKept = false;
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

uint8_t* CStreamParser::StageSpace(size_t length, bool compact) {
    if (compact && m_nPos > 0) {
        m_nDropped += static_cast<int64_t>(m_nPos);
        std::memmove(m_pBuffer, m_pBuffer + m_nPos, m_nFill + m_nStaged - m_nPos);
        m_nFill -= m_nPos;
        m_nPos = 0;
    }
    size_t used = m_nFill + m_nStaged;
    if (m_nCapacity < used + length) {
        size_t wanted = used + length + kGrowth;
        auto* grown = static_cast<uint8_t*>(std::realloc(m_buffer.get(), wanted));
        if (!grown) return nullptr;
        (void)m_buffer.release();  // realloc took the old block
        m_buffer.reset(grown);
        m_pBuffer = grown;
        m_nCapacity = wanted;
    }
    return m_pBuffer + used;
}

size_t CStreamParser::Release(size_t max) {
    size_t n = std::min(max, m_nStaged);
    m_nFill += n;
    m_nStaged -= n;
    if (n > 0) m_bInputEnded = false;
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
    Release(m_nStaged);
    uint8_t* room = StageSpace(length, compact);
    if (!room && length > 0) return -1;
    if (length > 0) {
        std::memcpy(room, bytes, length);
        m_bInputEnded = false;
    }
    m_nFill += length;
    return static_cast<int64_t>(length);
}

uint32_t CStreamParser::Peek32(size_t at) const { return LoadLe32(m_pBuffer + at); }

int CStreamParser::Next() {
    switch (m_state) {
        case kHeaderIncomplete: return ReadHeader();
        case kTimeIncomplete: return ReadTime();
        case kDataIncomplete: return ReadData();
        case kReady: break;
    }
    if (m_bInDamage) return ScanDamage();
    if (m_pBuffer == nullptr || m_nFill - m_nPos < kSyncSize) return kNeedMore;
    uint32_t word = Peek32(m_nPos);
    if (word == kHeaderSync) return ReadHeader();
    if (word == kTimeSync) return ReadTime();
    if (!m_bHeaderSeen) {
        // The lead-in: look for the first header; keep the last three bytes,
        // which may be the start of a sync word that the next append completes.
        size_t last = m_nFill - kSyncSize;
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
    if (m_bTimeSeen) return ReadData();
    // After a header, before its first time record, only a sync word may stand.
    BeginDamage(m_nPos, -1);
    return ScanDamage();
}

void CStreamParser::BeginDamage(size_t at, int channel) {
    m_bInDamage = true;
    m_nDamageStart = m_nDropped + static_cast<int64_t>(at);
    m_nDamageStartChannel = channel;
    // Data records are taken again after the time record that ends the stretch.
    m_bTimeSeen = false;
    m_bDataReady = false;
    m_state = kReady;
    m_nPos = at + 1;
}

int CStreamParser::ScanDamage() {
    auto report = [this](size_t end) {
        m_bInDamage = false;
        m_nDamageOffset = m_nDamageStart;
        m_nDamageLength = m_nDropped + static_cast<int64_t>(end) - m_nDamageStart;
        m_nDamageChannel = m_nDamageStartChannel;
        m_nRecordOffset = m_nDamageOffset;
        m_nRecordSize = m_nDamageLength;
        return kDamage;
    };
    // Both sync words hold A5 at their second byte, so only those places are tried.
    if (m_pBuffer != nullptr && m_nFill - m_nPos >= kSyncSize) {
        size_t last = m_nFill - kSyncSize;
        for (size_t i = m_nPos; i <= last; ++i) {
            const void* hit = std::memchr(m_pBuffer + i + 1, 0xA5, last + 1 - i);
            if (!hit) break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - m_pBuffer) - 1;
            uint32_t w = Peek32(i);
            if (w == kHeaderSync || w == kTimeSync) {
                m_nPos = i;
                return report(i);
            }
        }
        // Nothing up to here: the skipped bytes are dropped, so the next
        // append neither rescans nor keeps them; the last three may begin a
        // sync word.
        m_nPos = m_nFill - (kSyncSize - 1);
    }
    if (m_bInputEnded) {
        m_nPos = m_nFill;
        return report(m_nFill);
    }
    return kNeedMore;
}

CStreamParser::Follow CStreamParser::FollowerCheck(size_t at) const {
    const Follow atEnd = m_bInputEnded ? Follow::kValid : Follow::kNeedBytes;
    const size_t window = at + kFollowWindow;
    int listed = 0, unlisted = 0;
    for (int step = 0; step < kFollowSteps; ++step) {
        if (at + kSyncSize > window)
            return listed >= kFollowListedInWindow ? Follow::kValid : Follow::kInvalid;
        // The end of the input is a record boundary, and a few bytes there a
        // record cut off, which the reader reports as such; but no record
        // starts beyond the end.
        if (m_nFill < at + kSyncSize) return at > m_nFill && m_bInputEnded ? Follow::kInvalid : atEnd;
        uint32_t word = Peek32(at);
        if (word == kHeaderSync || word == kTimeSync) return Follow::kValid;
        if (m_abListed[m_pBuffer[at + kDataChannelAt]]) {
            if (++listed >= kFollowListed) return Follow::kValid;
        } else if (++unlisted > kFollowUnlisted) {
            return Follow::kInvalid;
        }
        at += LoadLe16(m_pBuffer + at) + static_cast<size_t>(kDataPrefixSize);
    }
    return Follow::kInvalid;
}

size_t CStreamParser::TornBytes() const {
    size_t unread = m_nFill - m_nPos;
    switch (m_state) {
        case kHeaderIncomplete: return unread + (m_bLengthRead ? static_cast<size_t>(kHeaderPrefixSize) : 0);
        case kTimeIncomplete:
        case kDataIncomplete: return unread;
        case kReady: break;
    }
    // Fewer than four bytes where a data record or a time record must start.
    return m_bHeaderSeen && m_bTimeSeen && !m_bInDamage ? unread : 0;
}

// Leaves the seen flags alone, so the next bytes are parsed as the start of a record. Staged bytes
// are kept.
void CStreamParser::DropTorn() {
    if (TornBytes() == 0) return;
    m_nPos = m_nFill;
    m_state = kReady;
    m_bLengthRead = false;
}

void CStreamParser::DropUnread() {
    m_nFill = m_nPos;
    m_nStaged = 0;
    m_state = kReady;
    m_bLengthRead = false;
    m_bDataReady = false;
    m_bInputEnded = false;
    m_bInDamage = false;
}

void CStreamParser::Resync() {
    if (!m_bDataReady || m_state != kReady) return;
    // The next Next goes on with the scan.
    BeginDamage(static_cast<size_t>(m_nRecordOffset - m_nDropped), m_nChannel);
}

int CStreamParser::ReadHeader() {
    if (!m_bLengthRead) {
        if (m_nFill - m_nPos < kHeaderPrefixSize) {
            m_state = kHeaderIncomplete;
            return kNeedMore;
        }
        m_nRecordOffset = m_nDropped + static_cast<int64_t>(m_nPos);
        m_nStoredL = LoadLe16(m_pBuffer + m_nPos + kHeaderLengthAt);
        m_nPos += kHeaderPrefixSize;
        m_bLengthRead = true;
    }
    if (m_nFill - m_nPos < m_nStoredL) {
        m_state = kHeaderIncomplete;
        return kNeedMore;
    }
    // What the body gives depends on its bytes alone (all of them are
    // buffered now): a header that repeats the last one's bytes, as a
    // configuration every second does, is not read again.
    // (std::equal: an empty body compares without a pointer into nothing.)
    if (m_bLastBodyKept && m_aLastBody.size() == m_nStoredL &&
        std::equal(m_aLastBody.begin(), m_aLastBody.end(), m_pBuffer + m_nPos)) {
        m_nPos += m_nLastBodyRead;
        m_nRecordSize = kHeaderPrefixSize + static_cast<int64_t>(m_nComputedL);
        m_state = kReady;
        m_bLengthRead = false;
        m_bHeaderSeen = true;
        m_bTimeSeen = false;
        m_bDataReady = false;
        return kHeader;
    }
    m_aLastBody.assign(m_pBuffer + m_nPos, m_pBuffer + m_nPos + m_nStoredL);
    m_strName.clear();
    m_aEntries.clear();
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
            if (!readString(e.format) || !readString(e.title) || !readString(e.options)) break;
            m_aEntries.push_back(std::move(e));
        }
    }
    m_nLastBodyRead = static_cast<size_t>(p - (m_pBuffer + m_nPos));
    m_bLastBodyKept = true;
    m_nPos = static_cast<size_t>(p - m_pBuffer);
    m_state = kReady;
    m_bLengthRead = false;
    m_bHeaderSeen = true;
    m_bTimeSeen = false;
    m_bDataReady = false;
    m_nComputedL = static_cast<uint16_t>(ComputeBodyLength(m_strName, m_aEntries));
    m_abListed.fill(false);
    for (const ChannelEntry& e : m_aEntries) m_abListed[static_cast<size_t>(e.number & 0xFF)] = true;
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

int CStreamParser::ReadData() {
    size_t avail = m_nFill - m_nPos;
    if (avail < kDataPrefixSize) {
        m_state = kDataIncomplete;
        return kNeedMore;
    }
    const uint8_t* p = m_pBuffer + m_nPos;
    size_t n = LoadLe16(p);
    if (avail < n + kDataPrefixSize) {
        // The input ends inside a record of a channel the configuration
        // does not list: its length was read from damaged bytes.
        if (m_bInputEnded && !m_abListed[p[kDataChannelAt]]) {
            BeginDamage(m_nPos, p[kDataChannelAt]);
            return ScanDamage();
        }
        m_state = kDataIncomplete;
        return kNeedMore;
    }
    if (!m_abListed[p[kDataChannelAt]]) {
        switch (FollowerCheck(m_nPos + n + kDataPrefixSize)) {
            case Follow::kValid: break;
            case Follow::kNeedBytes: m_state = kDataIncomplete; return kNeedMore;
            case Follow::kInvalid: BeginDamage(m_nPos, p[kDataChannelAt]); return ScanDamage();
        }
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
