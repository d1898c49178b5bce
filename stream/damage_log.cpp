/*
 * Counts the damaged stretches skipped in a source, lists them up to a limit with the times around
 * them, and turns the log into warning lines. Calls must follow the stream: Add for a stretch,
 * then OnTime for the time record after it.
 */
#include "stream/damage_log.h"

#include "stream/utc_text.h"

namespace ktr {

void CDamageLog::Add(int64_t offset, int64_t length, bool hasBefore, int32_t before) {
    // A stretch counts only from the end of the last one on: after 50 bytes at offset 100, another
    // at 100 is ignored and one at 150 counts.
    if (length <= 0 || offset < m_nCountedTo) return;
    m_nCountedTo = offset + length;
    ++m_nCount;
    m_nBytes += static_cast<uint64_t>(length);
    // m_nWaiting must not grow for an unlisted stretch, because OnTime uses it to index back from
    // the end of the list.
    if (m_aListed.size() >= kMaxListedDamage) return;
    m_aListed.push_back(DamageStretch{offset, length, hasBefore, before, false, 0});
    ++m_nWaiting;
}

void CDamageLog::OnTime(int32_t time) {
    for (; m_nWaiting > 0; --m_nWaiting) {
        // With five stretches listed and two waiting, entries 3 and 4 get this time; earlier ones
        // keep theirs.
        DamageStretch& d = m_aListed[m_aListed.size() - m_nWaiting];
        d.hasAfter = true;
        d.after = time;
    }
}

namespace {

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

std::vector<std::string> DamageWarnings(const std::string& source, const CDamageLog& log) {
    std::vector<std::string> lines;
    if (log.Empty()) return lines;
    for (const DamageStretch& d : log.Listed()) {
        std::string line = source + ": damaged stretch at offset " + std::to_string(d.offset) + ", " +
                           Bytes(static_cast<uint64_t>(d.length)) + " skipped";
        if (d.hasBefore && d.hasAfter)
            line += " (between " + UtcText(d.before) + " and " + UtcText(d.after) + " UTC)";
        else if (d.hasBefore)
            line += " (after " + UtcText(d.before) + " UTC, to the end)";
        else if (d.hasAfter)
            line += " (before " + UtcText(d.after) + " UTC)";
        lines.push_back(std::move(line));
    }
    if (log.Count() > log.Listed().size())
        lines.push_back(source + ": " + std::to_string(log.Count() - log.Listed().size()) +
                        " further damaged stretches not listed");
    lines.push_back(source + ": " + std::to_string(log.Count()) +
                    (log.Count() == 1 ? " damaged stretch" : " damaged stretches") + " (" + Bytes(log.Bytes()) +
                    ") skipped; every intact record was read");
    return lines;
}

}  // namespace ktr
