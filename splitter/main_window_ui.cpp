// The main window as the controller's user interface (ISplitterUi): message
// boxes, file dialogs, the progress window, the status line and the lists it
// fills; and the program's icon and Qt's own translations.
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPainter>
#include <QSettings>
#include <QStyle>
#include <QTranslator>

#include "resources/window_texts.h"
#include "splitter/main_window.h"
#include "splitter/merge_order_dlg.h"
#include "splitter/save_manifest.h"
#ifdef LANYX_HAS_VIDEO
#include "splitter/codec_dlg.h"
#endif

// The compiled-in icon of a static library is registered by a call; the
// linker would otherwise leave its object file out.
static void InitIconResource() { Q_INIT_RESOURCE(lanyx); }

namespace ktr {

namespace {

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
    // The installed icon itself (dist/lanyx.svg, compiled in), drawn by Qt's
    // SVG icon engine; without that engine, the same picture drawn here:
    // three channel lanes with a cut taken out of them.
    // Outside a namespace: the resource's initialiser is a global function.
    InitIconResource();
    QIcon icon(QStringLiteral(":/lanyx.svg"));
    if (!icon.pixmap(64).isNull()) return icon;
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x24, 0x32, 0x3f));
    p.drawRoundedRect(QRectF(2, 6, 60, 52), 7, 7);
    const QColor lanes[] = {QColor(0x4f, 0x8f, 0xc0), QColor(0x5f, 0xb3, 0x7c), QColor(0xd9, 0xa4, 0x41)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lanes[i]);
        p.drawRoundedRect(QRectF(8, 14 + 14 * i, 48, 8), 2, 2);
    }
    QPen white(Qt::white, 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(24, 10, 16, 44), 2, 2);
    p.drawLine(QPointF(24, 8), QPointF(20, 3));
    p.drawLine(QPointF(40, 8), QPointF(44, 3));
    p.end();
    return QIcon(pm);
}

void LoadQtTranslations(ETextLanguage language) {
    // One translator of Qt's own texts at a time: a switch replaces it, so
    // that the standard buttons and Qt's dialogs follow the new language.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    QLocale::setDefault(QLocale(language == ETextLanguage::Russian  ? QLocale::Russian
                                : language == ETextLanguage::German ? QLocale::German
                                                                    : QLocale::English));
    if (language == ETextLanguage::English) return;
    auto* translator = new QTranslator(qApp);
    QString name = language == ETextLanguage::Russian ? "qtbase_ru" : "qtbase_de";
    if (translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        installed = translator;
    } else {
        delete translator;
    }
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
    if (textId == kTextSaved) {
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
    dlg.setWindowTitle(Text(purpose == FileDialogPurpose::kMergeOutput ? kTxtMergeOutputTitle : kTextSaveTitle));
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
        keepTime = new QCheckBox(Text(kTxtKeepTime), &dlg);
        keepTime->setObjectName(QStringLiteral("keepTime"));
        keepTime->setToolTip(Text(kTxtKeepTimeTip));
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
    CMyFileDialog dlg(true, "ktr", "*.ktr", Text(kTxtKtrFiles) + " (*.ktr)|*.ktr|" + Text(kTxtAllFiles) + " (*)|*||",
                      m_texts, this);
    dlg.setWindowTitle(Text(kTextOpen));
    QString folder = StartFolder(m_pSource->text());
    if (!folder.isEmpty()) dlg.setDirectory(folder);
    return dlg.Run();
}

std::vector<std::string> CMainWindow::ChooseMergeInputs() {
    CMyFileDialog dlg(true, "ktr", "*.ktr", FilterText(false), m_texts, this);
    dlg.setWindowTitle(Text(kTextMerge));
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
        m_pProgress->SetRun(Text(kTextSaving), LocalPath(c->OutputPath()), [c] {
            const auto& files = c->Context().OutputFiles();
            return files.empty() ? qint64(-1) : QFileInfo(QFile::decodeName(files.back().c_str())).size();
        });
    } else {
        m_pProgress->SetRun(Text(kTextReading), LocalPath(m_pController->SourcePath()), nullptr);
    }
    int r = m_pProgress->Run();
    return r == CProgressBar::kCancelResult ? ProgressResult::kCancelled : ProgressResult::kClosed;
}

void CMainWindow::CloseProgress() { m_pProgress->Close(); }

void CMainWindow::SetProgress(int percent) { m_pProgress->SetPercent(percent); }

void CMainWindow::SetStatusText(const QString& text) {
    // A screen reader says the line's name and, as its description, what it says now.
    m_pStatus->setText(text);
    m_pStatus->setAccessibleDescription(text);
}

void CMainWindow::SetScopeText(const QString& text) {
    m_pScope->setText(text);
    m_pScope->setAccessibleDescription(text);
}

void CMainWindow::SetStatus(int textId, UiIcon icon) {
    SetStatusText(textId == 0 ? QString() : Text(textId));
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
    if (!m_pDocument) return;
    m_bFillingPoints = true;
    m_pPoints->clear();
    const auto& points = m_pController->RecoveryPoints();
    for (size_t i = 0; i < points.size(); ++i) {
        auto* item = new QListWidgetItem(m_pDocument->PointLine(i), m_pPoints);
        QFont f = item->font();
        // A point a save met is in italics; the current point in bold.
        f.setItalic(m_pController->FoundBySave(static_cast<int>(i)));
        f.setBold(static_cast<int>(i) == m_pController->CurrentPoint());
        item->setFont(f);
        item->setToolTip(m_pDocument->PointTip(i));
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
