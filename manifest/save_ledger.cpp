/*
 * Tallies a save while its records pass through, forwarding times, data and headers to CPassTap
 * once they are noted. Reset sets the baseline that the later calls build on, so it comes before
 * the first record. SaveEnds closes the account with the damage log and the reason the pass
 * stopped.
 */
#include "manifest/save_ledger.h"

#include <algorithm>

namespace ktr {

void CSaveLedger::Reset(const CStreamHeader& start) {
    m_configurations = {{start.offset, start.name}};
    m_firstTime.reset();
    m_lastTime.reset();
    m_channels.clear();
    m_nReadFrom = start.offset;
    m_nReadTo = start.offset + start.size;
    m_bReadToEnd = false;
    m_damage.Clear();
}

void CSaveLedger::Reached(const CStreamRecord& record) {
    // Takes the maximum, so the end never moves back: with it at 500, a record at 300 of size 40
    // ends at 340 and changes nothing.
    m_nReadTo = std::max(m_nReadTo, record.offset + record.size);
}

void CSaveLedger::OutputBegins(const CTimeRecord& lastTime) {
    if (!m_firstTime) m_firstTime = lastTime.time;
    if (!m_lastTime) m_lastTime = lastTime.time;
}

void CSaveLedger::SaveEnds(const PassResult& last, const CDamageLog& damage) {
    m_damage = damage;
    // The time record that ended the range was read too.
    Reached(last.lastTime);
    m_bReadToEnd = last.stop == kPassEndOfFile;
}

IoFailure CSaveLedger::Time(const CTimeRecord& time, const StoredRecord& stored) {
    if (!m_firstTime) m_firstTime = time.time;
    m_lastTime = time.time;
    Reached(time);
    return CPassTap::Time(time, stored);
}

IoFailure CSaveLedger::Data(const CDataRecord& data, int kind, const StoredRecord& stored) {
    Channel& c = m_channels[data.channel];
    c.kind = kind;
    ++c.records;
    c.bytes += data.length;
    Reached(data);
    return CPassTap::Data(data, kind, stored);
}

void CSaveLedger::Header(const CStreamHeader& header) {
    m_configurations.push_back({header.offset, header.name});
    Reached(header);
    CPassTap::Header(header);
}

void CSaveLedger::DataBeforeStart(const CDataRecord& data, int kind) {
    // Extends the range read but adds nothing to the channel's counts.
    Reached(data);
    CPassTap::DataBeforeStart(data, kind);
}

}  // namespace ktr
