#pragma once
// The indexing progress dialog: loads the indexer's settings and texts,
// checks whether the index files are complete already, and otherwise shows
// a modal dialog with a gradient progress bar and a Cancel button while the
// index pass runs on a worker thread. A one-second timer watches the pass's
// flags and closes the dialog when the pass has ended.
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "indexer/gradient_progress.h"
#include "indexer/index_messages.h"
#include "indexer/index_pass.h"
#include "indexer/katalox.h"
#include "indexer/trace_log.h"

class QLabel;
class QPushButton;
class QFrame;

namespace ktr {

// A caller's fallback file as an output of the pass, written in large pieces.
class CCallerFile : public IIndexOutput {
public:
    void Attach(CFile* file) { m_pFile = file; }
    bool Write(const void* data, size_t length) override;
    bool Flush() override;

private:
    CFile* m_pFile = nullptr;
    std::vector<uint8_t> m_buffer;
};

// Whether a dialog shown now can be seen and answered: false on a platform
// without a screen, unless a test that closes the boxes asks for them
// (KTR_DIALOGS_OFFSCREEN=1).
bool CanShowDialogs();

class CProgressDlg : public QDialog, public CIndexJob, private IIndexHost {
    Q_OBJECT
public:
    // Codes the dialog closes with.
    static constexpr int kDialogFinished = 0;
    static constexpr int kDialogFailed = -1;
    static constexpr int kDialogCancelled = 2;
    // The dialog's watch timer fires every second.
    static constexpr int kTimerId = 101;
    static constexpr int kTimerInterval = 1000;

    // Reads lang.cfg and orv.cfg from `configFolder` (default: "../cfg"
    // beside the host program's executable, see IndexerConfigFolder); trace
    // entries go to log.txt in `traceFolder` (default: the executable's
    // folder, see TraceLogFolder).
    explicit CProgressDlg(QWidget* parent, const std::string& configFolder = IndexerConfigFolder(),
                          const std::string& traceFolder = TraceLogFolder());
    ~CProgressDlg() override;

    // The body of Indexing after construction: 2 when the index is complete
    // already, -1 for an empty path or a failed pass, 1 when cancelled,
    // otherwise the code the dialog closed with.
    int Run(QWidget* parent, CFile* id3File, CFile* hdrFile);

    // The text of a message key (never fails; see index_messages.h).
    QString Message(const char* key);
    // A message box owned by the caller's window; where no window can be
    // shown (CanShowDialogs), a line on stderr instead.
    void ShowMessageBox(const QString& text, const QString& caption, bool information);

    CGradientProgressCtrl& Progress() { return *m_progress; }
    QPushButton& CancelButton() { return *m_pCancel; }
    QLabel& RemainLabel() { return *m_pRemain; }

    CConfig m_cfgLang;
    CConfig m_cfgMain;
    QWidget* m_pParentWnd = nullptr;

public slots:
    void OnCancel();
    void OnTimer();

signals:
    void WorkerEnded();

protected:
    // Prepares texts, colours and the bar, starts the timer and the pass.
    void OnInitDialog();
    // Esc and the close box cancel like the Cancel button.
    void reject() override;
    // There is no OK: Enter does not end the dialog.
    void accept() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetProgress(int percent) override;
    void ShowMessage(const char* textKey, const char* captionKey) override;
    // Waits until the worker thread has ended, handling the messages it
    // waits for meanwhile, and joins it.
    void WaitForWorker();

    CGradientProgressCtrl* m_progress = nullptr;
    QPushButton* m_pCancel = nullptr;
    QFrame* m_pFrame = nullptr;
    QLabel* m_pRemain = nullptr;
    QLabel* m_pLabel5006 = nullptr;
    QTimer m_timer;
    CTraceLog m_trace;
    CCallerFile m_callerID3;
    CCallerFile m_callerHdr;
    std::thread m_worker;
    std::atomic<bool> m_bWorkerEnded{false};
    bool m_bCancelling = false;
};

}  // namespace ktr
