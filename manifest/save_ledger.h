#pragma once
// What a save wrote, noted on its way to the output format (a pass tap):
// the configurations met, the first and last time written, each channel's
// records and payload bytes, and how far into the source the records went.
// Its steps run on the pass's thread; read it after the save has ended.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "export/pass_tap.h"

namespace ktr {

class CSaveLedger : public CPassTap {
public:
    struct Configuration {
        int64_t offset = 0;
        std::string name;
    };
    struct Channel {
        int kind = 0;
        int64_t records = 0;
        int64_t bytes = 0;  // payload bytes as stored
    };

    // Starts afresh: the configuration in force when the save starts.
    void Reset(const CStreamHeader& start);

    // The time in force when the output begins counts as written (a KTR
    // output repeats its record; the others start with its second).
    void OutputBegins(const CTimeRecord& lastTime) override;
    void SaveEnds(const PassResult& last, const CDamageLog& damage) override;
    IoFailure Time(const CTimeRecord& time, const StoredRecord& stored) override;
    IoFailure Data(const CDataRecord& data, int kind, const StoredRecord& stored) override;
    void Header(const CStreamHeader& header) override;
    void DataBeforeStart(const CDataRecord& data, int kind) override;

    const std::vector<Configuration>& Configurations() const { return m_configurations; }
    std::optional<int32_t> FirstTime() const { return m_firstTime; }
    std::optional<int32_t> LastTime() const { return m_lastTime; }
    const std::map<int, Channel>& Channels() const { return m_channels; }
    // Where the save's reading began (the header of the configuration in
    // force) and the end of the last record it handed on.
    int64_t ReadFrom() const { return m_nReadFrom; }
    int64_t ReadTo() const { return m_nReadTo; }
    // The save read to the end of the source.
    bool ReadToEnd() const { return m_bReadToEnd; }
    // The damaged stretches it skipped (the first kMaxListedDamage listed).
    const CDamageLog& Damage() const { return m_damage; }

private:
    void Reached(const CStreamRecord& record);

    std::vector<Configuration> m_configurations;
    std::optional<int32_t> m_firstTime;
    std::optional<int32_t> m_lastTime;
    std::map<int, Channel> m_channels;
    int64_t m_nReadFrom = 0;
    int64_t m_nReadTo = 0;
    bool m_bReadToEnd = false;
    CDamageLog m_damage;
};

}  // namespace ktr
