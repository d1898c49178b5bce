// The main window's layout: its controls, the menu bar, and their texts in
// the language in force.
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "resources/window_texts.h"
#include "splitter/main_window.h"
#include "splitter/widget_names.h"

namespace ktr {

// Builds the main window in three steps that share its member pointers and must run in order.
// BuildWindow creates the controls, installs the grid as the window's layout and connects the
// signals. BuildMenus hangs the menu bar on that layout, so it fails without it. SetTexts then
// gives captions, tooltips and accessible names to what the other two left blank, and sizes the
// command column from the captions just set. Buttons and menu actions call the same handlers, so
// both ways into a command behave alike. The short language code serves to name the language
// actions.
const char* LanguageCode(ETextLanguage language) {
    switch (language) {
        case ETextLanguage::German: return "de";
        case ETextLanguage::Russian: return "ru";
        // English leaves the switch and shares the final return with a value outside the
        // enumeration. With no default label, compilers can warn when a new language is not
        // handled here.
        case ETextLanguage::English: break;
    }
    return "en";
}

// Widgets come first, then the layouts that place them, then keyboard order and connections, since
// each stage uses pointers set by the one before. Captions stay empty until SetTexts.
void CMainWindow::BuildWindow() {
    auto button = [this](const char* id) {
        auto* b = new QPushButton(this);
        b->setObjectName(id);
        // In a dialog a push button is auto-default unless told otherwise, and Enter in one of the
        // path fields would then click a button.
        b->setAutoDefault(false);
        return b;
    };
    m_pSourceLabel = new QLabel(this);
    m_pSourceLabel->setObjectName(widget::kSourceLabel);
    m_pSource = new QLineEdit(this);
    m_pSource->setObjectName(widget::kSource);
    m_pSource->setClearButtonEnabled(true);
    // The buddy receives the focus when the label's mnemonic is pressed, which works only if the
    // caption set later contains an ampersand.
    m_pSourceLabel->setBuddy(m_pSource);
    m_pOutputLabel = new QLabel(this);
    m_pOutputLabel->setObjectName(widget::kOutputLabel);
    m_pOutput = new QLineEdit(this);
    m_pOutput->setObjectName(widget::kOutput);
    m_pOutput->setClearButtonEnabled(true);
    m_pOutputLabel->setBuddy(m_pOutput);
    m_pOpen = button(widget::kOpen);
    m_pSave = button(widget::kSave);
    m_pMode = button(widget::kMode);
    m_pMerge = button(widget::kMerge);
    m_pPointsLabel = new QLabel(this);
    m_pPointsLabel->setObjectName(widget::kPointsLabel);
    m_pPointsLabel->setWordWrap(true);
    m_pPointsLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_pPoints = new QListWidget(this);
    m_pPoints->setObjectName(widget::kPoints);
    // A line is a time and a configuration name: wrapped, never cut.
    m_pPoints->setWordWrap(true);
    // With wrapping on, the lines are laid out to the visible width, so there is nothing to scroll
    // sideways.
    m_pPoints->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pPoints->setMinimumHeight(48);
    m_pPointsLabel->setBuddy(m_pPoints);
    m_pQuit = button(widget::kQuit);
    m_pStatusIcon = new QLabel(this);
    m_pStatusIcon->setObjectName(widget::kStatusIcon);
    // SetStatus asks for a pixmap of exactly this label's size, so changing the numbers here also
    // changes the size of the drawn icon.
    m_pStatusIcon->setFixedSize(24, 24);
    m_pStatusIcon->setAlignment(Qt::AlignCenter);
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(widget::kStatus);
    // Plain text keeps a message with angle brackets from being taken for rich text, which a
    // QLabel would otherwise detect by itself.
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
    m_pTabs->setObjectName(widget::kTabs);
    m_pTabs->setExpanding(false);
    // The frame below draws the edge, so the bar's own base line would double it.
    m_pTabs->setDrawBase(false);
    // Every kind's name whole, in every language: the window grows instead.
    m_pTabs->setElideMode(Qt::ElideNone);
    // Without scroll buttons the bar's minimum width covers all its tabs, and that minimum is what
    // pushes the window wider.
    m_pTabs->setUsesScrollButtons(false);
    m_pTabs->setFocusPolicy(Qt::StrongFocus);
    auto* frame = new QFrame(tabArea);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(10, 8, 6, 8);
    m_pPage = new CChannelWnd(frame);
    m_pScroll = new QScrollBar(Qt::Vertical, frame);
    m_pScroll->setObjectName(widget::kChannelScroll);
    frameLayout->addWidget(m_pPage, 1);
    frameLayout->addWidget(m_pScroll);
    // The page keeps its size whether or not the scroll bar is shown.
    QSizePolicy keep = m_pScroll->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    // sizePolicy() returned a copy, so the change takes effect only when it is set back.
    m_pScroll->setSizePolicy(keep);
    // These two belong to the tab area rather than to the window, which the helper above uses as
    // parent, so auto-default is switched off here by hand.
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
    // The views work on the tab bar, page and scroll bar passed in, so all three must exist by
    // now.
    m_pViews = new CChannelViews(m_pTabs, m_pPage, m_pScroll, m_texts);

    // The timeline strip: hidden until a recording is open.
    m_pTimelineSlot = new QWidget(this);
    m_pTimelineSlot->setObjectName("timelineSlot");
    m_pTimelineSlot->hide();
    // BuildTimeline parents its widgets to the slot and installs a layout on it, so the slot has
    // to be created first. Its callbacks use m_pSplitter, which is made further down; that holds
    // because they read the member when called, not here.
    BuildTimeline();

    // Passing the window makes this its layout, the one BuildMenus later gets from layout().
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
    // Dragging the border stops at a pane's minimum size instead of folding the pane away.
    m_pSplitter->setChildrenCollapsible(false);
    // The order of these two is relied on: the timeline's onReady callback reads size 0 as the
    // channels and size 1 as the timeline when it moves room between them.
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
    // Spare height goes to the row of the splitter and spare width to the left column; the command
    // column keeps the width SetTexts gives it.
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
    // Quit takes the same path as the menu's Quit and the dialog's Escape key, so anything done on
    // closing belongs in reject().
    connect(m_pQuit, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pAll, &QPushButton::clicked, this, [this] { m_pViews->CheckAllShown(true); });
    connect(m_pNone, &QPushButton::clicked, this, [this] { m_pViews->CheckAllShown(false); });
    // A point is chosen by a click (Enter: eventFilter); moving the focus or
    // the current line into the list changes nothing.
    connect(m_pPoints, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { OnPointChosen(m_pPoints->row(item)); });
    // textChanged also fires when the program sets the text, so a path arriving through
    // SetOutputPath refreshes the scope line too.
    connect(m_pOutput, &QLineEdit::textChanged, this, &CMainWindow::UpdateScope);
    m_pViews->onTicksChanged = [this] { UpdateScope(); };
}

// Needs the layout from BuildWindow, as layout() is null before that. Titles are created empty and
// filled by SetTexts.
void CMainWindow::BuildMenus() {
    m_pMenuBar = new QMenuBar(this);
    m_pMenuBar->setObjectName("menuBar");
    layout()->setMenuBar(m_pMenuBar);
    m_pFileMenu = m_pMenuBar->addMenu(QString());
    m_pFileMenu->setObjectName("menuFile");
    m_pActOpen = m_pFileMenu->addAction(QString(), this, &CMainWindow::OnOpen);
    m_pActOpen->setObjectName("actionOpen");
    m_pActOpen->setShortcut(QKeySequence::Open);
    // Stays empty here; SetTexts calls FillRecentMenu for its entries.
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
    // Spelled out because Qt's standard Quit key has no binding on Windows.
    m_pActQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_pSettingsMenu = m_pMenuBar->addMenu(QString());
    m_pSettingsMenu->setObjectName("menuSettings");
    m_pActMode = m_pSettingsMenu->addAction(QString(), this, &CMainWindow::OnMode);
    m_pActMode->setObjectName("actionMode");
    m_pLanguageMenu = m_pSettingsMenu->addMenu(QString());
    m_pLanguageMenu->setObjectName("menuLanguage");
    // An action group is exclusive by default, so ticking one language unticks the previous one.
    m_pLanguages = new QActionGroup(this);
    // Each language in its own name, so that it can be found from any other.
    const std::pair<ETextLanguage, const char*> languages[] = {
        {ETextLanguage::English, "English"}, {ETextLanguage::German, "Deutsch"}, {ETextLanguage::Russian, "Русский"}};
    for (const auto& [language, name] : languages) {
        QAction* a = m_pLanguageMenu->addAction(QString::fromUtf8(name));
        // Gives names such as "language-de", which do not change with the language shown.
        a->setObjectName(QString("language-") + LanguageCode(language));
        a->setCheckable(true);
        a->setChecked(language == m_language);
        m_pLanguages->addAction(a);
        // triggered comes from the user's choice and not from setChecked, so the initial tick does
        // not call SetLanguage. The language is copied into the lambda, since the loop variable is
        // gone by the time of the click.
        connect(a, &QAction::triggered, this, [this, language = language] { SetLanguage(language); });
    }
    m_pHelpMenu = m_pMenuBar->addMenu(QString());
    m_pHelpMenu->setObjectName("menuHelp");
    m_pActAbout = m_pHelpMenu->addAction(QString(), this, [this] {
        // The box title is the menu caption read at the moment of the click, so it follows the
        // language. text() returns a copy, and removing the mnemonic mark leaves the menu itself
        // unchanged.
        QMessageBox::about(this, m_pActAbout->text().remove('&'), Text(kTxtAboutText).arg(LANYX_VERSION));
    });
    m_pActAbout->setObjectName("actionAbout");
}

// Only overwrites texts and widths on existing objects, so it can run again after a language
// change. Both build methods must have run, and m_pProgress must exist, since it is used without a
// check.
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
    // Must follow the setText calls above, as the names are taken from the captions: "&Save" would
    // be read as "Save".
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
    // Quit is narrower, two thirds of the column, unless its caption needs more: at a width of 150
    // that is 100, but a 70 pixel caption makes it 110. It cannot exceed the column, because its
    // caption was measured in the first loop as well.
    m_pQuit->setFixedWidth(std::max(width * 2 / 3, m_pQuit->fontMetrics().horizontalAdvance(m_pQuit->text()) + 40));
    m_pPoints->setFixedWidth(width);
    m_pPointsLabel->setFixedWidth(width);
}

}  // namespace ktr
