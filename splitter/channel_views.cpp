#include "splitter/channel_views.h"

#include <QApplication>
#include <QWheelEvent>
#include <algorithm>

#include "splitter/ui_common.h"

namespace ktr {

CChannelWnd::CChannelWnd(QWidget* parent) : QWidget(parent) {
    setObjectName("154");
}

QSize CChannelWnd::sizeHint() const {
    // Room for the rows shown without scrolling, each as wide as a full label.
    int width = fontMetrics().horizontalAdvance(QString(38, QChar('M'))) / 2 + 60;
    return QSize(std::max(300, width), CChannelViews::kRowsWithoutScroll * CChannelViews::kRowPitch + 12);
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
    connect(m_pBar, &QAbstractSlider::actionTriggered, this, &CChannelViews::OnScrollAction);
}

std::vector<int> CChannelViews::DistinctKinds(const ChannelTable& table) {
    std::vector<int> kinds;
    for (const auto& e : table) {
        if (std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end()) kinds.push_back(e.kind);
    }
    return kinds;
}

void CChannelViews::Build(const ChannelTable& table, CChannelSelection& selection) {
    m_table = table;
    m_pSelection = &selection;
    // Rows are created at the top of the page, so the content goes back there.
    ResetScroll();
    BuildTabs(DistinctKinds(table));
    CreateRows(static_cast<int>(table.size()));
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
    return std::clamp(probe.sizeHint().height(), 12, kRowPitch);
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
        row.box->hide();
        m_rows.push_back(row);
    }
    m_nShown = 0;
}

void CChannelViews::DestroyRows() {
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
        if (e.kind != kind || n >= static_cast<int>(m_rows.size())) continue;
        if (n >= kRowsWithoutScroll) m_pBar->show();
        Row& row = m_rows[static_cast<size_t>(n)];
        row.number = e.number;
        row.kind = e.kind;
        row.box->setText(QString::fromStdString(Cp1251ToUtf8(ChannelLabel(e))));
        row.box->setChecked(m_pSelection && m_pSelection->IsSelected(e.number));
        row.box->show();
        ++n;
    }
    m_nShown = n;
}

void CChannelViews::CollectSelection(CChannelSelection& selection) {
    for (const auto& row : m_rows) {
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
    MoveContent(m_nScrollOffset);
    m_nScrollOffset = 0;
}

void CChannelViews::MoveContent(int dy) {
    if (dy != 0) m_pPage->scroll(0, dy);
}

int CChannelViews::Scroll(ScrollCode code, int thumb) {
    const int h = ContentHeight();
    const unsigned lineStep = 1000u / static_cast<unsigned>(h);
    const unsigned pageStep = 5000u / static_cast<unsigned>(h);
    int pos = m_pBar->value();
    auto up = [&](int units, int pixels) {
        if (pos - units < 0 || m_nScrollOffset - pixels < 0) {
            MoveContent(m_nScrollOffset);
            m_nScrollOffset = 0;
            return 0;
        }
        m_nScrollOffset -= pixels;
        MoveContent(pixels);
        return pos - units;
    };
    auto down = [&](int units, int pixels) {
        if (pos + units > 100) return 100;
        m_nScrollOffset += pixels;
        MoveContent(-pixels);
        return pos + units;
    };
    int result = pos;
    switch (code) {
        case kLineUp: result = up(static_cast<int>(lineStep), 10); break;
        case kLineDown: result = down(static_cast<int>(lineStep), 10); break;
        case kPageUp: result = up(static_cast<int>(pageStep), 50); break;
        case kPageDown: result = down(static_cast<int>(pageStep), 50); break;
        case kThumb: {
            int offset = thumb * h / 100;
            MoveContent(m_nScrollOffset - offset);
            m_nScrollOffset = offset;
            result = thumb;
            break;
        }
        case kOther: break;
    }
    m_pBar->setValue(result);
    return result;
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
        default: break;
    }
    Scroll(code, m_pBar->sliderPosition());
}

}  // namespace ktr
