#include "splitter/progress_bar.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>

#include "resources/window_texts.h"
#include "splitter/recording_document.h"

namespace ktr {

// Creates the widgets without texts, since none are known yet; Run fills them in at each start.
// The control and the sink are held by reference and must outlive the dialog.
CProgressBar::CProgressBar(CPassControl& control, CQtPassSink& sink, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_control(control), m_sink(sink) {
    setObjectName("155");
    setModal(true);
    auto* frame = new QFrame(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    m_pStatus = new QLabel(frame);
    m_pStatus->setObjectName("1045");
    m_pFile = new QLabel(frame);
    m_pFile->setObjectName("progressFile");
    m_pFile->setTextFormat(Qt::PlainText);
    m_pBytes = new QLabel(frame);
    m_pBytes->setObjectName("progressBytes");
    m_pRemaining = new QLabel(frame);
    m_pRemaining->setObjectName("progressRemaining");
    m_pBar = new QProgressBar(frame);
    m_pBar->setObjectName("1042");
    m_pBar->setRange(0, 100);
    m_pBar->setTextVisible(true);
    m_pPause = new QPushButton(frame);
    m_pPause->setObjectName("1044");
    // Enter pauses rather than cancels, and Cancel does not become the default button by taking
    // the focus.
    m_pPause->setDefault(true);
    m_pCancel = new QPushButton(frame);
    m_pCancel->setObjectName("1043");
    m_pCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pPause);
    buttons->addWidget(m_pCancel);
    auto* details = new QHBoxLayout;
    details->addWidget(m_pBytes);
    details->addStretch();
    details->addWidget(m_pRemaining);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(m_pStatus);
    layout->addWidget(m_pFile);
    layout->addWidget(m_pBar);
    layout->addLayout(details);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &CProgressBar::UpdateDetails);
    connect(m_pPause, &QPushButton::clicked, this, &CProgressBar::OnPause);
    connect(m_pCancel, &QPushButton::clicked, this, &CProgressBar::OnCancel);
}

void CProgressBar::SetRun(const QString& title, const QString& file, std::function<qint64()> bytesDone) {
    m_strTitle = title;
    m_strFile = file;
    m_bytesDone = std::move(bytesDone);
}

int CProgressBar::Run() {
    // Opening: percentages come here, texts and bar start afresh.
    m_pStatus->setText(Text(181));
    m_pPause->setText(Text(196));
    m_pCancel->setText(Text(197));
    setWindowTitle(m_strTitle.isEmpty() ? Text(181) : m_strTitle);
    m_pFile->setText(m_strFile.isEmpty() ? QString() : Text(kTxtProgressFile).arg(QFileInfo(m_strFile).fileName()));
    m_pFile->setToolTip(m_strFile);
    m_pFile->setVisible(!m_strFile.isEmpty());
    m_pBytes->clear();
    m_pRemaining->clear();
    m_pBar->setRange(0, 100);
    m_pBar->setValue(0);
    m_bFinishing = false;
    m_pPause->setFocus();
    m_clock.start();
    m_nPausedMs = 0;
    // Over the main window, every time (a window manager would otherwise
    // keep the place of the first run, or the corner of the screen).
    adjustSize();
    if (QWidget* p = parentWidget()) move(p->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    m_sink.SetProgressWindow(this);
    m_bRunning = true;
    m_timer.start();
    int result = exec();
    m_timer.stop();
    m_bRunning = false;
    m_sink.SetProgressWindow(nullptr);
    m_strTitle.clear();
    m_strFile.clear();
    m_bytesDone = nullptr;
    return result;
}

void CProgressBar::Close() {
    if (!m_bRunning) return;
    // Sets the bar directly, as SetPercent would hold it at 99.
    m_pBar->setValue(100);
    done(kClosedResult);
}

void CProgressBar::SetPercent(int percent) {
    // The source is read to its end (the pass says 100): what is left is the
    // outputs' tail (the encoders and muxers). The bar keeps the share done
    // so far and reaches 100 only when Close says the files are complete.
    if (percent >= 100) {
        const bool finishing = m_bRunning && !m_bFinishing;
        if (finishing) {
            m_bFinishing = true;
            m_pStatus->setText(Text(kTxtFinishing));
            m_pRemaining->clear();
        }
        // The tail runs on this thread right after (the save's Finish): the
        // dialog is painted now, or it would show the last figures until the end.
        if (finishing && isVisible()) repaint();
        return;
    }
    m_pBar->setValue(std::clamp(percent, 0, 99));
}

QString CProgressBar::Duration(qint64 seconds) { return DurationText(seconds); }

void CProgressBar::UpdateDetails() {
    if (m_bytesDone) {
        qint64 bytes = m_bytesDone();
        m_pBytes->setText(bytes >= 0 ? Text(kTxtProgressBytes).arg(locale().formattedDataSize(bytes)) : QString());
    }
    const int percent = m_pBar->value();
    qint64 elapsed = m_clock.elapsed() - m_nPausedMs - (m_control.Paused() ? m_pauseClock.elapsed() : 0);
    // The time left follows the bar's figure; the tail has none to tell.
    if (percent >= 1 && percent < 99 && elapsed >= 1000 && !m_control.Paused() && !m_bFinishing) {
        qint64 left = elapsed * (100 - percent) / percent / 1000;
        m_pRemaining->setText(Text(kTxtProgressRemaining).arg(Duration(left)));
    }
}

bool CProgressBar::event(QEvent* e) {
    if (e->type() == kPassNotifyEvent) {
        // The cast relies on this event type being used for CPassEvent alone.
        SetPercent(static_cast<CPassEvent*>(e)->m_nCode);
        return true;
    }
    return QDialog::event(e);
}

void CProgressBar::OnPause() {
    // The text tells the state after the click; the button offers the other.
    const bool resuming = m_control.Paused() != 0;
    QString text = Text(resuming ? 181 : 177);
    m_control.TogglePause();
    if (resuming)
        m_nPausedMs += m_pauseClock.elapsed();
    else
        m_pauseClock.start();
    m_pStatus->setText(text);
    m_pPause->setText(Text(resuming ? 196 : kTxtResume));
}

// Detaches the window from the sink before ending the loop; Run's caller learns of the cancel from
// the result code.
void CProgressBar::OnCancel() {
    m_sink.SetProgressWindow(nullptr);
    done(kCancelResult);
}

// Does not call the base version, which would end the loop with 0, a code that is neither of Run's
// two results.
void CProgressBar::reject() {
    // Escape and the window's close request are a cancel like the button.
    if (m_bRunning) OnCancel();
}

}  // namespace ktr
