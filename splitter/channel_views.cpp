/*
 * Shows the channels of one kind at a time in a column of check boxes that is reused for whichever
 * tab is selected. Build copies the table, keeps a pointer to the caller's selection and makes the
 * tabs and rows; ShowTab then fills the rows from both. Ticks live in the boxes until
 * CollectSelection writes them back, which happens here only on a tab change, so a caller must
 * collect before it reads the selection. Scrolling ends in Place, which clamps the pixel offset
 * and derives the bar's position from it.
 */
#include "splitter/channel_views.h"

#include <QApplication>
#include <QWheelEvent>
#include <algorithm>

#include "resources/window_texts.h"
#include "splitter/ui_common.h"
#include "splitter/widget_names.h"

namespace ktr {

CChannelWnd::CChannelWnd(QWidget* parent) : QWidget(parent) {
    setObjectName(widget::kChannelPage);
}

QSize CChannelWnd::sizeHint() const {
    // Room for the rows shown without scrolling, each as wide as a full label.
    int width = fontMetrics().horizontalAdvance(QString(38, QChar('M'))) / 2 + 60;
    // 14 rows of 20 pixels plus 12 give 292, the same sum as ContentHeight, so a page of this
    // height holds 14 rows with nothing to scroll.
    return QSize(std::max(300, width), CChannelViews::kRowsWithoutScroll * CChannelViews::kRowPitch + 12);
}

QSize CChannelWnd::minimumSizeHint() const {
    constexpr int kMinimumRows = 4;
    return QSize(200, kMinimumRows * CChannelViews::kRowPitch + 12);
}

void CChannelWnd::wheelEvent(QWheelEvent* event) {
    if (m_pBar && m_pBar->isVisible()) {
        QCoreApplication::sendEvent(m_pBar, event);
        return;
    }
    QWidget::wheelEvent(event);
}

CChannelViews::CChannelViews(QTabBar* tabs, CChannelWnd* page, QScrollBar* bar, const ITextLookup& texts)
    : QObject(page), m_pTabs(tabs), m_pPage(page), m_pBar(bar), m_texts(texts) {
    m_pPage->SetScrollBar(bar);
    m_pBar->setRange(0, 100);
    m_pBar->setSingleStep(1);
    m_pBar->setPageStep(10);
    m_pBar->hide();
    connect(m_pTabs, &QTabBar::currentChanged, this, &CChannelViews::OnTabChanged);
    // actionTriggered comes from scroll actions and not from setValue, so the positions Place sets
    // do not come back here as new scrolling.
    connect(m_pBar, &QAbstractSlider::actionTriggered, this, &CChannelViews::OnScrollAction);
    m_pPage->installEventFilter(this);
}

std::vector<int> CChannelViews::DistinctKinds(const ChannelTable& table) {
    std::vector<int> kinds;
    for (const auto& e : table) {
        // The order of first appearance is kept: kinds 2, 1, 2, 3 give 2, 1, 3. A tab's index is
        // also its index in this list.
        if (std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end()) kinds.push_back(e.kind);
    }
    return kinds;
}

void CChannelViews::Build(const ChannelTable& table, CChannelSelection& selection) {
    m_table = table;
    // Only the address is kept, so the selection must outlive its use here, until the next Build
    // or ClearViews.
    m_pSelection = &selection;
    // Rows are created at the top of the page, so the content goes back there.
    ResetScroll();
    BuildTabs(DistinctKinds(table));
    // One row per channel of the whole table is enough for any tab, since no kind can have more
    // channels than that.
    CreateRows(static_cast<int>(table.size()));
    // OnTabChanged ignored the signals sent while the tabs were built, so the first tab has to be
    // shown explicitly.
    ShowTab();
}

void CChannelViews::BuildTabs(const std::vector<int>& kinds) {
    // Rebuilding the tabs must not collect the old rows into the new selection.
    m_bBuilding = true;
    while (m_pTabs->count() > 0) m_pTabs->removeTab(0);
    m_tabKinds = kinds;
    for (int kind : kinds) m_pTabs->addTab(QString::fromStdString(KindName(kind, m_texts)));
    if (!kinds.empty()) m_pTabs->setCurrentIndex(0);
    m_bBuilding = false;
}

int CChannelViews::RowHeight() const {
    // A check box of the page's font, but never taller than the row pitch.
    QCheckBox probe("Xy");
    probe.setFont(m_pPage->font());
    // A size hint of 24 is cut to 20, so neighbouring rows cannot overlap.
    return std::clamp(probe.sizeHint().height(), 12, kRowPitch);
}

QString CChannelViews::RowLabel(const ChannelEntry& e) {
    // The whole title and format: the page elides what does not fit, and the
    // tooltip and the accessible name always carry everything.
    return QString::number(e.number) + ": " + QString::fromStdString(DisplayText(e.title)) + " (" +
           QString::fromStdString(DisplayText(e.format)) + ")";
}

void CChannelViews::SetRowText(Row& row, const ChannelEntry& e) {
    QString full = RowLabel(e);
    int room = std::max(40, m_pPage->width() - 30);
    row.box->setText(row.box->fontMetrics().elidedText(full, Qt::ElideMiddle, room));
    row.box->setAccessibleName(full);
    QString kind = QString::fromStdString(KindName(e.kind, m_texts));
    // The four texts go in through one arg call, which replaces its markers in a single pass, so a
    // title that contains "%1" is not taken for a marker.
    row.box->setToolTip(UiText(m_texts, kTxtChannelTip)
                            .arg(e.number)
                            .arg(QString::fromStdString(DisplayText(e.title)), kind,
                                 QString::fromStdString(DisplayText(e.format)),
                                 QString::fromStdString(DisplayText(e.options))));
}

void CChannelViews::CreateRows(int count) {
    if (!m_rows.empty()) DestroyRows();
    int height = RowHeight();
    int width = std::max(300, m_pPage->width());
    for (int i = 0; i < count; ++i) {
        Row row;
        row.box = new QCheckBox(m_pPage);
        row.box->setObjectName(QString::number(kFirstRowId + i));
        row.box->setGeometry(0, kRowPitch * i, width, height);
        row.box->setFocusPolicy(Qt::StrongFocus);
        // toggled also fires for setChecked, so the callback can run from ShowTab and
        // CheckAllShown as well, once for each box whose state changes.
        connect(row.box, &QCheckBox::toggled, this, [this] {
            if (!m_bBuilding && onTicksChanged) onTicksChanged();
        });
        row.box->installEventFilter(this);
        row.box->hide();
        m_rows.push_back(row);
    }
    m_nShown = 0;
}

void CChannelViews::DestroyRows() {
    // The boxes are deleted at once, so this must not run from inside a signal of one of them.
    for (auto& row : m_rows) delete row.box;
    m_rows.clear();
    m_nShown = 0;
}

void CChannelViews::ClearViews() {
    DestroyRows();
    m_bBuilding = true;
    while (m_pTabs->count() > 0) m_pTabs->removeTab(0);
    m_bBuilding = false;
    m_tabKinds.clear();
    m_table.clear();
    // Ticks not yet collected are dropped, not written to the selection.
    m_pSelection = nullptr;
    ResetScroll();
}

void CChannelViews::ShowTab() {
    int t = m_pTabs->currentIndex();
    for (int i = 0; i < m_nShown && i < static_cast<int>(m_rows.size()); ++i) m_rows[static_cast<size_t>(i)].box->hide();
    m_nShown = 0;
    if (t < 0 || t >= static_cast<int>(m_tabKinds.size())) return;
    int kind = m_tabKinds[static_cast<size_t>(t)];
    int n = 0;
    for (const auto& e : m_table) {
        // Matching channels fill the rows from the top: with kinds 1, 2, 1 the tab of kind 1 uses
        // rows 0 and 1 for the first and third channels, and row 2 stays hidden.
        if (e.kind != kind || n >= static_cast<int>(m_rows.size())) continue;
        Row& row = m_rows[static_cast<size_t>(n)];
        row.number = e.number;
        row.kind = e.kind;
        SetRowText(row, e);
        row.box->setChecked(m_pSelection && m_pSelection->IsSelected(e.number));
        row.box->show();
        ++n;
    }
    // Set before Place, which works out the scroll range from it.
    m_nShown = n;
    Place();
}

void CChannelViews::Retranslate() {
    for (int t = 0; t < m_pTabs->count() && t < static_cast<int>(m_tabKinds.size()); ++t)
        m_pTabs->setTabText(t, QString::fromStdString(KindName(m_tabKinds[static_cast<size_t>(t)], m_texts)));
    for (int i = 0; i < m_nShown; ++i) {
        Row& row = m_rows[static_cast<size_t>(i)];
        // Eliding depends on the page width, so a resize comes through here too; the ticks are
        // left alone.
        if (const ChannelEntry* entry = FindChannel(m_table, row.number)) SetRowText(row, *entry);
    }
}

void CChannelViews::CheckAllShown(bool checked) {
    for (int i = 0; i < m_nShown; ++i) m_rows[static_cast<size_t>(i)].box->setChecked(checked);
}

void CChannelViews::CollectSelection(CChannelSelection& selection) {
    for (const auto& row : m_rows) {
        // isHidden tells whether the row itself was hidden. isVisible would also be false for
        // shown rows while the window is not on screen, and their ticks would be skipped.
        if (row.box->isHidden()) continue;
        if (row.box->isChecked())
            selection.Select(row.number, row.kind);
        else
            selection.Deselect(row.number);
    }
}

void CChannelViews::OnTabChanged(int) {
    if (m_bBuilding) return;
    // The rows still show the previous tab: keep their state, then show the new kind.
    if (m_pSelection) CollectSelection(*m_pSelection);
    ResetScroll();
    ShowTab();
}

void CChannelViews::ResetScroll() {
    m_pBar->hide();
    m_pBar->setValue(0);
    m_nScrollOffset = 0;
    // Place brings the bar back if the rows still shown do not fit.
    Place();
}

int CChannelViews::MaxOffset() const {
    if (m_nShown == 0) return 0;
    // The last row ends 12 pixels below its top (the content height's 12).
    return std::max(0, ContentHeight() - m_pPage->height());
}

void CChannelViews::Place() {
    const int maxOffset = MaxOffset();
    // Callers may pass any offset, negative or past the end, because it is brought into range
    // here.
    m_nScrollOffset = std::clamp(m_nScrollOffset, 0, maxOffset);
    const int width = std::max(300, m_pPage->width());
    const int height = RowHeight();
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i].box->setGeometry(0, kRowPitch * static_cast<int>(i) - m_nScrollOffset, width, height);
    m_pBar->setVisible(maxOffset > 0);
    const QSignalBlocker block(m_pBar);
    // Rounded to the nearest percent: offset 50 of 120 gives (5000 + 60) / 120 = 42.
    m_pBar->setValue(maxOffset > 0 ? (m_nScrollOffset * 100 + maxOffset / 2) / maxOffset : 0);
}

void CChannelViews::SetOffset(int offset) {
    m_nScrollOffset = offset;
    Place();
}

void CChannelViews::EnsureVisible(int i) {
    if (i < 0 || i >= m_nShown) return;
    // With a page 292 high, offset 0 and rows 18 high, row 16 spans 320 to 338, so the offset
    // becomes 46, the least that shows it whole.
    const int top = kRowPitch * i;
    const int bottom = top + RowHeight();
    if (top < m_nScrollOffset)
        SetOffset(top);
    else if (bottom > m_nScrollOffset + m_pPage->height())
        SetOffset(bottom - m_pPage->height());
}

bool CChannelViews::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_pPage && e->type() == QEvent::Resize) {
        // A taller page may hold every row: the content comes back down and
        // the bar goes; a wider one has room for longer labels.
        Place();
        Retranslate();
    } else if (e->type() == QEvent::FocusIn) {
        for (int i = 0; i < m_nShown; ++i)
            if (m_rows[static_cast<size_t>(i)].box == watched) EnsureVisible(i);
    }
    // The base filter returns false, so the event still reaches the page or the box.
    return QObject::eventFilter(watched, e);
}

int CChannelViews::Scroll(ScrollCode code, int thumb) {
    const int maxOffset = MaxOffset();
    int offset = m_nScrollOffset;
    switch (code) {
        case kLineUp: offset -= 10; break;
        case kLineDown: offset += 10; break;
        case kPageUp: offset -= 50; break;
        case kPageDown: offset += 50; break;
        // The thumb is a percentage of the range: 50 with a maximum of 120 puts the content at 60.
        case kThumb: offset = std::clamp(thumb, 0, 100) * maxOffset / 100; break;
        case kOther: break;
    }
    SetOffset(offset);
    // A drag keeps the thumb where the pointer put it.
    if (code == kThumb && maxOffset > 0) {
        // Place computes the bar from the whole-pixel offset, which can differ from the thumb:
        // with a maximum of 20, thumb 33 gives offset 6 and then position 30.
        const QSignalBlocker block(m_pBar);
        m_pBar->setValue(std::clamp(thumb, 0, 100));
    }
    return m_pBar->value();
}

void CChannelViews::OnScrollAction(int action) {
    // Called before the bar applies the action: its value is still the old
    // position, and the position set here is the one it takes.
    ScrollCode code = kOther;
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub: code = kLineUp; break;
        case QAbstractSlider::SliderSingleStepAdd: code = kLineDown; break;
        case QAbstractSlider::SliderPageStepSub: code = kPageUp; break;
        case QAbstractSlider::SliderPageStepAdd: code = kPageDown; break;
        case QAbstractSlider::SliderMove: code = kThumb; break;
        case QAbstractSlider::SliderToMinimum: SetOffset(0); return;
        case QAbstractSlider::SliderToMaximum: SetOffset(MaxOffset()); return;
        default: break;
    }
    // sliderPosition already holds the requested position while value is still the old one; Scroll
    // uses it only for kThumb.
    Scroll(code, m_pBar->sliderPosition());
}

}  // namespace ktr
