#pragma once
// Progress bar on stderr, drawn only when stderr is a terminal and the user
// did not ask for quiet; SIGINT turns into a cancel request. With
// --progress=json every change is one JSON line on stderr instead, for
// programs that drive ktr:
//   {"file":"a.ktr","phase":"saving","bytes_done":1048576,"bytes_total":4194304,"percent":25}
// bytes_done follows the pass's percent (bytes_total * percent / 100); a
// line reports nothing more once it has reached 100.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ktr::cli {

class CProgressLine {
public:
    CProgressLine(std::string label, bool quiet);
    ~CProgressLine();
    void Set(int percent);
    void Done();
    // The phase the lines name from now on (a command's runs before its
    // main one: a save reading its way to the configuration it starts at).
    void SetLabel(std::string label) {
        Done();
        m_bReachedEnd = false;
        m_strLabel = std::move(label);
    }

private:
    std::string m_strLabel;
    bool m_bEnabled;
    int m_nLast = -1;
    bool m_bReachedEnd = false;
};

enum class ProgressMode { kBar, kJson };
void SetProgressMode(ProgressMode mode);
ProgressMode GetProgressMode();
// The recording(s) the command works on: the file named in the JSON lines
// (the first one) and the bytes the percent is of (all of them).
void SetProgressFiles(const std::vector<std::string>& files);

// Makes every message line written to `stderr` safe for its reader: control
// characters (from file names, from the recording) are shown escaped
// (TerminalText); with `jsonLines` (--progress=json), where every line on
// stderr is a JSON object, a line that is not one is written as
//   {"file":"a.ktr","error":"Unable to read file"}
// (the text without its "ktr: " prefix). Call once, first thing; the
// progress bar and the JSON progress lines bypass the filter.
void FilterStderr(bool jsonLines);

// Installs a SIGINT and SIGTERM handler that only records the request (a flag
// and a byte down a pipe); a watcher thread then asks PassControl() to stop
// the run in progress and every later one. Ignores SIGXFSZ (a write past the
// file-size limit then fails with EFBIG).
void InstallCancelOnInterrupt();
// True once SIGINT or SIGTERM has been received.
bool Interrupted();

}  // namespace ktr::cli
