// The main window's commands and events: Open, Save, Mode, Merge and the
// others, the recent files, the language, and the window's events (the
// worker's notifications, keys, drops). Its widgets and menus are built in
// main_window_layout.cpp, its user-interface calls in main_window_ui.cpp.
#include "splitter/main_window.h"

#include <QApplication>
#include <QSettings>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <algorithm>

#include "export/output_format.h"
#include "resources/window_texts.h"
#include "splitter/batch_save_dlg.h"
#include "splitter/merge_order_dlg.h"
#include "splitter/save_manifest.h"
#include "splitter/widget_names.h"

#ifdef LANYX_HAS_VIDEO
#include "splitter/codec_dlg.h"
#endif

namespace ktr {

namespace {

// Recent files kept in the menu.
constexpr int kRecentCount = 8;

// Only the name is looked at, so "A.KTR" passes; whether it exists and is a readable file is left
// to OpenPath.
bool IsKtrFile(const QUrl& url) {
    return url.isLocalFile() && url.toLocalFile().endsWith(".ktr", Qt::CaseInsensitive);
}

}  // namespace

CMainWindow::CMainWindow(CTextSource& texts, QWidget* parent)
    : QDialog(parent, Qt::Window), m_source(texts), m_texts(texts), m_language(texts.Language()), m_sink(this) {
    setObjectName(widget::kMainWindow);
    texts.Load();
    QIcon icon = LanyxIcon();
    setWindowIcon(icon);
    BuildWindow();
    BuildMenus();
    m_pController = std::make_unique<CSplitterController>(*this, m_sink);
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
    m_pDocument->ForgetScan();
    ClearTimeline();
    // No run can be active here (the progress dialog is modal during runs);
    // should one be, it must not wait on a pause that nobody releases.
    if (m_pController && m_pController->Busy()) m_pController->Control().RequestCancel();
    m_pDocument.reset();
    m_pController.reset();
}

void CMainWindow::done(int r) {
    QSettings().setValue("window/geometry", saveGeometry());
    QSettings().setValue("window/splitter", m_pSplitter->saveState());
    QDialog::done(r);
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
    // The recording's summary is said again in the new language; other
    // messages were for the moment they were shown.
    const bool summary = !m_strSummary.isEmpty() && m_pStatus->text() == m_strSummary;
    m_strSummary = summary ? m_pDocument->Summary() : QString();
    SetStatusText(m_strSummary);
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
    // A null configuration means that no recording is open. Open and Merge are left alone here,
    // because neither needs an open recording. Call this after anything that may open or close
    // one.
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
    // The doubled bar at the end leaves an empty name after the last pair, which is where
    // FileDialogFilters stops. The loop for the other case ends its entries with one bar, and the
    // return adds the second.
    if (!allFormats) return Text(kTxtKtrFiles) + " (*.ktr)|*.ktr||";
    for (const auto& [ext, name] : OutputFormats()) filter += name + " (*." + ext + ")|*." + ext + "|";
    return filter + "|";
}

QString CMainWindow::StartFolder(const QString& typed) const {
    // Where the typed path points, else the folder used last.
    QFileInfo info(typed);
    // A typed folder is used itself, and a typed file gives its folder if that exists: "/a/b.ktr"
    // leads to "/a". Relative or dead paths fall back to the setting, which is empty before the
    // first recording was opened, so callers test for that.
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
    // Removing the path before putting it in front keeps it from appearing twice. Reopening the
    // third of eight files just moves it up, while a new ninth file pushes out the oldest.
    recent.removeAll(full);
    recent.prepend(full);
    while (recent.size() > kRecentCount) recent.removeLast();
    settings.setValue("recentFiles", recent);
    FillRecentMenu();
}

void CMainWindow::FillRecentMenu() {
    // The menu is rebuilt from the settings whenever they or the language change, so no second
    // copy of the list is kept in the window.
    if (!m_pRecentMenu) return;
    m_pRecentMenu->clear();
    const QStringList recent = QSettings().value("recentFiles").toStringList();
    int n = 0;
    for (const QString& path : recent) {
        ++n;
        // The digit is the entry's mnemonic key, as in "&1 name.ktr". With kRecentCount at 8 the
        // digits run from 1 to 8; the remainder would turn a tenth entry into 0 and repeat digits
        // after that.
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

// Paths are QString in the window and bytes in the file system's encoding in the controller. These
// two functions convert in opposite directions; using the same pair on both sides lets a name with
// non-ASCII letters come back unchanged.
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
    // The flag spans the whole command because the controller calls back into this window during
    // it: RunProgress and ShowMessage choose the merge's title and file by it. The output name is
    // cleared first, so a merge cancelled early cannot show the file of the one before.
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
    // Row -1 means that no line is current.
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
            // The filter is application-wide, so it must leave other windows alone: the dialogs
            // opened from here keep their own Enter and Escape. Objects that are not widgets fail
            // the cast and pass through as well.
            if (w && w->window() == this) {
                // Qt may send a ShortcutOverride before the KeyPress of the same stroke. Both are
                // swallowed, but the command runs on the KeyPress alone; otherwise one stroke
                // would start it twice.
                bool enter = k != Qt::Key_Escape && e->type() == QEvent::KeyPress;
                if (enter && w == m_pSource && !m_pSource->text().isEmpty())
                    QMetaObject::invokeMethod(this, [this] { OpenPath(m_pSource->text()); }, Qt::QueuedConnection);
                else if (enter && w == m_pOutput)
                    QMetaObject::invokeMethod(this, [this] { OnSave(); }, Qt::QueuedConnection);
                else if (enter && w == m_pPoints && m_pPoints->currentRow() >= 0)
                    OnPointChosen(m_pPoints->currentRow());
                // Returning true ends the event here, also for Enter in an empty source field,
                // where nothing is started.
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, e);
}

void CMainWindow::dragEnterEvent(QDragEnterEvent* e) {
    const auto urls = e->mimeData()->urls();
    // Just the first dropped item counts, and it alone is opened. Without acceptance here Qt shows
    // the drop as forbidden, which is the wanted answer while a pass runs.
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
