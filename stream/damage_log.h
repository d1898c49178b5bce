#pragma once
// The damaged stretches a reader skipped (see stream_parser.h), kept for
// the report at the end of a save or merge: each stretch with the times of
// the time records around it, in stream order. The list is bounded; beyond
// kMaxListedDamage stretches only the counts grow.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktr {

struct DamageStretch {
    int64_t offset = 0;
    int64_t length = 0;
    bool hasBefore = false;  // a time record came before the stretch
    int32_t before = 0;
    bool hasAfter = false;   // and one after it
    int32_t after = 0;
};

constexpr size_t kMaxListedDamage = 1000;

class CDamageLog {
public:
    void Clear() { *this = CDamageLog(); }
    // A stretch skipped at `offset`. A stretch at or before one already
    // counted (a run that reads a part of the source again) is not counted twice.
    void Add(int64_t offset, int64_t length, bool hasBefore, int32_t before);
    // A time record was read: it is the time after the stretches waiting for one.
    void OnTime(int32_t time);

    bool Empty() const { return m_nCount == 0; }
    uint64_t Count() const { return m_nCount; }
    uint64_t Bytes() const { return m_nBytes; }
    // The first kMaxListedDamage stretches.
    const std::vector<DamageStretch>& Listed() const { return m_aListed; }

private:
    std::vector<DamageStretch> m_aListed;
    uint64_t m_nCount = 0;
    uint64_t m_nBytes = 0;
    int64_t m_nCountedTo = -1;  // the end of the last stretch counted
    size_t m_nWaiting = 0;      // listed stretches still without a time after them
};

// The warnings a save or merge prints for what it skipped in `source`: one
// line per listed stretch (offset, bytes, the UTC times around it), then a
// summary line.
std::vector<std::string> DamageWarnings(const std::string& source, const CDamageLog& log);

}  // namespace ktr
