/*
 * Reads the first time of each input, sorts by it and fills a list whose rows carry the full path
 * and, where known, that time as item data. That data is the only state behind the order: the
 * row's position is the merge position, and nothing else has to be kept in step. Dragging and the
 * two buttons both end in a check that rewrites icons and warning from the current rows. The
 * caller reads the paths back from the rows, top to bottom.
 */
#include "splitter/merge_order_dlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "resources/window_texts.h"
#include "splitter/ui_common.h"

namespace ktr {

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kTimeRole = Qt::UserRole + 1;  // qint64 first time, or invalid
}  // namespace

// The text lookup is kept by reference, so it must outlive the dialog.
CMergeOrderDlg::CMergeOrderDlg(const std::vector<std::string>& inputs, const ITextLookup& texts, QWidget* parent)
    : QDialog(parent), m_texts(texts) {
    setObjectName("MergeOrderDialog");
    setWindowTitle(Text(kTxtMergeOrderTitle));
    auto* hint = new QLabel(Text(kTxtMergeOrderHint), this);
    hint->setWordWrap(true);
    m_pList = new QListWidget(this);
    m_pList->setObjectName("mergeOrder");
    m_pList->setAccessibleName(Text(kTxtMergeOrderTitle));
    m_pList->setDragDropMode(QAbstractItemView::InternalMove);
    m_pList->setDefaultDropAction(Qt::MoveAction);
    m_pList->setMinimumWidth(460);
    hint->setBuddy(m_pList);
    m_pWarning = new QLabel(this);
    m_pWarning->setObjectName("mergeWarning");
    m_pWarning->setWordWrap(true);
    m_pWarning->setStyleSheet("color: #a00000;");
    m_pUp = new QPushButton(Text(kTxtUp), this);
    m_pUp->setObjectName("mergeUp");
    m_pDown = new QPushButton(Text(kTxtDown), this);
    m_pDown->setObjectName("mergeDown");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(UiText(texts, kTextMerge));
    buttons->button(QDialogButtonBox::Cancel)->setText(UiText(texts, kTextCancel));

    // Sorted by first time; files without one keep their order at the end.
    struct Input {
        std::string path;
        std::optional<int32_t> first;
    };
    std::vector<Input> sorted;
    // The first times are read by the document's reader (recording_document.h).
    for (const auto& p : inputs) sorted.push_back({p, FirstTimeOf(p)});
    // Two files without a time compare as equal, which keeps the ordering valid and lets the
    // stable sort preserve their input order. Inputs A (none), B (50), C (20), D (none) become C,
    // B, A, D.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Input& a, const Input& b) {
        if (a.first && b.first) return *a.first < *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    for (const auto& in : sorted) {
        QString path = QFile::decodeName(in.path.c_str());
        QString when = in.first ? TimeWithSeconds(*in.first, texts) : Text(kTxtNoTime);
        auto* item = new QListWidgetItem(QFileInfo(path).fileName() + "  —  " + when, m_pList);
        item->setData(kPathRole, path);
        // Without a time the role stays unset, so reading it gives an invalid QVariant rather than
        // a misleading 0.
        if (in.first) item->setData(kTimeRole, static_cast<qint64>(*in.first));
        item->setToolTip(path);
    }
    m_pList->setCurrentRow(0);

    auto* side = new QVBoxLayout;
    side->addWidget(m_pUp);
    side->addWidget(m_pDown);
    side->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(m_pList, 1);
    row->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addLayout(row, 1);
    layout->addWidget(m_pWarning);
    layout->addWidget(buttons);

    connect(m_pUp, &QPushButton::clicked, this, [this] { Move(m_pList->currentRow(), -1); });
    connect(m_pDown, &QPushButton::clicked, this, [this] { Move(m_pList->currentRow(), 1); });
    // Covers drags only: Move takes a row out and inserts it again, which does not emit rowsMoved,
    // so it calls Check itself.
    connect(m_pList->model(), &QAbstractItemModel::rowsMoved, this, &CMergeOrderDlg::Check);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Hides the empty warning label, on which GoesBackwards relies.
    Check();
}

QString CMergeOrderDlg::Text(int id) const { return UiText(m_texts, id); }

void CMergeOrderDlg::Move(int row, int by) {
    int to = row + by;
    // Row is -1 when nothing is current; with three rows, moving row 2 down gives 3 and is
    // refused.
    if (row < 0 || to < 0 || to >= m_pList->count()) return;
    // The list gives up ownership here and regains it on insertion. The target index still fits
    // after removal: moving a down in a, b, c leaves b, c, and inserting at 1 gives b, a, c.
    QListWidgetItem* item = m_pList->takeItem(row);
    m_pList->insertItem(to, item);
    // Keeps the moved file current, so repeated clicks carry it further.
    m_pList->setCurrentRow(to);
    Check();
}

void CMergeOrderDlg::Check() {
    QStringList warnings;
    std::optional<qint64> previous;
    QString previousName;
    for (int i = 0; i < m_pList->count(); ++i) {
        QListWidgetItem* item = m_pList->item(i);
        QString name = QFileInfo(item->data(kPathRole).toString()).fileName();
        QVariant t = item->data(kTimeRole);
        // The line of a file that starts before its predecessor is marked.
        bool back = t.isValid() && previous && t.toLongLong() < *previous;
        item->setIcon(back ? style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon());
        if (back) warnings << Text(kTxtTimeBackwards).arg(name, previousName);
        // A file without a time is passed over: with 100, none, 90 the third is compared with the
        // first and marked.
        if (t.isValid()) {
            previous = t.toLongLong();
            previousName = name;
        }
    }
    m_pWarning->setText(warnings.join('\n'));
    m_pWarning->setVisible(!warnings.isEmpty());
}

std::vector<std::string> CMergeOrderDlg::Order() const {
    std::vector<std::string> order;
    for (int i = 0; i < m_pList->count(); ++i)
        order.push_back(QFile::encodeName(m_pList->item(i)->data(kPathRole).toString()).toStdString());
    return order;
}

}  // namespace ktr
