// The main window's timeline: the strip under the channel tabs, read after
// Open; its drag sets the recording mode's range, a click on a configuration
// band chooses that recovery point, and the camera at the cursor is shown
// beside it.
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "resources/window_texts.h"
#include "splitter/main_window.h"
#ifdef LANYX_HAS_VIDEO
#include "video/frame_assembler.h"
#endif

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
    m_pTimeline->onRangeSelected = [this](int64_t start, int64_t end) { OnTimelineRange(start, end); };
    m_pTimeline->onConfigurationChosen = [this](int index) {
        const ScanResult* scan = m_pTimeline->Result();
        if (!scan || index < 0 || static_cast<size_t>(index) >= scan->configurations.size()) return;
        const int64_t offset = scan->configurations[static_cast<size_t>(index)].offset;
        // Reading a configuration runs a modal progress loop: after the click has ended.
        QMetaObject::invokeMethod(this, [this, offset] { ChooseConfigurationAt(offset); }, Qt::QueuedConnection);
    };
    m_pTimeline->onReady = [this, scroll] {
        // The recording's last time: a range that begins after it is refused before a save.
        const ScanResult* read = m_pTimeline->Result();
        m_pController->SetRecordingEnd(read && read->HasTime() ? std::optional<int32_t>(read->LastTime()) : std::nullopt);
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
        const ScanResult* scan = m_pTimeline->Result();
        bool camera = false;
        for (const ScanConfiguration& c : scan->configurations)
            for (const ScanChannel& ch : c.channels)
                camera |= ch.entry.kind == kKindVideo && PreviewCodec(ch.entry.format);
        m_pPreview->setVisible(camera && CCameraPreview::Available());
    };
    m_pTimeline->onHover = [this](int64_t t) {
        if (!m_pPreview->isVisible() || t < 0) return;
        if (auto request = PreviewAt(t)) m_pPreview->Request(*request);
    };
}

bool CMainWindow::PreviewCodec(const std::string& format) {
#ifdef LANYX_HAS_VIDEO
    return CodecFromFormat(format) == kCodecMpeg4;
#else
    (void)format;
    return false;
#endif
}

std::optional<PreviewRequest> CMainWindow::PreviewAt(int64_t t) {
    const ScanResult* scan = m_pTimeline->Result();
    if (!scan) return std::nullopt;
    const auto& sections = scan->sections;
    auto it = std::find_if(sections.begin(), sections.end(), [t](const ScanSection& s) { return s.time == t; });
    // A second of a configuration past the listed ones has no channel table.
    if (it == sections.end() || static_cast<size_t>(it->configuration) >= scan->configurations.size())
        return std::nullopt;
    const ScanConfiguration& config = scan->configurations[static_cast<size_t>(it->configuration)];
    // The camera ticked in the channel views when it is in that configuration, else its first camera.
    m_pViews->CollectSelection(m_pController->Selection());
    const ChannelEntry* camera = nullptr;
    for (const ScanChannel& ch : config.channels) {
        const ChannelEntry& e = ch.entry;
        if (e.kind != kKindVideo || !PreviewCodec(e.format)) continue;
        if (!camera || (m_pController->Selection().IsSelected(e.number) &&
                        !m_pController->Selection().IsSelected(camera->number)))
            camera = &e;
    }
    if (!camera) return std::nullopt;
    PreviewRequest r;
#ifdef LANYX_HAS_VIDEO
    if (!ParseVideoOptions(camera->options, r.width, r.height)) return std::nullopt;
#endif
    r.path = scan->file;
    r.header = config.offset;
    r.channel = camera->number;
    r.time = t;
    // From a few seconds before (the last key frame is there in a camera's
    // usual stream) to the end of the second.
    constexpr int kSecondsBefore = 4;
    auto from = it;
    for (int i = 0; i < kSecondsBefore && from != sections.begin() && (from - 1)->configuration == it->configuration; ++i)
        --from;
    r.from = from->offset;
    r.to = it + 1 != sections.end() ? (it + 1)->offset : static_cast<int64_t>(scan->size);
    return r;
}

void CMainWindow::ShowModeRange() {
    const CSplitContext& ctx = m_pController->Context();
    m_pTimeline->SetRange(ctx.StartTime(), ctx.EndTime());
    UpdateScope();
}

void CMainWindow::OnTimelineRange(int64_t start, int64_t end) {
    if (m_pProgress->Running() || m_pController->Busy() || !m_pController->CurrentConfiguration()) return;
    // The range becomes the recording mode's start and end, as Mode's Apply
    // would set them; the size limit in force stays.
    const int32_t s = static_cast<int32_t>(std::clamp<int64_t>(start, 0, kNoEnd - 1));
    const int32_t e = static_cast<int32_t>(std::clamp<int64_t>(end, s, kNoEnd - 1));
    if (!m_pController->ApplyMode(m_pController->Context().SizeLimit(), s, e)) return;
    ShowModeRange();
}

void CMainWindow::ChooseConfigurationAt(int64_t offset) {
    if (m_pProgress->Running() || m_pController->Busy() || !m_pController->CurrentConfiguration()) return;
    const auto& points = m_pController->RecoveryPoints();
    // A configuration that is a recovery point already is chosen as in the list.
    int before = -1;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].offset == offset) return m_pController->SelectRecoveryPoint(static_cast<int>(i));
        if (points[i].offset < offset && (before < 0 || points[i].offset > points[static_cast<size_t>(before)].offset))
            before = static_cast<int>(i);
    }
    // Else the configurations after the last point before it are read one
    // after another up to it; each becomes a recovery point, as a save that
    // meets it would make it.
    if (before < 0) return;
    m_pController->SelectRecoveryPoint(before);
    while (m_pController->CurrentConfiguration() && m_pController->ReadNextConfiguration())
        if (m_pController->LastResult().configuration.offset >= offset) break;
}

}  // namespace ktr
