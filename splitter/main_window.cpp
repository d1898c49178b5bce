#include "splitter/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QSettings>
#include <QLocale>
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
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

#include "export/output_format.h"
#include "resources/window_texts.h"
#include "splitter/batch_save_dlg.h"
#include "splitter/merge_order_dlg.h"
#include "splitter/save_manifest.h"
#include "stream/stream_parser.h"

#ifdef LANYX_HAS_VIDEO
#include "splitter/codec_dlg.h"
#endif

namespace ktr {

namespace {

// Recent files kept in the menu.
constexpr int kRecentCount = 8;

const char* LanguageCode(ETextLanguage language) {
    switch (language) {
        case ETextLanguage::German: return "de";
        case ETextLanguage::Russian: return "ru";
        case ETextLanguage::English: break;
    }
    return "en";
}

bool IsKtrFile(const QUrl& url) {
    return url.isLocalFile() && url.toLocalFile().endsWith(".ktr", Qt::CaseInsensitive);
}

}  // namespace

CMainWindow::CMainWindow(CTextSource& texts, QWidget* parent)
    : QDialog(parent, Qt::Window), m_source(texts), m_texts(texts), m_language(texts.Language()), m_sink(this) {
    setObjectName("102");
    texts.Load();
    QIcon icon = LanyxIcon();
    setWindowIcon(icon);
    BuildWindow();
    BuildMenus();
    m_pController = std::make_unique<CSplitterController>(*this, m_sink, texts);
    m_pDocument = std::make_unique<CRecordingDocument>(*m_pController, texts);
    m_pDocument->onScanProgress = [this] { m_pTimeline->ShowProgress(m_pDocument->ScanPercent()); };
    m_pDocument->onScanned = [this] { OnScanned(); };
    m_pProgress = new CProgressBar(m_pController->Control(), m_sink, this);
    m_pProgress->SetTexts(&m_texts);
    m_pModeDlg = new CSplitDlg(this);
    m_pModeDlg->SetTexts(&m_texts);
    m_pModeDlg->setWindowIcon(icon);
    SetTexts();
    SetStatus(kTextWelcome, UiIcon::kInformation);
    setAcceptDrops(true);
    qApp->installEventFilter(this);

    QSettings settings;
    restoreGeometry(settings.value("window/geometry").toByteArray());
    m_pSplitter->restoreState(settings.value("window/splitter").toByteArray());
    // The size limit of the last run's recording mode stays in force.
    qint64 size = settings.value("mode/sizeLimit", 0).toLongLong();
    if (size > 0) {
        m_pModeDlg->m_mode.m_nSizeChoice = size;
        m_pController->ApplyMode(size, kNoStart, kNoEnd);
    }
    m_pController->Context().SetKeepTime(settings.value("save/keepTime", false).toBool());
    FillRecentMenu();
    UpdateCommands();
}

CMainWindow::~CMainWindow() {
    qApp->removeEventFilter(this);
    m_pDocument->ForgetScan();
    ClearTimeline();
    // No run can be active here (the progress dialog is modal during runs);
    // should one be, it must not wait on a pause that nobody releases.
    if (m_pController && m_pController->Busy()) m_pController->Control().RequestCancel();
    m_pController.reset();
}

void CMainWindow::done(int r) {
    QSettings().setValue("window/geometry", saveGeometry());
    QSettings().setValue("window/splitter", m_pSplitter->saveState());
    QDialog::done(r);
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
    m_pSource->setClearButtonEnabled(true);
    m_pSourceLabel->setBuddy(m_pSource);
    m_pOutputLabel = new QLabel(this);
    m_pOutputLabel->setObjectName("1053");
    m_pOutput = new QLineEdit(this);
    m_pOutput->setObjectName("1010");
    m_pOutput->setClearButtonEnabled(true);
    m_pOutputLabel->setBuddy(m_pOutput);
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
    // A line is a time and a configuration name: wrapped, never cut.
    m_pPoints->setWordWrap(true);
    m_pPoints->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pPoints->setMinimumHeight(48);
    m_pPointsLabel->setBuddy(m_pPoints);
    m_pQuit = button("2");
    m_pStatusIcon = new QLabel(this);
    m_pStatusIcon->setObjectName("65535");
    m_pStatusIcon->setFixedSize(24, 24);
    m_pStatusIcon->setAlignment(Qt::AlignCenter);
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName("1014");
    m_pStatus->setTextFormat(Qt::PlainText);
    m_pStatus->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pScope = new QLabel(this);
    m_pScope->setObjectName("saveScope");
    m_pScope->setTextFormat(Qt::PlainText);
    m_pScope->setWordWrap(true);
    m_pScope->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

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
    // Every kind's name whole, in every language: the window grows instead.
    m_pTabs->setElideMode(Qt::ElideNone);
    m_pTabs->setUsesScrollButtons(false);
    m_pTabs->setFocusPolicy(Qt::StrongFocus);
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
    m_pAll = new QPushButton(tabArea);
    m_pAll->setObjectName("selectAll");
    m_pAll->setAutoDefault(false);
    m_pNone = new QPushButton(tabArea);
    m_pNone->setObjectName("selectNone");
    m_pNone->setAutoDefault(false);
    auto* pick = new QHBoxLayout;
    pick->setContentsMargins(0, 4, 0, 0);
    pick->addWidget(m_pAll);
    pick->addWidget(m_pNone);
    pick->addStretch();
    tabLayout->addWidget(m_pTabs);
    tabLayout->addWidget(frame, 1);
    tabLayout->addLayout(pick);
    m_pViews = new CChannelViews(m_pTabs, m_pPage, m_pScroll, m_texts);

    // The timeline strip: hidden until a recording is open.
    m_pTimelineSlot = new QWidget(this);
    m_pTimelineSlot->setObjectName("timelineSlot");
    m_pTimelineSlot->hide();
    BuildTimeline();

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
    grid->addWidget(m_pScope, 4, 0, 1, 2);
    auto* side = new QVBoxLayout;
    side->setSpacing(8);
    side->addWidget(m_pMode);
    side->addWidget(m_pMerge);
    side->addSpacing(4);
    side->addWidget(m_pPointsLabel);
    side->addWidget(m_pPoints, 1);
    // The channels over the timeline, the border between them movable: the
    // timeline takes the spare room, and neither asks for more than a few
    // rows, so the window fits small screens and large scales.
    m_pSplitter = new QSplitter(Qt::Vertical, this);
    m_pSplitter->setObjectName("channelsAndTimeline");
    m_pSplitter->setChildrenCollapsible(false);
    m_pSplitter->addWidget(tabArea);
    m_pSplitter->addWidget(m_pTimelineSlot);
    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);
    grid->addWidget(m_pSplitter, 5, 0);
    grid->addLayout(side, 5, 1);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addWidget(m_pStatusIcon);
    statusRow->addWidget(m_pStatus, 1);
    grid->addLayout(statusRow, 7, 0);
    grid->addWidget(m_pQuit, 7, 1, Qt::AlignRight);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(0, 1);

    // Keyboard order: the fields with their commands, the channels, the
    // points, then the rest.
    QWidget::setTabOrder(m_pSource, m_pOpen);
    QWidget::setTabOrder(m_pOpen, m_pOutput);
    QWidget::setTabOrder(m_pOutput, m_pSave);
    QWidget::setTabOrder(m_pSave, m_pTabs);
    QWidget::setTabOrder(m_pTabs, m_pAll);
    QWidget::setTabOrder(m_pAll, m_pNone);
    QWidget::setTabOrder(m_pNone, m_pMode);
    QWidget::setTabOrder(m_pMode, m_pMerge);
    QWidget::setTabOrder(m_pMerge, m_pPoints);
    QWidget::setTabOrder(m_pPoints, m_pQuit);

    connect(m_pOpen, &QPushButton::clicked, this, &CMainWindow::OnOpen);
    connect(m_pSave, &QPushButton::clicked, this, &CMainWindow::OnSave);
    connect(m_pMode, &QPushButton::clicked, this, &CMainWindow::OnMode);
    connect(m_pMerge, &QPushButton::clicked, this, &CMainWindow::OnMerge);
    connect(m_pQuit, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pAll, &QPushButton::clicked, this, [this] { m_pViews->CheckAllShown(true); });
    connect(m_pNone, &QPushButton::clicked, this, [this] { m_pViews->CheckAllShown(false); });
    // A point is chosen by a click (Enter: eventFilter); moving the focus or
    // the current line into the list changes nothing.
    connect(m_pPoints, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { OnPointChosen(m_pPoints->row(item)); });
    connect(m_pOutput, &QLineEdit::textChanged, this, &CMainWindow::UpdateScope);
    m_pViews->onTicksChanged = [this] { UpdateScope(); };
}

void CMainWindow::BuildMenus() {
    m_pMenuBar = new QMenuBar(this);
    m_pMenuBar->setObjectName("menuBar");
    layout()->setMenuBar(m_pMenuBar);
    m_pFileMenu = m_pMenuBar->addMenu(QString());
    m_pFileMenu->setObjectName("menuFile");
    m_pActOpen = m_pFileMenu->addAction(QString(), this, &CMainWindow::OnOpen);
    m_pActOpen->setObjectName("actionOpen");
    m_pActOpen->setShortcut(QKeySequence::Open);
    m_pRecentMenu = m_pFileMenu->addMenu(QString());
    m_pRecentMenu->setObjectName("menuRecent");
    m_pActSave = m_pFileMenu->addAction(QString(), this, &CMainWindow::OnSave);
    m_pActSave->setObjectName("actionSave");
    m_pActSave->setShortcut(QKeySequence::Save);
    m_pActMerge = m_pFileMenu->addAction(QString(), this, &CMainWindow::OnMerge);
    m_pActMerge->setObjectName("actionMerge");
    m_pActSaveOthers = m_pFileMenu->addAction(QString(), this, &CMainWindow::OnSaveOthers);
    m_pActSaveOthers->setObjectName("actionSaveOthers");
    m_pFileMenu->addSeparator();
    m_pActQuit = m_pFileMenu->addAction(QString(), this, &QDialog::reject);
    m_pActQuit->setObjectName("actionQuit");
    m_pActQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_pSettingsMenu = m_pMenuBar->addMenu(QString());
    m_pSettingsMenu->setObjectName("menuSettings");
    m_pActMode = m_pSettingsMenu->addAction(QString(), this, &CMainWindow::OnMode);
    m_pActMode->setObjectName("actionMode");
    m_pLanguageMenu = m_pSettingsMenu->addMenu(QString());
    m_pLanguageMenu->setObjectName("menuLanguage");
    m_pLanguages = new QActionGroup(this);
    // Each language in its own name, so that it can be found from any other.
    const std::pair<ETextLanguage, const char*> languages[] = {
        {ETextLanguage::English, "English"}, {ETextLanguage::German, "Deutsch"}, {ETextLanguage::Russian, "Русский"}};
    for (const auto& [language, name] : languages) {
        QAction* a = m_pLanguageMenu->addAction(QString::fromUtf8(name));
        a->setObjectName(QString("language-") + LanguageCode(language));
        a->setCheckable(true);
        a->setChecked(language == m_language);
        m_pLanguages->addAction(a);
        connect(a, &QAction::triggered, this, [this, language = language] { SetLanguage(language); });
    }
    m_pHelpMenu = m_pMenuBar->addMenu(QString());
    m_pHelpMenu->setObjectName("menuHelp");
    m_pActAbout = m_pHelpMenu->addAction(QString(), this, [this] {
        QMessageBox::about(this, m_pActAbout->text().remove('&'), Text(kTxtAboutText).arg(LANYX_VERSION));
    });
    m_pActAbout->setObjectName("actionAbout");
}

void CMainWindow::SetTexts() {
    UpdateTitle();
    m_pOpen->setText(Text(kTextOpen));
    m_pSave->setText(Text(kTextSave));
    m_pSourceLabel->setText(Text(kTextSourceLabel));
    m_pOutputLabel->setText(Text(kTextOutputLabel));
    m_pPointsLabel->setText(Text(kTextPointsLabel));
    m_pQuit->setText(Text(kTextQuit));
    m_pMerge->setText(Text(kTextMerge));
    m_pMode->setText(Text(kTextMode));
    // The instructions are shown in the empty fields, not typed into them.
    m_pSource->setPlaceholderText(Text(kTextSourcePrompt));
    m_pOutput->setPlaceholderText(Text(kTextOutputPrompt));
    m_pAll->setText(Text(kTxtSelectAll));
    m_pNone->setText(Text(kTxtSelectNone));

    // Tooltips and the names a screen reader says.
    m_pOpen->setToolTip(Text(kTxtTipOpen));
    m_pSave->setToolTip(Text(kTxtTipSave));
    m_pMode->setToolTip(Text(kTxtTipMode));
    m_pMerge->setToolTip(Text(kTxtTipMerge));
    m_pQuit->setToolTip(Text(kTxtTipQuit));
    m_pPoints->setToolTip(Text(kTxtTipPoints));
    m_pSource->setToolTip(Text(kTxtTipSource));
    m_pOutput->setToolTip(Text(kTxtTipOutput));
    for (auto* b : {m_pOpen, m_pSave, m_pMode, m_pMerge, m_pQuit, m_pAll, m_pNone}) b->setAccessibleName(b->text().remove('&'));
    m_pSource->setAccessibleName(Text(kTextSourceLabel));
    m_pOutput->setAccessibleName(Text(kTextOutputLabel));
    m_pPoints->setAccessibleName(Text(kTextPointsLabel));
    m_pTabs->setAccessibleName(Text(kTxtChannelList));
    m_pPage->setAccessibleName(Text(kTxtChannelList));
    m_pScroll->setAccessibleName(Text(kTxtScrollChannels));
    m_pStatus->setAccessibleName(Text(kTextStatusLine));
    m_pStatusIcon->setAccessibleName(Text(kTxtStatusIcon));
    m_pScope->setAccessibleName(Text(kTxtScopeName));
    if (auto* bar = m_pProgress->findChild<QProgressBar*>()) bar->setAccessibleName(Text(kTxtProgressName));
    SetTimelineTexts();
    UpdateScope();

    m_pFileMenu->setTitle(Text(kTxtMenuFile));
    m_pActOpen->setText(Text(kTxtMenuOpen));
    m_pRecentMenu->setTitle(Text(kTxtMenuRecent));
    m_pActSave->setText(Text(kTxtMenuSave));
    m_pActMerge->setText(Text(kTxtMenuMerge));
    m_pActSaveOthers->setText(Text(kTxtMenuSaveOthers));
    m_pActQuit->setText(Text(kTxtMenuQuit));
    m_pSettingsMenu->setTitle(Text(kTxtMenuSettings));
    m_pActMode->setText(Text(kTxtMenuMode));
    m_pLanguageMenu->setTitle(Text(kTxtMenuLanguage));
    m_pHelpMenu->setTitle(Text(kTxtMenuHelp));
    m_pActAbout->setText(Text(kTxtMenuAbout));
    FillRecentMenu();

    // The command column is as wide as its widest caption needs, and the
    // list under it as wide as the buttons.
    int width = 150;
    for (auto* b : {m_pOpen, m_pSave, m_pMode, m_pMerge, m_pQuit})
        width = std::max(width, b->fontMetrics().horizontalAdvance(b->text()) + 40);
    // The list's label wraps between words; its longest word fits whole
    // (German compounds are long).
    for (const QString& word : m_pPointsLabel->text().split(' ', Qt::SkipEmptyParts))
        width = std::max(width, m_pPointsLabel->fontMetrics().horizontalAdvance(word) + 8);
    for (auto* b : {m_pOpen, m_pSave, m_pMode, m_pMerge}) b->setFixedWidth(width);
    m_pQuit->setFixedWidth(std::max(width * 2 / 3, m_pQuit->fontMetrics().horizontalAdvance(m_pQuit->text()) + 40));
    m_pPoints->setFixedWidth(width);
    m_pPointsLabel->setFixedWidth(width);
}

void CMainWindow::SetLanguage(ETextLanguage language) {
    m_source.SetLanguage(language);
    m_language = language;
    LoadQtTranslations(language);
    setLocale(QLocale());
    QSettings().setValue("language", LanguageCode(language));
    for (QAction* a : m_pLanguages->actions())
        a->setChecked(a->objectName() == QString("language-") + LanguageCode(language));
    SetTexts();
    SetStatusText(QString());
    // Tab names, row tooltips and point lines come from the texts too.
    m_pViews->Retranslate();
    RecoveryPointsChanged();
}

void CMainWindow::UpdateTitle() {
    // The open file's name first, as desktop programs show it.
    const std::string& source = m_pController ? m_pController->SourcePath() : std::string();
    if (source.empty() || !m_pController->CurrentConfiguration())
        setWindowTitle(Text(kTextTitle));
    else
        setWindowTitle(QFileInfo(LocalPath(source)).fileName() + " — " + Text(kTextTitle));
}

void CMainWindow::UpdateCommands() {
    const bool open = m_pController && m_pController->CurrentConfiguration() != nullptr;
    m_pSave->setEnabled(open);
    m_pActSave->setEnabled(open);
    m_pActSaveOthers->setEnabled(open);
    m_pMode->setEnabled(open);
    m_pActMode->setEnabled(open);
    m_pAll->setEnabled(open);
    m_pNone->setEnabled(open);
}

void CMainWindow::UpdateScope() {
    if (!m_pScope || !m_pDocument) return;
    // The ticks as Save will collect them, without changing the selection.
    CChannelSelection ticked = m_pController->Selection();
    m_pViews->CollectSelection(ticked);
    SetScopeText(m_pDocument->ScopeText(ticked, m_pOutput->text()));
}

std::vector<std::pair<QString, QString>> CMainWindow::OutputFormats() const { return OutputFormatNames(m_texts); }

QString CMainWindow::FilterText(bool allFormats) const {
    QString filter;
    if (!allFormats) return Text(kTxtKtrFiles) + " (*.ktr)|*.ktr||";
    for (const auto& [ext, name] : OutputFormats()) filter += name + " (*." + ext + ")|*." + ext + "|";
    return filter + "|";
}

QString CMainWindow::StartFolder(const QString& typed) const {
    // Where the typed path points, else the folder used last.
    QFileInfo info(typed);
    if (!typed.isEmpty() && info.isAbsolute()) {
        if (info.isDir()) return info.absoluteFilePath();
        if (info.dir().exists()) return info.absolutePath();
    }
    return QSettings().value("lastFolder").toString();
}

void CMainWindow::RememberOpened(const QString& path) {
    QSettings settings;
    QString full = QFileInfo(path).absoluteFilePath();
    settings.setValue("lastFolder", QFileInfo(full).absolutePath());
    QStringList recent = settings.value("recentFiles").toStringList();
    recent.removeAll(full);
    recent.prepend(full);
    while (recent.size() > kRecentCount) recent.removeLast();
    settings.setValue("recentFiles", recent);
    FillRecentMenu();
}

void CMainWindow::FillRecentMenu() {
    if (!m_pRecentMenu) return;
    m_pRecentMenu->clear();
    const QStringList recent = QSettings().value("recentFiles").toStringList();
    int n = 0;
    for (const QString& path : recent) {
        ++n;
        QString label = QString("&%1 %2").arg(n % 10).arg(QFileInfo(path).fileName());
        QAction* a = m_pRecentMenu->addAction(label, this, [this, path] { OpenPath(path); });
        a->setToolTip(path);
        a->setStatusTip(path);
    }
    if (recent.isEmpty()) m_pRecentMenu->addAction(Text(kTxtRecentNone))->setEnabled(false);
    m_pRecentMenu->addSeparator();
    QAction* clear = m_pRecentMenu->addAction(Text(kTxtRecentClear), this, [this] {
        QSettings().remove("recentFiles");
        FillRecentMenu();
    });
    clear->setEnabled(!recent.isEmpty());
}

QString CMainWindow::LocalPath(const std::string& path) { return QFile::decodeName(path.c_str()); }
std::string CMainWindow::PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// ---- commands ----

void CMainWindow::OnOpen() {
    if (m_pProgress->Running()) return;
    std::optional<std::string> path = ChooseSourceFile();
    if (path) OpenPath(LocalPath(*path));
}

void CMainWindow::OpenPath(const QString& path) {
    if (m_pProgress->Running() || m_pController->Busy()) return;
    QFileInfo info(path);
    const std::string file = PathBytes(info.absoluteFilePath());
    // Why a file cannot be opened is said in the status line, and what is open stays open.
    if (const int why = CSplitterController::SourceRefusal(file); why != kTextNone) {
        SetStatus(why, UiIcon::kError);
        SetStatusText(Text(why) + ": " + info.fileName());
        SetSourcePath(m_pController->SourcePath());
        return;
    }
    m_pController->Open(file);
    const bool opened = m_pController->CurrentConfiguration() && m_pController->SourcePath() == file;
    UpdateTitle();
    UpdateCommands();
    if (!opened) {
        // What was open stays open (the controller put it back), with its timeline.
        const int failure = m_pController->LastError();
        if (failure != 0) SetStatusText(Text(failure) + ": " + info.fileName());
        if (!m_pController->CurrentConfiguration()) {
            m_pDocument->ForgetScan();
            ClearTimeline();
        }
        m_pTimelineSlot->setVisible(m_pController->CurrentConfiguration() != nullptr);
        ShowModeRange();
        return;
    }
    ClearTimeline();
    // The range of the recording open before is gone (the controller cleared it).
    ShowModeRange();
    m_pTimelineSlot->show();
    RememberOpened(info.absoluteFilePath());
    // The summary, the timeline and the camera wait for the scan, which
    // runs beside the window.
    m_pDocument->StartScan(file);
    m_pTimeline->ShowProgress(0);
    m_strSummary = m_pDocument->Summary();
    SetStatus(kTextNone, UiIcon::kInformation);
    SetStatusText(m_strSummary);
}

void CMainWindow::OnScanned() {
    if (m_pDocument->ScanFailed()) m_pTimeline->ShowFailed();
    if (auto scan = m_pDocument->Scan()) m_pTimeline->SetScan(scan);
    // Only while the status line still shows the summary being counted.
    if (m_pStatus->text() == m_strSummary && m_pController->CurrentConfiguration()) {
        m_strSummary = m_pDocument->Summary();
        SetStatusText(m_strSummary);
    }
}

void CMainWindow::OnSave() {
    if (m_pProgress->Running() || m_pController->Busy() || !m_pController->CurrentConfiguration()) return;
    // The controller checks the name (the source first) before it asks anything.
    CSaveManifest manifest;
    manifest.Prepare(*m_pController, *this);
    m_pController->Save(PathBytes(m_pOutput->text()));
    if (std::string why = manifest.Finish(*m_pController); !why.empty()) ShowText(why, kCaptionError, UiIcon::kError);
}

void CMainWindow::OnMode() {
    if (m_pProgress->Running() || !m_pController->CurrentConfiguration()) return;
    if (auto t = m_pController->ModeTime()) {
        m_pModeDlg->m_mode.Prepare(*t);
        // The range in force is what the dialog shows (the timeline and the
        // scope line show the same one).
        const CSplitContext& ctx = m_pController->Context();
        if (ctx.StartTime() != kNoStart) m_pModeDlg->m_mode.ShowRange(ctx.StartTime(), ctx.EndTime());
    }
    if (m_pModeDlg->Run() != QDialog::Accepted) return;
    const CRecordingMode& m = m_pModeDlg->m_mode;
    if (m_pController->ApplyMode(m.m_nSizeChoice, m.m_nStart, m.m_nEnd)) {
        QSettings().setValue("mode/sizeLimit", static_cast<qint64>(m.m_nSizeChoice));
        ShowModeRange();
    }
}

void CMainWindow::OnMerge() {
    if (m_pProgress->Running() || m_pController->Busy()) return;
    m_bMerging = true;
    m_strMergeOutput.clear();
    m_pController->MergeCommand();
    m_bMerging = false;
}

void CMainWindow::OnSaveOthers() {
    if (m_pProgress->Running() || m_pController->Busy() || !m_pController->CurrentConfiguration()) return;
    if (!m_pController->CheckSelection()) return;
    std::function<std::optional<std::string>(const std::string&)> codec;
#ifdef LANYX_HAS_VIDEO
    codec = [this](const std::string& extension) { return ChooseCodec(extension); };
#endif
    SaveSameFromOthers(*m_pController, m_texts, OutputFormats(), codec, this);
}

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
        UpdateCommands();
        return true;
    }
    if (e->type() == kReloadPointEvent) {
        // The run that asked for it may still be closing its progress loop;
        // the reload starts a new one only after that loop has returned.
        if (m_pProgress->Running())
            QCoreApplication::postEvent(this, new QEvent(kReloadPointEvent));
        else
            m_pController->OnReloadPoint();
        UpdateCommands();
        return true;
    }
    return QDialog::event(e);
}

bool CMainWindow::eventFilter(QObject* watched, QEvent* e) {
    // Enter and Escape never reach the window or its controls, so neither
    // closes it nor presses a button; only Quit and the close box end it.
    // Enter in a file-name field runs that field's command, and on a line of
    // the recovery-point list reads that point again.
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        int k = key->key();
        if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->window() == this) {
                bool enter = k != Qt::Key_Escape && e->type() == QEvent::KeyPress;
                if (enter && w == m_pSource && !m_pSource->text().isEmpty())
                    QMetaObject::invokeMethod(this, [this] { OpenPath(m_pSource->text()); }, Qt::QueuedConnection);
                else if (enter && w == m_pOutput)
                    QMetaObject::invokeMethod(this, [this] { OnSave(); }, Qt::QueuedConnection);
                else if (enter && w == m_pPoints && m_pPoints->currentRow() >= 0)
                    OnPointChosen(m_pPoints->currentRow());
                return true;
            }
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

}  // namespace ktr
