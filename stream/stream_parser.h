#pragma once
// Incremental KTR reader: Append bytes, then take Next() events until it
// returns kNeedMore. Payloads stay in the parser's buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/records.h"

namespace ktr {

class CStreamParser {
public:
    enum Event : int { kHeader = 0x10, kTime = 0x30, kData = 0x50, kNeedMore = 0xFF };

    CStreamParser();
    ~CStreamParser();
    CStreamParser(const CStreamParser&) = delete;
    CStreamParser& operator=(const CStreamParser&) = delete;

    void Reset();
    // Adds bytes at the end of the buffer; returns length, or -1 when the
    // buffer cannot grow (nothing is added then). Staged bytes are released
    // first, so the order of the stream is kept.
    int64_t Append(const void* bytes, size_t length, bool compact = true);

    // Reading straight into the buffer, without a copy: StageSpace returns
    // room for `length` bytes after those buffered and staged (compacting
    // first when asked), or nullptr when the buffer cannot grow; the caller
    // reads into it and reports the count with CommitStaged. Staged bytes are
    // not parsed until Release makes them visible, so a caller can read a
    // large block at once and still feed the parser in smaller pieces.
    // Reset drops staged bytes.
    uint8_t* StageSpace(size_t length, bool compact = true);
    void CommitStaged(size_t length) { m_nStaged += length; }
    // Makes up to `max` staged bytes visible; returns how many.
    size_t Release(size_t max);
    // Forgets the first `count` staged bytes, as if they had never been read.
    void DiscardStaged(size_t count);
    size_t Staged() const { return m_nStaged; }
    // The staged bytes (Staged() of them), before Release shows them to Next.
    const uint8_t* StagedBytes() const { return m_pBuffer + m_nFill; }

    // Bytes of a record begun and not yet complete (a header, time or data
    // record cut off where the visible bytes end); 0 between records and
    // while looking for a sync word.
    size_t TornBytes() const;
    // Forgets the record begun (TornBytes), keeping what is known of the
    // stream (header seen, time seen): the next bytes are read as the start
    // of a record.
    void DropTorn();
    int Next();
    // Takes the data record just returned for damaged bytes: reading goes
    // back to its second byte and, as between a header and its first time
    // record, looks for the next sync word; data records are recognised again
    // after the next time record. The bytes up to the record found next are
    // the damaged stretch. Only right after Next returned kData.
    void Resync();

    // Fields of the record most recently returned.
    const std::string& Name() const { return m_strName; }
    const ChannelTable& Entries() const { return m_aEntries; }
    uint16_t ComputedBodyLength() const { return m_nComputedL; }
    uint16_t StoredBodyLength() const { return m_nStoredL; }
    int32_t Time() const { return m_nTime; }
    uint32_t SecondValue() const { return m_nSecond; }
    int Channel() const { return m_nChannel; }
    uint8_t Flags() const { return m_nFlags; }
    int PayloadLength() const { return m_nPayloadLength; }
    const uint8_t* Payload() const { return m_pPayload; }
    // The bytes of the time or data record most recently returned, as
    // stored (RecordSize() of them); valid until the next Append or StageSpace.
    const uint8_t* RecordBytes() const { return m_pRecord; }

    int64_t RecordSize() const { return m_nRecordSize; }
    int64_t BytesDropped() const { return m_nDropped; }
    // Stream offset of the record just returned.
    int64_t RecordOffset() const { return m_nRecordOffset; }
    // Stream offset of the next unread byte.
    int64_t ReadOffset() const { return m_nDropped + static_cast<int64_t>(m_nPos); }
    size_t Buffered() const { return m_nFill - m_nPos; }
    // Offset of the record just returned in a source whose visible bytes end
    // at `end` (the reader's position), whatever the parser's own count.
    int64_t RecordOffsetIn(int64_t end) const {
        return end - (m_nDropped + static_cast<int64_t>(m_nFill) - m_nRecordOffset);
    }
    size_t Capacity() const { return m_nCapacity; }
    bool HeaderSeen() const { return m_bHeaderSeen; }
    bool TimeSeen() const { return m_bTimeSeen; }

    // Fills record objects from the current fields.
    void FillHeader(CStreamHeader& h) const;
    void FillTime(CTimeRecord& t) const;
    void FillData(CDataRecord& d) const;

private:
    enum State { kReady, kHeaderIncomplete, kTimeIncomplete, kDataIncomplete };
    int ReadHeader();
    int ReadTime();
    int ReadData();
    uint32_t Peek32(size_t at) const;

    uint8_t* m_pBuffer = nullptr;
    size_t m_nCapacity = 0;
    size_t m_nFill = 0;     // end of the visible bytes
    size_t m_nStaged = 0;   // bytes after m_nFill read but not yet visible
    size_t m_nPos = 0;
    int64_t m_nDropped = 0;
    State m_state = kReady;
    bool m_bLengthRead = false;
    bool m_bHeaderSeen = false;
    bool m_bTimeSeen = false;
    bool m_bDataReady = false;
    int64_t m_nRecordSize = 0;
    int64_t m_nRecordOffset = 0;

    std::string m_strName;
    ChannelTable m_aEntries;
    uint16_t m_nStoredL = 0;
    uint16_t m_nComputedL = 0;
    int32_t m_nTime = 0;
    uint32_t m_nSecond = 0;
    int m_nChannel = -1;
    uint8_t m_nFlags = 0x3F;
    int m_nPayloadLength = 0;
    const uint8_t* m_pPayload = nullptr;
    const uint8_t* m_pRecord = nullptr;
};

}  // namespace ktr
