/*
 * Appends trace entries to a text file and works out which folder that file belongs in.
 * TraceLogFolder asks ExecutableFolder and IsInstalledLayout, and its answer has the form the
 * CTraceLog constructor takes. An empty string means "no log" all the way through: a failed lookup
 * returns one, the constructor then leaves m_strPath empty, and Write returns at once.
 */
#include "indexer/trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace ktr {

CTraceLog::CTraceLog(std::string folder) {
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    m_strPath = folder + "log.txt";
}

void CTraceLog::Write(const char* format, ...) {
    if (m_strPath.empty()) return;
    // The deleter closes the file on return, which flushes the text before the next Write opens it
    // again.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(m_strPath.c_str(), "a"), &std::fclose);
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f.get(), format, args);
    va_end(args);
}

void CTraceLog::Entry(const char* function, int line) {
    Write("%s ", TraceStamp(std::time(nullptr)).c_str());
    Write("%s (%d) : ", function, line);
    Write("\n");
}

std::string TraceStamp(std::time_t t) {
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::string();
    // asctime's fixed form, spelled out here because strftime's names follow
    // the locale, which a Qt host sets from the environment.
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // tm_mon counts from 0 and tm_year from 1900, so month 2 and year 106 print as "Mar" and
    // "2006".
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[tm.tm_wday % 7],
                          kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ExecutableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    return exe.parent_path().string();
}

bool IsInstalledLayout(const std::string& exeFolder) {
    if (exeFolder.empty()) return false;
    std::error_code ec;
    // With an error code, is_directory returns false instead of throwing, so a folder that can't
    // be examined counts as absent.
    return !std::filesystem::is_directory(exeFolder + "/../cfg", ec) &&
           std::filesystem::is_directory(exeFolder + "/" + kInstalledConfigFolder, ec);
}

std::string TraceLogFolder() {
    std::string exe = ExecutableFolder();
    if (!IsInstalledLayout(exe)) return exe;
    std::filesystem::path state;
    // A relative XDG_STATE_HOME is passed over in favour of HOME.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        return std::string();
    }
    std::error_code ec;
    std::filesystem::create_directories(state / "ktr", ec);
    return ec ? std::string() : (state / "ktr").string();
}

}  // namespace ktr
