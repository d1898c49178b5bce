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

// Where an installed tree keeps the settings and texts, relative to its bin folder.
inline constexpr const char* kInstalledConfigFolder = "../share/ktr/cfg";

// True when `exeFolder` is the bin folder of an installed tree: it has no
// "../cfg" beside it but "../share/ktr/cfg".
bool IsInstalledLayout(const std::string& exeFolder);

// The folder of the trace log: the executable's folder, except in an
// installed tree, whose bin folder is shared by every user and belongs to the
// package manager: there the log goes to $XDG_STATE_HOME/ktr (by default
// ~/.local/state/ktr), created on demand. Empty (no log) when neither is known.
std::string TraceLogFolder();

}  // namespace ktr

// Writes an entry for the named function at the current source line.
#define KTR_TRACE(log, function)                          \
    do {                                                  \
        if (log) (log)->Entry((function), __LINE__);      \
    } while (0)
