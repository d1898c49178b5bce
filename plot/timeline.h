#pragma once
// The timeline of a recording, drawn with Qt's painter on any paint device
// (an off-screen image, an SVG generator, a widget): configurations as bands,
// one activity row per channel, section marks as ticks, gaps shaded, damage
// marked in red, and a UTC time axis.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <string>
#include <vector>

#include "indexer/scan.h"

namespace ktr {

// Where everything goes for one picture size; the drawing and the tests
// that read its pixels share it.
struct TimelineLayout {
    struct Row {
        QString label;
        int channel = -1;  // -1: the configuration band or the marks row
        QRect rect;
    };
    QRect plot;             // the area the time axis spans
    Row bands;              // configurations
    std::vector<Row> rows;  // one per channel, in order of the channel number
    Row marks;              // section marks
    QRect axis;             // time labels
    int64_t first = 0;      // time at plot.left()
    int64_t span = 1;       // seconds across plot.width()
    QString verdict;        // the title's verdict in the viewer's language; empty: the scan's own
    // Every label whole (the window's strip): a band's name elided to its
    // band, the axis's labels kept inside the picture. A picture written to
    // a file is drawn as it always was.
    bool fitLabels = false;

    // Pixel column of time t (the left edge of that second).
    double X(int64_t t) const {
        return plot.left() + static_cast<double>(t - first) * plot.width() / static_cast<double>(span);
    }
};

// Fixed colours, so that tests can tell them apart.
struct TimelineColors {
    static QColor Background() { return QColor(255, 255, 255); }
    static QColor Gap() { return QColor(200, 200, 200); }
    static QColor Damage() { return QColor(214, 39, 40); }
    static QColor Presence() { return QColor(158, 202, 225); }
    static QColor Mark() { return QColor(0, 0, 0); }
    // Level 0..100 (and above) from pale to deep green.
    static QColor Level(int level);
    static QColor Band(int index) { return index % 2 ? QColor(122, 166, 214) : QColor(74, 123, 183); }
};

// The width of a picture written to a file.
constexpr int kTimelineWidth = 1600;

// A label where DrawTimeline draws it.
struct TimelineLabel {
    QRect rect;
    QString text;
};

// The font of the labels, from the painter's (or a widget's) font.
QFont TimelineFont(QFont base);
// The columns of configuration `index`'s band; empty when it has no time.
QRect BandRect(const TimelineLayout& layout, const ScanResult& scan, size_t index);
// The name drawn in that band: with fitLabels elided to fit it ("…"), and
// empty when not even that fits.
QString BandLabel(const TimelineLayout& layout, const ScanResult& scan, size_t index, const QFont& font);
// The axis's labels: the time at each tick, the date under each midnight,
// and the first day at the left; with fitLabels each lies inside the picture.
std::vector<TimelineLabel> AxisLabels(const TimelineLayout& layout, const ScanResult& scan, const QFont& font);

TimelineLayout LayoutTimeline(const ScanResult& scan, int width);
// The same with a label column `labelWidth` wide (a narrow window's strip).
TimelineLayout LayoutTimeline(const ScanResult& scan, int width, int labelWidth);
// The line over the timeline: the file, its first and last time, the verdict.
QString TimelineTitle(const ScanResult& scan, const QString& verdict = QString());
// The height LayoutTimeline needs for `scan`.
int TimelineHeight(const ScanResult& scan);
void DrawTimeline(QPainter& painter, const TimelineLayout& layout, const ScanResult& scan);

// Writes the timeline to `path`: PNG when it ends in ".png", SVG when it
// ends in ".svg". False with `error` set when it cannot be written.
bool WriteTimeline(const ScanResult& scan, const std::string& path, std::string& error);

}  // namespace ktr
