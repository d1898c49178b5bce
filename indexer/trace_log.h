#pragma once
// The indexer's trace log: plain-text entries appended to log.txt in one
// folder (the folder of the host program's executable). Each entry is a UTC
// time stamp in asctime's 24-character form and a blank, then the qualified
// function name and the source line as "%s (%d) : ", then a line end. The
// file is opened and closed for every write, so it stays consistent however
// the process ends; a log that cannot be opened drops the entry silently.
#include <ctime>
#include <string>

namespace ktr {

class CTraceLog {
public:
    // Entries go to `folder`/log.txt; an empty folder disables the log.
    explicit CTraceLog(std::string folder);

    // Appends the formatted text.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One entry: the time stamp, the place, a line end.
    void Entry(const char* function, int line);

    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// asctime's form of `t` in UTC without its line end, e.g. "Fri Mar  3 14:05:09 2006".
std::string TraceStamp(std::time_t t);

// The folder of the running program's executable (not of a library it loaded).
std::string ExecutableFolder();

}  // namespace ktr

// Writes an entry for the named function at the current source line.
#define KTR_TRACE(log, function)                          \
    do {                                                  \
        if (log) (log)->Entry((function), __LINE__);      \
    } while (0)
