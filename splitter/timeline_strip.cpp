#include "splitter/timeline_strip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <ctime>
#include <vector>

namespace ktr {

namespace {
constexpr int kPollMs = 100;
// A press and release closer than this many pixels is a click, not a drag.
constexpr int kDragPixels = 3;
constexpr int64_t kNoEnd = 2147483647;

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
    setMinimumHeight(60);
    m_poll.setInterval(kPollMs);
    QObject::connect(&m_poll, &QTimer::timeout, this, [this] { Poll(); });
}

CTimelineStrip::~CTimelineStrip() { StopWorker(); }

QSize CTimelineStrip::sizeHint() const {
    return QSize(800, m_pScan ? TimelineHeight(*m_pScan) : 80);
}

void CTimelineStrip::StopWorker() {
    m_bCancel = true;
    if (m_worker.joinable()) m_worker.join();
    m_bCancel = false;
    m_poll.stop();
}

void CTimelineStrip::Scan(const std::string& path) {
    StopWorker();
    m_pScan.reset();
    m_nPercent = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pDone.reset();
        m_bFailed = false;
    }
    update();
    m_worker = std::thread([this, path] {
        auto scan = std::make_unique<ScanResult>();
        bool ok = ScanFromIndex(path, *scan);
        if (!ok) {
            *scan = ScanResult();
            std::string error;
            ok = ScanFile(
                path, *scan,
                [this](uint64_t done, uint64_t size) { m_nPercent = size ? static_cast<int>(done * 100 / size) : 100; },
                [this] { return m_bCancel.load(); }, error);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ok)
            m_pDone = std::move(scan);
        else
            m_bFailed = true;
    });
    m_poll.start();
}

void CTimelineStrip::Poll() {
    std::unique_ptr<ScanResult> done;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        done = std::move(m_pDone);
        failed = m_bFailed;
    }
    if (done) {
        StopWorker();
        SetScan(std::move(*done));
    } else if (failed) {
        StopWorker();
    }
    update();
}

void CTimelineStrip::SetScan(ScanResult scan) {
    m_pScan = std::make_unique<ScanResult>(std::move(scan));
    m_nPercent = 100;
    setMinimumHeight(TimelineHeight(*m_pScan));
    updateGeometry();
    Render();
    update();
}

void CTimelineStrip::SetRange(int64_t start, int64_t end) {
    m_nRangeStart = start;
    m_nRangeEnd = end;
    update();
}

void CTimelineStrip::Render() {
    if (!m_pScan) return;
    m_layout = LayoutTimeline(*m_pScan, std::max(width(), 200));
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
    if (it == m_pScan->sections.end()) return text + QStringLiteral("\nnothing recorded");
    std::vector<int> shown;  // each channel once, at its highest level
    for (int i = 0; i < it->pairCount; ++i) {
        const int channel = it->pairs[2 * i];
        if (std::find(shown.begin(), shown.end(), channel) != shown.end()) continue;
        shown.push_back(channel);
        text += QStringLiteral("\nchannel %1: level %2").arg(channel).arg(it->LevelOf(channel));
    }
    if (it->SectionMark()) text += QStringLiteral("\nsection mark");
    return text;
}

void CTimelineStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!m_pScan) {
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Reading the timeline... %1%").arg(m_nPercent.load()));
        return;
    }
    p.drawImage(0, 0, m_picture);
    const QRect& plot = m_layout.plot;
    // The save range: from its start (or the beginning) to its end (or the end).
    if (m_nRangeStart >= 0) {
        const int64_t end = m_nRangeEnd == kNoEnd || m_nRangeEnd < m_nRangeStart ? m_layout.first + m_layout.span
                                                                                  : m_nRangeEnd + 1;
        int x0 = std::clamp(static_cast<int>(m_layout.X(m_nRangeStart)), plot.left(), plot.right());
        int x1 = std::clamp(static_cast<int>(m_layout.X(end)), plot.left(), plot.right() + 1);
        p.fillRect(QRect(x0, plot.top(), std::max(1, x1 - x0), plot.height()), QColor(255, 165, 0, 60));
        p.setPen(QPen(QColor(255, 140, 0), 2));
        p.drawRect(QRect(x0, plot.top(), std::max(1, x1 - x0), plot.height()));
    }
    if (m_dragFrom) {
        int x0 = std::min(*m_dragFrom, m_nDragTo), x1 = std::max(*m_dragFrom, m_nDragTo);
        p.fillRect(QRect(x0, plot.top(), std::max(1, x1 - x0), plot.height()), QColor(0, 90, 255, 50));
    }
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
