#pragma once
// The channel views: the tab bar with one tab per channel kind, the page
// (`CChannelWnd`) with a column of check boxes for the channels of the
// selected tab's kind, and the scroll bar that scrolls the page when it holds
// more rows than fit. The check boxes feed the channel selection.
//
// Scrolling moves the rows by whole pixels (10 a line, 50 a page) and never
// past the last row: the bar's position (0..100) tells how far the content
// is scrolled of the most it can be, so the bar, the wheel, the keyboard and
// the focus (a row that takes the focus is scrolled into view) all agree.
#include <QCheckBox>
#include <QScrollBar>
#include <QTabBar>
#include <QWidget>
#include <functional>
#include <vector>

#include "stream/channel.h"
#include "resources/text_lookup.h"

namespace ktr {

// The page that hosts the rows. It has no logic of its own; the wheel over it
// scrolls through the scroll bar when that is shown.
class CChannelWnd : public QWidget {
public:
    explicit CChannelWnd(QWidget* parent = nullptr);
    void SetScrollBar(QScrollBar* bar) { m_pBar = bar; }
    QSize sizeHint() const override;
    // A few rows: the rest scroll, so the window fits a small screen.
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QScrollBar* m_pBar = nullptr;
};

class CChannelViews : public QObject {
public:
    // Row geometry on the page, in pixels: row i spans 20·i to 20·i + height.
    static constexpr int kRowPitch = 20;
    static constexpr int kFirstRowId = 1124;
    // Rows shown before the scroll bar appears.
    static constexpr int kRowsWithoutScroll = 14;

    struct Row {
        QCheckBox* box = nullptr;
        int number = 0;
        int kind = 0;
    };

    enum ScrollCode { kLineUp, kLineDown, kPageUp, kPageDown, kThumb, kOther };

    CChannelViews(QTabBar* tabs, CChannelWnd* page, QScrollBar* bar, const ITextLookup& texts);

    // Kind codes of a channel table, each once, in order of first appearance.
    static std::vector<int> DistinctKinds(const ChannelTable& table);

    // Tabs and rows for a configuration, the first tab shown. `selection` is
    // where the rows are read from and collected into until the next build.
    void Build(const ChannelTable& table, CChannelSelection& selection);
    void BuildTabs(const std::vector<int>& kinds);
    void CreateRows(int count);
    void DestroyRows();
    // No rows, no tabs; the scroll bar hidden at the top.
    void ClearViews();
    // Shows the rows of the selected tab's kind, checked from the selection.
    void ShowTab();
    // Tab names and row texts again from the texts (another language).
    void Retranslate();
    // Ticks (or clears) every row of the selected tab.
    void CheckAllShown(bool checked);
    // Scrolls so that shown row i is wholly on the page.
    void EnsureVisible(int i);
    // The most the content can be scrolled: what does not fit on the page.
    int MaxOffset() const;
    // Visible rows into a selection: checked ones selected, others deselected.
    void CollectSelection(CChannelSelection& selection);
    // The scroll bar hidden, at position 0, and the page content back at the top.
    void ResetScroll();
    // One scroll action of the scroll bar (range 0..100); `thumb` is the new
    // thumb position for kThumb. Sets and returns the bar's new position.
    // Line and page move the content 10 and 50 pixels (stopping at the top
    // and at the last row); the thumb puts it at that share of MaxOffset.
    int Scroll(ScrollCode code, int thumb = 0);

    // Called when the user ticks or clears a row (the save scope line follows).
    std::function<void()> onTicksChanged;

    int Shown() const { return m_nShown; }
    int ScrollOffset() const { return m_nScrollOffset; }
    const std::vector<Row>& Rows() const { return m_rows; }
    const std::vector<int>& TabKinds() const { return m_tabKinds; }
    // The page content height H of the scrolling arithmetic.
    int ContentHeight() const { return m_nShown * kRowPitch + 12; }
    int RowHeight() const;
    // The row's whole text ("number: title (format)"), before it is elided to
    // the page's width.
    static QString RowLabel(const ChannelEntry& e);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OnTabChanged(int index);
    void OnScrollAction(int action);
    // Puts the rows where the offset says, sets the bar from it and shows the
    // bar only while the content is taller than the page.
    void Place();
    void SetOffset(int offset);
    void SetRowText(Row& row, const ChannelEntry& e);

    QTabBar* m_pTabs;
    CChannelWnd* m_pPage;
    QScrollBar* m_pBar;
    const ITextLookup& m_texts;
    std::vector<int> m_tabKinds;
    std::vector<Row> m_rows;
    int m_nShown = 0;
    int m_nScrollOffset = 0;
    ChannelTable m_table;
    CChannelSelection* m_pSelection = nullptr;
    bool m_bBuilding = false;
};

}  // namespace ktr
