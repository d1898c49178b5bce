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

// Posted by the summary thread when it has counted the open recording.
constexpr QEvent::Type kSummaryEvent = static_cast<QEvent::Type>(QEvent::User + 3);
class CSummaryEvent : public QEvent {
public:
    CSummaryEvent(int configurations, qint64 seconds) : QEvent(kSummaryEvent), m_nConfigurations(configurations), m_nSeconds(seconds) {}
    int m_nConfigurations;
    qint64 m_nSeconds;
};

const char* LanguageCode(ETextLanguage language) {
    switch (language) {
        case ETextLanguage::German: return "de";
        case ETextLanguage::Russian: return "ru";
        case ETextLanguage::English: break;
    }
    return "en";
}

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
    : QDialog(parent, Qt::Window), m_source(texts), m_texts(texts), m_language(texts.Language()), m_sink(this) {
    setObjectName("102");
    texts.Load();
    QIcon icon = LanyxIcon();
    setWindowIcon(icon);
    BuildWindow();
    BuildMenus();
    m_pController = std::make_unique<CSplitterController>(*this, m_sink, texts);
    m_pProgress = new CProgressBar(m_pController->Control(), m_sink, this);
    m_pProgress->SetTexts(&m_texts);
    m_pModeDlg = new CSplitDlg(this);
    m_pModeDlg->SetTexts(&m_texts);
    m_pModeDlg->setWindowIcon(icon);
    SetTexts();
    SetStatus(176, UiIcon::kInformation);
    setAcceptDrops(true);
    qApp->installEventFilter(this);

    QSettings settings;
    restoreGeometry(settings.value("window/geometry").toByteArray());
    // Sizes the user gave the splitter (now or in a run before) stay: an
    // Open no longer makes room for the timeline.
    if (m_pSplitter->restoreState(settings.value("window/splitter").toByteArray()))
        m_pSplitter->setProperty("userSized", true);
    connect(m_pSplitter, &QSplitter::splitterMoved, this, [this] { m_pSplitter->setProperty("userSized", true); });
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
    StopSummary();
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
    m_pOpen->setText(Text(183));
    m_pSave->setText(Text(184));
    m_pSourceLabel->setText(Text(185));
    m_pOutputLabel->setText(Text(186));
    m_pPointsLabel->setText(Text(194));
    m_pQuit->setText(Text(195));
    m_pMerge->setText(Text(193));
    m_pMode->setText(Text(198));
    // The instructions are shown in the empty fields, not typed into them.
    m_pSource->setPlaceholderText(Text(145));
    m_pOutput->setPlaceholderText(Text(146));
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
    m_pSource->setAccessibleName(Text(185));
    m_pOutput->setAccessibleName(Text(186));
    m_pPoints->setAccessibleName(Text(194));
    m_pTabs->setAccessibleName(Text(kTxtChannelList));
    m_pPage->setAccessibleName(Text(kTxtChannelList));
    m_pScroll->setAccessibleName(Text(kTxtScrollChannels));
    m_pStatus->setAccessibleName(Text(144));
    m_pStatusIcon->setAccessibleName(Text(kTxtStatusIcon));
    m_pScope->setAccessibleName(Text(kTxtTipSave));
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
    for (auto* b : {m_pOpen, m_pSave, m_pMode, m_pMerge}) b->setFixedWidth(width);
    m_pQuit->setFixedWidth(std::max(width * 2 / 3, m_pQuit->fontMetrics().horizontalAdvance(m_pQuit->text()) + 40));
    m_pPoints->setFixedWidth(width);
    m_pPointsLabel->setFixedWidth(width);
}

void CMainWindow::SetLanguage(ETextLanguage language) {
    m_source.SetLanguage(language);
    m_language = language;
    QSettings().setValue("language", LanguageCode(language));
    for (QAction* a : m_pLanguages->actions())
        a->setChecked(a->objectName() == QString("language-") + LanguageCode(language));
    SetTexts();
    m_pStatus->setText(QString());
    // Tab names, row tooltips and point lines come from the texts too.
    m_pViews->Retranslate();
    RecoveryPointsChanged();
}

void CMainWindow::UpdateTitle() {
    // The open file's name first, as desktop programs show it.
    const std::string& source = m_pController ? m_pController->SourcePath() : std::string();
    if (source.empty() || !m_pController->CurrentConfiguration())
        setWindowTitle(Text(182));
    else
        setWindowTitle(QFileInfo(LocalPath(source)).fileName() + " — " + Text(182));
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
    if (!m_pScope) return;
    const CStreamHeader* h = m_pController ? m_pController->CurrentConfiguration() : nullptr;
    if (!h) {
        m_pScope->setText(Text(kTxtScopeNothing));
        return;
    }
    const CSplitContext& ctx = m_pController->Context();
    QString source = QFileInfo(LocalPath(m_pController->SourcePath())).fileName();
    QString name = QString::fromStdString(DisplayText(h->name));
    QString point = TimeWithSeconds(h->firstTime, m_texts) + (name.isEmpty() ? QString() : " (" + name + ")");
    QString range = ctx.StartTime() == kNoStart ? Text(kTxtScopeWhole)
                  : ctx.EndTime() == kNoEnd     ? Text(kTxtScopeFrom).arg(TimeWithSeconds(ctx.StartTime(), m_texts))
                                                : Text(kTxtBatchRange)
                                                      .arg(TimeWithSeconds(ctx.StartTime(), m_texts))
                                                      .arg(TimeWithSeconds(ctx.EndTime(), m_texts));
    // The ticks as Save will collect them, without changing the selection.
    CChannelSelection ticked = m_pController->Selection();
    m_pViews->CollectSelection(ticked);
    QString channels =
        Text(kTxtScopeChannels).arg(static_cast<int>(ticked.Chosen().size())).arg(static_cast<int>(h->channels.size()));
    QString format = Text(kTxtScopeFormatUnknown);
    QString ext = QFileInfo(m_pOutput->text()).suffix();
    for (const auto& [e, label] : OutputFormats())
        if (e == ext) format = label + " (." + e + ")";
    m_pScope->setText(Text(kTxtScope).arg(source, point, range, channels, format));
}

std::vector<std::pair<QString, QString>> CMainWindow::OutputFormats() const {
    // The formats of the table (export/output_formats.cpp), named from the
    // save filter text of the language, "Name (*.ext)|*.ext|..."; a format
    // the text does not name keeps the table's label.
    static const std::pair<const char*, int> kNames[] = {{"flac", kTxtFormatFlac},
                                                         {"mkv", kTxtFormatMkv},
                                                         {"mp4", kTxtFormatMp4},
                                                         {"srt", kTxtFormatSrt},
                                                         {"vtt", kTxtFormatVtt}};
    QStringList parts = Text(kTextSaveFilter).split('|');
    std::vector<std::pair<QString, QString>> formats;
    for (const FormatInfo* info : ktr::OutputFormats()) {
        const char* ext = info->extension;
        QString name = QString::fromUtf8(info->filterLabel);
        for (const auto& [known, id] : kNames)
            if (std::string_view(ext) == known) name = Text(id);
        for (int i = 0; i + 1 < parts.size(); i += 2)
            if (parts[i + 1] == QString("*.") + ext) name = parts[i].section(" (", 0, 0);
        formats.emplace_back(ext, name);
    }
    return formats;
}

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

// ---- summary of the open recording ----

void CMainWindow::StopSummary() {
    m_bStopSummary = true;
    if (m_summary.joinable()) m_summary.join();
    m_bStopSummary = false;
    m_bSummaryPending = false;
}

void CMainWindow::StartSummary(const std::string& path) {
    StopSummary();
    m_bSummaryPending = true;
    // The configurations and the duration need the whole file read: that
    // runs beside the window, which shows the rest at once.
    m_summary = std::thread([this, path] {
        std::ifstream in(path, std::ios::binary);
        CStreamParser parser;
        parser.Reset();
        std::vector<char> block(kPassReadSize);
        int configurations = 0;
        bool anyTime = false;
        int32_t first = 0, last = 0;
        while (in && !m_bStopSummary) {
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            std::streamsize got = in.gcount();
            if (got <= 0) break;
            parser.Append(block.data(), static_cast<size_t>(got));
            for (int ev = parser.Next(); ev != CStreamParser::kNeedMore; ev = parser.Next()) {
                if (ev == CStreamParser::kHeader) {
                    ++configurations;
                } else if (ev == CStreamParser::kTime) {
                    if (!anyTime) first = parser.Time();
                    anyTime = true;
                    last = parser.Time();
                }
            }
        }
        if (m_bStopSummary) return;
        qint64 seconds = anyTime ? std::max<qint64>(0, static_cast<qint64>(last) - first) : 0;
        QCoreApplication::postEvent(this, new CSummaryEvent(configurations, seconds));
    });
    const CStreamHeader* h = m_pController->CurrentConfiguration();
    m_strSummary = Text(kTxtSummary)
                       .arg(Text(kTxtConfigurationsUnknown))
                       .arg(h ? static_cast<int>(h->channels.size()) : 0)
                       .arg(Text(kTxtConfigurationsUnknown));
    m_pStatus->setText(m_strSummary);
    m_pStatusIcon->setPixmap(StandardStatusIcon(StatusSymbol::Asterisk).pixmap(m_pStatusIcon->size()));
    m_pStatusIcon->show();
}

// ---- commands ----

void CMainWindow::OnOpen() {
    if (m_pProgress->Running()) return;
    std::optional<std::string> path = ChooseSourceFile();
    if (path) OpenPath(LocalPath(*path));
}

void CMainWindow::OpenPath(const QString& path) {
    if (m_pProgress->Running() || m_pController->Busy()) return;
    QFileInfo info(path);
    // Say why a file cannot be opened, and keep what is open.
    int why = !info.exists() ? 153 : info.isDir() ? 173 : !info.isReadable() ? 155 : info.size() == 0 ? 180 : 0;
    if (why == 0) {
        std::ifstream probe(PathBytes(info.absoluteFilePath()), std::ios::binary);
        if (!probe) why = 155;
    }
    if (why != 0) {
        // One notice in the status line; the field shows what is open.
        SetStatus(why, UiIcon::kError);
        m_pStatus->setText(Text(why) + ": " + info.fileName());
        SetSourcePath(m_pController->SourcePath());
        return;
    }
    const std::string file = PathBytes(info.absoluteFilePath());
    m_pController->Open(file);
    const bool opened = m_pController->CurrentConfiguration() && m_pController->SourcePath() == file;
    UpdateTitle();
    UpdateCommands();
    if (!opened) {
        // What was open stays open (the controller put it back), with its timeline.
        const int failure = m_pController->LastError();
        if (failure != 0) m_pStatus->setText(Text(failure) + ": " + info.fileName());
        if (!m_pController->CurrentConfiguration()) ClearTimeline();
        m_pTimelineSlot->setVisible(m_pController->CurrentConfiguration() != nullptr);
        ShowModeRange();
        return;
    }
    StopSummary();
    ClearTimeline();
    // The range of the recording open before is gone (the controller cleared it).
    ShowModeRange();
    m_pTimelineSlot->show();
    RememberOpened(info.absoluteFilePath());
    StartSummary(file);
    m_pTimeline->Scan(file);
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
    m_pViews->CollectSelection(m_pController->Selection());
    if (!m_pController->Selection().AnySelected()) {
        ShowMessage(kTextNoChannelsSelected, kCaptionError, UiIcon::kExclamation, true);
        return;
    }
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
    if (e->type() == kSummaryEvent) {
        auto* se = static_cast<CSummaryEvent*>(e);
        m_bSummaryPending = false;
        if (m_summary.joinable()) m_summary.join();
        // Only while the status line still shows the summary being counted.
        const CStreamHeader* h = m_pController->CurrentConfiguration();
        if (m_pStatus->text() == m_strSummary && h) {
            m_strSummary = Text(kTxtSummary)
                               .arg(se->m_nConfigurations)
                               .arg(static_cast<int>(h->channels.size()))
                               .arg(CProgressBar::Duration(se->m_nSeconds));
            m_pStatus->setText(m_strSummary);
        }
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

// ---- ISplitterUi ----

QString CMainWindow::FileList(const std::vector<std::string>& files) const {
    QString list;
    for (const auto& f : files) {
        QFileInfo info(LocalPath(f));
        list += "\n" + info.absoluteFilePath() + " (" + locale().formattedDataSize(info.exists() ? info.size() : 0) + ")";
    }
    return list;
}

void CMainWindow::ShowMessage(int textId, int captionId, UiIcon icon, bool statusLine) {
    if (statusLine) SetStatus(textId, icon);
    QString text = Text(textId);
    // The end of a save or merge names what it wrote.
    if (textId == 165) {
        std::vector<std::string> files = m_bMerging ? std::vector<std::string>{m_strMergeOutput}
                                                    : m_pController->Context().OutputFiles();
        if (!files.empty() && !files.front().empty()) text += "\n\n" + Text(kTxtFilesWritten) + FileList(files);
        // The damaged stretches skipped on the way, in the same box.
        for (size_t i = 0; i < m_damage.size(); ++i)
            text += (i == 0 ? "\n\n" : "\n") + QString::fromStdString(m_damage[i]);
        m_damage.clear();
    }
    QMessageBox box(BoxIcon(icon), Text(captionId), text, QMessageBox::Ok, this);
    box.exec();
}

void CMainWindow::ShowText(const std::string& text, int captionId, UiIcon icon) {
    // The fixed texts of the engine in the language of the window.
    QString shown;
    if (text == UnknownExtensionText()) {
        QStringList exts;
        for (const auto& f : OutputFormats())
            exts << "." + f.first;
        shown = Text(kTxtUnknownExtension).arg(exts.join(", "));
    } else {
        shown = EngineText(text, m_texts);
    }
    QMessageBox box(BoxIcon(icon), Text(captionId), shown, QMessageBox::Ok, this);
    box.exec();
}

void CMainWindow::OutputKept(int textId, const std::vector<std::string>& files) {
    std::vector<std::string> kept;
    for (const auto& f : files)
        if (!f.empty() && QFileInfo::exists(LocalPath(f))) kept.push_back(f);
    QString text = Text(textId) + "\n\n";
    text += kept.empty() ? Text(kTxtNothingWritten) : Text(kTxtKept) + FileList(kept);
    SetStatus(textId, UiIcon::kExclamation);
    if (textId != kTextSaveInterrupted || kept.empty()) {
        QMessageBox box(QMessageBox::Information, Text(kCaptionNotification), text, QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // Only the file being written when the user cancelled is incomplete;
    // nothing is deleted unless the user says so.
    const std::string& partial = kept.back();
    text += "\n\n" + Text(kTxtDeletePartial) + "\n" + QFileInfo(LocalPath(partial)).fileName();
    QMessageBox box(QMessageBox::Question, Text(kCaptionNotification), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes) QFile::remove(LocalPath(partial));
}

void CMainWindow::ShowFailure(int textId, const std::string& detail) {
    // One box: the text, then the file and the system's reason.
    SetStatus(textId, UiIcon::kError);
    QString text = Text(textId);
    if (!detail.empty()) text += "\n\n" + EngineText(detail, m_texts);
    QMessageBox box(QMessageBox::Critical, Text(kCaptionError), text, QMessageBox::Ok, this);
    box.exec();
}

bool CMainWindow::AskYesNo(int textId, int captionId) {
    // Overwriting is never the default answer.
    QMessageBox box(QMessageBox::Question, Text(captionId), Text(textId), QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> CMainWindow::ChooseOutputFile(FileDialogPurpose purpose,
                                                         const std::vector<std::string>& refused) {
    CMyFileDialog dlg(false, "ktr", "*.ktr", FilterText(purpose == FileDialogPurpose::kSave), m_texts, this);
    dlg.setWindowTitle(Text(purpose == FileDialogPurpose::kMergeOutput ? kTxtMergeOutputTitle : 161));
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
    // For sound outputs: whether a WAV file keeps the recording's time (FLAC
    // and Ogg always do); remembered like the other choices of a save.
    QCheckBox* keepTime = nullptr;
    if (purpose == FileDialogPurpose::kSave) {
        keepTime = new QCheckBox(QStringLiteral("Keep time (fill gaps with silence)"), &dlg);
        keepTime->setObjectName(QStringLiteral("keepTime"));
        keepTime->setToolTip(QStringLiteral("WAV: a gap in the recording becomes silence, so the sound lasts what "
                                            "the recording lasts. FLAC and Ogg always keep time."));
        keepTime->setChecked(QSettings().value("save/keepTime", false).toBool());
        if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) grid->addWidget(keepTime, grid->rowCount(), 0, 1, -1);
    }
    if (purpose != FileDialogPurpose::kMergeOutput) AddManifestCheckBox(dlg, Text(kTxtWriteManifest));
    std::optional<std::string> chosen = dlg.Run();
    if (chosen && keepTime) {
        QSettings().setValue("save/keepTime", keepTime->isChecked());
        m_pController->Context().SetKeepTime(keepTime->isChecked());
    }
    if (chosen && purpose == FileDialogPurpose::kMergeOutput) m_strMergeOutput = *chosen;
    return chosen;
}

std::optional<std::string> CMainWindow::ChooseSourceFile() {
    CMyFileDialog dlg(true, "ktr", "*.ktr", Text(kTxtStreamFiles) + " (*.ktr)|*.ktr||", m_texts, this);
    dlg.setWindowTitle(Text(183));
    QString folder = StartFolder(m_pSource->text());
    if (!folder.isEmpty()) dlg.setDirectory(folder);
    return dlg.Run();
}

std::vector<std::string> CMainWindow::ChooseMergeInputs() {
    CMyFileDialog dlg(true, "ktr", "*.ktr", FilterText(false), m_texts, this);
    dlg.setWindowTitle(Text(193));
    dlg.setFileMode(QFileDialog::ExistingFiles);
    QString folder = StartFolder(m_pSource->text());
    if (!folder.isEmpty()) dlg.setDirectory(folder);
    std::vector<std::string> inputs;
    if (dlg.exec() != QDialog::Accepted) return inputs;
    for (const QString& f : dlg.selectedFiles()) inputs.push_back(PathBytes(f));
    // The order is shown, sorted by time, and can be changed.
    CMergeOrderDlg order(inputs, m_texts, this);
    if (order.exec() != QDialog::Accepted) return {};
    return order.Order();
}

#ifdef LANYX_HAS_VIDEO
std::optional<std::string> CMainWindow::ChooseCodec(const std::string& extension) {
    CCodecDlg dlg(m_language, extension, this);
    return dlg.Run();
}
#endif

ProgressResult CMainWindow::RunProgress() {
    // The title says what runs, the dialog which file and how far.
    if (m_bMerging) {
        QString out = LocalPath(m_strMergeOutput);
        m_pProgress->SetRun(Text(kTxtMerging), out, [out] { return QFileInfo(out).size(); });
    } else if (m_pController->Saving()) {
        CSplitterController* c = m_pController.get();
        m_pProgress->SetRun(Text(162), LocalPath(c->OutputPath()), [c] {
            const auto& files = c->Context().OutputFiles();
            return files.empty() ? qint64(-1) : QFileInfo(QFile::decodeName(files.back().c_str())).size();
        });
    } else {
        m_pProgress->SetRun(Text(157), LocalPath(m_pController->SourcePath()), nullptr);
    }
    int r = m_pProgress->Run();
    return r == CProgressBar::kCancelResult ? ProgressResult::kCancelled : ProgressResult::kClosed;
}

void CMainWindow::CloseProgress() { m_pProgress->Close(); }

void CMainWindow::SetProgress(int percent) { m_pProgress->SetPercent(percent); }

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

void CMainWindow::ClearViews() {
    m_pViews->ClearViews();
    UpdateCommands();
    UpdateScope();
}

void CMainWindow::BuildViews(const CStreamHeader& configuration, const CChannelSelection&) {
    // The views collect into the controller's selection on every tab change.
    m_pViews->Build(configuration.channels, m_pController->Selection());
    UpdateCommands();
    UpdateScope();
}

void CMainWindow::CollectSelection(CChannelSelection& selection) { m_pViews->CollectSelection(selection); }

void CMainWindow::RecoveryPointsChanged() {
    // Lines are rebuilt with none selected, so that choosing any line, the
    // current one included, reads it again; the current point is in bold.
    // A line starts with the point's time text ("14:05 (3 Mar 2006)"), then
    // tells the time to the second and, below, the configuration's name.
    m_bFillingPoints = true;
    m_pPoints->clear();
    const auto& points = m_pController->RecoveryPoints();
    for (size_t i = 0; i < points.size(); ++i) {
        const CStreamHeader& p = points[i];
        QString name = QString::fromStdString(DisplayText(p.name));
        QString when = TimeWithSeconds(p.firstTime, m_texts);
        QString line = QString::fromStdString(p.timeText) + " \u00b7 " + when.section(' ', 0, 0);
        auto* item = new QListWidgetItem(line + (name.isEmpty() ? QString() : "\n" + name), m_pPoints);
        QString tip = Text(kTxtPointTip).arg(name).arg(static_cast<int>(p.channels.size())).arg(when);
        QFont f = item->font();
        // A point a save met is marked (italic, and said in its tooltip); it
        // never becomes the current one by itself.
        if (m_pController->FoundBySave(static_cast<int>(i))) {
            f.setItalic(true);
            item->setText("* " + item->text());
            tip += "\n" + Text(kTxtPointFoundBySave);
        }
        if (static_cast<int>(i) == m_pController->CurrentPoint()) f.setBold(true);
        item->setFont(f);
        item->setToolTip(tip);
    }
    m_pPoints->setCurrentRow(-1);
    m_bFillingPoints = false;
    UpdateCommands();
    UpdateScope();
}

void CMainWindow::SetSourcePath(const std::string& path) { m_pSource->setText(LocalPath(path)); }

void CMainWindow::SetOutputPath(const std::string& path) { m_pOutput->setText(LocalPath(path)); }

void CMainWindow::PostReload() { QCoreApplication::postEvent(this, new QEvent(kReloadPointEvent)); }

}  // namespace ktr
