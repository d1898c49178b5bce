#include "cli/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <csignal>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "stream/channel.h"
#include "stream/stream_pass.h"

namespace ktr::cli {

namespace {
// Set by the handler; read by any thread.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
// The pass control the handler marks; set before the handler is installed
// (PassControl() itself may construct its instance, which is not for a handler).
std::atomic<CPassControl*> g_control{nullptr};
// The handler's end of a pipe: one byte per signal wakes the watcher.
int g_wakeWrite = -1;
ProgressMode g_mode = ProgressMode::kBar;
std::mutex g_fileMutex;  // g_file is read by the messages' filter on any thread
std::string g_file;
int64_t g_total = 0;

std::string ProgressFile() {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    return g_file;
}

// The messages' stream: `stderr` is replaced by a stream whose lines are
// passed on to the original one, escaped or wrapped in JSON (see
// FilterStderr); the progress bar writes to the original stream itself.
std::FILE* g_rawStderr = stderr;
bool g_bJsonLines = false;
std::string g_strPending;  // a message line not yet ended

void PassLine(std::string line) {
    if (g_bJsonLines) {
        if (!line.empty() && line[0] == '{') {
            line += '\n';
        } else {
            if (line.rfind("ktr: ", 0) == 0) line.erase(0, 5);
            nlohmann::ordered_json j;
            j["file"] = ProgressFile();
            j["error"] = line;
            line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        }
    } else {
        // Tabs are harmless; every other control character is shown.
        std::string shown;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            shown += TerminalText(std::string_view(line).substr(from, tab - from)) + "\t";
        line = shown + TerminalText(std::string_view(line).substr(from)) + "\n";
    }
    std::fwrite(line.data(), 1, line.size(), g_rawStderr);
    std::fflush(g_rawStderr);
}

ssize_t FilterWrite(void*, const char* data, size_t size) {
    g_strPending.append(data, size);
    size_t from = 0;
    for (size_t nl; (nl = g_strPending.find('\n', from)) != std::string::npos; from = nl + 1)
        PassLine(g_strPending.substr(from, nl - from));
    g_strPending.erase(0, from);
    return static_cast<ssize_t>(size);
}

void FlushPendingLine() {
    if (g_strPending.empty()) return;
    std::string last = std::move(g_strPending);
    g_strPending.clear();
    PassLine(std::move(last));
}

// Only what is safe in a signal handler: a lock-free store and write(2).
void OnInterrupt(int) {
    const int saved = errno;
    g_interrupted.store(1);
    // The pass sees the stop at its next piece, whatever the watcher's turn.
    if (CPassControl* control = g_control.load()) control->MarkStop();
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

void FilterStderr(bool jsonLines) {
    if (g_rawStderr != stderr) return;
    cookie_io_functions_t io{};
    io.write = FilterWrite;
    std::FILE* filtered = ::fopencookie(nullptr, "w", io);
    if (!filtered) return;
    // Unbuffered: each write reaches the filter at once, which passes on
    // whole lines; a line the process ends inside is passed on at exit.
    std::setvbuf(filtered, nullptr, _IONBF, 0);
    g_bJsonLines = jsonLines;
    stderr = filtered;
    std::atexit(FlushPendingLine);
}

void SetProgressFiles(const std::vector<std::string>& files) {
    std::lock_guard<std::mutex> lock(g_fileMutex);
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
        line["file"] = ProgressFile();
        line["phase"] = m_strLabel;
        line["bytes_done"] = g_total * percent / 100;
        line["bytes_total"] = g_total;
        line["percent"] = percent;
        std::fprintf(g_rawStderr, "%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        std::fflush(g_rawStderr);
        return;
    }
    constexpr int kWidth = 40;
    int filled = percent * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::fprintf(g_rawStderr, "\r%s [%s] %3d%%", m_strLabel.c_str(), bar.c_str(), percent);
    std::fflush(g_rawStderr);
}

void CProgressLine::Done() {
    if (m_bEnabled && m_nLast >= 0 && g_mode == ProgressMode::kBar) {
        std::fprintf(g_rawStderr, "\r\033[K");
        std::fflush(g_rawStderr);
    }
    m_nLast = -1;
}

void InstallCancelOnInterrupt() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        g_control.store(&PassControl());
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
