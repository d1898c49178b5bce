#pragma once
// "Save the same from other recordings": the dialog that takes the other
// recordings, where their outputs go and how their channels are found; the
// summary shown when the batch has ended; and the command that runs both
// around a CBatchSaveRun. The channels, time range and size limit are those
// chosen for the recording open in the window.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/splitter_controller.h"
#include "splitter/batch_save_run.h"

namespace ktr {

// The output formats offered: (extension, name), as the window lists them.
using FormatList = std::vector<std::pair<QString, QString>>;

class CBatchSaveDlg : public QDialog {
public:
    CBatchSaveDlg(const CSplitterController& source, const ITextLookup& texts, const FormatList& formats,
                  QWidget* parent);

    // What the fields ask for (the channels and mode from the source).
    CBatchSaveRequest Request() const;
    void AddInputs(const QStringList& paths);

    QListWidget* Inputs() const { return m_pInputs; }
    QLineEdit* Folder() const { return m_pFolder; }
    QLineEdit* Name() const { return m_pName; }
    QComboBox* Format() const { return m_pFormat; }
    QComboBox* Match() const { return m_pMatch; }
    QCheckBox* Overwrite() const { return m_pOverwrite; }
    QLabel* What() const { return m_pWhat; }

    // Refuses an empty list and two recordings whose outputs would be one file.
    void accept() override;

private:
    void OnAdd();
    void OnBrowse();
    QString Text(int id) const { return UiText(m_texts, id); }

    const ITextLookup& m_texts;
    ChannelTable m_chosen;
    int64_t m_nSizeLimit;
    int32_t m_nStart;
    int32_t m_nEnd;
    QLabel* m_pWhat;
    QListWidget* m_pInputs;
    QComboBox* m_pMatch;
    QLineEdit* m_pFolder;
    QLineEdit* m_pName;
    QComboBox* m_pFormat;
    QCheckBox* m_pOverwrite;
};

// The end of a batch: one line per recording (file, result, bytes written)
// and the counts.
class CBatchSummaryDlg : public QDialog {
public:
    CBatchSummaryDlg(const std::vector<CBatchOutcome>& outcomes, const ITextLookup& texts, QWidget* parent);
    QTableWidget* Table() const { return m_pTable; }
    QLabel* Counts() const { return m_pCounts; }

private:
    QTableWidget* m_pTable;
    QLabel* m_pCounts;
};

// The command of the File menu: asks, saves from each recording through a
// controller of its own with one progress window, then shows the summary.
// `chooseCodec` asks for the compressor once, at the first AVI export or film
// with pictures (null: the format's default).
void SaveSameFromOthers(const CSplitterController& source, const ITextLookup& texts, const FormatList& formats,
                        std::function<std::optional<std::string>(const std::string&)> chooseCodec,
                        QWidget* parent);

}  // namespace ktr
