#pragma once
// A pass sink that queues notifications for a loop on another thread to
// drain: the command line and the tests use it in place of posted events.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "stream/stream_pass.h"

namespace ktr {

struct PassMessage {
    bool progress = false;  // a percentage for the progress display
    int code = 0;           // the notification code, or the percentage
    int param = 0;
};

class CQueueSink : public IPassSink {
public:
    // Every percentage is queued, but the draining thread is woken for one
    // at most every kProgressWake: a fast pass changes its percentage a
    // hundred times in a fraction of a second, and a wake-up per percentage
    // cost two futex calls and a context switch each. A notification, or a
    // pass about to wait paused (FlushProgress), wakes it at once, so that it
    // takes every percentage queued before.
    static constexpr std::chrono::milliseconds kProgressWake{50};

    void PostNotify(int code, int param) override { Push({false, code, param}, true); }
    void PostProgress(int percent) override { Push({true, percent, 0}, false); }
    void FlushProgress() override { Wake(); }

    PassMessage Take() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_queue.empty(); });
        PassMessage m = m_queue.front();
        m_queue.pop_front();
        return m;
    }
    // Drains percentages into onProgress until a notification arrives, which is returned.
    PassMessage TakeNotify(const std::function<void(int)>& onProgress = {}) {
        for (;;) {
            PassMessage m = Take();
            if (!m.progress) return m;
            if (onProgress) onProgress(m.code);
        }
    }

private:
    void Push(PassMessage m, bool urgent) {
        bool wake = urgent;
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(m);
            if (!wake) {
                auto now = std::chrono::steady_clock::now();
                wake = now - m_lastWake >= kProgressWake;
                if (wake) m_lastWake = now;
            }
        }
        if (wake) m_cv.notify_one();
    }
    void Wake() {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) return;
        }
        m_cv.notify_one();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<PassMessage> m_queue;
    std::chrono::steady_clock::time_point m_lastWake{};
};

}  // namespace ktr
