#include "splitter/progress_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ktr {

CProgressBar::CProgressBar(CPassControl& control, CQtPassSink& sink, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_control(control), m_sink(sink) {
    setObjectName("155");
    setModal(true);
    // A pop-up without a caption bar: the frame draws its border.
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setLineWidth(2);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    m_pStatus = new QLabel(frame);
    m_pStatus->setObjectName("1045");
    m_pBar = new QProgressBar(frame);
    m_pBar->setObjectName("1042");
    m_pBar->setRange(0, 100);
    m_pBar->setTextVisible(false);
    m_pPause = new QPushButton(frame);
    m_pPause->setObjectName("1044");
    m_pPause->setDefault(true);
    m_pCancel = new QPushButton(frame);
    m_pCancel->setObjectName("1043");
    m_pCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pPause);
    buttons->addWidget(m_pCancel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(m_pStatus);
    layout->addWidget(m_pBar);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    connect(m_pPause, &QPushButton::clicked, this, &CProgressBar::OnPause);
    connect(m_pCancel, &QPushButton::clicked, this, &CProgressBar::OnCancel);
}

int CProgressBar::Run() {
    // Opening: percentages come here, texts and bar start afresh.
    m_pStatus->setText(Text(181));
    m_pPause->setText(Text(196));
    m_pCancel->setText(Text(197));
    m_pBar->setRange(0, 100);
    m_pBar->setValue(0);
    m_pPause->setFocus();
    m_sink.SetProgressWindow(this);
    m_bRunning = true;
    int result = exec();
    m_bRunning = false;
    m_sink.SetProgressWindow(nullptr);
    return result;
}

void CProgressBar::Close() {
    if (m_bRunning) done(kClosedResult);
}

bool CProgressBar::event(QEvent* e) {
    if (e->type() == kPassNotifyEvent) {
        m_pBar->setValue(static_cast<CPassEvent*>(e)->m_nCode);
        return true;
    }
    return QDialog::event(e);
}

void CProgressBar::OnPause() {
    // The text tells the state after the click.
    QString text = Text(m_control.pause.load() ? 181 : 177);
    m_control.TogglePause();
    m_pStatus->setText(text);
}

void CProgressBar::OnCancel() {
    m_sink.SetProgressWindow(nullptr);
    done(kCancelResult);
}

void CProgressBar::reject() {
    // Escape and the window's close request are a cancel like the button.
    if (m_bRunning) OnCancel();
}

}  // namespace ktr
