#pragma once
// A pass sink that queues notifications for a loop on another thread to
// drain: the command line and the tests use it in place of posted events.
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
    void PostNotify(int code, int param) override { Push({false, code, param}); }
    void PostProgress(int percent) override { Push({true, percent, 0}); }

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
    void Push(PassMessage m) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(m);
        }
        m_cv.notify_one();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<PassMessage> m_queue;
};

}  // namespace ktr
