/*
 * Saves the chosen channels and range from one recording after another and reports an outcome for
 * each. Run() calls SaveOne(), which builds a fresh CSplitterController, opens the recording,
 * matches the channels, saves, and waits by pumping events until the controller is idle. The run
 * object also answers the controller's questions without asking the user, except for the codec,
 * and keeps its last message as the reason for a failure. The progress window shares m_control
 * with the controller: cancelling there ends the current file and marks the remaining ones as not
 * run.
 */
#include "splitter/batch_save_run.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "resources/window_texts.h"

namespace ktr {

namespace fs = std::filesystem;

namespace {

// A message of the engine as one line of the summary.
QString OneLine(QString text) { return text.simplified(); }

QString FileName(const std::string& path) { return QFileInfo(QFile::decodeName(path.c_str())).fileName(); }

}  // namespace

// ---- the progress window ----------------------------------------------------

CBatchProgress::CBatchProgress(CPassControl& control, const ITextLookup& texts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_control(control), m_texts(texts) {
    setObjectName("batchProgress");
    // The run pumps events while it waits, so without a modal window the user could work in the
    // main window in the middle of a batch.
    setModal(true);
    setWindowTitle(Text(kTxtBatchTitle));
    m_pFile = new QLabel(this);
    m_pFile->setObjectName("batchFile");
    m_pFile->setTextFormat(Qt::PlainText);
    m_pBar = new QProgressBar(this);
    m_pBar->setObjectName("batchBar");
    m_pBar->setTextVisible(true);
    m_pPause = new QPushButton(Text(kTextPause), this);
    m_pPause->setObjectName("batchPause");
    m_pCancel = new QPushButton(Text(kTextCancel), this);
    m_pCancel->setObjectName("batchCancel");
    // Enter must not press Cancel, even when it has the focus.
    m_pCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pPause);
    buttons->addWidget(m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(m_pFile);
    layout->addWidget(m_pBar);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    setMinimumWidth(440);
    connect(m_pPause, &QPushButton::clicked, this, [this] {
        // The button offers what a click does next.
        m_control.TogglePause();
        m_pPause->setText(Text(m_control.Paused() ? kTxtResume : kTextPause));
    });
    connect(m_pCancel, &QPushButton::clicked, this, &CBatchProgress::Cancel);
}

// Each recording owns 100 steps of one common bar: the third of four starts at 200 of 400. The
// count is at least 1, because QProgressBar shows a range of 0 to 0 as a busy indicator.
void CBatchProgress::StartFile(int index, int count, const QString& name) {
    m_nIndex = index;
    m_nCount = std::max(1, count);
    m_pFile->setText(Text(kTxtBatchProgress).arg(index + 1).arg(count).arg(name));
    m_pBar->setRange(0, m_nCount * 100);
    m_pBar->setValue(index * 100);
}

void CBatchProgress::SetFilePercent(int percent) {
    // Reading the configuration and saving both count from 0: the bar never
    // goes back within a file.
    int value = m_nIndex * 100 + std::clamp(percent, 0, 99);
    // With index 2, 40 percent sets 240. A second pass that starts again at 10 would give 210 and
    // is ignored until it gets past 240. Percentages stop at 99, so 300 is first reached when the
    // next file starts.
    if (value > m_pBar->value()) m_pBar->setValue(value);
}

bool CBatchProgress::event(QEvent* e) {
    // For this window the event's code is the percentage. CBatchSaveRun handles the same event
    // type by passing it to the controller.
    if (e->type() == kPassNotifyEvent) {
        SetFilePercent(static_cast<CPassEvent*>(e)->m_nCode);
        return true;
    }
    return QDialog::event(e);
}

// QDialog::reject() would hide the window at once, while a save is still stopping.
void CBatchProgress::reject() { Cancel(); }

void CBatchProgress::Cancel() {
    // Escape, the close box and Cancel stop the batch; the window stays
    // until the file being saved has stopped.
    if (m_bCancelled) return;
    // Set before the callback, so further clicks or Escape do not request a second cancel.
    // SaveOne(), Run() and RunProgress() read it through Cancelled().
    m_bCancelled = true;
    m_pCancel->setEnabled(false);
    // A pause is lifted before the cancel is requested, so that the work is not left held.
    if (m_control.Paused()) m_control.TogglePause();
    if (onCancel) onCancel();
}

// ---- the run ----------------------------------------------------------------

CBatchSaveRun::CBatchSaveRun(const ITextLookup& texts, QWidget* parent)
    : QObject(parent), m_texts(texts), m_sink(this), m_pProgress(new CBatchProgress(m_control, texts, parent)) {
    m_pProgress->onCancel = [this] { m_control.RequestCancel(); };
}

CBatchSaveRun::~CBatchSaveRun() {
    // The controller goes first, since it was given references to this object, the sink and
    // m_control. The window is deleted here rather than left to its parent, because it refers to
    // m_control and its callback captures this object.
    m_pController.reset();
    delete m_pProgress;
}

std::vector<CBatchOutcome> CBatchSaveRun::Run(const CBatchSaveRequest& request) {
    // Points to the caller's request for the length of this call and is cleared at the end. The
    // callbacks that can run outside it test the pointer first.
    m_pRequest = &request;
    m_bCodecAsked = false;
    m_codec.reset();
    std::vector<CBatchOutcome> outcomes;
    m_sink.SetProgressWindow(m_pProgress);
    m_pProgress->show();
    const int count = static_cast<int>(request.inputs.size());
    for (int i = 0; i < count; ++i) {
        const std::string& input = request.inputs[static_cast<size_t>(i)];
        // The loop goes on after a cancel instead of breaking off, so the result has one outcome
        // per input, in input order, and the summary shows what was not run.
        if (m_pProgress->Cancelled()) {
            outcomes.push_back({input, CBatchOutcome::kNotRun, Text(kTxtBatchNotRun), {}, 0});
            continue;
        }
        m_pProgress->StartFile(i, count, FileName(input));
        outcomes.push_back(SaveOne(input));
    }
    m_sink.SetProgressWindow(nullptr);
    m_pProgress->hide();
    m_pRequest = nullptr;
    return outcomes;
}

// Outcomes differ by cause: a recording that lacks a channel or lies outside the range is skipped,
// while an output conflict, a reading error or a writing error is a failure. A cancel is tested
// after each wait and before the failure checks, or it would be reported as an error.
CBatchOutcome CBatchSaveRun::SaveOne(const std::string& input) {
    const CBatchSaveRequest& r = *m_pRequest;
    CBatchOutcome o;
    o.input = input;
    auto fail = [&o, this](const QString& why) {
        o.state = CBatchOutcome::kFailed;
        o.text = Text(kTxtBatchFailed).arg(OneLine(why));
        return o;
    };
    auto skip = [&o](const QString& why) {
        o.state = CBatchOutcome::kSkipped;
        o.text = why;
        return o;
    };
    // Otherwise a message from the previous recording could be given as the reason for this one.
    m_strLastText.clear();

    std::string name = ExpandOutputPattern(r.pattern, input);
    // A pattern that expands to an absolute path ignores the folder.
    std::string output = fs::path(name).is_absolute() || r.folder.empty() ? name : r.folder + "/" + name;
    output = fs::absolute(output).lexically_normal().string();
    // No output may replace a recording of the batch or the one open in the window.
    for (const auto* list : {&r.inputs, &r.refused})
        for (const auto& other : *list)
            if (IsSameFile(output, other)) return fail(Text(kTextSourceSelected));
    // The overloads taking an error code do not throw, so a file system error here does not break
    // off the whole batch.
    std::error_code ec;
    fs::create_directories(fs::path(output).parent_path(), ec);
    // Tested before the recording is opened, so a taken name costs no reading time.
    if (fs::exists(output, ec) && !r.overwrite) return fail(Text(kTxtBatchExists));

    m_pController = std::make_unique<CSplitterController>(*this, m_sink, m_control);
    m_pController->Context().SetOverwriteParts(r.overwrite);
    // Drops the controller on every return below. Events still queued for it then find
    // m_pController null, which event() checks.
    struct Drop {
        std::unique_ptr<CSplitterController>& c;
        ~Drop() { c.reset(); }
    } drop{m_pController};

    bool opened = m_pController->Open(input);
    // Open() can leave work running, so the configuration is read after the controller has become
    // idle.
    WaitIdle();
    if (m_pProgress->Cancelled()) {
        o.state = CBatchOutcome::kCancelled;
        // The cancel came while the recording was being opened, before any saving, hence the text
        // for a recording not run.
        o.text = Text(kTxtBatchNotRun);
        return o;
    }
    const CStreamHeader* config = m_pController->CurrentConfiguration();
    if (!opened || !config) return fail(m_strLastText.isEmpty() ? Text(kTextUnableToRead) : m_strLastText);

    ChannelEntry missing;
    // One chosen channel without a counterpart is enough to skip the recording; `missing` then
    // says which it was.
    auto channels = MatchChannels(r.chosen, config->channels, r.match, &missing);
    if (!channels)
        return skip(Text(kTxtBatchNoChannel)
                        .arg(QString("%1, %2 \"%3\"")
                                 .arg(missing.number)
                                 .arg(QString::fromStdString(KindName(missing.kind, m_texts)))
                                 .arg(QString::fromStdString(DisplayText(missing.title)))));
    switch (FitRange(r.start, r.end, config->firstTime, input)) {
        case RangeFit::kEndsBefore: return skip(Text(kTxtBatchEndsBefore));
        case RangeFit::kStartsAfter: return skip(Text(kTxtBatchStartsAfter));
        case RangeFit::kInside: break;
    }
    // The matched entries are selected, not r.chosen, as matching by title can lead to other
    // numbers.
    for (const ChannelEntry& e : *channels) m_pController->Select(e.number, e.kind);
    m_pController->ApplyMode(r.sizeLimit, r.start, r.end);
    m_pController->Save(output);
    WaitIdle();

    // Gathered before the result is judged, so a cancelled or failed save also lists the files it
    // left behind. A save can have several output files; their sizes are added up.
    for (const auto& f : m_pController->Context().OutputFiles()) {
        if (f.empty() || !fs::exists(f, ec)) continue;
        o.files.push_back(f);
        o.bytes += static_cast<qint64>(fs::file_size(f, ec));
    }
    if (m_pProgress->Cancelled()) {
        o.state = CBatchOutcome::kCancelled;
        o.text = Text(kTxtBatchCancelled);
        return o;
    }
    if (!m_pController->LastSucceeded()) return fail(m_strLastText.isEmpty() ? Text(kTextWritingFailed) : m_strLastText);
    o.state = CBatchOutcome::kSaved;
    o.text = Text(kTxtBatchSaved);
    return o;
}

// Blocks in the event loop until the controller is no longer busy. Handling events is what lets it
// advance, because its notifications arrive through event().
void CBatchSaveRun::WaitIdle() {
    while (m_pController && m_pController->Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

ProgressResult CBatchSaveRun::RunProgress() {
    // The batch's window is shown already: this only waits for the run,
    // handing the worker's notifications to the controller meanwhile.
    m_bProgressOpen = true;
    // The loop ends when an event handled inside processEvents() clears m_bProgressOpen or cancels
    // the batch. Both are tested again after every round.
    while (m_bProgressOpen) {
        if (m_pProgress->Cancelled()) {
            m_bProgressOpen = false;
            return ProgressResult::kCancelled;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return ProgressResult::kClosed;
}

bool CBatchSaveRun::event(QEvent* e) {
    if (e->type() == kPassNotifyEvent) {
        auto* pe = static_cast<CPassEvent*>(e);
        if (m_pController) m_pController->OnPassNotify(pe->m_nCode, pe->m_nParam);
        return true;
    }
    if (e->type() == kReloadPointEvent) {
        if (m_pController) m_pController->OnReloadPoint();
        return true;
    }
    return QObject::event(e);
}

// Queued rather than called directly, so OnReloadPoint() runs from the event loop after the caller
// has returned. The queue takes ownership of the event.
void CBatchSaveRun::PostReload() { QCoreApplication::postEvent(this, new QEvent(kReloadPointEvent)); }

// No box is shown during a batch. The text is kept for SaveOne(), and the message of success is
// left out so that it cannot pass for a reason.
void CBatchSaveRun::ShowMessage(int textId, int, UiIcon, bool) {
    if (textId != kTextSaved) m_strLastText = Text(textId);
}

void CBatchSaveRun::ShowText(const std::string& text, int, UiIcon icon) {
    // Notes after a good save (the WAV size fields) are not failures.
    if (icon == UiIcon::kError) m_strLastText = EngineText(text, m_texts);
}

// Agrees to one question, replacing an existing file, and only if the request allows overwriting.
// Any other question is answered with no.
bool CBatchSaveRun::AskYesNo(int textId, int) { return textId == kTextFileExists && m_pRequest && m_pRequest->overwrite; }

std::optional<std::string> CBatchSaveRun::ChooseOutputFile(FileDialogPurpose, const std::vector<std::string>&) {
    // No dialog per file: a part whose name is taken ends this file's save.
    m_strLastText = Text(kTxtBatchExists);
    return std::nullopt;
}

std::optional<std::string> CBatchSaveRun::ChooseCodec(const std::string& extension) {
    // One choice for the whole batch (its outputs share one extension), made
    // at its first AVI export or film with pictures.
    if (!m_bCodecAsked) {
        // Set before asking, so a refused choice is remembered as well and the question does not
        // come back.
        m_bCodecAsked = true;
        m_codec = m_pRequest && m_pRequest->chooseCodec ? m_pRequest->chooseCodec(extension)
                                                        : std::optional<std::string>("");
        // Declining the codec cancels the whole batch, not just this file.
        if (!m_codec) m_pProgress->Cancel();
    }
    return m_codec;
}

void CBatchSaveRun::OutputKept(int textId, const std::vector<std::string>&) {
    // The note about an interrupted save is not stored, so it does not hide an earlier message
    // that gives the actual cause.
    if (textId != kTextSaveInterrupted) m_strLastText = Text(textId);
}

}  // namespace ktr
