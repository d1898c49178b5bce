#include "cli/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "stream/stream_pass.h"

namespace ktr::cli {

namespace {
// Set by the handler; read by any thread.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
// The handler's end of a pipe: one byte per signal wakes the watcher.
int g_wakeWrite = -1;
ProgressMode g_mode = ProgressMode::kBar;
std::string g_file;
int64_t g_total = 0;

// Only what is safe in a signal handler: a lock-free store and write(2).
void OnInterrupt(int) {
    const int saved = errno;
    g_interrupted.store(1);
    if (g_wakeWrite >= 0) {
        char byte = 1;
        ssize_t ignored = ::write(g_wakeWrite, &byte, 1);
        (void)ignored;  // a full pipe has a wake-up pending already
    }
    errno = saved;
}

// The thread that acts on a signal: it asks the run in progress, and every
// later one, to stop (locks and notifies are fine here).
void WatchSignals(int wakeRead) {
    char bytes[16];
    for (;;) {
        ssize_t n = ::read(wakeRead, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        PassControl().RequestStop();
    }
}
}  // namespace

void SetProgressMode(ProgressMode mode) { g_mode = mode; }
ProgressMode GetProgressMode() { return g_mode; }

void SetProgressFiles(const std::vector<std::string>& files) {
    g_file = files.empty() ? std::string() : files.front();
    g_total = 0;
    for (const auto& f : files) {
        std::error_code ec;
        auto n = std::filesystem::file_size(f, ec);
        if (!ec) g_total += static_cast<int64_t>(n);
    }
}

CProgressLine::CProgressLine(std::string label, bool quiet)
    : m_strLabel(std::move(label)),
      m_bEnabled(g_mode == ProgressMode::kJson || (!quiet && ::isatty(STDERR_FILENO))) {}

CProgressLine::~CProgressLine() { Done(); }

void CProgressLine::Set(int percent) {
    if (!m_bEnabled || percent == m_nLast) return;
    m_nLast = percent;
    if (g_mode == ProgressMode::kJson) {
        // After 100 %, what follows is the controller re-reading its
        // configuration for a window the command line does not have.
        if (m_bReachedEnd) return;
        m_bReachedEnd = percent >= 100;
        nlohmann::ordered_json line;
        line["file"] = g_file;
        line["phase"] = m_strLabel;
        line["bytes_done"] = g_total * percent / 100;
        line["bytes_total"] = g_total;
        line["percent"] = percent;
        std::fprintf(stderr, "%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        std::fflush(stderr);
        return;
    }
    constexpr int kWidth = 40;
    int filled = percent * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r%s [%s] %3d%%", m_strLabel.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
}

void CProgressLine::Done() {
    if (m_bEnabled && m_nLast >= 0 && g_mode == ProgressMode::kBar) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    m_nLast = -1;
}

void InstallCancelOnInterrupt() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            // The watcher blocks on its end; the handler never does on its own.
            ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) & ~O_NONBLOCK);
            g_wakeWrite = fds[1];
            std::thread(WatchSignals, fds[0]).detach();
        }
    }
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // SIGTERM (a shutdown, a service stop) cancels like Ctrl-C: the run ends
    // between two records and the output keeps what was written.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A file-size limit (ulimit -f) makes the write fail with EFBIG, which is
    // reported, instead of killing the tool in the middle of a record.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool Interrupted() { return g_interrupted.load() != 0; }

}  // namespace ktr::cli
