#include "export/recording_mode.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace ktr {

int64_t ParseSize(std::string_view text) {
    if (text.empty()) return 0;
    std::string s(text);
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int64_t multiplier = 1;
    if (std::isalpha(static_cast<unsigned char>(s.back()))) {
        switch (s.back()) {
            case 'K': multiplier = 1024; break;
            case 'M': multiplier = 1048576; break;
            case 'G': multiplier = 1073741824; break;
            default: multiplier = 1; break;
        }
        s.pop_back();
    }
    // atol: leading white space, optional sign, digits up to the first other character.
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        // Saturate rather than overflow: a size that large is refused later anyway.
        if (value > (INT64_MAX - 9) / 10) {
            // From here on the test above stays true, so the remaining digits are consumed without
            // changing the value.
            value = INT64_MAX;
            continue;
        }
        value = value * 10 + (s[i] - '0');
    }
    if (negative) value = -value;
    // Dividing the limit instead of multiplying first keeps the test itself from overflowing. With
    // G the largest value that fits is 8589934591, so "8589934592G" becomes INT64_MAX.
    if (multiplier > 1 && (value > INT64_MAX / multiplier || value < -(INT64_MAX / multiplier)))
        return negative ? -INT64_MAX : INT64_MAX;
    return value * multiplier;
}

std::optional<int64_t> ParseSizeStrict(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int64_t multiplier = 1;
    char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    if (last == 'K' || last == 'M' || last == 'G') {
        multiplier = last == 'K' ? 1024 : last == 'M' ? 1048576 : 1073741824;
        text.remove_suffix(1);
    }
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop needs no overflow test.
    // The text is empty here when it was a lone K, M or G.
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT64_MAX / multiplier) return std::nullopt;
    return value * multiplier;
}

namespace {
// Seconds since 1970 of a UTC calendar date (fields normalised like mktime does).
int64_t UtcSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    struct tm t {};
    t.tm_year = static_cast<int>(year - 1900);
    t.tm_mon = static_cast<int>(month - 1);
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_sec = static_cast<int>(second);
    return static_cast<int64_t>(timegm(&t));
}

int ReadField(const std::string& s) {
    // Digit-only fields; an empty or invalid one reads as 0.
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}

bool Digits(std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}
}  // namespace

std::optional<int32_t> ParseUtcTime(std::string_view text) {
    // Digits alone are read as seconds, so "2024" is 2024 seconds after the start of 1970 and not
    // a year. Ten digits are enough for 2147483647 and keep strtoll far from overflow.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        if (text.size() > 10) return std::nullopt;
        int64_t v = std::strtoll(std::string(text).c_str(), nullptr, 10);
        if (v > INT32_MAX) return std::nullopt;
        return static_cast<int32_t>(v);
    }
    // YYYY-MM-DD HH:MM:SS or YYYY-MM-DDTHH:MM:SS
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    if (!Digits(text.substr(0, 4), 4) || !Digits(text.substr(5, 2), 2) || !Digits(text.substr(8, 2), 2) ||
        !Digits(text.substr(11, 2), 2) || !Digits(text.substr(14, 2), 2) || !Digits(text.substr(17, 2), 2))
        return std::nullopt;
    auto num = [&](size_t at, size_t n) { return std::atoi(std::string(text.substr(at, n)).c_str()); };
    int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    // February has 29 here and the leap test below refuses that day in other years: 2023-02-29
    // passes the table and fails there. Without these checks timegm would turn it into 1 March.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 59) return std::nullopt;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return std::nullopt;
    int64_t v = UtcSeconds(y, mo, d, h, mi, s);
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

TimeFields FieldsFromTime(int32_t t) {
    time_t tt = t;
    struct tm b {};
    gmtime_r(&tt, &b);
    return {std::to_string(b.tm_mday),        std::to_string(b.tm_mon + 1), std::to_string(b.tm_year + 1900),
            std::to_string(b.tm_hour),        std::to_string(b.tm_min),     std::to_string(b.tm_sec)};
}

std::optional<int32_t> TimeFromFields(const TimeFields& f) {
    // Six empty fields are no time at all (what Default leaves).
    if (std::all_of(f.begin(), f.end(), [](const std::string& field) { return field.empty(); })) return std::nullopt;
    // The fields are a UTC display of the stream's time: read them back as
    // UTC, so that the value is the same in every time zone and across
    // daylight-saving changes. Dates outside 1970..2038 have no start/end.
    int64_t v = UtcSeconds(ReadField(f[2]), ReadField(f[1]), ReadField(f[0]), ReadField(f[3]), ReadField(f[4]),
                           ReadField(f[5]));
    if (v < 0 || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

void CRecordingMode::Prepare(int32_t firstTime) {
    m_firstTime = m_lastTime = m_nStart = m_nEnd = firstTime;
    // The difference between UTC and local time at the configuration's time
    // (gmtime, then mktime), kept for the dialog's display.
    time_t tt = firstTime;
    struct tm b {};
    gmtime_r(&tt, &b);
    time_t local = mktime(&b);
    // mktime reads the UTC fields as local standard time, since gmtime_r leaves tm_isdst at 0: one
    // hour east of UTC it returns firstTime - 3600, so the offset is 3600. A failed conversion
    // counts as no offset.
    m_nZoneOffset = local == static_cast<time_t>(-1) ? 0 : static_cast<int32_t>(firstTime - local);
}

CRecordingMode::ApplyResult CRecordingMode::Apply(std::string_view sizeText, const TimeFields& start,
                                                  const TimeFields& end) {
    int64_t size = ParseSize(sizeText);
    if (size < 0) return ApplyResult::kBadSize;
    if (size != 0) m_nSizeChoice = size;
    auto s = TimeFromFields(start);
    m_nStart = s ? *s : kNoStart;
    auto e = TimeFromFields(end);
    m_nEnd = e ? *e : kNoEnd;
    if (m_nEnd == m_nStart) m_nEnd = kNoEnd;
    return ApplyResult::kApplied;
}

void CRecordingMode::Default() {
    // The whole recording: no start, no end (the fields are emptied), no
    // size limit.
    m_nStart = kNoStart;
    m_nEnd = kNoEnd;
    m_nSizeChoice = 0;
}

}  // namespace ktr
