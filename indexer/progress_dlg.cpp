#include "indexer/progress_dlg.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ktr {

namespace {
// Controls of the dialog, placed in dialog units of its font.
struct Placement {
    int x, y, w, h;
};
constexpr Placement kDialogSize{0, 0, 323, 33};
constexpr Placement kCancelPlace{266, 8, 50, 14};
constexpr Placement kBarPlace{9, 9, 252, 14};
// Surrounds the bar by 2 units at the left and right: the bar spans 9 to 261, the frame 7 to 263,
// and Cancel starts at 266.
constexpr Placement kFramePlace{7, 7, 256, 19};
constexpr Placement kRemainPlace{55, 0, 65, 8};
constexpr Placement kLabel5006Place{123, 0, 17, 8};

// The bar's colours: dark blue at the left end to dark green at the right.
constexpr uint32_t kBarStart = 0x00960000;
// The byte order is 0x00BBGGRR: 0x96 (150) stands in the blue byte of the start colour and in the
// green byte here.
constexpr uint32_t kBarEnd = 0x00009600;

// Caller's files are written in pieces of this size.
constexpr size_t kCallerBuffer = 64 * 1024;

QString DoublePercents(QString text) { return text.replace(u'%', QStringLiteral("%%")); }
}  // namespace

// True may mean only that the bytes were buffered, so a write error can surface in a later Write
// or in Flush. With 65535 bytes held, one more reaches 65536 and triggers the flush.
bool CCallerFile::Write(const void* data, size_t length) {
    if (!m_pFile || !m_pFile->IsOpen()) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), p, p + length);
    return m_buffer.size() < kCallerBuffer || Flush();
}

bool CCallerFile::Flush() {
    if (m_buffer.empty()) return true;
    bool ok = m_pFile && m_pFile->Write(m_buffer.data(), m_buffer.size());
    // Cleared after a failed write too, so those bytes are not sent again by the next Flush.
    m_buffer.clear();
    return ok;
}

CProgressDlg::CProgressDlg(QWidget* parent, const std::string& configFolder, const std::string& traceFolder)
    : QDialog(parent), m_trace(traceFolder) {
    m_pTrace = &m_trace;
    LoadIndexerConfig(configFolder, m_cfgLang, m_cfgMain);

    setModal(true);
    setWindowTitle(QStringLiteral("Indexing..."));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFontMetrics fm(font());
    // A horizontal unit is a quarter of the average letter width, a vertical one an eighth of the
    // font height. If the 52 letters measure 364 pixels, a letter averages 7 and a unit is 1.75,
    // so the 323-unit dialog becomes 565 pixels wide after truncation.
    const double unitX = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                         52.0 / 4.0;
    const double unitY = fm.height() / 8.0;
    auto place = [&](QWidget* w, const Placement& at) {
        w->setGeometry(static_cast<int>(at.x * unitX), static_cast<int>(at.y * unitY),
                       static_cast<int>(at.w * unitX), static_cast<int>(at.h * unitY));
    };
    setFixedSize(static_cast<int>(kDialogSize.w * unitX), static_cast<int>(kDialogSize.h * unitY));

    m_pFrame = new QFrame(this);
    m_pFrame->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette framePalette = m_pFrame->palette();
    framePalette.setColor(QPalette::WindowText, Qt::black);
    m_pFrame->setPalette(framePalette);
    place(m_pFrame, kFramePlace);

    m_progress = new CGradientProgressCtrl(this);
    m_progress->setObjectName(QStringLiteral("progress5001"));
    place(m_progress, kBarPlace);

    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pCancel->setObjectName(QStringLiteral("cancel"));
    m_pCancel->setAutoDefault(false);
    m_pCancel->setDefault(false);
    place(m_pCancel, kCancelPlace);
    connect(m_pCancel, &QPushButton::clicked, this, &CProgressDlg::OnCancel);

    m_pRemain = new QLabel(QStringLiteral("Remain"), this);
    m_pRemain->setObjectName(QStringLiteral("label5005"));
    place(m_pRemain, kRemainPlace);
    m_pRemain->hide();
    m_pLabel5006 = new QLabel(QStringLiteral("dsf"), this);
    m_pLabel5006->setObjectName(QStringLiteral("label5006"));
    place(m_pLabel5006, kLabel5006Place);
    m_pLabel5006->hide();

    m_timer.setInterval(kTimerInterval);
    m_timer.setObjectName(QString::number(kTimerId));
    connect(&m_timer, &QTimer::timeout, this, &CProgressDlg::OnTimer);
}

CProgressDlg::~CProgressDlg() {
    m_timer.stop();
    // The pass uses this object until it returns: it never outlives it.
    if (m_worker.joinable() && !m_bWorkerEnded) RequestCancel();
    WaitForWorker();
}

QString CProgressDlg::Message(const char* key) {
    return QString::fromUtf8(LookupMessage(m_cfgMain, m_cfgLang, key));
}

bool CanShowDialogs() {
    // A platform without a screen (offscreen, minimal) shows a dialog to
    // nobody, and a modal box there waits for ever. A test that closes the
    // boxes itself asks for them with KTR_DIALOGS_OFFSCREEN=1.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) return true;
    const char* wanted = std::getenv("KTR_DIALOGS_OFFSCREEN");
    return wanted && std::string(wanted) == "1";
}

void CProgressDlg::ShowMessageBox(const QString& text, const QString& caption, bool information) {
    if (!CanShowDialogs()) {
        // No window can be shown: the message goes to stderr and nobody waits.
        QString line = caption.isEmpty() ? text : caption + QStringLiteral(": ") + text;
        std::fprintf(stderr, "katalox: %s: %s\n", m_strFileName.c_str(), line.toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(information ? QMessageBox::Information : QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                    m_pParentWnd);
    box.exec();
}

int CProgressDlg::Run(QWidget* parent, CFile* id3File, CFile* hdrFile) {
    m_pParentWnd = parent;
    m_callerID3.Attach(id3File);
    m_callerHdr.Attach(hdrFile);
    m_pID3File = id3File ? &m_callerID3 : nullptr;
    m_pHdrFile = hdrFile ? &m_callerHdr : nullptr;
    if (m_strFileName.empty()) {
        ShowMessageBox(QStringLiteral("File name is empty."), QString(), false);
        return kIndexingFailed;
    }
    if (ID3FileCorrect(*this)) return kIndexingComplete;
    OnInitDialog();
    int result = exec();
    WaitForWorker();
    if (Failed()) return kIndexingFailed;
    if (CancelRequested()) return kIndexingCancelled;
    return result;
}

void CProgressDlg::OnInitDialog() {
    ResetOutcome();
    m_pCancel->setText(Message("cancel"));
    setWindowTitle(Message("indexing"));
    m_pRemain->setText(Message("remain"));
    m_progress->SetBarColour(kBarStart, kBarEnd);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    // The message text becomes part of a format string: its own percent
    // signs are doubled so that they show as they are.
    m_progress->SetText(DoublePercents(Message("finished")) + QStringLiteral("... %d%%"),
                        CGradientProgressCtrl::kTextPercent);
    m_timer.start();
    m_bWorkerEnded = false;
    m_worker = std::thread([this] {
        IndexingProc(this, *this);
        m_bWorkerEnded = true;
        QMetaObject::invokeMethod(this, [this] { emit WorkerEnded(); }, Qt::QueuedConnection);
    });
}

void CProgressDlg::OnTimer() {
    if (Failed()) {
        m_timer.stop();
        done(kDialogFailed);
    } else if (CancelRequested()) {
        m_timer.stop();  // the Cancel handler is closing the dialog
    } else if (Finished()) {
        m_timer.stop();
        done(kDialogFinished);
    }
}

void CProgressDlg::OnCancel() {
    if (m_bCancelling) return;
    m_bCancelling = true;
    RequestCancel();
    // The pass polls the flag after every piece and every record; the dialog
    // closes once it has stopped.
    WaitForWorker();
    done(kDialogCancelled);
}

// The base version would close the dialog while the pass is still running.
void CProgressDlg::reject() { OnCancel(); }

void CProgressDlg::accept() {}

void CProgressDlg::keyPressEvent(QKeyEvent* event) {
    // Swallowed here because QDialog would otherwise look for a default button to click; Esc still
    // reaches the base class, which calls reject.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CProgressDlg::SetProgress(int percent) {
    // Widgets may be touched only on their own thread; the queued call also spares the pass from
    // waiting for a repaint.
    QMetaObject::invokeMethod(m_progress, [bar = m_progress, percent] { bar->setValue(percent); },
                              Qt::QueuedConnection);
}

void CProgressDlg::ShowMessage(const char* textKey, const char* captionKey) {
    std::string text = textKey;
    std::string caption = captionKey ? captionKey : "";
    // A null caption key selects a box without icon or caption.
    bool information = captionKey != nullptr;
    auto show = [this, text, caption, information] {
        ShowMessageBox(Message(text.c_str()), information ? Message(caption.c_str()) : QString(), information);
    };
    // Message boxes belong to the user-interface thread; the pass waits there
    // until the box has been closed. Lookups therefore never overlap.
    if (QThread::currentThread() == thread())
        show();
    else
        QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
}

void CProgressDlg::WaitForWorker() {
    if (!m_worker.joinable()) return;
    if (!m_bWorkerEnded) {
        // A plain join would deadlock if the pass is blocked in ShowMessage, which needs this
        // thread to handle events.
        QEventLoop loop;
        connect(this, &CProgressDlg::WorkerEnded, &loop, &QEventLoop::quit);
        // Checked again after connecting: the worker may have ended in between, and then no loop
        // is needed.
        if (!m_bWorkerEnded) loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    m_worker.join();
}

}  // namespace ktr
