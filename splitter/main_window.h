#pragma once
// Lanyx's main window: the splitter window with the source and output name
// fields, the commands Open, Save, Mode, Merge and Quit, the channel views,
// the recovery-point list and the status line. It is the Qt face of the
// splitter controller: it implements the controller's user-interface calls
// with widgets and hands it the worker's notifications as posted events.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <memory>

#include "export/splitter_controller.h"
#include "export/splitter_ui.h"
#include "resources/text_source.h"
#include "splitter/channel_views.h"
#include "splitter/file_dialog.h"
#include "splitter/progress_bar.h"
#include "splitter/split_dlg.h"
#include "splitter/ui_common.h"

namespace ktr {

class CMainWindow : public QDialog, public ISplitterUi {
public:
    // Reads "def.slf" into the text source, then sets every text through it.
    explicit CMainWindow(CTextSource& texts, QWidget* parent = nullptr);
    ~CMainWindow() override;

    // Opens a file as Open does after its file dialog (command line, drop).
    void OpenPath(const QString& path);

    // Commands of the buttons.
    void OnOpen();
    void OnSave();
    void OnMode();
    void OnMerge();

    // ISplitterUi
    void ShowMessage(int textId, int captionId, UiIcon icon, bool statusLine) override;
    void ShowText(const std::string& text, int captionId, UiIcon icon) override;
    bool AskYesNo(int textId, int captionId) override;
    std::optional<std::string> ChooseOutputFile(FileDialogPurpose purpose,
                                                const std::vector<std::string>& refused) override;
    std::optional<std::string> ChooseSourceFile() override;
    std::vector<std::string> ChooseMergeInputs() override;
#ifdef LANYX_HAS_VIDEO
    std::optional<std::string> ChooseAviCodec() override;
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
    const ITextLookup& Texts() const { return m_texts; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void BuildWindow();
    void SetTexts();
    void OnPointChosen(int row);
    QString Text(int id) const { return UiText(m_texts, id); }
    static QString LocalPath(const std::string& path);
    static std::string PathBytes(const QString& path);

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

    CChannelViews* m_pViews = nullptr;
    CProgressBar* m_pProgress = nullptr;
    CSplitDlg* m_pModeDlg = nullptr;
    bool m_bFillingPoints = false;

    // Last: destroyed first, so the worker has ended before the widgets go.
    std::unique_ptr<CSplitterController> m_pController;
};

// The program icon, drawn at run time.
QIcon LanyxIcon();

// Qt's own texts (standard buttons, the file dialog) in the language of the
// string table, when Qt's translations are installed.
void LoadQtTranslations(ETextLanguage language);

}  // namespace ktr
