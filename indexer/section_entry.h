#pragma once
// The summary of one section as the section index holds it: the level pairs
// of the section's level records and its activity mark. The index pass and
// the scan build it from the same records with this one builder, so a scan
// and a section index of the same stream agree.
#include <array>
#include <cstdint>
#include <vector>

#include "indexer/index_format.h"
#include "stream/channel.h"

namespace ktr {

class CSectionEntryBuilder {
public:
    // At every header record: the detection thresholds of its channels.
    // Ends the marking of the current section.
    void SetThresholds(const ChannelTable& channels);
    // At every time record: a new section at `time`, with no mark yet. The
    // level pairs stay until the entry is cleared.
    void OpenSection(int32_t time);
    void SetStartOffset(uint64_t offset) { m_entry.startOffset = offset; }
    // A data record of the level channel, and of any other channel.
    void OnLevels(const uint8_t* payload, int length);
    void OnData(int channel);

    // At least one data record since the section opened or the entry was cleared.
    bool Pending() const { return m_bPending; }
    const ID3Entry& Entry() const { return m_entry; }
    void ClearEntry() { m_entry.Clear(); }
    // Ends the section without opening another (a header record, or the entry was written).
    void EndSection() { m_bPending = m_bMarked = false; }

private:
    struct CThreshold {
        uint8_t value = 0;
        uint8_t channel = 0;
        bool has = false;
    };
    ID3Entry m_entry;
    bool m_bPending = false;
    bool m_bMarked = false;
    std::vector<CThreshold> m_thresholds;
    std::array<bool, kChannelSpace> m_abThreshold{};  // by channel number
};

}  // namespace ktr
