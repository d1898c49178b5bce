/*
 * Builds the widgets of a modal dialog once, without any wording, and fills them anew each time it
 * is opened. Run takes the texts from the lookup and the values from m_mode, then blocks until the
 * dialog closes. Input goes back to m_mode through OnApply, which keeps the dialog open while the
 * size is refused. OnDefault resets m_mode directly and shows the result. SetTexts has to come
 * before Run, or the labels and messages are empty.
 */
#include "splitter/split_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "export/splitter_ui.h"
#include "resources/window_texts.h"
#include "splitter/ui_common.h"
#include "splitter/widget_names.h"

namespace ktr {

CSplitDlg::CSplitDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(widget::kModeDialog);
    // One validator, owned by the dialog, serves all twelve time fields. The pattern also matches
    // empty text, so a field may be left blank.
    auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);

    m_pTimeGroup = new QGroupBox(this);
    m_pTimeGroup->setObjectName(widget::kTimeGroup);
    auto* grid = new QGridLayout(m_pTimeGroup);
    m_pStartLabel = new QLabel(m_pTimeGroup);
    m_pStartLabel->setObjectName(widget::kStartLabel);
    m_pEndLabel = new QLabel(m_pTimeGroup);
    m_pEndLabel->setObjectName(widget::kEndLabel);
    grid->addWidget(m_pStartLabel, 1, 0);
    grid->addWidget(m_pEndLabel, 2, 0);
    for (int i = 0; i < 6; ++i) {
        auto* column = new QLabel(m_pTimeGroup);
        column->setObjectName(widget::kFieldColumns[static_cast<size_t>(i)]);
        column->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        m_columns[static_cast<size_t>(i)] = column;
        grid->addWidget(column, 0, i + 1);
        // Row 0 holds the headings and column 0 the row labels, hence the offsets: i = 2 with g =
        // 1 lands in row 2, column 3.
        for (int g = 0; g < 2; ++g) {
            auto* field = new QLineEdit(m_pTimeGroup);
            field->setObjectName((g == 0 ? widget::kStartFields : widget::kEndFields)[static_cast<size_t>(i)]);
            field->setValidator(digits);
            field->setAlignment(Qt::AlignRight);
            int chars = i == 2 ? 5 : 3;
            field->setFixedWidth(field->fontMetrics().horizontalAdvance(QString(chars, QChar('0'))) + 16);
            (g == 0 ? m_start : m_end)[static_cast<size_t>(i)] = field;
            grid->addWidget(field, g + 1, i + 1, Qt::AlignHCenter);
        }
    }

    m_pSizeGroup = new QGroupBox(this);
    m_pSizeGroup->setObjectName(widget::kSizeGroup);
    auto* sizeRow = new QHBoxLayout(m_pSizeGroup);
    m_pSize = new QComboBox(m_pSizeGroup);
    m_pSize->setObjectName(widget::kSizeCombo);
    m_pSize->setEditable(true);
    // Pressing Enter on typed text adds it to the list in sorted place. Run rebuilds the list, so
    // such entries last only until the next opening.
    m_pSize->setInsertPolicy(QComboBox::InsertAlphabetically);
    m_pSize->setMinimumWidth(m_pSize->fontMetrics().horizontalAdvance("0000000000000") + 30);
    m_pHint = new QLabel(m_pSizeGroup);
    m_pHint->setObjectName(widget::kSizeHint);
    sizeRow->addWidget(m_pSize, 0, Qt::AlignTop);
    sizeRow->addSpacing(12);
    sizeRow->addWidget(m_pHint, 1);

    m_pDefault = new QPushButton(this);
    m_pDefault->setObjectName(widget::kModeDefault);
    // Dialog buttons are auto-default unless told otherwise. With this off, Enter still triggers
    // Apply while this button has the focus.
    m_pDefault->setAutoDefault(false);
    m_pApply = new QPushButton(this);
    m_pApply->setObjectName(widget::kModeApply);
    m_pApply->setDefault(true);
    m_pCancel = new QPushButton(this);
    m_pCancel->setObjectName(widget::kModeCancel);
    m_pCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pDefault);
    buttons->addStretch();
    buttons->addWidget(m_pApply);
    buttons->addWidget(m_pCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTimeGroup);
    layout->addWidget(m_pSizeGroup);
    layout->addLayout(buttons);
    // The dialog follows its size hint and cannot be resized by hand, so it adapts when Run sets
    // texts of another length.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_pApply, &QPushButton::clicked, this, &CSplitDlg::OnApply);
    connect(m_pDefault, &QPushButton::clicked, this, &CSplitDlg::OnDefault);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Without a lookup each text is an empty string.
QString CSplitDlg::Text(int id) const { return m_pTexts ? UiText(*m_pTexts, id) : QString(); }

// Returns QDialog::Accepted after a successful OnApply and QDialog::Rejected after Cancel.
int CSplitDlg::Run() {
    setWindowTitle(Text(kTextModeTitle));
    m_pTimeGroup->setTitle(Text(kTextSplitByTime));
    m_pStartLabel->setText(Text(kTextRangeStart));
    m_pEndLabel->setText(Text(kTextRangeEnd));
    // The six heading ids must be consecutive and in column order.
    for (int i = 0; i < 6; ++i) m_columns[static_cast<size_t>(i)]->setText(Text(kTextFieldFirst + i));
    m_pSizeGroup->setTitle(Text(kTextSplitBySize));
    // The hint holds a line break and a tab; a label shows the tab as a gap.
    m_pHint->setText(Text(kTextSizeHint).replace('\t', "    "));
    // Each field says which group and column it belongs to.
    for (int i = 0; i < 6; ++i) {
        m_start[static_cast<size_t>(i)]->setAccessibleName(Text(kTextRangeStart) + " " + Text(kTextFieldFirst + i));
        m_end[static_cast<size_t>(i)]->setAccessibleName(Text(kTextRangeEnd) + " " + Text(kTextFieldFirst + i));
    }
    m_pStartLabel->setBuddy(m_start[0]);
    m_pEndLabel->setBuddy(m_end[0]);
    m_pSize->setAccessibleName(Text(kTextSplitBySize));
    m_pDefault->setText(Text(kTextDefault));
    m_pApply->setText(Text(kTextApply));
    m_pCancel->setText(Text(kTextModeCancel));

    m_pSize->clear();
    for (const char* choice : CRecordingMode::kSizeChoices) m_pSize->addItem(choice);
    // Adding to an empty combo box selects the first item. Deselecting also clears the edit text,
    // so it has to come before the limit is written.
    m_pSize->setCurrentIndex(-1);
    // The limit in force is shown, so that the field tells what the next save does.
    m_pSize->setEditText(SizeText(m_mode.m_nSizeChoice));
    // The widgets outlive a run, so text left from the last opening would otherwise stay when the
    // mode shows no fields.
    for (auto* f : m_start) f->clear();
    for (auto* f : m_end) f->clear();
    if (m_mode.FieldsShown()) {
        Fill(m_start, m_mode.StartFields());
        Fill(m_end, m_mode.EndFields());
    }
    m_pApply->setFocus();
    return exec();
}

void CSplitDlg::Fill(const std::array<QLineEdit*, 6>& group, const TimeFields& fields) {
    for (size_t i = 0; i < 6; ++i) group[i]->setText(QString::fromStdString(fields[i]));
}

// Passes the texts on unconverted; a blank field becomes an empty string.
TimeFields CSplitDlg::Read(const std::array<QLineEdit*, 6>& group) const {
    TimeFields fields;
    for (size_t i = 0; i < 6; ++i) fields[i] = group[i]->text().toStdString();
    return fields;
}

QString CSplitDlg::SizeText(int64_t size) {
    if (size <= 0) return QString();
    // Largest unit first, and only an exact multiple is shortened: 2147483648 gives "2G", 1572864
    // gives "1536K", and 1536 stays "1536".
    for (auto [unit, letter] : {std::pair<int64_t, char>{1073741824, 'G'}, {1048576, 'M'}, {1024, 'K'}})
        if (size % unit == 0) return QString::number(size / unit) + letter;
    return QString::number(size);
}

void CSplitDlg::OnApply() {
    // A size must be a number of bytes, with K, M or G after it if wanted;
    // what is not a number, or not above 0, is refused and the dialog stays.
    const QString text = m_pSize->currentText().trimmed();
    if (!text.isEmpty()) {
        // Only the beginning is tested, so a suffix may follow. A sign is let through so that "-5"
        // reaches the check for sizes not above 0 instead of being called no number.
        static const QRegularExpression number(R"(^[+-]?\d)");
        QString refusal;
        if (!number.match(text).hasMatch())
            refusal = Text(kTxtSizeNotNumber).arg(text);
        else if (ParseSize(text.toStdString()) <= 0)
            refusal = Text(kTxtSizeNotPositive);
        if (!refusal.isEmpty()) {
            QMessageBox::warning(this, Text(kCaptionError), refusal);
            m_pSize->setFocus();
            return;
        }
    }
    // Empty size text skips the checks above and is passed on as it is. Only kBadSize keeps the
    // dialog open.
    auto result = m_mode.Apply(text.toStdString(), Read(m_start), Read(m_end));
    if (result == CRecordingMode::ApplyResult::kBadSize) {
        QMessageBox::warning(this, Text(kCaptionError), Text(kTxtSizeNotPositive));
        m_pSize->setFocus();
        return;
    }
    accept();
}

void CSplitDlg::OnDefault() {
    // The reset comes first because the time fields below are read back from m_mode.
    m_mode.Default();
    m_pSize->setCurrentIndex(-1);
    m_pSize->setEditText(QString());
    Fill(m_start, m_mode.StartFields());
    Fill(m_end, m_mode.EndFields());
}

}  // namespace ktr
