#pragma once
// `CSplitDlg`: the recording-mode dialog. It sets the time range of a save
// (start and end date and time, shown in UTC) and the size limit that splits
// container output into parts. The values live in a CRecordingMode, kept for
// the whole run of the program; the main window applies them on OK.
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "export/recording_mode.h"
#include "resources/text_lookup.h"

namespace ktr {

class CSplitDlg : public QDialog {
public:
    explicit CSplitDlg(QWidget* parent = nullptr);
    void SetTexts(const ITextLookup* texts) { m_pTexts = texts; }

    // Opens the dialog modally: texts, size choices, the fields from the state.
    int Run();

    CRecordingMode m_mode;
    // How the size field shows a limit: "1K", "700M", "2G", or bytes.
    static QString SizeText(int64_t size);

    QLineEdit* StartField(int i) const { return m_start[static_cast<size_t>(i)]; }
    QLineEdit* EndField(int i) const { return m_end[static_cast<size_t>(i)]; }
    QComboBox* SizeCombo() const { return m_pSize; }

private:
    void OnApply();
    void OnDefault();
    void Fill(const std::array<QLineEdit*, 6>& group, const TimeFields& fields);
    TimeFields Read(const std::array<QLineEdit*, 6>& group) const;
    QString Text(int id) const;

    const ITextLookup* m_pTexts = nullptr;
    std::array<QLineEdit*, 6> m_start{};
    std::array<QLineEdit*, 6> m_end{};
    std::array<QLabel*, 6> m_columns{};
    QGroupBox* m_pTimeGroup;
    QGroupBox* m_pSizeGroup;
    QLabel* m_pStartLabel;
    QLabel* m_pEndLabel;
    QLabel* m_pHint;
    QComboBox* m_pSize;
    QPushButton* m_pDefault;
    QPushButton* m_pApply;
    QPushButton* m_pCancel;
};

}  // namespace ktr
