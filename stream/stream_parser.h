#pragma once
// Incremental KTR reader: Append bytes, then take Next() events until it
// returns kNeedMore. Payloads stay in the parser's buffer.
//
// Damaged stretches. A recording that comes off a real recorder may hold
// bytes that are no record: a stretch overwritten or inserted by a fault.
// Read in the middle of data, their first four bytes look like a data
// record whose length swallows the good records after them. One rule, here,
// keeps every reader in step:
//   - a data record of a channel the configuration in force lists is taken
//     as it is (the stream gives no way to check it, and this is the path
//     every clean recording takes);
//   - a data record of a channel it does not list is taken only when a
//     valid record start follows it: a sync word, the end of the input, or
//     a run of records that reaches a sync word or holds enough records of
//     listed channels (FollowerCheck);
//   - otherwise, and for bytes between a header and its first time record,
//     the bytes from there on are a damaged stretch: reading moves on to the
//     next header or time record, and Next returns kDamage (DamageOffset,
//     DamageLength) before that record.
// Bytes before the first header are the recording's lead-in, skipped
// without an event, as before.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "stream/records.h"

namespace ktr {

class CStreamParser {
public:
    // How far past a data record of an unlisted channel the parser looks
    // for the records that confirm it (see FollowerCheck): its buffer may
    // hold this much more than the largest record and one append.
    static constexpr size_t kFollowWindow = 256 * 1024;

    enum Event : int { kHeader = 0x10, kTime = 0x30, kData = 0x50, kDamage = 0x70, kNeedMore = 0xFF };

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
    // Forgets every byte not yet parsed, buffered or staged, and a damaged
    // stretch being scanned, keeping what is known of the stream (the
    // configuration in force, whether a time was seen): the bytes that come
    // next are read as the start of a record of the same stream, from
    // another place in it.
    void DropUnread();
    int Next();
    // No more bytes follow those appended (the end of the source): a record
    // that is waiting to see what follows it is judged now, and a damaged
    // stretch runs to the end. Appending more bytes takes this back.
    void EndInput() { m_bInputEnded = true; }
    bool InputEnded() const { return m_bInputEnded; }
    // Takes the data record just returned for damaged bytes: reading goes
    // back to its second byte and looks for the next sync word; the bytes up
    // to the record found next are a damaged stretch (kDamage). Only right
    // after Next returned kData.
    void Resync();
    // The damaged stretch just returned (kDamage): its stream offset, its
    // length, and the channel its first bytes named when they were read as
    // a data record (-1 when they were not).
    int64_t DamageOffset() const { return m_nDamageOffset; }
    int64_t DamageLength() const { return m_nDamageLength; }
    int DamageChannel() const { return m_nDamageChannel; }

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
    enum class Follow { kValid, kInvalid, kNeedBytes };
    int ReadHeader();
    int ReadTime();
    int ReadData();
    // Starts a damaged stretch at buffer position `at`; `channel` as
    // DamageChannel. ScanDamage goes on from there.
    void BeginDamage(size_t at, int channel);
    // Looks for the next header or time record; kDamage when the stretch
    // ends, kNeedMore while it goes on.
    int ScanDamage();
    // Whether a valid record start is at buffer position `at`.
    Follow FollowerCheck(size_t at) const;
    uint32_t Peek32(size_t at) const;

    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // Grown with realloc, which keeps the bytes and may grow in place.
    std::unique_ptr<uint8_t, FreeDeleter> m_buffer;
    uint8_t* m_pBuffer = nullptr;  // m_buffer.get()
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
    bool m_bInputEnded = false;
    bool m_bInDamage = false;
    int64_t m_nDamageStart = 0;  // stream offset of the stretch being skipped
    int m_nDamageStartChannel = -1;
    int64_t m_nDamageOffset = 0;
    int64_t m_nDamageLength = 0;
    int m_nDamageChannel = -1;
    // The channels the configuration in force lists.
    std::array<bool, kChannelSpace> m_abListed{};
    int64_t m_nRecordSize = 0;
    int64_t m_nRecordOffset = 0;

    std::string m_strName;
    ChannelTable m_aEntries;
    // The body bytes of the last header read and how many of them the
    // reading took: the fields above are what they gave.
    std::vector<uint8_t> m_aLastBody;
    size_t m_nLastBodyRead = 0;
    bool m_bLastBodyKept = false;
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
