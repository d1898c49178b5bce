#pragma once
// Lanyx's timeline strip: the scan's timeline of the open recording, read in
// the background by the recording's document after Open (the strip shows
// its progress; the window never waits for it). Hovering shows the UTC time and the channel levels there and
// a cursor line; dragging selects a time range; clicking a configuration band
// chooses that configuration; the current save range is drawn over it.
//
// Lower than its timeline, the strip scrolls the channel rows (wheel, its
// own scroll bar) between the configuration bands and the time axis, which
// stay in place; at its least height only the axis stays, and the rest
// scrolls above it. Labels are drawn whole or elided ("…"), and the tooltip
// over one tells it in full.
#include <QImage>
#include <QScrollBar>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "indexer/scan.h"
#include "plot/timeline.h"
#include "resources/text_lookup.h"

namespace ktr {

class CTimelineStrip : public QWidget {
public:
    explicit CTimelineStrip(QWidget* parent = nullptr);
    ~CTimelineStrip() override;
    // The texts of the window's language (English without).
    void SetTexts(const ITextLookup* texts);

    // Shows how far the scan being read is (0..100).
    void ShowProgress(int percent);
    // Says that the scan could not be read.
    void ShowFailed();
    // Shows a finished scan.
    void SetScan(std::shared_ptr<const ScanResult> scan);
    void SetScan(ScanResult scan) { SetScan(std::make_shared<const ScanResult>(std::move(scan))); }
    // Shows nothing.
    void Clear();
    bool Ready() const { return m_pScan != nullptr; }
    // A scan is being read (its progress is shown).
    bool Scanning() const { return m_bReading; }
    bool Failed() const { return m_bShowFailed; }
    const ScanResult* Result() const { return m_pScan.get(); }
    // The percentage shown, 0..100.
    int Progress() const { return m_nPercent; }
    // The save range drawn over the timeline; start -1: from the beginning,
    // end kNoEnd: to the end; both: none drawn.
    void SetRange(int64_t start, int64_t end);
    // The pixel columns [x0, x1) the save range covers; empty when none is drawn.
    std::pair<int, int> RangeColumns() const;

    // The time under pixel column x (clamped to the recording).
    int64_t TimeAt(int x) const;
    // What hovering at `at` (the strip's coordinates) shows: the UTC time
    // and the levels of that second, and over the bands the configuration's
    // name; empty outside the time axis's span.
    QString HoverText(QPoint at) const;
    // The whole label under `at` in the label column (a row, the bands, the
    // marks) or the line over the bands, as its tooltip says it; empty elsewhere.
    QString LabelText(QPoint at) const;
    // The layout of the whole picture; the strip shows it scrolled (PictureY).
    const TimelineLayout& Layout() const { return m_layout; }
    // The picture's row shown at the strip's row y.
    int PictureY(int y) const;
    // Where the picture's row y is shown in the strip; -1 when scrolled out of view.
    int StripY(int y) const;
    // The rows' scroll bar (hidden when everything fits).
    QScrollBar* ScrollBar() const { return m_pScroll; }

    // Called on the window's thread: a range dragged out (start, end in
    // seconds since 1970 UTC), a configuration band clicked (its index).
    std::function<void(int64_t, int64_t)> onRangeSelected;
    std::function<void(int)> onConfigurationChosen;
    // The second under the mouse changed (-1: the mouse left the timeline).
    std::function<void(int64_t)> onHover;
    // A scan was shown (from the worker or SetScan).
    std::function<void()> onReady;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    bool event(QEvent* e) override;

private:
    void Render();
    // The scrolled part of the picture, rows [first, end), shown in the
    // strip from row `at` for `height` rows; first == at and height == end -
    // first when the strip is tall enough.
    struct Scrolled {
        int first = 0;
        int end = 0;
        int at = 0;
        int height = 0;
    };
    Scrolled Middle() const;
    // The scroll bar's range and place after a resize or a new picture.
    void PlaceScrollBar();
    // Draws the picture and what lies over it, in the picture's coordinates.
    void DrawPicture(QPainter& p) const;
    void Hover(int64_t t);
    QString Text(int id) const;

    std::shared_ptr<const ScanResult> m_pScan;
    TimelineLayout m_layout;
    QImage m_picture;
    // The labels in full (the picture shows them elided where they do not fit).
    std::vector<QString> m_rowLabels;
    QString m_strBands;
    QString m_strMarks;
    QScrollBar* m_pScroll = nullptr;
    int64_t m_nRangeStart = -1;
    int64_t m_nRangeEnd = -1;
    std::optional<int> m_dragFrom;
    int m_nDragTo = 0;
    int64_t m_nHover = -1;
    const ITextLookup* m_pTexts = nullptr;
    bool m_bShowFailed = false;

    bool m_bReading = false;
    int m_nPercent = 0;
};

}  // namespace ktr
