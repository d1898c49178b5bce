// The main window's timeline: the strip under the channel tabs, showing the
// document's scan; its drag sets the recording mode's range, a click on a
// configuration band chooses that recovery point, and the camera at the
// cursor is shown beside it (the document says what to decode).
#include <QHBoxLayout>
#include <QScrollArea>
#include <algorithm>

#include "resources/window_texts.h"
#include "splitter/main_window.h"

namespace ktr {

namespace {
// The least height of the timeline (it scrolls below that; the splitter
// gives it the room there is), and the most it asks for before it scrolls.
constexpr int kTimelineReadingHeight = 60;
constexpr int kTimelineMaxHeight = 260;
}  // namespace

void CMainWindow::ClearTimeline() {
    m_pTimeline->Clear();
    m_pPreview->Clear();
    m_pPreview->hide();
    m_pTimelineScroll->setMinimumHeight(kTimelineReadingHeight);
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
    m_pTimeline = new CTimelineStrip;
    m_pTimeline->setObjectName("timeline");
    // A recording of many channels makes a tall strip: it scrolls.
    auto* scroll = new QScrollArea(m_pTimelineSlot);
    scroll->setObjectName("timelineScroll");
    scroll->setWidget(m_pTimeline);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::StyledPanel);
    scroll->setMinimumHeight(kTimelineReadingHeight);
    m_pTimelineScroll = scroll;
    m_pPreview = new CCameraPreview(m_pTimelineSlot);
    m_pPreview->setObjectName("cameraPreview");
    m_pPreview->hide();
    auto* row = new QHBoxLayout(m_pTimelineSlot);
    row->setContentsMargins(0, 4, 0, 0);
    row->addWidget(scroll, 1);
    row->addWidget(m_pPreview, 0, Qt::AlignTop);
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
        // The whole timeline when there is room and it is not too tall; else it scrolls.
        const int wanted = std::min(m_pTimeline->minimumHeight() + 2 * scroll->frameWidth(), kTimelineMaxHeight);
        QList<int> sizes = m_pSplitter->sizes();
        if (sizes.size() == 2 && sizes[1] < wanted && sizes[0] > wanted - sizes[1] + 120) {
            sizes[0] -= wanted - sizes[1];
            sizes[1] = wanted;
            m_pSplitter->setSizes(sizes);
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
