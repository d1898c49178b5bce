#pragma once
// `CProgressBar`: the modal progress dialog shown while a pass runs. It shows
// a status text and a percentage bar fed by posted events, and offers Pause
// and Cancel. Escape and closing the window count as Cancel.
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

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

    // Shows the dialog modally (a nested event loop) until Close or Cancel.
    int Run();
    // Ends a running dialog with result 1; nothing when it is not shown.
    void Close();
    bool Running() const { return m_bRunning; }

    QLabel* StatusLabel() const { return m_pStatus; }
    QProgressBar* Bar() const { return m_pBar; }
    QPushButton* PauseButton() const { return m_pPause; }
    QPushButton* CancelButton() const { return m_pCancel; }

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
    QProgressBar* m_pBar;
    QPushButton* m_pPause;
    QPushButton* m_pCancel;
    bool m_bRunning = false;
};

}  // namespace ktr
