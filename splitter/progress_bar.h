#pragma once
// `CProgressBar`: the modal progress dialog shown while a pass runs. It shows
// a status text and a percentage bar fed by posted events, and offers Pause
// and Cancel. Escape and closing the window count as Cancel.
//
// Beside the status text it names the file being read or written, how many
// bytes are done and an estimate of the time left from the same percentage
// the bar shows: the share of the source read or of the output complete,
// whichever is behind. Once the source is read to its end the dialog says
// "Finishing…" while the encoders and muxers write their tail; the bar
// stops at 99 % until then, and shows 100 % only when the files are
// complete and the run is over.
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "splitter/ui_common.h"

namespace ktr {

class CProgressBar : public QDialog {
public:
    // Result of Run when the user cancelled.
    static constexpr int kCancelResult = 1043;
    // Result of Run when the main window closed it at the end of a run.
    static constexpr int kClosedResult = 1;

    CProgressBar(CPassControl& control, CQtPassSink& sink, QWidget* parent);
    void SetTexts(const ITextLookup* texts) { m_pTexts = texts; }

    // What the next Run shows: the window title, the file's path and how to
    // learn its bytes done (polled while the dialog runs; null for none).
    void SetRun(const QString& title, const QString& file, std::function<qint64()> bytesDone);

    // Shows the dialog modally (a nested event loop) until Close or Cancel.
    int Run();
    // Ends a running dialog with result 1; nothing when it is not shown.
    void Close();
    bool Running() const { return m_bRunning; }
    // A percentage from the pass (kept below 100 while the run goes on; 100
    // starts the "Finishing…" phase and leaves the bar where it is).
    void SetPercent(int percent);

    QLabel* StatusLabel() const { return m_pStatus; }
    QLabel* FileLabel() const { return m_pFile; }
    QLabel* BytesLabel() const { return m_pBytes; }
    QLabel* RemainingLabel() const { return m_pRemaining; }
    QProgressBar* Bar() const { return m_pBar; }
    QPushButton* PauseButton() const { return m_pPause; }
    QPushButton* CancelButton() const { return m_pCancel; }
    // Updates the bytes and time-left lines (the timer calls it).
    void UpdateDetails();
    // "1:05" or "1:02:03".
    static QString Duration(qint64 seconds);

protected:
    bool event(QEvent* e) override;
    void reject() override;

private:
    void OnPause();
    void OnCancel();
    QString Text(int id) const { return m_pTexts ? UiText(*m_pTexts, id) : QString(); }

    CPassControl& m_control;
    CQtPassSink& m_sink;
    const ITextLookup* m_pTexts = nullptr;
    QLabel* m_pStatus;
    QLabel* m_pFile;
    QLabel* m_pBytes;
    QLabel* m_pRemaining;
    QProgressBar* m_pBar;
    QPushButton* m_pPause;
    QPushButton* m_pCancel;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nPausedMs = 0;
    QElapsedTimer m_pauseClock;
    QString m_strTitle;
    QString m_strFile;
    std::function<qint64()> m_bytesDone;
    bool m_bRunning = false;
    // The source is read: the outputs' tail is being written.
    bool m_bFinishing = false;
};

}  // namespace ktr
