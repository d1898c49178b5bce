#pragma once
// Lanyx's main window: the splitter window with the source and output name
// fields, the commands Open, Save, Mode, Merge and Quit, the channel views,
// the recovery-point list, the timeline and the status line. It keeps the
// layout, the menus and the dispatch of commands and events; the open
// recording is its document's (recording_document.h), the checks and runs
// are the controller's (export/splitter_controller.h). It is the Qt face of
// that controller: it implements the controller's user-interface calls with
// widgets (main_window_ui.cpp) and hands it the worker's notifications as
// posted events.
//
// Around the window's controls it keeps the desktop's conventions: a menu
// bar with the commands and their shortcuts, recent files, the last folder,
// the window's geometry, the language and the size limit remembered in
// QSettings.
#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <memory>

#include "export/splitter_controller.h"
#include "export/splitter_ui.h"
#include "resources/text_source.h"
#include "splitter/camera_preview.h"
#include "splitter/channel_views.h"
#include "splitter/file_dialog.h"
#include "splitter/progress_bar.h"
#include "splitter/recording_document.h"
#include "splitter/split_dlg.h"
#include "splitter/timeline_strip.h"
#include "splitter/ui_common.h"

namespace ktr {

class CMainWindow : public QDialog, public ISplitterUi {
public:
    // Reads "def.slf" into the text source, then sets every text through it.
    explicit CMainWindow(CTextSource& texts, QWidget* parent = nullptr);
    ~CMainWindow() override;

    // Opens a file as Open does after its file dialog (command line, drop,
    // recent files, Enter in the source field). A file that is missing,
    // unreadable or empty is refused with its own text in the status line,
    // and what was open stays open.
    void OpenPath(const QString& path);

    // Ends the window, remembering its geometry.
    void done(int r) override;

    // Commands of the buttons.
    void OnOpen();
    void OnSave();
    void OnMode();
    void OnMerge();
    // "Save the same from other recordings" (its own dialog, batch_save_dlg.h).
    void OnSaveOthers();

    // ISplitterUi
    void ShowMessage(int textId, int captionId, UiIcon icon, bool statusLine) override;
    void ShowText(const std::string& text, int captionId, UiIcon icon) override;
    void ShowFailure(int textId, const std::string& detail) override;
    // Kept for the success box, which lists them (one box per save).
    void ShowDamage(const std::vector<std::string>& lines) override { m_damage = lines; }
    void OutputKept(int textId, const std::vector<std::string>& files) override;
    bool AskYesNo(int textId, int captionId) override;
    std::optional<std::string> ChooseOutputFile(FileDialogPurpose purpose,
                                                const std::vector<std::string>& refused) override;
    std::optional<std::string> ChooseSourceFile() override;
    std::vector<std::string> ChooseMergeInputs() override;
#ifdef LANYX_HAS_VIDEO
    std::optional<std::string> ChooseCodec(const std::string& extension) override;
#endif
    ProgressResult RunProgress() override;
    void CloseProgress() override;
    void SetProgress(int percent) override;
    void SetStatus(int textId, UiIcon icon) override;
    void ClearViews() override;
    void BuildViews(const CStreamHeader& configuration, const CChannelSelection& selection) override;
    void CollectSelection(CChannelSelection& selection) override;
    void RecoveryPointsChanged() override;
    void SetSourcePath(const std::string& path) override;
    void SetOutputPath(const std::string& path) override;
    void PostReload() override;

    CSplitterController& Controller() { return *m_pController; }
    CChannelViews& Views() { return *m_pViews; }
    CProgressBar& Progress() { return *m_pProgress; }
    CSplitDlg& ModeDialog() { return *m_pModeDlg; }
    QLabel* StatusIcon() const { return m_pStatusIcon; }
    QLabel* StatusLine() const { return m_pStatus; }
    // The line beside Save that says what Save writes.
    QLabel* ScopeLine() const { return m_pScope; }
    const ITextLookup& Texts() const { return m_texts; }
    QMenuBar* MenuBar() const { return m_pMenuBar; }
    QMenu* RecentMenu() const { return m_pRecentMenu; }
    // The slot under the channel tabs that holds the timeline strip, shown
    // once a recording is open.
    QWidget* TimelineSlot() const { return m_pTimelineSlot; }
    CTimelineStrip& Timeline() { return *m_pTimeline; }
    // The picture of a camera at the timeline's cursor (hidden without an
    // MPEG-4 camera or without Xvid).
    CCameraPreview& Preview() { return *m_pPreview; }
    // What the preview decodes for second t: the camera chosen in the
    // channel views (else the first MPEG-4 camera) of the configuration
    // recorded then; nullopt when there is none.
    std::optional<PreviewRequest> PreviewAt(int64_t t);
    // The open recording.
    CRecordingDocument& Document() { return *m_pDocument; }
    // Switches the texts to another language and remembers the choice.
    void SetLanguage(ETextLanguage language);
    // The output file types the save dialog offers: (extension, name), in
    // the order shown. The one list of output formats of the window.
    std::vector<std::pair<QString, QString>> OutputFormats() const;
    // The summary of the open recording was computed (tests wait for it).
    bool SummaryReady() const { return m_pDocument->Scan() != nullptr || m_pDocument->ScanFailed(); }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void BuildWindow();
    void BuildMenus();
    void SetTexts();
    void UpdateCommands();
    void UpdateTitle();
    // The scope line from the controller's state, the ticks and the output name.
    void UpdateScope();
    void RememberOpened(const QString& path);
    void FillRecentMenu();
    // The scan of the open recording reached the window.
    void OnScanned();
    QString FilterText(bool allFormats) const;
    QString StartFolder(const QString& typed) const;
    QString FileList(const std::vector<std::string>& files) const;
    void OnPointChosen(int row);
    void BuildTimeline();
    void ClearTimeline();
    void SetTimelineTexts();
    void ShowModeRange();
    QString Text(int id) const { return UiText(m_texts, id); }
    void SetStatusText(const QString& text);
    void SetScopeText(const QString& text);
    static QString LocalPath(const std::string& path);
    static std::string PathBytes(const QString& path);

    CTextSource& m_source;
    const ITextLookup& m_texts;
    ETextLanguage m_language;
    CQtPassSink m_sink;

    QLabel* m_pSourceLabel = nullptr;
    QLineEdit* m_pSource = nullptr;
    QLabel* m_pOutputLabel = nullptr;
    QLineEdit* m_pOutput = nullptr;
    QTabBar* m_pTabs = nullptr;
    CChannelWnd* m_pPage = nullptr;
    QScrollBar* m_pScroll = nullptr;
    QPushButton* m_pOpen = nullptr;
    QPushButton* m_pSave = nullptr;
    QPushButton* m_pMode = nullptr;
    QPushButton* m_pMerge = nullptr;
    QLabel* m_pPointsLabel = nullptr;
    QListWidget* m_pPoints = nullptr;
    QLabel* m_pStatusIcon = nullptr;
    QLabel* m_pStatus = nullptr;
    QPushButton* m_pQuit = nullptr;
    QLabel* m_pScope = nullptr;
    // The damaged stretches the save skipped, for its success box.
    std::vector<std::string> m_damage;
    QPushButton* m_pAll = nullptr;
    QPushButton* m_pNone = nullptr;
    QWidget* m_pTimelineSlot = nullptr;
    // Between the channel area and the timeline; its sizes are remembered.
    QSplitter* m_pSplitter = nullptr;
    CTimelineStrip* m_pTimeline = nullptr;
    QWidget* m_pTimelineScroll = nullptr;
    CCameraPreview* m_pPreview = nullptr;

    QMenuBar* m_pMenuBar = nullptr;
    QMenu* m_pFileMenu = nullptr;
    QMenu* m_pRecentMenu = nullptr;
    QMenu* m_pSettingsMenu = nullptr;
    QMenu* m_pLanguageMenu = nullptr;
    QMenu* m_pHelpMenu = nullptr;
    QAction* m_pActOpen = nullptr;
    QAction* m_pActSave = nullptr;
    QAction* m_pActMerge = nullptr;
    QAction* m_pActSaveOthers = nullptr;
    QAction* m_pActQuit = nullptr;
    QAction* m_pActMode = nullptr;
    QAction* m_pActAbout = nullptr;
    QActionGroup* m_pLanguages = nullptr;

    // Merge in progress (for the progress title and the files named at its end).
    bool m_bMerging = false;
    std::string m_strMergeOutput;
    // The summary shown while the scan runs: replaced by the finished one
    // only while the status line still shows it.
    QString m_strSummary;

    CChannelViews* m_pViews = nullptr;
    CProgressBar* m_pProgress = nullptr;
    CSplitDlg* m_pModeDlg = nullptr;
    bool m_bFillingPoints = false;

    // Last: destroyed first, so the workers have ended before the widgets go.
    std::unique_ptr<CSplitterController> m_pController;
    std::unique_ptr<CRecordingDocument> m_pDocument;
};

// The program icon: the installed one (dist/lanyx.svg).
QIcon LanyxIcon();

// "en", "de", "ru": the language's code in the settings and in the names of
// the language menu's entries ("language-de").
const char* LanguageCode(ETextLanguage language);

// Qt's own texts (standard buttons, the file dialog) in the language of the
// string table, when Qt's translations are installed.
void LoadQtTranslations(ETextLanguage language);

}  // namespace ktr
