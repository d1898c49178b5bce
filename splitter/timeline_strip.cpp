#include "splitter/timeline_strip.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <ctime>
#include <vector>

#include "resources/text_source.h"
#include "resources/window_texts.h"
#include "splitter/recording_document.h"
#include "stream/records.h"
#include "splitter/ui_common.h"

namespace ktr {

namespace {
// The strip's height while there is no timeline to show.
constexpr int kEmptyHeight = 60;
// A press and release closer than this many pixels is a click, not a drag.
constexpr int kDragPixels = 3;

QString UtcText(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return QString::fromUtf8(buf);
}
}  // namespace

CTimelineStrip::CTimelineStrip(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumHeight(kEmptyHeight);
}

CTimelineStrip::~CTimelineStrip() = default;

void CTimelineStrip::SetTexts(const ITextLookup* texts) {
    m_pTexts = texts;
    Render();
    update();
}

QString CTimelineStrip::Text(int id) const {
    if (m_pTexts) return UiText(*m_pTexts, id);
    return QString::fromUtf8(WindowTextFor(ETextLanguage::English, id));
}

QSize CTimelineStrip::sizeHint() const {
    return QSize(800, m_pScan ? TimelineHeight(*m_pScan) : 80);
}

void CTimelineStrip::Clear() {
    m_pScan.reset();
    m_picture = QImage();
    m_nPercent = 0;
    m_bReading = false;
    m_bShowFailed = false;
    m_dragFrom.reset();
    Hover(-1);
    // Back to the height of the progress, which the last recording's rows may have raised.
    setMinimumHeight(kEmptyHeight);
    updateGeometry();
    update();
}

void CTimelineStrip::ShowProgress(int percent) {
    m_bReading = true;
    m_nPercent = std::clamp(percent, 0, 100);
    update();
}

void CTimelineStrip::ShowFailed() {
    m_bReading = false;
    m_bShowFailed = true;
    update();
}

void CTimelineStrip::SetScan(std::shared_ptr<const ScanResult> scan) {
    m_pScan = std::move(scan);
    m_nPercent = 100;
    m_bReading = false;
    m_bShowFailed = false;
    setMinimumHeight(TimelineHeight(*m_pScan));
    updateGeometry();
    Render();
    update();
    if (onReady) onReady();
}

void CTimelineStrip::SetRange(int64_t start, int64_t end) {
    m_nRangeStart = start;
    m_nRangeEnd = end;
    update();
}

void CTimelineStrip::Render() {
    if (!m_pScan) return;
    m_layout = LayoutTimeline(*m_pScan, std::max(width(), 200));
    m_layout.bands.label = Text(kTxtTimelineBands);
    m_layout.marks.label = Text(kTxtTimelineMarks);
    m_layout.verdict = VerdictText(*m_pScan, [this](int id) { return Text(id); });
    m_picture = QImage(std::max(width(), 200), TimelineHeight(*m_pScan), QImage::Format_RGB32);
    m_picture.fill(TimelineColors::Background());
    QPainter p(&m_picture);
    DrawTimeline(p, m_layout, *m_pScan);
}

void CTimelineStrip::resizeEvent(QResizeEvent*) { Render(); }

int64_t CTimelineStrip::TimeAt(int x) const {
    const QRect& plot = m_layout.plot;
    double f = static_cast<double>(std::clamp(x, plot.left(), plot.right() + 1) - plot.left()) / plot.width();
    return std::min(m_layout.first + static_cast<int64_t>(f * static_cast<double>(m_layout.span)),
                    m_layout.first + m_layout.span - 1);
}

QString CTimelineStrip::HoverText(QPoint at) const {
    if (!m_pScan || !m_layout.plot.contains(at)) return {};
    const int64_t t = TimeAt(at.x());
    QString text = UtcText(t);
    // The section of that second, when there is one.
    auto it = std::find_if(m_pScan->sections.begin(), m_pScan->sections.end(),
                           [t](const ScanSection& s) { return s.time == t; });
    if (it == m_pScan->sections.end()) return text + "\n" + Text(kTxtTimelineNothing);
    std::vector<int> shown;  // each channel once, at its highest level
    for (int i = 0; i < it->pairCount; ++i) {
        const int channel = it->pairs[2 * i];
        if (std::find(shown.begin(), shown.end(), channel) != shown.end()) continue;
        shown.push_back(channel);
        text += "\n" + Text(kTxtTimelineLevel).arg(channel).arg(it->LevelOf(channel));
    }
    if (it->SectionMark()) text += "\n" + Text(kTxtTimelineMark);
    return text;
}

std::pair<int, int> CTimelineStrip::RangeColumns() const {
    if (!m_pScan || (m_nRangeStart < 0 && m_nRangeEnd == kNoEnd)) return {0, 0};
    const QRect& plot = m_layout.plot;
    const int64_t start = std::max(m_nRangeStart, m_layout.first);
    const int64_t end = m_nRangeEnd == kNoEnd ? m_layout.first + m_layout.span : m_nRangeEnd + 1;
    if (end <= start) return {0, 0};
    const int x0 = std::clamp(static_cast<int>(m_layout.X(start)), plot.left(), plot.right() + 1);
    const int x1 = std::clamp(static_cast<int>(m_layout.X(end)), plot.left(), plot.right() + 1);
    // A range inside the recording is at least a column wide, so that it shows.
    if (x1 <= x0) return x0 <= plot.right() ? std::pair{x0, x0 + 1} : std::pair{0, 0};
    return {x0, x1};
}

void CTimelineStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!m_pScan) {
        // The strip's own progress: a thin bar and what it is doing.
        QRect text = rect().adjusted(8, 0, -8, 0);
        if (m_bShowFailed) {
            p.drawText(text, Qt::AlignCenter, Text(kTxtTimelineFailed));
            return;
        }
        if (!Scanning()) return;
        const int percent = m_nPercent;
        QRect bar(text.left(), rect().center().y() + 10, std::min(text.width(), 300), 6);
        bar.moveLeft(rect().center().x() - bar.width() / 2);
        p.fillRect(bar, palette().mid());
        p.fillRect(QRect(bar.left(), bar.top(), bar.width() * percent / 100, bar.height()), palette().highlight());
        p.drawText(QRect(text.left(), bar.top() - 24, text.width(), 20), Qt::AlignHCenter | Qt::AlignBottom,
                   Text(kTxtTimelineReading).arg(percent));
        return;
    }
    p.drawImage(0, 0, m_picture);
    const QRect& plot = m_layout.plot;
    // The save range: from its start (or the beginning) to its end (or the end).
    if (auto [x0, x1] = RangeColumns(); x1 > x0) {
        p.fillRect(QRect(x0, plot.top(), x1 - x0, plot.height()), QColor(255, 165, 0, 60));
        p.setPen(QPen(QColor(255, 140, 0), 2));
        p.drawRect(QRect(x0, plot.top(), x1 - x0, plot.height()));
    }
    if (m_dragFrom) {
        int x0 = std::min(*m_dragFrom, m_nDragTo), x1 = std::max(*m_dragFrom, m_nDragTo);
        p.fillRect(QRect(x0, plot.top(), std::max(1, x1 - x0), plot.height()), QColor(0, 90, 255, 50));
    }
    // The cursor: where the hover text and the camera's picture are from.
    if (m_nHover >= 0) {
        const int x = static_cast<int>((m_layout.X(m_nHover) + m_layout.X(m_nHover + 1)) / 2);
        p.setPen(QPen(QColor(0, 0, 0, 160), 1, Qt::DashLine));
        p.drawLine(x, plot.top(), x, plot.bottom());
    }
}

void CTimelineStrip::Hover(int64_t t) {
    if (t == m_nHover) return;
    m_nHover = t;
    update();
    if (onHover) onHover(t);
}

void CTimelineStrip::leaveEvent(QEvent*) { Hover(-1); }

bool CTimelineStrip::event(QEvent* e) {
    // Over the timeline the tooltip is the hover text; elsewhere the strip's own.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        QString text = HoverText(help->pos());
        if (text.isEmpty()) text = toolTip();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(e);
}

void CTimelineStrip::mousePressEvent(QMouseEvent* e) {
    if (!m_pScan || e->button() != Qt::LeftButton || !m_layout.plot.contains(e->position().toPoint())) return;
    m_dragFrom = e->position().toPoint().x();
    m_nDragTo = *m_dragFrom;
}

void CTimelineStrip::mouseMoveEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    if (m_dragFrom) {
        m_nDragTo = at.x();
        update();
    }
    QString text = HoverText(at);
    Hover(text.isEmpty() ? -1 : TimeAt(at.x()));
    if (!text.isEmpty()) QToolTip::showText(e->globalPosition().toPoint(), text, this);
}

void CTimelineStrip::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_dragFrom) return;
    const int from = *m_dragFrom, to = e->position().toPoint().x();
    m_dragFrom.reset();
    update();
    if (std::abs(to - from) < kDragPixels) {
        // A click on a configuration band chooses that configuration.
        if (!m_layout.bands.rect.contains(e->position().toPoint())) return;
        const int64_t t = TimeAt(to);
        for (size_t i = 0; i < m_pScan->configurations.size(); ++i) {
            const ScanConfiguration& c = m_pScan->configurations[i];
            if (c.hasTime && t >= c.firstTime && t <= c.lastTime) {
                if (onConfigurationChosen) onConfigurationChosen(static_cast<int>(i));
                return;
            }
        }
        return;
    }
    if (onRangeSelected) onRangeSelected(TimeAt(std::min(from, to)), TimeAt(std::max(from, to)));
}

}  // namespace ktr
