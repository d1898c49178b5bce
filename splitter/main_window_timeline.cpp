// The main window's timeline: the strip under the channel tabs, showing the
// document's scan; its drag sets the recording mode's range, a click on a
// configuration band chooses that recovery point, and the camera at the
// cursor is shown beside it (the document says what to decode).
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "resources/window_texts.h"
#include "splitter/main_window.h"

namespace ktr {

namespace {
// When a recording is opened the timeline takes the room its rows need
// from the channel area, which keeps at least this much (or what its
// controls need); what does not fit scrolls under the time axis.
constexpr int kChannelsKept = 150;
}  // namespace

void CMainWindow::ClearTimeline() {
    m_pTimeline->Clear();
    m_pPreview->Clear();
    m_pPreview->hide();
}

void CMainWindow::SetTimelineTexts() {
    m_pTimelineScroll->setAccessibleName(Text(kTxtTimeline));
    m_pTimeline->SetTexts(&m_texts);
    m_pTimeline->setAccessibleName(Text(kTxtTimeline));
    m_pTimeline->setToolTip(Text(kTxtTimelineTip));
    m_pPreview->setAccessibleName(Text(kTxtCameraPreview));
    m_pPreview->setToolTip(Text(kTxtCameraPreview));
}

void CMainWindow::BuildTimeline() {
    // A recording of many channels makes a tall strip: it scrolls its rows
    // itself, the time axis kept in view, so its frame only holds it.
    auto* scroll = new QFrame(m_pTimelineSlot);
    scroll->setObjectName("timelineFrame");
    scroll->setFrameShape(QFrame::StyledPanel);
    m_pTimeline = new CTimelineStrip(scroll);
    m_pTimeline->setObjectName("timeline");
    auto* framed = new QVBoxLayout(scroll);
    framed->setContentsMargins(scroll->frameWidth(), scroll->frameWidth(), scroll->frameWidth(), scroll->frameWidth());
    framed->addWidget(m_pTimeline);
    m_pTimelineScroll = scroll;
    m_pPreview = new CCameraPreview(m_pTimelineSlot);
    m_pPreview->setObjectName("cameraPreview");
    m_pPreview->hide();
    auto* row = new QHBoxLayout(m_pTimelineSlot);
    row->setContentsMargins(0, 4, 0, 0);
    // The preview takes at most a quarter of the row (and never more than
    // its picture's size): the timeline keeps the width.
    row->addWidget(scroll, 3);
    row->addWidget(m_pPreview, 1, Qt::AlignTop);
    m_pTimeline->onRangeSelected = [this](int64_t start, int64_t end) {
        // The range becomes the recording mode's start and end, as Mode's
        // Apply would set them; the size limit in force stays.
        if (!m_pProgress->Running() && m_pDocument->ApplyTimelineRange(start, end)) ShowModeRange();
    };
    m_pTimeline->onConfigurationChosen = [this](int index) {
        const ScanResult* scan = m_pTimeline->Result();
        if (!scan || index < 0 || static_cast<size_t>(index) >= scan->configurations.size()) return;
        const int64_t offset = scan->configurations[static_cast<size_t>(index)].offset;
        // Reading a configuration runs a modal progress loop: after the click has ended.
        QMetaObject::invokeMethod(
            this,
            [this, offset] {
                if (!m_pProgress->Running()) m_pDocument->ChooseConfigurationAt(offset);
            },
            Qt::QueuedConnection);
    };
    m_pTimeline->onReady = [this, scroll] {
        ShowModeRange();
        // The whole timeline where the channel area can spare the room; else its rows scroll.
        const int wanted = m_pTimeline->sizeHint().height() + 2 * scroll->frameWidth();
        QList<int> sizes = m_pSplitter->sizes();
        if (!m_pSplitter->property("userSized").toBool() && sizes.size() == 2) {
            const int kept = std::max(kChannelsKept, m_pSplitter->widget(0)->minimumSizeHint().height());
            const int grow = std::min(wanted - sizes[1], sizes[0] - kept);
            if (grow > 0) {
                sizes[0] -= grow;
                sizes[1] += grow;
                m_pSplitter->setSizes(sizes);
            }
        }
        // The preview is there when a camera of the recording can be decoded.
        m_pPreview->setVisible(m_pDocument->HasPreviewCamera() && CCameraPreview::Available());
    };
    m_pTimeline->onHover = [this](int64_t t) {
        if (!m_pPreview->isVisible() || t < 0) return;
        if (auto request = PreviewAt(t)) m_pPreview->Request(*request);
    };
}

std::optional<PreviewRequest> CMainWindow::PreviewAt(int64_t t) {
    // The ticks as they are in the views, without changing the selection.
    CChannelSelection ticked = m_pController->Selection();
    m_pViews->CollectSelection(ticked);
    return m_pDocument->PreviewAt(t, ticked);
}

void CMainWindow::ShowModeRange() {
    const CSplitContext& ctx = m_pController->Context();
    m_pTimeline->SetRange(ctx.StartTime(), ctx.EndTime());
    UpdateScope();
}

}  // namespace ktr
