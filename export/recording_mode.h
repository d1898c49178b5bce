#pragma once
// The rules of the recording-mode settings (time range and size limit of a
// save), as pure functions and a small state object. The dialog that shows
// them is the GUI's; the command line applies the same values.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream/records.h"  // kNoStart, kNoEnd

namespace ktr {

// The dialog's size rule: upper-cased; a last letter K, M, G multiplies by
// 1024, 1048576, 1073741824 (any other letter by 1) and is dropped; the rest
// is read like atol. "100K" = 102400, "1.5M" = 1048576, "abc" = 0, "" = 0.
int64_t ParseSize(std::string_view text);
// The command line's strict form: decimal digits with an optional K, M or G
// in either case. nullopt for anything else ("1.5M", "abc", "-5M", "").
std::optional<int64_t> ParseSizeStrict(std::string_view text);

// A UTC time on the command line: "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS"
// or an integer of seconds since 1970-01-01 UTC. nullopt when malformed or
// outside the signed 32-bit range.
std::optional<int32_t> ParseUtcTime(std::string_view text);

// The six edit fields of a time group: day, month, year (four digits), hour,
// minute, second, as the dialog shows and reads them.
using TimeFields = std::array<std::string, 6>;

// Fills a field group from t (UTC breakdown, no padding, full year).
TimeFields FieldsFromTime(int32_t t);
// Reads a field group (empty or invalid fields read as 0) as a UTC time;
// nullopt when the date is not representable as seconds 0..2147483647.
std::optional<int32_t> TimeFromFields(const TimeFields& fields);

// The state of the recording-mode dialog, kept for the whole run of the
// program (the dialog object is a member of the main window).
class CRecordingMode {
public:
    enum class ApplyResult { kApplied, kBadSize };

    int32_t m_firstTime = 0;
    int32_t m_lastTime = 0;
    int32_t m_nStart = -1;
    int32_t m_nEnd = -1;
    int32_t m_nZoneOffset = 0;
    int64_t m_nSizeChoice = 0;
    static constexpr std::array<const char*, 3> kSizeChoices = {"100K", "650M", "700M"};

    // Mode button with a file read: every opening starts from the current
    // configuration's first time.
    void Prepare(int32_t firstTime);
    // A range chosen elsewhere (the timeline) that the next opening shows;
    // Default still goes back to the configuration's time.
    void ShowRange(int32_t start, int32_t end) {
        m_nStart = start;
        m_nEnd = end;
    }
    // Opening: whether the time fields are filled (m_nStart set), and with
    // what: the start and end in the state. No end is shown as the start,
    // which Apply reads back as no end.
    bool FieldsShown() const { return m_nStart != -1; }
    // Without a start both groups are empty (the whole recording).
    TimeFields StartFields() const { return m_nStart == kNoStart ? TimeFields{} : FieldsFromTime(m_nStart); }
    TimeFields EndFields() const {
        if (m_nStart == kNoStart) return {};
        return FieldsFromTime(m_nEnd == kNoEnd ? m_nStart : m_nEnd);
    }
    // Apply: the size text (a size of 0 keeps the previous choice; a negative
    // size is refused and nothing changes), then start and end from the
    // fields. An end equal to the start, or not representable, means no end.
    ApplyResult Apply(std::string_view sizeText, const TimeFields& start, const TimeFields& end);
    // Default: the whole recording (no start, no end) and no size limit.
    void Default();
};

}  // namespace ktr
