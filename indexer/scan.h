#pragma once
// What is inside a recording: its configurations and their time spans, what
// each channel carried, every gap in time, every damaged stretch of bytes,
// and the level and mark summary of every section (the figures the section
// index holds). Built in one pass over the stream by CScan, a handler of the
// parser's records, or read from a complete section index in an instant.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "indexer/index_format.h"
#include "indexer/section_entry.h"
#include "stream/channel.h"
#include "stream/last_time.h"

namespace ktr {

class CStreamParser;

// Version of the scan's JSON document (cli/scan.schema.json).
constexpr int kScanFormatVersion = 1;

// Bounds on the lists a scan keeps, so that its memory does not grow with
// the file (a time record every ten seconds is a gap per 12 bytes). Past a
// bound a list keeps its largest entries (gaps by the seconds they span,
// damage by its length) in file order and counts the others in
// ScanOmitted; configurations past the bound are counted, not listed;
// sections are thinned to every second, fourth, ... one (sectionStride).
constexpr size_t kScanMaxListedGaps = 1000;
constexpr size_t kScanMaxListedDamage = 1000;
constexpr size_t kScanMaxListedConfigurations = 1000;
constexpr size_t kScanMaxSections = size_t{1} << 18;  // three days of seconds; a power of two

struct ScanChannel {
    ChannelEntry entry;
    uint64_t records = 0;
    uint64_t payloadBytes = 0;
    bool hasTime = false;  // a record of the channel came after a time record
    int32_t firstTime = 0;
    int32_t lastTime = 0;
    // Sound channels: seconds of sound carried and of silence requested
    // (a payload of exactly 2 bytes asks for that many bytes of silence).
    double soundSeconds = 0;
    double silenceSeconds = 0;
    uint64_t silenceRequests = 0;
    // Video channels: complete pictures (whole records and last fragments).
    uint64_t pictures = 0;
};

struct ScanConfiguration {
    int64_t offset = 0;  // of the header record
    std::string name;    // as stored (no code page)
    std::vector<ScanChannel> channels;
    uint64_t timeRecords = 0;
    bool hasTime = false;
    int32_t firstTime = 0;
    int32_t lastTime = 0;
    // Seconds from the start of the first recorded second to the end of the
    // last one; 0 without time records or when the last is before the first.
    int64_t Duration() const {
        return hasTime && lastTime >= firstTime ? static_cast<int64_t>(lastTime) - firstTime + 1 : 0;
    }
};

// A jump between two consecutive time records: more than one second
// forwards, or backwards.
struct ScanGap {
    int64_t offset = 0;  // the time record after the jump
    int32_t from = 0;
    int32_t to = 0;
    bool Backwards() const { return to < from; }
    int64_t MissingSeconds() const { return Backwards() ? 0 : static_cast<int64_t>(to) - from - 1; }
};

enum class DamageKind {
    kSkipped,    // bytes skipped to find the next record
    kUnlisted,   // read as a record of a channel the configuration does not list; skipped from there
    kTruncated,  // the file ends inside a record
};

struct ScanDamage {
    DamageKind kind = DamageKind::kSkipped;
    int64_t offset = 0;
    int64_t length = 0;
    int channel = -1;  // kUnlisted: the channel number read
    // The times of the time records before and after the stretch, where there are such.
    bool hasBefore = false;
    int32_t before = 0;
    bool hasAfter = false;
    int32_t after = 0;
};

// One section: from one time record to the next time or header record.
// Consecutive sections of the same second and configuration are one.
struct ScanSection {
    int32_t time = 0;
    int64_t offset = 0;     // of the time record that opens it
    int configuration = 0;  // index into ScanResult::configurations
    uint8_t mark = 0;       // the section index's activity mark
    uint8_t pairCount = 0;
    std::array<uint8_t, 2 * kMaxLevelPairs> pairs{};
    // Bit i: the section held a record of the configuration's channel i
    // (the first 64 channels of the table). Not known from an index.
    uint64_t presence = 0;
    bool SectionMark() const { return mark == 0xFF; }
    // The highest level of a channel in the section; -1 when none is given.
    int LevelOf(int channel) const;
};

// What the bounded lists of a scan left out: how many, and their sums.
struct ScanOmitted {
    uint64_t configurations = 0;
    uint64_t gaps = 0;
    uint64_t backwardGaps = 0;  // of `gaps`
    int64_t missingSeconds = 0;
    uint64_t damage = 0;  // stretches other than a truncated end (that one is always listed)
    int64_t damagedBytes = 0;
    bool Any() const { return configurations || gaps || damage; }
};

struct ScanResult {
    std::string file;
    uint64_t size = 0;
    bool fromIndex = false;  // read from the section index: no channel figures, no damage check
    std::vector<ScanConfiguration> configurations;  // at most kScanMaxListedConfigurations
    std::vector<ScanGap> gaps;                      // at most kScanMaxListedGaps, in file order
    std::vector<ScanDamage> damage;                 // at most kScanMaxListedDamage, in file order
    // Every sectionStride-th section (1: all), at most kScanMaxSections.
    std::vector<ScanSection> sections;
    // The lead-in: the bytes before the first header record (time and data
    // records a recorder wrote before its first configuration, or bytes that
    // are no record). Not part of the recording, and not damage.
    int64_t leadIn = 0;
    uint64_t leadInTimeRecords = 0;
    uint32_t sectionStride = 1;
    uint64_t sectionsSeen = 0;  // sections given to AddSection
    ScanOmitted omitted;

    // Add to the bounded lists. AddSection keeps every sectionStride-th
    // section it is given and says whether it kept this one.
    bool AddSection(const ScanSection& section);
    void AddGap(const ScanGap& gap);
    void AddDamage(const ScanDamage& damage);
    // Brings the lists within their bounds; done by the scan at its end.
    void Trim();

    bool HasTime() const;
    int32_t FirstTime() const;  // smallest time of any section
    int32_t LastTime() const;   // largest
    bool Whole() const { return gaps.empty() && damage.empty() && !omitted.gaps && !omitted.damage && HasTime(); }
    // "whole", or what is wrong, in a few words.
    std::string Verdict() const;
    // What the verdict counts, for a face that says it in its own words.
    struct Figures {
        int64_t gaps = 0;             // forward gaps
        int64_t missingSeconds = 0;   // in them
        int64_t backwards = 0;        // times the clock went back
        int64_t damagedStretches = 0; // other than a truncated end
        int64_t damagedBytes = 0;     // skipped in them
        bool truncated = false;       // the last record is cut off
    };
    Figures Count() const;
};

// The record handler of a scan. Feed it every record the parser returns, in
// order, then End.
class CScan {
public:
    explicit CScan(ScanResult& result) : m_result(result) {}
    void OnHeader(const CStreamParser& parser);
    void OnTime(const CStreamParser& parser);
    // False when the record cannot be a record of the configuration (its
    // channel is not listed): the caller resyncs the parser (Resync) so that
    // the stretch is skipped to the next sync word.
    bool OnData(const CStreamParser& parser);
    // The parser skipped a damaged stretch (kDamage).
    void OnDamage(const CStreamParser& parser);
    // The end of a source of `size` bytes; `tail` holds the first bytes (up
    // to 8) after the last record taken, `tailLength` how many.
    void End(uint64_t size, const uint8_t* tail, size_t tailLength);
    // Where the bytes after the last record start: the caller reads `tail` there.
    int64_t ExpectedOffset() const { return m_nExpected; }

private:
    void Account(int64_t offset, int64_t size);
    void EndTail(uint64_t size, const uint8_t* tail, size_t tailLength);
    void CloseSection();
    void KeepSection();
    void AddDamage(DamageKind kind, int64_t offset, int64_t length, int channel);
    ScanConfiguration& Current();

    struct Sound {
        double bytesPerSecond = 0;
        bool ima = false;
    };
    ScanResult& m_result;
    CSectionEntryBuilder m_builder;
    int64_t m_nExpected = 0;      // end of the last record taken
    bool m_bUnlistedOpen = false;  // the last record taken was read as unlisted: the damage runs on
    int m_nUnlistedChannel = -1;
    int m_nConfig = -1;             // index among all configurations met
    ScanConfiguration m_unlisted;   // the current one when it is past the listed ones
    // The last section closed: its second and configuration, and whether it
    // was kept (thinned sections merge into nothing).
    bool m_bHaveLast = false;
    int32_t m_nLastTime = 0;
    int m_nLastConfig = 0;
    bool m_bLastKept = false;
    std::array<int16_t, kChannelSpace> m_aIndex{};  // channel number -> index in the configuration, -1 none
    std::vector<Sound> m_aSound;
    bool m_bHaveTime = false;
    int32_t m_nTime = 0;
    bool m_bSectionOpen = false;
    ScanSection m_section;
};

// Reads the whole file at `path` through the parser into `result`. `progress`
// (may be empty) gets the bytes read so far; a true `cancel` stops the pass.
// Returns false with `error` set when the file cannot be read.
bool ScanFile(const std::string& path, ScanResult& result, const std::function<void(uint64_t, uint64_t)>& progress,
              const std::function<bool()>& cancelled, std::string& error);

// When the index files beside `path` are complete (the check `ktr index`
// makes), fills `result` from them: configurations (from the header index
// and the header records it points at), their time spans, the gaps between
// sections, and every section's levels and mark. False when they are not.
bool ScanFromIndex(const std::string& path, ScanResult& result);

// Where a save that reads from `from` and stops at the first time record
// after `end` will stop: the offset of the first listed section at or after
// `from` whose time is later than `end` (with a section stride, one at or
// after that record). 0 when the scan lists none: the source's end.
int64_t ScanStopOffset(const ScanResult& scan, int64_t from, int32_t end);

// LastTimeOfConfiguration: stream/last_time.h.

}  // namespace ktr
