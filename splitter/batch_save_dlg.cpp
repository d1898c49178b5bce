/*
 * Collects what is needed to repeat the open recording's save on other recordings, runs that batch
 * and shows how it ended. SaveSameFromOthers ties the steps together: the dialog copies the
 * channels, size limit and times from the source controller when it is built, its accept() checks
 * the fields, Request() turns them into a CBatchSaveRequest, a CBatchSaveRun works through that
 * and the summary dialog lists the outcomes. The source controller is only read here. Choices that
 * were accepted are kept in QSettings under "batch/" and fill the fields next time.
 */
#include "splitter/batch_save_dlg.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QVBoxLayout>
#include <filesystem>
#include <map>

#include "export/output_format.h"
#include "export/recording_mode.h"
#include "resources/window_texts.h"
#include "splitter/file_dialog.h"
#include "splitter/merge_order_dlg.h"

namespace ktr {

namespace {

// These two convert between Qt's text and the byte strings the engine uses for paths. Both go
// through QFile's file name encoding, so a path shown in a field and read back names the same
// file.
QString LocalPath(const std::string& path) { return QFile::decodeName(path.c_str()); }
std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

CBatchSaveDlg::CBatchSaveDlg(const CSplitterController& source, const ITextLookup& texts, const FormatList& formats,
                             QWidget* parent)
    : QDialog(parent), m_texts(texts) {
    setObjectName("batchSaveDialog");
    setWindowTitle(Text(kTxtBatchTitle));
    const CSplitContext& ctx = source.Context();
    // Copied now and handed out unchanged by Request(), so the batch uses the values that the
    // m_pWhat label shows.
    m_nSizeLimit = ctx.SizeLimit();
    m_nStart = ctx.StartTime();
    m_nEnd = ctx.EndTime();

    // What is applied to every recording, as chosen for the open one.
    QStringList channels;
    // Without a current configuration m_chosen stays empty and the label names no channels.
    if (const CStreamHeader* h = source.CurrentConfiguration()) {
        for (int n : source.Selection().Chosen()) {
            const ChannelEntry* e = FindChannel(h->channels, n);
            if (!e) continue;
            // The whole entry is kept, not just its number, because matching by kind and title
            // needs those fields when another recording numbers its channels differently.
            m_chosen.push_back(*e);
            channels << QString("%1 (%2 \"%3\")")
                            .arg(n)
                            .arg(QString::fromStdString(KindName(e->kind, texts)))
                            .arg(QString::fromStdString(DisplayText(e->title)));
        }
    }
    QString range = Text(kTxtBatchWholeRange);
    // An end that is unset or equal to the start is shown as "…", so a start alone reads as an
    // open range. Without a start the text for the whole range stays, whatever the end is.
    if (m_nStart != kNoStart)
        range = Text(kTxtBatchRange)
                    .arg(TimeWithSeconds(m_nStart, texts))
                    .arg(m_nEnd != kNoEnd && m_nEnd != m_nStart ? TimeWithSeconds(m_nEnd, texts) : QString("…"));
    QString limit = m_nSizeLimit > 0 ? locale().formattedDataSize(m_nSizeLimit) : Text(kTxtBatchNoLimit);
    // The three texts go into one arg() call, which replaces the markers in a single pass. With
    // chained calls a channel title containing "%2" would be taken for a marker.
    m_pWhat = new QLabel(Text(kTxtBatchWhat).arg(channels.join(", "), range, limit), this);
    m_pWhat->setObjectName("batchWhat");
    // Channel titles come from the recording. As plain text, a title that looks like markup is
    // shown literally.
    m_pWhat->setTextFormat(Qt::PlainText);
    m_pWhat->setWordWrap(true);

    auto* inputsLabel = new QLabel(Text(kTxtBatchRecordings), this);
    m_pInputs = new QListWidget(this);
    m_pInputs->setObjectName("batchInputs");
    m_pInputs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    inputsLabel->setBuddy(m_pInputs);
    auto* add = new QPushButton(Text(kTxtBatchAdd), this);
    add->setObjectName("batchAdd");
    // Push buttons in a QDialog are auto-default, so one with the focus would take Enter. Turning
    // this off here and on the Remove and Browse buttons leaves Enter to the dialog's default
    // button.
    add->setAutoDefault(false);
    auto* remove = new QPushButton(Text(kTxtBatchRemove), this);
    remove->setObjectName("batchRemove");
    remove->setAutoDefault(false);
    auto* listButtons = new QVBoxLayout;
    listButtons->addWidget(add);
    listButtons->addWidget(remove);
    listButtons->addStretch();
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(m_pInputs, 1);
    listRow->addLayout(listButtons);

    QSettings settings;
    m_pMatch = new QComboBox(this);
    m_pMatch->setObjectName("batchMatch");
    m_pMatch->addItem(Text(kTxtBatchByNumber), static_cast<int>(ChannelMatch::kNumber));
    m_pMatch->addItem(Text(kTxtBatchByTitle), static_cast<int>(ChannelMatch::kKindTitle));
    // accept() stores the index of the entry, not its ChannelMatch value, so the order of the two
    // items above is part of the saved setting. A stored value other than 1 selects the first
    // entry.
    m_pMatch->setCurrentIndex(settings.value("batch/match", 0).toInt() == 1 ? 1 : 0);

    m_pFolder = new QLineEdit(this);
    m_pFolder->setObjectName("batchFolder");
    QString folder = settings.value("batch/folder").toString();
    // Until a folder has been remembered, the outputs go beside the open recording.
    if (folder.isEmpty()) folder = QFileInfo(LocalPath(source.SourcePath())).absolutePath();
    m_pFolder->setText(folder);
    auto* browse = new QPushButton(Text(kTxtBatchBrowse), this);
    browse->setObjectName("batchBrowse");
    browse->setAutoDefault(false);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_pFolder, 1);
    folderRow->addWidget(browse);

    m_pName = new QLineEdit(settings.value("batch/name", "{stem}").toString(), this);
    m_pName->setObjectName("batchName");
    m_pName->setToolTip(Text(kTxtBatchNameTip));
    m_pFormat = new QComboBox(this);
    m_pFormat->setObjectName("batchFormat");
    // The writable formats; the last save's format first chosen.
    const FormatInfo* last = source.OutputFormat();
    // The format of the last accepted batch comes first, then that of the source's last save, then
    // "ktr".
    QString wanted = settings.value("batch/format", last ? last->extension : "ktr").toString();
    for (const auto& [ext, name] : formats) {
        const FormatInfo* info = FindFormat(ext.toStdString());
        // Formats that are unknown to the table or cannot be written are left out. If the wanted
        // one is among them, the box stays on its first entry.
        if (!info || !info->create) continue;
        // The bare extension is the item's data. Request() builds the file name from it and
        // accept() stores it, so the visible text can change freely.
        m_pFormat->addItem(name + " (." + ext + ")", ext);
        if (ext == wanted) m_pFormat->setCurrentIndex(m_pFormat->count() - 1);
    }
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(m_pName, 1);
    auto* formatLabel = new QLabel(Text(kTxtBatchFormat), this);
    formatLabel->setBuddy(m_pFormat);
    nameRow->addWidget(formatLabel);
    nameRow->addWidget(m_pFormat);

    m_pOverwrite = new QCheckBox(Text(kTxtBatchOverwrite), this);
    m_pOverwrite->setObjectName("batchOverwrite");

    // Labels of their own, so that their letters move the focus to the field.
    auto label = [this](int id, QWidget* buddy) {
        auto* l = new QLabel(Text(id), this);
        l->setBuddy(buddy);
        return l;
    };
    auto* form = new QFormLayout;
    form->addRow(label(kTxtBatchMatch, m_pMatch), m_pMatch);
    form->addRow(label(kTxtBatchFolder, m_pFolder), folderRow);
    form->addRow(label(kTxtBatchName, m_pName), nameRow);
    form->addRow(QString(), m_pOverwrite);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Text(kTxtBatchStart));
    buttons->button(QDialogButtonBox::Ok)->setObjectName("batchStart");
    buttons->button(QDialogButtonBox::Cancel)->setText(Text(kTextCancel));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pWhat);
    layout->addSpacing(6);
    layout->addWidget(inputsLabel);
    layout->addLayout(listRow, 1);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(620, 460);

    connect(add, &QPushButton::clicked, this, &CBatchSaveDlg::OnAdd);
    // Deleting a QListWidgetItem also takes it out of its list. selectedItems() returns a list of
    // its own, so the deletions do not disturb the loop over it.
    connect(remove, &QPushButton::clicked, this, [this] { qDeleteAll(m_pInputs->selectedItems()); });
    connect(browse, &QPushButton::clicked, this, &CBatchSaveDlg::OnBrowse);
    connect(buttons, &QDialogButtonBox::accepted, this, &CBatchSaveDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CBatchSaveDlg::reject);
}

// Paths are made absolute before they are compared, so "a.ktr" given from /data and "/data/a.ktr"
// make one entry. The comparison is by text and the first entry keeps its place.
void CBatchSaveDlg::AddInputs(const QStringList& paths) {
    for (const QString& p : paths) {
        QString full = QFileInfo(p).absoluteFilePath();
        if (!m_pInputs->findItems(full, Qt::MatchExactly).isEmpty()) continue;
        m_pInputs->addItem(full);
    }
}

void CBatchSaveDlg::OnAdd() {
    CMyFileDialog dlg(true, "ktr", "*.ktr", Text(kTxtKtrFiles) + " (*.ktr)|*.ktr||", m_texts, this);
    // The label's text doubles as the title, so its mnemonic mark and colon are taken out.
    dlg.setWindowTitle(Text(kTxtBatchRecordings).remove('&').remove(':'));
    dlg.setFileMode(QFileDialog::ExistingFiles);
    QString folder = QSettings().value("lastFolder").toString();
    if (!folder.isEmpty()) dlg.setDirectory(folder);
    if (dlg.exec() == QDialog::Accepted) AddInputs(dlg.selectedFiles());
}

void CBatchSaveDlg::OnBrowse() {
    QFileDialog dlg(this, Text(kTxtBatchFolder).remove('&').remove(':'), m_pFolder->text());
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) m_pFolder->setText(dlg.selectedFiles().first());
}

// Reads the fields as they are at the moment of the call and checks nothing; accept() does that.
// The refused paths and the codec chooser are not set here, SaveSameFromOthers adds them.
CBatchSaveRequest CBatchSaveDlg::Request() const {
    CBatchSaveRequest r;
    for (int i = 0; i < m_pInputs->count(); ++i) r.inputs.push_back(PathBytes(m_pInputs->item(i)->text()));
    r.folder = PathBytes(m_pFolder->text());
    QString name = m_pName->text().trimmed();
    // A blank name would leave just ".ktr" as the pattern, which is the same output for every
    // recording.
    if (name.isEmpty()) name = "{stem}";
    // The extension always comes from the format box: the name "{stem}" with "ktr" chosen gives
    // "{stem}.ktr".
    r.pattern = PathBytes(name + "." + m_pFormat->currentData().toString());
    r.chosen = m_chosen;
    r.match = static_cast<ChannelMatch>(m_pMatch->currentData().toInt());
    r.sizeLimit = m_nSizeLimit;
    r.start = m_nStart;
    r.end = m_nEnd;
    r.overwrite = m_pOverwrite->isChecked();
    return r;
}

// Works on the same request that the caller fetches afterwards. A refusal returns before
// QDialog::accept(), so the dialog stays open with its fields untouched.
void CBatchSaveDlg::accept() {
    CBatchSaveRequest r = Request();
    auto refuse = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, Text(kCaptionError), text, QMessageBox::Ok, this);
        box.exec();
    };
    if (r.inputs.empty()) return refuse(Text(kTxtBatchNoInputs));
    // Maps each output path to the recording that claimed it first.
    std::map<std::string, std::string> outputs;
    for (const auto& in : r.inputs) {
        std::string out = ExpandOutputPattern(r.pattern, in);
        if (!std::filesystem::path(out).is_absolute()) out = r.folder + "/" + out;
        // Normalizing makes different spellings equal: /out/./day.ktr and /out/day.ktr become one
        // key.
        out = std::filesystem::absolute(out).lexically_normal().string();
        // emplace() leaves an existing entry alone, so on a clash it->second is the earlier
        // recording. If /a/day.ktr and /b/day.ktr both expand to day.ktr in /out, the second finds
        // /out/day.ktr taken and the message names both.
        auto [it, fresh] = outputs.emplace(out, in);
        if (!fresh)
            return refuse(Text(kTxtBatchSameOutput).arg(LocalPath(it->second), LocalPath(in), LocalPath(out)));
    }
    // Stored after the checks, so a refused or cancelled dialog leaves the earlier choices in
    // place. The overwrite box is not stored: it starts unticked each time and has to be chosen
    // anew.
    QSettings settings;
    settings.setValue("batch/folder", m_pFolder->text());
    settings.setValue("batch/name", m_pName->text());
    settings.setValue("batch/format", m_pFormat->currentData());
    settings.setValue("batch/match", m_pMatch->currentIndex());
    QDialog::accept();
}

// ---- the summary ------------------------------------------------------------

CBatchSummaryDlg::CBatchSummaryDlg(const std::vector<CBatchOutcome>& outcomes, const ITextLookup& texts,
                                   QWidget* parent)
    : QDialog(parent) {
    setObjectName("batchSummary");
    setWindowTitle(UiText(texts, kTxtBatchSummaryTitle));
    m_pTable = new QTableWidget(static_cast<int>(outcomes.size()), 3, this);
    m_pTable->setObjectName("batchTable");
    m_pTable->setHorizontalHeaderLabels(
        {UiText(texts, kTxtBatchFile), UiText(texts, kTxtBatchResult), UiText(texts, kTxtBatchBytes)});
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->verticalHeader()->hide();
    int saved = 0, skipped = 0, failed = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const CBatchOutcome& o = outcomes[i];
        const int row = static_cast<int>(i);
        auto* file = new QTableWidgetItem(QFileInfo(LocalPath(o.input)).fileName());
        // The cell shows the bare file name. The tooltip adds the full path and the files written,
        // which tells recordings of the same name in different folders apart.
        QString tip = LocalPath(o.input);
        for (const auto& f : o.files) tip += "\n→ " + LocalPath(f);
        file->setToolTip(tip);
        m_pTable->setItem(row, 0, file);
        auto* result = new QTableWidgetItem(o.text);
        result->setToolTip(o.text);
        m_pTable->setItem(row, 1, result);
        // A size is shown for a saved recording only. A failed or cancelled one may carry bytes
        // too, since the run adds up whatever files it finds before it judges the result.
        auto* bytes = new QTableWidgetItem(o.state == CBatchOutcome::kSaved ? locale().toString(o.bytes) : "-");
        bytes->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (o.state == CBatchOutcome::kSaved) bytes->setToolTip(locale().formattedDataSize(o.bytes));
        m_pTable->setItem(row, 2, bytes);
        saved += o.state == CBatchOutcome::kSaved;
        skipped += o.state == CBatchOutcome::kSkipped;
        // Cancelled recordings and those not run count as failed, so the three counts add up to
        // the number of rows. Five recordings with two saved, one skipped, one cancelled and one
        // not run give 2, 1 and 2.
        failed += o.state != CBatchOutcome::kSaved && o.state != CBatchOutcome::kSkipped;
    }
    m_pTable->resizeColumnsToContents();
    m_pTable->horizontalHeader()->setStretchLastSection(false);
    // The result column takes the spare width, as its messages vary most in length; the other two
    // keep the width of their contents.
    m_pTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_pCounts = new QLabel(UiText(texts, kTxtBatchCounts)
                               .arg(outcomes.size())
                               .arg(saved)
                               .arg(skipped)
                               .arg(failed),
                           this);
    m_pCounts->setObjectName("batchCounts");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A Close button has the reject role, so its click arrives as rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTable, 1);
    layout->addWidget(m_pCounts);
    layout->addWidget(buttons);
    int width = m_pTable->verticalHeader()->width() + 40;
    for (int c = 0; c < 3; ++c) width += m_pTable->columnWidth(c);
    // The height grows by 30 per recording within limits: ten give 440, three give 230 and are
    // raised to 240, twenty give 740 and are cut to 600.
    resize(std::clamp(width, 480, 900), std::clamp(140 + 30 * static_cast<int>(outcomes.size()), 240, 600));
}

void SaveSameFromOthers(const CSplitterController& source, const ITextLookup& texts, const FormatList& formats,
                        std::function<std::optional<std::string>(const std::string&)> chooseCodec,
                        QWidget* parent) {
    CBatchSaveDlg dlg(source, texts, formats, parent);
    if (dlg.exec() != QDialog::Accepted) return;
    CBatchSaveRequest request = dlg.Request();
    // The open recording may not be overwritten by an output. The dialog's request covers just the
    // listed recordings, so its path is added here.
    if (!source.SourcePath().empty()) request.refused.push_back(source.SourcePath());
    request.chooseCodec = std::move(chooseCodec);
    CBatchSaveRun run(texts, parent);
    // Returns when the batch has ended and its progress window is hidden, so the summary does not
    // compete with it.
    std::vector<CBatchOutcome> outcomes = run.Run(request);
    CBatchSummaryDlg summary(outcomes, texts, parent);
    summary.exec();
}

}  // namespace ktr
