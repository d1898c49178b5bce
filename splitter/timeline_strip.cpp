#include "splitter/timeline_strip.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <ctime>
#include <map>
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
// The bands stay in place while the rows scroll when at least this many
// rows of the scrolled part remain visible; else everything above the axis
// scrolls. A wheel step scrolls three rows.
constexpr int kRowPitch = 20;
constexpr int kWheelRows = 3;
// The scroll bar sits in the picture's right margin, beside the plot.
constexpr int kScrollWidth = 12;
// The label column: 30 % of the strip, within these bounds.
constexpr int kLeastLabels = 80;
constexpr int kMostLabels = 170;

// Seconds since 1970 as UTC text: 0 gives "1970-01-01 00:00:00 UTC".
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
    m_pScroll = new QScrollBar(Qt::Vertical, this);
    m_pScroll->setObjectName("timelineRows");
    m_pScroll->setSingleStep(kRowPitch);
    m_pScroll->hide();
    QObject::connect(m_pScroll, &QScrollBar::valueChanged, this, [this] { update(); });
}

CTimelineStrip::~CTimelineStrip() = default;

void CTimelineStrip::SetTexts(const ITextLookup* texts) {
    m_pTexts = texts;
    m_pScroll->setAccessibleName(Text(kTxtScrollChannels));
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

// The axis and a row above it: the rest scrolls.
QSize CTimelineStrip::minimumSizeHint() const { return QSize(200, kEmptyHeight); }

void CTimelineStrip::Clear() {
    m_pScan.reset();
    m_picture = QImage();
    m_nPercent = 0;
    m_bReading = false;
    m_bShowFailed = false;
    m_dragFrom.reset();
    Hover(-1);
    m_rowLabels.clear();
    m_pScroll->setValue(0);
    m_pScroll->hide();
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
    m_pScroll->setValue(0);
    // Its height is what it would like; lower, its rows scroll.
    updateGeometry();
    Render();
    update();
    if (onReady) onReady();
}

void CTimelineStrip::SetRange(int64_t start, int64_t end) {
    m_nRangeStart = start;
    m_nRangeEnd = end;
    // A repaint is enough: the range is drawn over m_picture and is not part of it.
    update();
}

void CTimelineStrip::Render() {
    if (!m_pScan) return;
    const int width = std::max(this->width(), 200);
    // A narrow strip gives its labels less room, so that the times keep some.
    m_layout = LayoutTimeline(*m_pScan, width, std::clamp(width * 3 / 10, kLeastLabels, kMostLabels));
    m_layout.fitLabels = true;
    // The labels whole, each channel with the title of its first listing;
    // drawn elided to the label column.
    std::map<int, std::string> titles;
    for (const ScanConfiguration& c : m_pScan->configurations)
        for (const ScanChannel& ch : c.channels) titles.emplace(ch.entry.number, ch.entry.title);
    const QFont font = TimelineFont(this->font());
    const QFontMetrics metrics(font);
    const int room = m_layout.plot.left() - 12;
    auto fit = [&](const QString& whole) { return metrics.elidedText(whole, Qt::ElideRight, room); };
    m_strBands = Text(kTxtTimelineBands);
    m_strMarks = Text(kTxtTimelineMarks);
    m_layout.bands.label = fit(m_strBands);
    m_layout.marks.label = fit(m_strMarks);
    m_layout.verdict = VerdictText(*m_pScan, [this](int id) { return Text(id); });
    m_rowLabels.clear();
    for (TimelineLayout::Row& r : m_layout.rows) {
        m_rowLabels.push_back(QString::number(r.channel) + " " + QString::fromStdString(DisplayText(titles[r.channel])));
        r.label = fit(m_rowLabels.back());
    }
    // Sharp on a screen of more than one device pixel per pixel.
    const qreal ratio = devicePixelRatioF();
    m_picture = QImage(QSize(width, TimelineHeight(*m_pScan)) * ratio, QImage::Format_RGB32);
    m_picture.setDevicePixelRatio(ratio);
    m_picture.fill(TimelineColors::Background());
    QPainter p(&m_picture);
    p.setFont(font);
    DrawTimeline(p, m_layout, *m_pScan);
    p.end();
    PlaceScrollBar();
}

void CTimelineStrip::resizeEvent(QResizeEvent*) {
    Render();
    PlaceScrollBar();
}

CTimelineStrip::Scrolled CTimelineStrip::Middle() const {
    Scrolled m;
    const int whole = m_pScan ? TimelineHeight(*m_pScan) : 0;
    const int axis = m_layout.axis.top();
    m.end = axis;
    m.height = axis;
    if (!m_pScan || height() >= whole) return m;
    // The bands stay when a few rows still show below them.
    const int bandsEnd = m_layout.bands.rect.bottom() + 1;
    const int room = height() - (whole - axis);
    m.first = room - bandsEnd >= 2 * kRowPitch ? bandsEnd : 0;
    m.at = m.first;
    m.height = std::max(0, room - m.first);
    return m;
}

void CTimelineStrip::PlaceScrollBar() {
    const Scrolled m = Middle();
    const int most = std::max(0, m.end - m.first - m.height);
    m_pScroll->setRange(0, most);
    m_pScroll->setPageStep(std::max(1, m.height));
    m_pScroll->setGeometry(width() - kScrollWidth - 2, m.at, kScrollWidth, m.height);
    m_pScroll->setVisible(most > 0 && m.height > 0);
}

int CTimelineStrip::PictureY(int y) const {
    const Scrolled m = Middle();
    if (y < m.at) return y;  // the bands (or nothing above the scrolled part)
    if (y < m.at + m.height) return y - m.at + m.first + m_pScroll->value();
    return y - (m.at + m.height) + m.end;  // the axis
}

int CTimelineStrip::StripY(int y) const {
    const Scrolled m = Middle();
    if (y < m.first) return y;
    if (y >= m.end) return y - m.end + m.at + m.height;
    const int shown = y - m.first - m_pScroll->value() + m.at;
    return shown >= m.at && shown < m.at + m.height ? shown : -1;
}

// Example: with the plot at left 50 and width 100, first 1000 and span 200, x = 75 gives 1000 +
// 0.25 * 200 = 1050, and x = 10 is clamped to 1000. From x = 150 on the sum would be 1200, one
// past the end, so the minimum brings it back to 1199, the last second.
int64_t CTimelineStrip::TimeAt(int x) const {
    const QRect& plot = m_layout.plot;
    double f = static_cast<double>(std::clamp(x, plot.left(), plot.right() + 1) - plot.left()) / plot.width();
    return std::min(m_layout.first + static_cast<int64_t>(f * static_cast<double>(m_layout.span)),
                    m_layout.first + m_layout.span - 1);
}

QString CTimelineStrip::LabelText(QPoint at) const {
    if (!m_pScan) return {};
    const int y = PictureY(at.y());
    if (y < m_layout.bands.rect.top()) return TimelineTitle(*m_pScan, m_layout.verdict);  // the line over the bands
    if (at.x() >= m_layout.plot.left()) return {};
    if (y >= m_layout.bands.rect.top() && y <= m_layout.bands.rect.bottom()) return m_strBands;
    if (y >= m_layout.marks.rect.top() && y <= m_layout.marks.rect.bottom()) return m_strMarks;
    for (size_t i = 0; i < m_layout.rows.size() && i < m_rowLabels.size(); ++i)
        if (y >= m_layout.rows[i].rect.top() && y <= m_layout.rows[i].rect.bottom()) return m_rowLabels[i];
    return {};
}

QString CTimelineStrip::HoverText(QPoint where) const {
    const QPoint at(where.x(), PictureY(where.y()));
    if (!m_pScan || !m_layout.plot.contains(at)) return {};
    const int64_t t = TimeAt(at.x());
    QString text = UtcText(t);
    // Over the bands: the configuration recorded then, by its whole name.
    if (at.y() <= m_layout.bands.rect.bottom())
        for (const ScanConfiguration& c : m_pScan->configurations)
            if (c.hasTime && t >= c.firstTime && t <= c.lastTime && !c.name.empty())
                text += "\n" + QString::fromStdString(DisplayText(c.name));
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

// With both ends open, or with no overlap in time, the result is {0, 0}, which paintEvent() skips.
std::pair<int, int> CTimelineStrip::RangeColumns() const {
    if (!m_pScan || (m_nRangeStart < 0 && m_nRangeEnd == kNoEnd)) return {0, 0};
    const QRect& plot = m_layout.plot;
    const int64_t start = std::max(m_nRangeStart, m_layout.first);
    // The end second belongs to the range, so the exclusive end is one later: 100 to 100 covers
    // [100, 101). kNoEnd is replaced by the end of the timeline instead.
    const int64_t end = m_nRangeEnd == kNoEnd ? m_layout.first + m_layout.span : m_nRangeEnd + 1;
    if (end <= start) return {0, 0};
    // right() + 1 is the exclusive edge of the plot. If both ends are clamped to it, no column is
    // left and the range comes out empty.
    const int x0 = std::clamp(static_cast<int>(m_layout.X(start)), plot.left(), plot.right() + 1);
    const int x1 = std::clamp(static_cast<int>(m_layout.X(end)), plot.left(), plot.right() + 1);
    // A range inside the recording is at least a column wide, so that it shows.
    if (x1 <= x0) return x0 <= plot.right() ? std::pair{x0, x0 + 1} : std::pair{0, 0};
    return {x0, x1};
}

void CTimelineStrip::DrawPicture(QPainter& p) const {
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
    // Three parts, each from its own rows of the picture: what stays above
    // (the bands), the scrolled rows, and the time axis at the bottom.
    const Scrolled m = Middle();
    const int whole = TimelineHeight(*m_pScan);
    const struct {
        int at, height, from;
    } parts[] = {{0, m.at, 0},
                 {m.at, m.height, m.first + m_pScroll->value()},
                 {m.at + m.height, whole - m.end, m.end}};
    for (const auto& part : parts) {
        if (part.height <= 0) continue;
        p.save();
        p.setClipRect(QRect(0, part.at, width(), part.height));
        p.translate(0, part.at - part.from);
        DrawPicture(p);
        p.restore();
    }
    // The scrolled part's edges, so that rows cut there read as scrolled.
    if (m_pScroll->isVisible()) {
        p.setPen(palette().mid().color());
        if (m.at > 0) p.drawLine(0, m.at, width(), m.at);
        p.drawLine(0, m.at + m.height - 1, width(), m.at + m.height - 1);
    }
}

void CTimelineStrip::wheelEvent(QWheelEvent* e) {
    if (!m_pScroll->isVisible()) return QWidget::wheelEvent(e);
    const int steps = e->angleDelta().y() / 120;
    m_pScroll->setValue(m_pScroll->value() - steps * kWheelRows * kRowPitch);
    e->accept();
}

// Moving within the same second causes neither a repaint nor a call of onHover.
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
        if (text.isEmpty()) text = LabelText(help->pos());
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
    const QPoint at = e->position().toPoint();
    if (!m_pScan || e->button() != Qt::LeftButton || !m_layout.plot.contains(QPoint(at.x(), PictureY(at.y()))))
        return;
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
    if (text.isEmpty()) text = LabelText(at);
    if (!text.isEmpty()) QToolTip::showText(e->globalPosition().toPoint(), text, this);
}

void CTimelineStrip::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_dragFrom) return;
    const int from = *m_dragFrom, to = e->position().toPoint().x();
    m_dragFrom.reset();
    update();
    if (std::abs(to - from) < kDragPixels) {
        // A click on a configuration band chooses that configuration.
        const QPoint at = e->position().toPoint();
        if (!m_layout.bands.rect.contains(QPoint(at.x(), PictureY(at.y())))) return;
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
