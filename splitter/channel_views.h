#pragma once
// The channel views: the tab bar with one tab per channel kind, the page
// (`CChannelWnd`) with a column of check boxes for the channels of the
// selected tab's kind, and the scroll bar that scrolls the page when it holds
// more rows than fit. The check boxes feed the channel selection.
#include <QCheckBox>
#include <QScrollBar>
#include <QTabBar>
#include <QWidget>
#include <vector>

#include "stream/channel.h"
#include "stream/text_lookup.h"

namespace ktr {

// The page that hosts the rows. It has no logic of its own; the wheel over it
// scrolls through the scroll bar when that is shown.
class CChannelWnd : public QWidget {
public:
    explicit CChannelWnd(QWidget* parent = nullptr);
    void SetScrollBar(QScrollBar* bar) { m_pBar = bar; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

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
    // Visible rows into a selection: checked ones selected, others deselected.
    void CollectSelection(CChannelSelection& selection);
    // The scroll bar hidden, at position 0, and the page content back at the top.
    void ResetScroll();
    // One scroll action of the scroll bar (range 0..100); `thumb` is the new
    // thumb position for kThumb. Sets and returns the bar's new position.
    int Scroll(ScrollCode code, int thumb = 0);

    int Shown() const { return m_nShown; }
    int ScrollOffset() const { return m_nScrollOffset; }
    const std::vector<Row>& Rows() const { return m_rows; }
    const std::vector<int>& TabKinds() const { return m_tabKinds; }
    // The page content height H of the scrolling arithmetic.
    int ContentHeight() const { return m_nShown * kRowPitch + 12; }
    int RowHeight() const;

private:
    void OnTabChanged(int index);
    void OnScrollAction(int action);
    // Moves the page content (and its rows) down by dy pixels (up when negative).
    void MoveContent(int dy);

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
