#pragma once
// Progress bar on stderr, drawn only when stderr is a terminal and the user
// did not ask for quiet; SIGINT turns into a cancel request.
#include <string>

namespace ktr::cli {

class CProgressLine {
public:
    CProgressLine(std::string label, bool quiet);
    ~CProgressLine();
    void Set(int percent);
    void Done();

private:
    std::string m_strLabel;
    bool m_bEnabled;
    int m_nLast = -1;
};

// Installs a SIGINT handler that calls PassControl().RequestCancel().
void InstallCancelOnInterrupt();
// True once SIGINT has been received.
bool Interrupted();

}  // namespace ktr::cli
