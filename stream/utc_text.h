#pragma once
// Times shown to users (warnings, reports): seconds since 1970 as UTC text.
#include <cstdint>
#include <ctime>
#include <string>

namespace ktr {

// strftime of `t` in UTC, "YYYY-MM-DD HH:MM:SS" by default.
inline std::string UtcText(int64_t t, const char* format = "%Y-%m-%d %H:%M:%S") {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    gmtime_r(&tt, &tm);
    char buf[64];
    return std::strftime(buf, sizeof buf, format, &tm) ? buf : "";
}

}  // namespace ktr
