/*
 * Turns a scan result into a picture with time running left to right. LayoutTimeline first fixes
 * the rectangles and the time scale, and the later steps place things by asking that layout for
 * the columns of a second. DrawTimeline then paints from back to front, so gaps cover the activity
 * rows and damage covers the gaps. The helpers for bands and axis labels only compute places and
 * texts, which lets a caller learn what the painter will draw without painting. WriteTimeline
 * joins the steps for a file and picks the output format from the path. No state is kept between
 * calls, but layout and scan must belong together.
 */
#include "plot/timeline.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QSvgGenerator>
#include <algorithm>
#include <ctime>
#include <map>

namespace ktr {

namespace {

constexpr int kMarginLeft = 170;
constexpr int kMarginRight = 16;
// The vertical sizes are added up twice, in TimelineHeight and in LayoutTimeline. A new strip or
// gap must enter both sums, or the picture is cut off or ends in blank space.
constexpr int kTitleHeight = 28;
constexpr int kBandHeight = 24;
constexpr int kRowHeight = 18;
constexpr int kRowGap = 2;
constexpr int kAxisHeight = 36;
// Column values: nothing recorded, records without a level, else the level.
constexpr int kNone = -1;
// Both markers are negative because every value from 0 up is a level.
constexpr int kPresent = -2;

// The buffer holds 39 characters and the terminator; the longest format used here, a date with
// seconds, needs 19. A longer format must still fit, since strftime leaves the buffer's contents
// unspecified when it does not.
QString Utc(int64_t t, const char* format) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm {};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, format, &tm);
    return QString::fromUtf8(buf);
}

// The channel numbers of every configuration, each once, in ascending order,
// with the title of their first listing.
std::map<int, std::string> ChannelsOf(const ScanResult& scan) {
    // emplace leaves an existing key alone, which is what keeps the first title when a later
    // configuration lists the same number again. Layout and height both count rows from this map,
    // so they agree on how many there are.
    std::map<int, std::string> out;
    for (const ScanConfiguration& c : scan.configurations)
        for (const ScanChannel& ch : c.channels) out.emplace(ch.entry.number, ch.entry.title);
    return out;
}

// Index of channel `number` in configuration `config`'s table, -1 when absent.
int IndexIn(const ScanResult& scan, int config, int number) {
    // The position returned is also the channel's bit in a section's presence word, so it holds
    // for this configuration only: the same channel can sit elsewhere in another table.
    if (config < 0 || static_cast<size_t>(config) >= scan.configurations.size()) return -1;
    const auto& chans = scan.configurations[static_cast<size_t>(config)].channels;
    for (size_t i = 0; i < chans.size(); ++i)
        if (chans[i].entry.number == number) return static_cast<int>(i);
    return -1;
}

// Pixel columns [c0, c1) that second t covers, at least one.
void ColumnsOf(const TimelineLayout& l, int64_t t, int& c0, int& c1) {
    // The end of one second is computed like the start of the next, so neighbours meet without a
    // hole. With 1414 columns for 10 seconds, second 0 covers [0, 141) and second 1 starts at 141.
    // With 3600 seconds, several share a column, and the minimum of one column keeps each visible.
    c0 = static_cast<int>(l.X(t)) - l.plot.left();
    c1 = std::max(c0 + 1, static_cast<int>(l.X(t + 1)) - l.plot.left());
    // Clamping comes after the minimum width, so a second outside the plot ends as an empty range
    // and callers can index their column vectors without a further check.
    c0 = std::clamp(c0, 0, l.plot.width());
    c1 = std::clamp(c1, 0, l.plot.width());
}

// Draws runs of equal column values as one rectangle each.
template <class ColorOf>
void DrawRuns(QPainter& p, const std::vector<int>& cols, const QRect& row, int left, ColorOf colorOf) {
    // For the values -1, 5, 5, -2 this paints two rectangles: one two columns wide from column 1
    // and one a single column wide at column 3. Runs of kNone are skipped, leaving the background.
    size_t i = 0;
    while (i < cols.size()) {
        size_t j = i + 1;
        while (j < cols.size() && cols[j] == cols[i]) ++j;
        if (cols[i] != kNone)
            p.fillRect(QRect(left + static_cast<int>(i), row.top(), static_cast<int>(j - i), row.height()),
                       colorOf(cols[i]));
        i = j;
    }
}

// A tick step that gives about `wanted` labels over `span` seconds.
int64_t TickStep(int64_t span, int wanted) {
    // Ascending order matters, as the first step that fits is taken: 3600 seconds with 12 wanted
    // gives 300, because 3600 / 120 is 30 but 3600 / 300 is 12. Each step below a day divides
    // 86400, so every midnight is a multiple of it; AxisLabels relies on that to date the
    // midnights.
    static const int64_t kSteps[] = {1,    2,    5,    10,   15,    30,    60,    120,   300,    600,
                                     900,  1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};
    for (int64_t s : kSteps)
        if (span / s <= wanted) return s;
    // Reached when even weekly ticks would be too many. The step is then no longer a round one;
    // the added 1 makes up for the division rounding down.
    return span / wanted + 1;
}

}  // namespace

// A scan without any time yields the file name alone, and a verdict passed in is then not shown
// either.
QString TimelineTitle(const ScanResult& scan, const QString& verdict) {
    QString title = QString::fromStdString(scan.file);
    if (scan.HasTime())
        title += QStringLiteral("   ") + Utc(scan.FirstTime(), "%Y-%m-%d %H:%M:%S") + QStringLiteral(" .. ") +
                 Utc(scan.LastTime(), "%Y-%m-%d %H:%M:%S") + QStringLiteral(" UTC   ") +
                 (verdict.isEmpty() ? QString::fromStdString(scan.Verdict()) : verdict);
    return title;
}

// A size in pixels rather than points keeps the text the same size whatever the resolution of the
// paint device, as the fixed row heights need.
QFont TimelineFont(QFont base) {
    base.setPixelSize(11);
    return base;
}

QRect BandRect(const TimelineLayout& l, const ScanResult& scan, size_t index) {
    const ScanConfiguration& c = scan.configurations[index];
    if (!c.hasTime || c.lastTime < c.firstTime) return {};
    int c0, c1, d0, d1;
    ColumnsOf(l, c.firstTime, c0, c1);
    ColumnsOf(l, c.lastTime, d0, d1);
    // The band runs from the left edge of its first second to the right edge of its last, hence c0
    // with d1. The minimum of 1 keeps a very short configuration visible.
    return QRect(l.plot.left() + c0, l.bands.rect.top(), std::max(1, d1 - c0), l.bands.rect.height());
}

QString BandLabel(const TimelineLayout& l, const ScanResult& scan, size_t index, const QFont& font) {
    const QString name = QString::fromStdString(DisplayText(scan.configurations[index].name));
    if (!l.fitLabels) return name;
    // The same insets as in DrawTimeline: a band 40 pixels wide leaves 35 for text. An empty band
    // gives a negative room, raised to 0 below.
    const int room = BandRect(l, scan, index).adjusted(3, 0, -2, 0).width();
    const QString shown = QFontMetrics(font).elidedText(name, Qt::ElideRight, std::max(0, room));
    // A lone ellipsis says nothing: the tooltip names the band.
    return shown == QStringLiteral("\u2026") ? QString() : shown;
}

namespace {
// The axis's ticks: about one per 110 columns, at round times.
std::vector<int64_t> AxisTicks(const TimelineLayout& l, int64_t& step) {
    // A plot 1414 columns wide asks for 12 ticks; a narrow one still asks for 2.
    step = TickStep(l.span, std::max(2, l.plot.width() / 110));
    // Rounds the start up to a multiple of the step: a recording from 1000 with step 300 gets its
    // first tick at 1200.
    int64_t t = (l.first + step - 1) / step * step;
    if (l.first < 0 && (l.first % step)) t = l.first / step * step;
    std::vector<int64_t> ticks;
    // The end is included, so a tick may stand on the plot's right edge, one second after the last
    // one recorded.
    for (; t <= l.first + l.span; t += step) ticks.push_back(t);
    return ticks;
}
}  // namespace

std::vector<TimelineLabel> AxisLabels(const TimelineLayout& l, const ScanResult& scan, const QFont& font) {
    std::vector<TimelineLabel> out;
    if (!scan.HasTime()) return out;
    const int width = l.plot.right() + 1 + kMarginRight;
    const QFontMetrics metrics(font);
    // A label centred on x; with fitLabels moved inward at the picture's edges.
    auto centred = [&](int x, int top, const QString& text) {
        QRect r(x - 50, top, 100, 14);
        if (l.fitLabels) {
            // Only the text has to lie inside, not its 100 pixel rectangle. A text 30 wide has
            // half 17; at x 1595 in a picture 1600 wide the centre moves to 1583 and the text ends
            // at 1598. The left edge is tested last and wins when both are too close.
            const int half = metrics.horizontalAdvance(text) / 2 + 2;
            if (x + half > width) r.moveLeft(width - 50 - half);
            if (x - half < 0) r.moveLeft(half - 50);
        }
        out.push_back({r, text});
    };
    int64_t step = 1;
    const std::vector<int64_t> ticks = AxisTicks(l, step);
    // From a day upwards the tick labels are dates themselves, so the second line with midnight
    // dates is left out below.
    const char* format = step >= 86400 ? "%d %b" : step >= 60 ? "%H:%M" : "%H:%M:%S";
    for (int64_t t : ticks) {
        const int x = static_cast<int>(l.X(t));
        centred(x, l.axis.top() + 4, Utc(t, format));
        // Each midnight within the range gets its date under the time.
        if (step < 86400 && t % 86400 == 0 && t != l.first) centred(x, l.axis.top() + 18, Utc(t, "%Y-%m-%d"));
    }
    QString day = Utc(l.first, "%Y-%m-%d") + QStringLiteral(" UTC");
    QRect at(l.plot.left(), l.axis.top() + 18, 200, 16);
    if (l.fitLabels) {
        // From the plot's left edge, or as far left as it must start to end
        // inside the picture; elided when the picture is narrower still.
        day = metrics.elidedText(day, Qt::ElideRight, width - 4);
        at.moveLeft(std::max(2, std::min(at.left(), width - 2 - metrics.horizontalAdvance(day))));
        at.setWidth(width - at.left());
    }
    // The day must stay the last entry: DrawTimeline aligns the last label left and centres all
    // others.
    out.push_back({at, day});
    return out;
}

QColor TimelineColors::Level(int level) {
    // Pale (level 0) to deep green (level 100 and above).
    double f = std::clamp(level, 0, 100) / 100.0;
    // Each part falls linearly and is cut to a whole number: level 0 gives (199, 233, 192), 50
    // gives (114, 176, 116) and 100 gives (30, 120, 40).
    return QColor(static_cast<int>(199 - 169 * f), static_cast<int>(233 - 113 * f), static_cast<int>(192 - 152 * f));
}

// Three channels give 28 + 24 + 2 + 3 * 20 + 18 + 36 = 168, the row just below the axis that
// LayoutTimeline places for the same scan.
int TimelineHeight(const ScanResult& scan) {
    int rows = static_cast<int>(ChannelsOf(scan).size());
    return kTitleHeight + kBandHeight + kRowGap + rows * (kRowHeight + kRowGap) + kRowHeight + kAxisHeight;
}

TimelineLayout LayoutTimeline(const ScanResult& scan, int width) { return LayoutTimeline(scan, width, kMarginLeft); }

TimelineLayout LayoutTimeline(const ScanResult& scan, int width, int labelWidth) {
    TimelineLayout l;
    l.first = scan.HasTime() ? scan.FirstTime() : 0;
    // Both ends count: from 100 to 109 is 10 seconds. The 1 also keeps the span above zero for a
    // single second or no time at all, since X divides by it.
    l.span = scan.HasTime() ? static_cast<int64_t>(scan.LastTime()) - l.first + 1 : 1;
    // At least one column remains even when the labels take the whole width; the picture is then
    // wider than asked for.
    const int plotWidth = std::max(1, width - labelWidth - kMarginRight);
    int y = kTitleHeight;
    l.bands.label = QStringLiteral("configurations");
    l.bands.rect = QRect(labelWidth, y, plotWidth, kBandHeight);
    y += kBandHeight + kRowGap;
    for (const auto& [number, title] : ChannelsOf(scan)) {
        TimelineLayout::Row r;
        r.channel = number;
        r.label = QString::number(number) + QStringLiteral(" ") +
                  QString::fromStdString(DisplayText(title)).left(18);
        r.rect = QRect(labelWidth, y, plotWidth, kRowHeight);
        l.rows.push_back(r);
        y += kRowHeight + kRowGap;
    }
    l.marks.label = QStringLiteral("section marks");
    l.marks.rect = QRect(labelWidth, y, plotWidth, kRowHeight);
    y += kRowHeight;
    l.plot = QRect(labelWidth, kTitleHeight, plotWidth, y - kTitleHeight);
    l.axis = QRect(labelWidth, y, plotWidth, kAxisHeight);
    return l;
}

void DrawTimeline(QPainter& p, const TimelineLayout& l, const ScanResult& scan) {
    // QRect's right() is the last column inside, so 1 is added before the margin; this gives back
    // the width the layout was made for.
    const int width = l.plot.right() + 1 + kMarginRight;
    p.fillRect(QRect(0, 0, width, l.axis.bottom() + 1), TimelineColors::Background());
    const QFont font = TimelineFont(p.font());
    p.setFont(font);
    p.setPen(Qt::black);
    QString title = TimelineTitle(scan, l.verdict);
    // Fitted, it ends where the plot does: the margin beside it stays free
    // (the window's strip puts its scroll bar there).
    if (l.fitLabels) title = QFontMetrics(font).elidedText(title, Qt::ElideMiddle, l.plot.right() - 4);
    p.drawText(QRect(4, 0, width - 8, kTitleHeight), Qt::AlignVCenter | Qt::AlignLeft, title);

    auto label = [&](const TimelineLayout::Row& r) {
        // Set for each label because the band names are drawn in white in between.
        p.setPen(Qt::black);
        p.drawText(QRect(4, r.rect.top(), l.plot.left() - 8, r.rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   r.label);
    };
    label(l.bands);
    label(l.marks);
    const int cols = l.plot.width();

    // Configurations: a band from the first to the end of the last second.
    for (size_t i = 0; i < scan.configurations.size(); ++i) {
        const QRect band = BandRect(l, scan, i);
        if (band.isEmpty()) continue;
        p.fillRect(band, TimelineColors::Band(static_cast<int>(i)));
        p.setPen(Qt::white);
        p.drawText(band.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, BandLabel(l, scan, i, font));
    }

    // One row per channel: the level where the section index gives one,
    // else whether the channel recorded anything in that second.
    for (const TimelineLayout::Row& r : l.rows) {
        label(r);
        // Per column: the mean of the levels of its seconds, or whether any recorded.
        std::vector<int> values(static_cast<size_t>(cols), kNone);
        std::vector<int64_t> sum(static_cast<size_t>(cols), 0), count(static_cast<size_t>(cols), 0);
        // Starting at -2 makes a first section with configuration -1 go through the lookup too.
        // The index is kept while the configuration stays the same, which saves a table search per
        // section.
        int lastConfig = -2, index = -1;
        for (const ScanSection& s : scan.sections) {
            if (s.configuration != lastConfig) {
                lastConfig = s.configuration;
                index = IndexIn(scan, s.configuration, r.channel);
            }
            int v = s.LevelOf(r.channel);
            // A level takes precedence; the presence bit is asked only without one, and only for
            // positions 0 to 63, which keeps the shift in range.
            if (v < 0 && index >= 0 && index < 64 && (s.presence >> index & 1)) v = kPresent;
            if (v == kNone) continue;
            int c0, c1;
            ColumnsOf(l, s.time, c0, c1);
            for (int c = c0; c < c1; ++c) {
                if (v >= 0) {
                    sum[static_cast<size_t>(c)] += v;
                    ++count[static_cast<size_t>(c)];
                }
                // Recomputed after each section, so the order of sections does not decide the
                // result. Levels 40 and 80 in one column give 60, and a section with presence only
                // neither lowers that mean nor replaces it.
                int& cell = values[static_cast<size_t>(c)];
                cell = count[static_cast<size_t>(c)] ? static_cast<int>(sum[static_cast<size_t>(c)] /
                                                                        count[static_cast<size_t>(c)])
                                                     : kPresent;
            }
        }
        DrawRuns(p, values, r.rect, l.plot.left(),
                 [](int v) { return v == kPresent ? TimelineColors::Presence() : TimelineColors::Level(v); });
    }

    // Section marks as ticks.
    {
        // Any value other than kNone would do here; the colour function ignores it.
        std::vector<int> values(static_cast<size_t>(cols), kNone);
        for (const ScanSection& s : scan.sections) {
            if (!s.SectionMark()) continue;
            int c0, c1;
            ColumnsOf(l, s.time, c0, c1);
            for (int c = c0; c < c1; ++c) values[static_cast<size_t>(c)] = 1;
        }
        DrawRuns(p, values, l.marks.rect.adjusted(0, 2, 0, -2), l.plot.left(),
                 [](int) { return TimelineColors::Mark(); });
    }

    // Gaps over everything: the seconds missing between two time records.
    for (const ScanGap& g : scan.gaps) {
        // A step back in time has no missing seconds to shade, so it becomes a line two pixels
        // wide.
        if (g.Backwards()) {
            p.fillRect(QRect(static_cast<int>(l.X(g.from + 1)), l.plot.top(), 2, l.plot.height()),
                       TimelineColors::Damage().darker(150));
            continue;
        }
        int c0, c1, d0, d1;
        // The two records themselves exist, so only what lies between is shaded: from 100 to 105
        // covers the seconds 101 to 104.
        ColumnsOf(l, static_cast<int64_t>(g.from) + 1, c0, c1);
        ColumnsOf(l, static_cast<int64_t>(g.to) - 1, d0, d1);
        p.fillRect(QRect(l.plot.left() + c0, l.plot.top(), std::max(1, d1 - c0), l.plot.height()),
                   TimelineColors::Gap());
    }

    // Damage: a red line where it lies and a marker above the bands.
    for (const ScanDamage& d : scan.damage) {
        // The time known after the damage is preferred, then the second following the last one
        // before it; with neither, the line stands at the start of the plot.
        int64_t t = d.hasAfter ? d.after : d.hasBefore ? static_cast<int64_t>(d.before) + 1 : l.first;
        int x = std::clamp(static_cast<int>(l.X(t)), l.plot.left(), l.plot.right() - 1);
        p.fillRect(QRect(x - 1, l.plot.top(), 3, l.plot.height()), TimelineColors::Damage());
        QPolygon marker;
        marker << QPoint(x - 6, l.plot.top() - 9) << QPoint(x + 6, l.plot.top() - 9) << QPoint(x, l.plot.top() - 1);
        p.setPen(Qt::NoPen);
        p.setBrush(TimelineColors::Damage());
        p.drawPolygon(marker);
    }

    // The UTC axis.
    p.setPen(Qt::black);
    p.drawLine(l.plot.left(), l.axis.top(), l.plot.right(), l.axis.top());
    if (scan.HasTime()) {
        int64_t step = 1;
        for (int64_t t : AxisTicks(l, step)) {
            int x = static_cast<int>(l.X(t));
            p.drawLine(x, l.axis.top(), x, l.axis.top() + 4);
        }
        const std::vector<TimelineLabel> labels = AxisLabels(l, scan, font);
        for (size_t i = 0; i < labels.size(); ++i)
            p.drawText(labels[i].rect, (i + 1 < labels.size() ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop,
                       labels[i].text);
    }
}

bool WriteTimeline(const ScanResult& scan, const std::string& path, std::string& error) {
    const TimelineLayout layout = LayoutTimeline(scan, kTimelineWidth);
    const QSize size(kTimelineWidth, TimelineHeight(scan));
    const QString file = QString::fromStdString(path);
    // The comparison is exact and the length test keeps the subtraction from wrapping on short
    // paths. Whatever does not end in ".svg" is written as PNG.
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".svg") == 0) {
        QSvgGenerator svg;
        svg.setFileName(file);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(QStringLiteral("Timeline"));
        QPainter p;
        // Begun by hand rather than in the constructor so that a failure to open the file is
        // reported, as is one on ending.
        if (!p.begin(&svg)) {
            error = "cannot write the picture";
            return false;
        }
        DrawTimeline(p, layout, scan);
        if (!p.end()) {
            error = "cannot write the picture";
            return false;
        }
        return true;
    }
    QImage image(size, QImage::Format_RGB32);
    image.fill(TimelineColors::Background());
    {
        // The inner block ends the painter before the image is saved; painting must be finished by
        // then.
        QPainter p(&image);
        DrawTimeline(p, layout, scan);
    }
    if (!image.save(file, "PNG")) {
        error = "cannot write the picture";
        return false;
    }
    return true;
}

}  // namespace ktr
