/*
 * Hands queued worker messages to the controller on the calling thread, until the progress is
 * closed or cancelled or the controller is idle.
 */
#include "export/queue_ui.h"

namespace ktr {

void CQueueUi::Dispatch(const PassMessage& m) {
    if (!m_pController) return;
    if (m.progress)
        m_pController->OnPassProgress(m.code);
    else
        m_pController->OnPassNotify(m.code, m.param);
}

ProgressResult CQueueUi::RunProgress() {
    m_bProgressOpen = true;
    while (m_bProgressOpen) {
        PassMessage m = m_sink.Take();
        // A percentage that leads to a cancel is not passed to the controller.
        if (m.progress && OnProgressTick(m.code)) {
            m_bProgressOpen = false;
            return ProgressResult::kCancelled;
        }
        Dispatch(m);
    }
    return ProgressResult::kClosed;
}

void CQueueUi::DrainUntilIdle() {
    while (m_pController && m_pController->Busy()) Dispatch(m_sink.Take());
}

}  // namespace ktr
