#include "splitter/main_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#ifdef LANYX_HAS_VIDEO
#include "splitter/codec_dlg.h"
#endif

namespace ktr {

namespace {

const char* const kOpenFilter = "Stream files (*.ktr)|*.ktr||";
const char* const kContainerFilter = "KTR files (*.ktr)|*.ktr||";

QMessageBox::Icon BoxIcon(UiIcon icon) {
    switch (icon) {
        case UiIcon::kError: return QMessageBox::Critical;
        case UiIcon::kInformation: return QMessageBox::Information;
        case UiIcon::kExclamation: return QMessageBox::Warning;
        case UiIcon::kQuestion: return QMessageBox::Question;
        case UiIcon::kNone: break;
    }
    return QMessageBox::NoIcon;
}

bool IsKtrFile(const QUrl& url) {
    return url.isLocalFile() && url.toLocalFile().endsWith(".ktr", Qt::CaseInsensitive);
}

}  // namespace

QIcon StandardStatusIcon(StatusSymbol icon) {
    QStyle* style = QApplication::style();
    switch (icon) {
        case StatusSymbol::Hand: return style->standardIcon(QStyle::SP_MessageBoxCritical);
        case StatusSymbol::Asterisk: return style->standardIcon(QStyle::SP_MessageBoxInformation);
        case StatusSymbol::Exclamation: return style->standardIcon(QStyle::SP_MessageBoxWarning);
        case StatusSymbol::Question: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    }
    return {};
}

QIcon LanyxIcon() {
    // A film strip cut in two: the splitter at work.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size / 32.0;
        p.scale(s, s);
        p.setPen(Qt::NoPen);
        for (int half = 0; half < 2; ++half) {
            QRectF strip(half == 0 ? 2 : 18, half == 0 ? 4 : 8, 12, 20);
            p.setBrush(QColor(40, 60, 90));
            p.drawRoundedRect(strip, 2, 2);
            p.setBrush(QColor(250, 250, 250));
            for (int i = 0; i < 4; ++i) {
                p.drawRect(QRectF(strip.left() + 1.5, strip.top() + 2 + i * 4.5, 2, 2.5));
                p.drawRect(QRectF(strip.right() - 3.5, strip.top() + 2 + i * 4.5, 2, 2.5));
            }
            p.setBrush(half == 0 ? QColor(90, 160, 230) : QColor(240, 170, 60));
            p.drawRect(QRectF(strip.left() + 4.5, strip.top() + 3, 3, 14));
        }
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

void LoadQtTranslations(ETextLanguage language) {
    if (language == ETextLanguage::English) return;
    auto* translator = new QTranslator(qApp);
    QString name = language == ETextLanguage::Russian ? "qtbase_ru" : "qtbase_de";
    if (translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

CMainWindow::CMainWindow(CTextSource& texts, QWidget* parent)
    : QDialog(parent, Qt::Window), m_texts(texts), m_language(texts.Language()), m_sink(this) {
    setObjectName("102");
    texts.Load();
    QIcon icon = LanyxIcon();
    setWindowIcon(icon);
    BuildWindow();
    SetTexts();
    m_pController = std::make_unique<CSplitterController>(*this, m_sink, texts);
    m_pProgress = new CProgressBar(m_pController->Control(), m_sink, this);
    m_pProgress->SetTexts(&m_texts);
    m_pModeDlg = new CSplitDlg(this);
    m_pModeDlg->SetTexts(&m_texts);
    m_pModeDlg->setWindowIcon(icon);
    SetStatus(176, UiIcon::kInformation);
    setAcceptDrops(true);
    qApp->installEventFilter(this);
}

CMainWindow::~CMainWindow() {
    qApp->removeEventFilter(this);
    // No run can be active here (the progress dialog is modal during runs);
    // should one be, it must not wait on a pause that nobody releases.
    if (m_pController && m_pController->Busy()) m_pController->Control().RequestCancel();
    m_pController.reset();
}

void CMainWindow::BuildWindow() {
    auto button = [this](const char* id) {
        auto* b = new QPushButton(this);
        b->setObjectName(id);
        b->setAutoDefault(false);
        return b;
    };
    m_pSourceLabel = new QLabel(this);
    m_pSourceLabel->setObjectName("1052");
    m_pSource = new QLineEdit(this);
    m_pSource->setObjectName("1008");
    m_pOutputLabel = new QLabel(this);
    m_pOutputLabel->setObjectName("1053");
    m_pOutput = new QLineEdit(this);
    m_pOutput->setObjectName("1010");
    m_pOpen = button("1007");
    m_pSave = button("1012");
    m_pMode = button("1076");
    m_pMerge = button("1082");
    m_pPointsLabel = new QLabel(this);
    m_pPointsLabel->setObjectName("1054");
    m_pPointsLabel->setWordWrap(true);
    m_pPointsLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_pPoints = new QListWidget(this);
    m_pPoints->setObjectName("1030");
    m_pQuit = button("2");
    m_pStatusIcon = new QLabel(this);
    m_pStatusIcon->setObjectName("65535");
    m_pStatusIcon->setFixedSize(24, 24);
    m_pStatusIcon->setAlignment(Qt::AlignCenter);
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName("1014");
    m_pStatus->setTextFormat(Qt::PlainText);

    // The tab control: the tab bar over a framed area that holds the channel
    // page and its scroll bar.
    auto* tabArea = new QWidget(this);
    auto* tabLayout = new QVBoxLayout(tabArea);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(0);
    m_pTabs = new QTabBar(tabArea);
    m_pTabs->setObjectName("1017");
    m_pTabs->setExpanding(false);
    m_pTabs->setDrawBase(false);
    auto* frame = new QFrame(tabArea);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(10, 8, 6, 8);
    m_pPage = new CChannelWnd(frame);
    m_pScroll = new QScrollBar(Qt::Vertical, frame);
    m_pScroll->setObjectName("1051");
    frameLayout->addWidget(m_pPage, 1);
    frameLayout->addWidget(m_pScroll);
    // The page keeps its size whether or not the scroll bar is shown.
    QSizePolicy keep = m_pScroll->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_pScroll->setSizePolicy(keep);
    tabLayout->addWidget(m_pTabs);
    tabLayout->addWidget(frame, 1);
    m_pViews = new CChannelViews(m_pTabs, m_pPage, m_pScroll, m_texts);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 6, 10, 10);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(4);
    grid->addWidget(m_pSourceLabel, 0, 0);
    grid->addWidget(m_pSource, 1, 0);
    grid->addWidget(m_pOpen, 1, 1);
    grid->addWidget(m_pOutputLabel, 2, 0);
    grid->addWidget(m_pOutput, 3, 0);
    grid->addWidget(m_pSave, 3, 1);
    grid->setRowMinimumHeight(4, 8);
    auto* side = new QVBoxLayout;
    side->setSpacing(8);
    side->addWidget(m_pMode);
    side->addWidget(m_pMerge);
    side->addSpacing(4);
    side->addWidget(m_pPointsLabel);
    side->addWidget(m_pPoints, 1);
    grid->addWidget(tabArea, 5, 0);
    grid->addLayout(side, 5, 1);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addWidget(m_pStatusIcon);
    statusRow->addWidget(m_pStatus, 1);
    grid->addLayout(statusRow, 6, 0);
    grid->addWidget(m_pQuit, 6, 1, Qt::AlignRight);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(0, 1);

    connect(m_pOpen, &QPushButton::clicked, this, &CMainWindow::OnOpen);
    connect(m_pSave, &QPushButton::clicked, this, &CMainWindow::OnSave);
    connect(m_pMode, &QPushButton::clicked, this, &CMainWindow::OnMode);
    connect(m_pMerge, &QPushButton::clicked, this, &CMainWindow::OnMerge);
    connect(m_pQuit, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pPoints, &QListWidget::currentRowChanged, this, &CMainWindow::OnPointChosen);
}

void CMainWindow::SetTexts() {
    setWindowTitle(Text(182));
    m_pOpen->setText(Text(183));
    m_pSave->setText(Text(184));
    m_pSourceLabel->setText(Text(185));
    m_pOutputLabel->setText(Text(186));
    m_pPointsLabel->setText(Text(194));
    m_pQuit->setText(Text(195));
    m_pMerge->setText(Text(193));
    m_pMode->setText(Text(198));
    m_pSource->setText(Text(145));
    m_pOutput->setText(Text(146));
    // The command column is as wide as its widest caption needs, and the
    // list under it as wide as the buttons.
    int width = 150;
    for (auto* b : {m_pOpen, m_pSave, m_pMode, m_pMerge, m_pQuit})
        width = std::max(width, b->fontMetrics().horizontalAdvance(b->text()) + 40);
    for (auto* b : {m_pOpen, m_pSave, m_pMode, m_pMerge}) b->setFixedWidth(width);
    m_pQuit->setFixedWidth(std::max(width * 2 / 3, m_pQuit->fontMetrics().horizontalAdvance(m_pQuit->text()) + 40));
    m_pPoints->setFixedWidth(width);
    m_pPointsLabel->setFixedWidth(width);
}

QString CMainWindow::LocalPath(const std::string& path) { return QFile::decodeName(path.c_str()); }
std::string CMainWindow::PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// ---- commands ----

void CMainWindow::OnOpen() { m_pController->OpenCommand(); }

void CMainWindow::OpenPath(const QString& path) {
    if (m_pProgress->Running()) return;
    m_pController->Open(PathBytes(QFileInfo(path).absoluteFilePath()));
}

void CMainWindow::OnSave() { m_pController->Save(PathBytes(m_pOutput->text())); }

void CMainWindow::OnMode() {
    if (auto t = m_pController->ModeTime()) m_pModeDlg->m_mode.Prepare(*t);
    if (m_pModeDlg->Run() != QDialog::Accepted) return;
    const CRecordingMode& m = m_pModeDlg->m_mode;
    m_pController->ApplyMode(m.m_nSizeChoice, m.m_nStart, m.m_nEnd);
}

void CMainWindow::OnMerge() { m_pController->MergeCommand(); }

void CMainWindow::OnPointChosen(int row) {
    if (m_bFillingPoints || row < 0) return;
    // Reading the point runs a modal progress loop and rebuilds this list:
    // do it after the list has finished handling the click.
    QMetaObject::invokeMethod(this, [this, row] { m_pController->SelectRecoveryPoint(row); }, Qt::QueuedConnection);
}

// ---- events ----

bool CMainWindow::event(QEvent* e) {
    if (e->type() == kPassNotifyEvent) {
        auto* pe = static_cast<CPassEvent*>(e);
        m_pController->OnPassNotify(pe->m_nCode, pe->m_nParam);
        return true;
    }
    if (e->type() == kReloadPointEvent) {
        // The run that asked for it may still be closing its progress loop;
        // the reload starts a new one only after that loop has returned.
        if (m_pProgress->Running())
            QCoreApplication::postEvent(this, new QEvent(kReloadPointEvent));
        else
            m_pController->OnReloadPoint();
        return true;
    }
    return QDialog::event(e);
}

bool CMainWindow::eventFilter(QObject* watched, QEvent* e) {
    // Enter and Escape never reach the window or its controls, so neither
    // closes it nor presses a button; only Quit and the close box end it.
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        int k = key->key();
        if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->window() == this) return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void CMainWindow::dragEnterEvent(QDragEnterEvent* e) {
    const auto urls = e->mimeData()->urls();
    if (!m_pProgress->Running() && !urls.isEmpty() && IsKtrFile(urls.first())) e->acceptProposedAction();
}

void CMainWindow::dropEvent(QDropEvent* e) {
    const auto urls = e->mimeData()->urls();
    if (urls.isEmpty() || !IsKtrFile(urls.first())) return;
    e->acceptProposedAction();
    QString path = urls.first().toLocalFile();
    // Opening runs a modal progress loop: start it after the drop has ended.
    QMetaObject::invokeMethod(this, [this, path] { OpenPath(path); }, Qt::QueuedConnection);
}

// ---- ISplitterUi ----

void CMainWindow::ShowMessage(int textId, int captionId, UiIcon icon, bool statusLine) {
    if (statusLine) SetStatus(textId, icon);
    QMessageBox box(BoxIcon(icon), Text(captionId), Text(textId), QMessageBox::Ok, this);
    box.exec();
}

void CMainWindow::ShowText(const std::string& text, int captionId, UiIcon icon) {
    QMessageBox box(BoxIcon(icon), Text(captionId), QString::fromStdString(text), QMessageBox::Ok, this);
    box.exec();
}

bool CMainWindow::AskYesNo(int textId, int captionId) {
    QMessageBox box(QMessageBox::Question, Text(captionId), Text(textId), QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> CMainWindow::ChooseOutputFile(FileDialogPurpose purpose,
                                                         const std::vector<std::string>& refused) {
    // The Save filter lists the output formats (export/output_formats.cpp).
    std::string saveFilter = SaveDialogFilter();
    const char* filter = purpose == FileDialogPurpose::kSave ? saveFilter.c_str() : kContainerFilter;
    CMyFileDialog dlg(false, "ktr", "*.ktr", filter, m_texts, this);
    dlg.setWindowTitle(Text(purpose == FileDialogPurpose::kMergeOutput ? 193 : 161));
    if (!refused.empty()) {
        dlg.m_sourcePath = refused.front();
        dlg.m_otherPaths.assign(refused.begin() + 1, refused.end());
    }
    // Start where the typed output name points, else beside the source.
    QFileInfo typed(m_pOutput->text());
    QFileInfo source(m_pSource->text());
    if (typed.isAbsolute() && typed.dir().exists())
        dlg.setDirectory(typed.dir());
    else if (source.isAbsolute() && source.dir().exists())
        dlg.setDirectory(source.dir());
    return dlg.Run();
}

std::optional<std::string> CMainWindow::ChooseSourceFile() {
    CMyFileDialog dlg(true, "ktr", "*.ktr", kOpenFilter, m_texts, this);
    dlg.setWindowTitle(Text(183));
    return dlg.Run();
}

std::vector<std::string> CMainWindow::ChooseMergeInputs() {
    CMyFileDialog dlg(true, "ktr", "*.ktr", kContainerFilter, m_texts, this);
    dlg.setWindowTitle(Text(193));
    dlg.setFileMode(QFileDialog::ExistingFiles);
    std::vector<std::string> inputs;
    if (dlg.exec() != QDialog::Accepted) return inputs;
    for (const QString& f : dlg.selectedFiles()) inputs.push_back(PathBytes(f));
    return inputs;
}

#ifdef LANYX_HAS_VIDEO
std::optional<std::string> CMainWindow::ChooseAviCodec() {
    CCodecDlg dlg(m_language, this);
    return dlg.Run();
}
#endif

ProgressResult CMainWindow::RunProgress() {
    int r = m_pProgress->Run();
    return r == CProgressBar::kCancelResult ? ProgressResult::kCancelled : ProgressResult::kClosed;
}

void CMainWindow::CloseProgress() { m_pProgress->Close(); }

void CMainWindow::SetProgress(int percent) { m_pProgress->Bar()->setValue(percent); }

void CMainWindow::SetStatus(int textId, UiIcon icon) {
    m_pStatus->setText(textId == 0 ? QString() : Text(textId));
    if (icon == UiIcon::kNone) {
        m_pStatusIcon->clear();
        m_pStatusIcon->hide();
        return;
    }
    StatusSymbol s = icon == UiIcon::kError         ? StatusSymbol::Hand
                   : icon == UiIcon::kExclamation ? StatusSymbol::Exclamation
                   : icon == UiIcon::kQuestion    ? StatusSymbol::Question
                                                  : StatusSymbol::Asterisk;
    m_pStatusIcon->setPixmap(StandardStatusIcon(s).pixmap(m_pStatusIcon->size()));
    m_pStatusIcon->show();
}

void CMainWindow::ClearViews() { m_pViews->ClearViews(); }

void CMainWindow::BuildViews(const CStreamHeader& configuration, const CChannelSelection&) {
    // The views collect into the controller's selection on every tab change.
    m_pViews->Build(configuration.channels, m_pController->Selection());
}

void CMainWindow::CollectSelection(CChannelSelection& selection) { m_pViews->CollectSelection(selection); }

void CMainWindow::RecoveryPointsChanged() {
    // Lines are rebuilt with none selected, so that choosing any line, the
    // current one included, reads it again; the current point is in bold.
    m_bFillingPoints = true;
    m_pPoints->clear();
    const auto& points = m_pController->RecoveryPoints();
    for (size_t i = 0; i < points.size(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(points[i].timeText), m_pPoints);
        if (static_cast<int>(i) == m_pController->CurrentPoint()) {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
        }
    }
    m_pPoints->setCurrentRow(-1);
    m_bFillingPoints = false;
}

void CMainWindow::SetSourcePath(const std::string& path) { m_pSource->setText(LocalPath(path)); }

void CMainWindow::SetOutputPath(const std::string& path) { m_pOutput->setText(LocalPath(path)); }

void CMainWindow::PostReload() { QCoreApplication::postEvent(this, new QEvent(kReloadPointEvent)); }

}  // namespace ktr
