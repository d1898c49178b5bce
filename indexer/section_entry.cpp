#include "indexer/section_entry.h"

#include <algorithm>

#include "indexer/index_pass.h"

namespace ktr {

namespace {
// Level payloads are gathered in a work area of this size; bytes beyond it
// are ignored.
constexpr int kLevelWorkArea = 100;
// Level payloads start with 4 bytes that are not pairs.
constexpr int kLevelPrefix = 4;
}  // namespace

void CSectionEntryBuilder::SetThresholds(const ChannelTable& channels) {
    m_abThreshold.fill(false);
    EndSection();
    m_thresholds.clear();
    for (const ChannelEntry& e : channels) {
        CThreshold t;
        t.channel = static_cast<uint8_t>(e.number);
        t.has = ParseDetectionThreshold(e.options, t.value);
        if (t.has) m_abThreshold[t.channel] = true;
        m_thresholds.push_back(t);
    }
}

void CSectionEntryBuilder::OpenSection(int32_t time) {
    EndSection();
    m_entry.mark = 0;
    m_entry.time = time;
}

void CSectionEntryBuilder::OnLevels(const uint8_t* payload, int length) {
    m_bPending = true;
    if (length <= kLevelPrefix) {
        // An empty level record drops the pairs gathered so far; the pair
        // bytes are cleared with the count, so that pairs past the count are
        // zero as the file format promises.
        m_entry.pairCount = 0;
        m_entry.pairs.fill(0);
        return;
    }
    int limit = std::min(length, kLevelWorkArea);
    for (int at = kLevelPrefix; at < limit && m_entry.pairCount < kMaxLevelPairs; at += 2) {
        uint8_t channel = payload[at];
        uint8_t level = at + 1 < limit ? payload[at + 1] : 0;
        if (!IsLevelSource(channel)) continue;
        m_entry.pairs[2 * m_entry.pairCount] = channel;
        m_entry.pairs[2 * m_entry.pairCount + 1] = level;
        ++m_entry.pairCount;
    }
}

void CSectionEntryBuilder::OnData(int channel) {
    m_bPending = true;
    if (!IsLevelSource(channel) && channel != kMarkChannel) return;
    if (m_abThreshold[static_cast<size_t>(channel)]) {
        for (const CThreshold& t : m_thresholds) {
            if (!t.has) continue;
            for (int i = 0; i < m_entry.pairCount; ++i) {
                if (m_entry.pairs[2 * i] != t.channel) continue;
                uint8_t level = m_entry.pairs[2 * i + 1];
                if (t.value < level && !m_bMarked) {
                    m_bMarked = true;
                    m_entry.mark = channel == kMarkChannel ? 0xFF : static_cast<uint8_t>(0x80 + t.channel);
                }
                break;
            }
        }
    }
    if (channel == kMarkChannel) {
        m_bMarked = true;
        m_entry.mark = 0xFF;
    }
}

}  // namespace ktr
