#pragma once
// The queue-driven half of a splitter UI for faces without an event loop of
// their own (the command line, the tests): notifications of the worker
// threads and the posted reload request go into one CQueueSink, and the
// modal progress is a loop that drains it into the controller.
#include "export/splitter_controller.h"
#include "export/splitter_ui.h"
#include "stream/queue_sink.h"

namespace ktr {

class CQueueUi : public ISplitterUi {
public:
    CQueueSink& Sink() { return m_sink; }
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
    CQueueSink m_sink;
    CSplitterController* m_pController = nullptr;
    bool m_bProgressOpen = false;
};

}  // namespace ktr
