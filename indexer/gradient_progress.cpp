/*
 * Draws a progress bar entirely by hand on top of QProgressBar, which supplies only range, value,
 * font and palette. The setters for text and colours store their values and request a repaint;
 * paintEvent then copies the image that Render builds from that state. Render layers background,
 * gradient and text in this order, and PaintSegment draws the gradient between two neighbouring
 * entries of m_colors.
 */
#include "indexer/gradient_progress.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>

namespace ktr {

namespace {

// Red sits in the lowest byte: 0x00FF8000 becomes red 0, green 128, blue 255. The top byte is
// ignored.
QColor ToQColor(uint32_t cr) { return QColor(cr & 0xFF, (cr >> 8) & 0xFF, (cr >> 16) & 0xFF); }

uint32_t FromQColor(const QColor& c) {
    return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
           (static_cast<uint32_t>(c.blue()) << 16);
}

int Component(uint32_t cr, int shift) { return static_cast<int>((cr >> shift) & 0xFF); }

// Paints one segment of the gradient from `from` to `to` across
// [left, right), revealing only the pixels left of `filled`.
void PaintSegment(QPainter& p, int left, int right, int top, int height, uint32_t from, uint32_t to, int filled,
                  bool singleBand) {
    int width = right - left;
    // Also protects the clamp below, whose upper limit must not be less than 1.
    if (width <= 0) return;
    int dr = Component(to, 0) - Component(from, 0);
    int dg = Component(to, 8) - Component(from, 8);
    int db = Component(to, 16) - Component(from, 16);
    int bands = std::max({std::abs(dr), std::abs(dg), std::abs(db)});
    // One band per step of the component that changes most, but none narrower than a pixel. A
    // difference of 10 over 100 pixels gives 10 bands of 10 pixels; equal colours give one band,
    // which keeps the divisions by bands valid.
    bands = std::clamp(bands, 1, width);
    if (singleBand) bands = 1;
    double step = static_cast<double>(width) / bands;
    for (int i = 0; i < bands; ++i) {
        int x0 = left + static_cast<int>(i * step);
        // The last band ends at right itself, so truncating the fractional step leaves no
        // uncovered pixels at the edge.
        int x1 = i == bands - 1 ? right : left + static_cast<int>((i + 1) * step);
        if (x0 >= filled) break;
        x1 = std::min(x1, filled);
        if (x1 <= x0) continue;
        // Each band takes the colour at its start, so with several bands the last one stays a step
        // short of `to`: from 0 to 10 in 10 bands it is 9.
        int r = Component(from, 0) + static_cast<int>(i * (static_cast<double>(dr) / bands));
        int g = Component(from, 8) + static_cast<int>(i * (static_cast<double>(dg) / bands));
        int b = Component(from, 16) + static_cast<int>(i * (static_cast<double>(db) / bands));
        p.fillRect(x0, top, x1 - x0, height, QColor(r, g, b));
    }
}

}  // namespace

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QProgressBar(parent) {
    const QPalette& pal = palette();
    uint32_t caption = FromQColor(pal.color(QPalette::Active, QPalette::Highlight));
    // The same colour twice makes a flat bar, since PaintSegment then finds no difference to
    // spread.
    m_colors = {caption, caption};
    m_crBackground = FromQColor(pal.color(QPalette::Active, QPalette::Button));
    m_crTextOnBar = FromQColor(pal.color(QPalette::Active, QPalette::HighlightedText));
    m_crTextOnBackground = FromQColor(pal.color(QPalette::Active, QPalette::ButtonText));
    setTextVisible(false);
    // Everything is painted by paintEvent; there is no separate background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGradientProgressCtrl::SetText(const QString& format, int mode) {
    if (!format.isEmpty() && mode != 0) {
        m_nTextMode = mode & kTextModeMask;
        m_strText = format;
    } else {
        m_nTextMode = 0;
        m_strText.clear();
    }
    update();
}

uint32_t CGradientProgressCtrl::SetBarColour(uint32_t colour, uint32_t end) {
    // Replaces the whole list, including any longer one. Because 0 means no second colour, black
    // as `end` also gives a flat bar.
    m_colors = {colour, end != 0 ? end : colour};
    update();
    return kDefaultColour;
}

uint32_t CGradientProgressCtrl::SetBkColour(uint32_t colour) {
    m_crBackground = colour;
    update();
    return kDefaultColour;
}

int CGradientProgressCtrl::SetStep(int step) {
    int previous = m_nStep;
    m_nStep = step;
    return previous;
}

QString CGradientProgressCtrl::FormatText(const QString& format, int value) {
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        QChar c = format[i];
        if (c == u'%' && i + 1 < format.size()) {
            QChar n = format[i + 1];
            // Both characters of a pair are consumed at once, so "%%d" comes out as "%d" and its d
            // is not taken for a value. "%d%%" with 40 gives "40%".
            if (n == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (n == u'd') {
                out += QString::number(value);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QImage CGradientProgressCtrl::Render() const {
    QImage image(size(), QImage::Format_RGB32);
    QPainter p(&image);
    const int width = image.width();
    const int height = image.height();
    p.fillRect(0, 0, width, height, ToQColor(m_crBackground));

    const int position = value();
    const int lower = minimum();
    const int upper = maximum();
    // Outside the range only the background is shown, as after a reset of QProgressBar, which puts
    // the value below the minimum. The last test also prevents a division by zero for an empty
    // range.
    if (position < lower || position > upper || upper <= lower) return image;
    const double fraction = static_cast<double>(position - lower) / (upper - lower);
    // For a range of 0 to 200, value 50 and width 300, the fraction is 0.25 and 75 pixels are
    // filled.
    const int filled = static_cast<int>(fraction * width);

    // The gradient spans the whole width and is revealed up to the bar's end.
    if (m_colors.size() >= 2) {
        const int segments = static_cast<int>(m_colors.size()) - 1;
        const double segmentWidth = static_cast<double>(width) / segments;
        const bool singleBand = QPixmap::defaultDepth() < 8;  // no room for a gradient
        for (int s = 0; s < segments; ++s) {
            int left = static_cast<int>(s * segmentWidth);
            // Neighbouring segments truncate the same product, so they meet without a gap, and the
            // last takes the remainder: width 100 in three segments splits at 33 and 66.
            int right = s == segments - 1 ? width : static_cast<int>((s + 1) * segmentWidth);
            PaintSegment(p, left, right, 0, height, m_colors[static_cast<size_t>(s)],
                         m_colors[static_cast<size_t>(s) + 1], filled, singleBand);
        }
    }

    if (m_nTextMode != 0) {
        const QString format = m_strText.isEmpty() ? QStringLiteral("%d%%") : m_strText;
        // The text gets the truncated percentage, not the raw value: 50 in a range of 0 to 200
        // shows as 25.
        const QString text = FormatText(format, static_cast<int>((position - lower) * 100.0 / (upper - lower)));
        p.setFont(font());
        p.setBackgroundMode(Qt::TransparentMode);
        const QRect all(0, 0, width, height);
        if (m_crTextOnBar == m_crTextOnBackground) {
            p.setPen(ToQColor(m_crTextOnBar));
            p.drawText(all, Qt::AlignCenter, text);
        } else {
            // The same text is drawn twice at the same place, each time clipped to one side of the
            // bar's end, so a letter crossing that edge changes colour within itself. Both calls
            // must keep the same rectangle and alignment or the halves would not line up.
            p.setClipRect(QRect(0, 0, filled, height));
            p.setPen(ToQColor(m_crTextOnBar));
            p.drawText(all, Qt::AlignCenter, text);
            p.setClipRect(QRect(filled, 0, width - filled, height));
            p.setPen(ToQColor(m_crTextOnBackground));
            p.drawText(all, Qt::AlignCenter, text);
        }
    }
    return image;
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*) {
    // Drawn off screen first and copied in one step: no flicker.
    QImage image = Render();
    QPainter p(this);
    p.drawImage(0, 0, image);
}

}  // namespace ktr
