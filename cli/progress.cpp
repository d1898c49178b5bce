#include "cli/progress.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "stream/stream_pass.h"

namespace ktr::cli {

namespace {
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
    // Plain atomic stores and a notify: the flags the worker polls.
    PassControl().cancel.store(1);
    if (PassControl().pause.exchange(0)) PassControl().pauseEvent.Set();
}
}  // namespace

CProgressLine::CProgressLine(std::string label, bool quiet)
    : m_strLabel(std::move(label)), m_bEnabled(!quiet && ::isatty(STDERR_FILENO)) {}

CProgressLine::~CProgressLine() { Done(); }

void CProgressLine::Set(int percent) {
    if (!m_bEnabled || percent == m_nLast) return;
    m_nLast = percent;
    constexpr int kWidth = 40;
    int filled = percent * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r%s [%s] %3d%%", m_strLabel.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
}

void CProgressLine::Done() {
    if (m_bEnabled && m_nLast >= 0) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    m_nLast = -1;
}

void InstallCancelOnInterrupt() {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

}  // namespace ktr::cli
