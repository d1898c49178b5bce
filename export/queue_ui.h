#pragma once
// The queue-driven half of a splitter UI for faces without an event loop of
// their own (the command line, the tests): notifications of the worker
// threads and the posted reload request go into one CQueueSink, and the
// modal progress is a loop that drains it into the controller.
#include <functional>

#include "export/splitter_controller.h"
#include "export/splitter_ui.h"
#include "stream/queue_sink.h"

namespace ktr {

// A queue sink that can also run a hook on the worker thread for each
// percentage, before it is queued (the tests act at a precise point of a run).
class CHookedQueueSink : public CQueueSink {
public:
    void PostProgress(int percent) override {
        if (m_onWorkerProgress) m_onWorkerProgress(percent);
        CQueueSink::PostProgress(percent);
    }
    std::function<void(int)> m_onWorkerProgress;
};

class CQueueUi : public ISplitterUi {
public:
    CQueueSink& Sink() { return m_sink; }
    // Runs on the worker thread for each percentage; set it only while no run is active.
    void SetWorkerProgressHook(std::function<void(int)> hook) { m_sink.m_onWorkerProgress = std::move(hook); }
    // The controller that receives the drained notifications.
    void Attach(CSplitterController& controller) { m_pController = &controller; }

    // Drains the queue into the controller until CloseProgress is called, or
    // until OnProgressTick asks for a cancel (result kCancelled).
    ProgressResult RunProgress() override;
    void CloseProgress() override { m_bProgressOpen = false; }
    void PostReload() override { m_sink.PostNotify(kReloadPoint, 0); }

    // Handles queued notifications until no run is active and no reload is pending.
    void DrainUntilIdle();

protected:
    // Each percentage while the progress runs; return true to press Cancel.
    virtual bool OnProgressTick(int /*percent*/) { return false; }

private:
    void Dispatch(const PassMessage& m);
    CHookedQueueSink m_sink;
    CSplitterController* m_pController = nullptr;
    bool m_bProgressOpen = false;
};

}  // namespace ktr
