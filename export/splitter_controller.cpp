#include "export/splitter_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "export/recording_mode.h"

namespace ktr {

namespace {
// Codes that mean the run is over, so that joining it and clearing m_bRunActive is right. Any
// other code must leave the active run alone.
bool IsRunEnd(int code) {
    switch (code) {
        case kPassEndTime:
        case kPassCancelled:
        case kPassConfiguration:
        case kPassEndOfFile:
        case kPassIoFailed:
        case kPassStartTime:
        case kPassSizeLimit:
        case kPassMergeDone:
        case kPassMergeNoInput:
            return true;
        default:
            return false;
    }
}

// The text after the last dot (the whole path when there is none).
std::string ExtensionAsTyped(const std::string& path) {
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 have where char is signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The folder part of a path: up to its last '/', empty when there is none.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // For "/out.avi" the substring would be empty, and Save would take the path for one without a
    // folder.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
}  // namespace

RangeFault CheckRange(int32_t start, int32_t end, int32_t first, std::optional<int32_t> last) {
    // The end applies only once a start is given.
    if (start == kNoStart) return RangeFault::kNone;
    if (end != kNoEnd && end < start) return RangeFault::kEndsBeforeStart;
    if (end != kNoEnd && end < first) return RangeFault::kEndsBeforeFirst;
    if (last && start > *last) return RangeFault::kStartsAfterLast;
    return RangeFault::kNone;
}

OutputCheck CheckOutput(const std::string& out, const std::vector<std::string>& inputs) {
    for (const std::string& in : inputs)
        if (!in.empty() && IsSameFile(out, in)) return OutputCheck::kIsInput;
    std::error_code ec;
    const std::string dir = FolderOf(out);
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return OutputCheck::kNoFolder;
    if (std::filesystem::is_directory(out, ec)) return OutputCheck::kIsFolder;
    if (std::filesystem::exists(std::filesystem::symlink_status(out, ec))) return OutputCheck::kExists;
    return OutputCheck::kFree;
}

std::string RangeFaultText(RangeFault fault) {
    switch (fault) {
        case RangeFault::kEndsBeforeStart: return kTextRangeEndsBeforeStart;
        case RangeFault::kEndsBeforeFirst: return kTextRangeEndsBeforeFirst;
        case RangeFault::kStartsAfterLast: return kTextRangeStartsAfterLast;
        case RangeFault::kNone: break;
    }
    return {};
}


CSplitterController::CSplitterController(ISplitterUi& ui, IPassSink& sink, CPassControl& control)
    : m_ui(ui), m_control(control), m_ctx(sink, control), m_merge(sink, control) {
    m_ctx.SetCodecChooser([this](std::string_view extension) { return m_ui.ChooseCodec(std::string(extension)); });
}

// The order matters: ask the run to stop, wait for it, and only then finish the output it was
// writing to. The control belongs to the caller, so the cancel request is cleared again once both
// runs are joined.
CSplitterController::~CSplitterController() {
    if (m_bRunActive) m_control.RequestCancel();
    m_ctx.JoinPass();
    m_merge.Join();
    if (m_ctx.Saving()) {
        m_ctx.SetSaving(false);
        m_ctx.FinishOutput();
    }
    if (m_bRunActive) m_control.Clear();
}

// ---- user commands -------------------------------------------------------

void CSplitterController::OpenCommand() {
    if (m_bRunActive) return;
    m_ui.SetStatus(0, UiIcon::kNone);
    // A reload posted by an earlier save may still be on its way; withdrawing the wish makes
    // OnReloadPoint ignore it, even if the dialog is then cancelled.
    m_ctx.SetReloadWanted(false);
    std::optional<std::string> path = m_ui.ChooseSourceFile();
    if (!path) return;
    Open(*path);
}

bool CSplitterController::Open(const std::string& path) {
    if (m_bRunActive) return false;
    m_nLastError = 0;
    m_bLastSucceeded = false;
    m_ui.SetStatus(0, UiIcon::kNone);
    m_ctx.SetReloadWanted(false);
    m_previous.reset();
    if (!m_strSource.empty() && m_ctx.Current()) {
        m_ui.CollectSelection(m_ctx.Selection());
        m_previous = OpenRecording{m_strSource,     m_ctx.Points(),    m_ctx.CurrentIndex(), m_ctx.Selection(),
                                   m_ctx.StartTime(), m_ctx.EndTime(), m_recordingEnd};
    }
    m_ui.SetSourcePath(path);
    m_ctx.ResetPoints();
    // A time range belongs to the recording it was chosen on; the size limit stays.
    m_ctx.SetMode(m_ctx.SizeLimit(), kNoStart, kNoEnd);
    m_recordingEnd.reset();
    m_ui.RecoveryPointsChanged();
    m_ui.ClearViews();
    m_openFailure = m_ctx.OpenSource(path);
    if (m_openFailure != IoFailure::kNone) {
        OpenFailed(kTextUnableToRead);
        return false;
    }
    m_strSource = path;
    StartConfigurationRun();
    return true;
}

void CSplitterController::OpenFailed(int textId) {
    m_strSource.clear();
    std::optional<OpenRecording> previous = std::move(m_previous);
    m_previous.reset();
    if (previous && m_ctx.OpenSource(previous->source) == IoFailure::kNone) {
        // The recording open before comes back as it was: points, point,
        // ticks, range; its point is read again (ticks and views kept).
        m_strSource = previous->source;
        m_ctx.RestorePoints(std::move(previous->points), previous->current);
        m_ctx.Selection() = previous->selection;
        m_ctx.SetMode(m_ctx.SizeLimit(), previous->start, previous->end);
        m_recordingEnd = previous->recordingEnd;
        m_ui.RecoveryPointsChanged();
        if (m_ctx.Current()) m_ui.BuildViews(*m_ctx.Current(), m_ctx.Selection());
        m_ctx.SetReloadWanted(true);
        PostReload();
    } else {
        m_ctx.ResetPoints();
        m_ui.RecoveryPointsChanged();
        m_ui.ClearViews();
    }
    m_ui.SetSourcePath(m_strSource);
    if (textId != kTextNone) ShowReadError(textId);
}

void CSplitterController::StartConfigurationRun(bool keepSelection) {
    m_control.Clear();
    m_bConfigFound = false;
    m_bKeepSelection = keepSelection;
    m_ctx.StartConfigurationPass(true);
    m_bRunActive = true;
    RunProgress();
}

// Moves the source to the point and reads its configuration again. The context marks this as
// switching, so OnConfiguration resets the selection instead of adding a point.
void CSplitterController::SelectRecoveryPoint(int index) {
    if (m_bRunActive) return;
    if (index < 0 || index >= static_cast<int>(m_ctx.Points().size())) return;
    m_ctx.SelectRecoveryPoint(index);
    m_ui.RecoveryPointsChanged();
    StartConfigurationRun();
    // The views of the chosen point start unchecked.
    if (m_ctx.Current() && !m_bRunActive) {
        m_ctx.ResetSelection();
        m_ui.BuildViews(*m_ctx.Current(), m_ctx.Selection());
    }
}

// Goes on after the last configuration found. The result is true only if OnConfiguration was
// reached before RunProgress returned, so an interface whose progress does not wait for the run
// gets false here.
bool CSplitterController::ReadNextConfiguration() {
    if (m_bRunActive || !m_ctx.SourceOpen() || m_ctx.Points().empty() || m_ctx.Saving()) return false;
    m_control.Clear();
    m_bConfigFound = false;
    m_ctx.StartConfigurationPass(false);
    m_bRunActive = true;
    RunProgress();
    return m_bConfigFound;
}

// Takes the kind from the current point's channel list and ignores a number that is not in it;
// Select uses the kind it is given.
void CSplitterController::SelectChannel(int number) {
    const CStreamHeader* h = m_ctx.Current();
    if (!h) return;
    const ChannelEntry* e = FindChannel(h->channels, number);
    if (e) m_ctx.Selection().Select(number, e->kind);
}

void CSplitterController::Select(int number, int kind) { m_ctx.Selection().Select(number, kind); }

void CSplitterController::Deselect(int number) { m_ctx.Selection().Deselect(number); }

std::optional<std::string> CSplitterController::AskOutput(FileDialogPurpose purpose,
                                                          const std::vector<std::string>& refused) {
    for (;;) {
        std::optional<std::string> p = m_ui.ChooseOutputFile(purpose, refused);
        if (!p) return std::nullopt;
        // The dialog refuses these itself; a face that does not is checked here.
        if (CheckOutput(*p, refused) != OutputCheck::kIsInput) return p;
        m_ui.ShowMessage(kTextSourceSelected, kCaptionError, UiIcon::kExclamation, false);
        m_nLastError = kTextSourceSelected;
    }
}

std::optional<SaveStep> CSplitterController::WhilePartExists(
    SaveStep step, FileDialogPurpose purpose, const std::function<SaveStep(const std::string&)>& again) {
    while (step.NameWasTaken()) {
        m_ui.ShowMessage(kTextFileExists, kCaptionNotification, UiIcon::kExclamation, false);
        std::optional<std::string> p = AskOutput(purpose, SourceRefusals());
        if (!p) {
            m_nLastError = kTextFileExists;
            return std::nullopt;
        }
        step = again(*p);
    }
    return step;
}

std::vector<std::string> CSplitterController::SourceRefusals() const {
    if (m_strSource.empty()) return {};
    return {m_strSource};
}

bool CSplitterController::CheckSelection() {
    m_ui.CollectSelection(m_ctx.Selection());
    if (m_ctx.Current() && m_ctx.Selection().AnySelected()) return true;
    m_ui.ShowMessage(kTextNoChannelsSelected, kCaptionError, UiIcon::kExclamation, true);
    m_nLastError = kTextNoChannelsSelected;
    return false;
}

int CSplitterController::SourceRefusal(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? kTextAccessDenied : kTextFileNotFound;
    if (S_ISDIR(st.st_mode)) return kTextUnableToRead;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kTextAccessDenied;
    ::close(fd);
    if (S_ISREG(st.st_mode) && st.st_size == 0) return kTextEmptyFile;
    return kTextNone;
}

void CSplitterController::Save(const std::string& typedPath) {
    if (m_bRunActive) return;
    m_nLastError = 0;
    m_bLastSucceeded = false;
    m_ui.SetStatus(0, UiIcon::kNone);
    if (!CheckSelection()) return;
    // A range that holds no record is refused before anything is asked or written.
    if (RangeFault fault = CheckModeRange(); fault != RangeFault::kNone) {
        m_ui.ShowText(RangeFaultText(fault), kCaptionError, UiIcon::kExclamation);
        m_nLastError = -1;
        return;
    }
    std::string path = typedPath;
    std::string ext;
    // A name that did not exist is created new (so a file made meanwhile is
    // not overwritten); one the user agreed to overwrite, or chose in the
    // dialog (which asks), is replaced.
    CreateMode create = CreateMode::kNew;
    const std::vector<std::string> refused = SourceRefusals();
    auto runGeneral = [&] {
        std::optional<std::string> p = AskOutput(FileDialogPurpose::kSave, refused);
        if (!p) return false;
        path = *p;
        create = CreateMode::kReplace;
        std::string name = std::filesystem::path(path).filename().string();
        size_t dot = name.rfind('.');
        ext = dot == std::string::npos ? std::string() : Lower(name.substr(dot + 1));
        return true;
    };

    switch (CheckOutput(path, refused)) {
        case OutputCheck::kIsInput:
            // Said before anything is asked about overwriting it.
            m_ui.ShowMessage(kTextSourceSelected, kCaptionError, UiIcon::kError, false);
            m_nLastError = kTextSourceSelected;
            if (!runGeneral()) return;
            m_nLastError = 0;
            break;
        case OutputCheck::kNoFolder:
            if (!runGeneral()) return;
            break;
        case OutputCheck::kIsFolder:
            // A folder cannot be overwritten: say so instead of asking.
            RefuseFolder(path);
            if (!runGeneral()) return;
            m_nLastError = 0;
            break;
        case OutputCheck::kExists:
            if (!m_ui.AskYesNo(kTextFileExists, kCaptionNotification)) {
                if (!runGeneral()) return;
            } else {
                ext = ExtensionAsTyped(path);
                create = CreateMode::kReplace;
            }
            break;
        case OutputCheck::kFree:
            ext = ExtensionAsTyped(path);
            break;
    }

    // The extension names the format (the table in output_formats.cpp).
    const FormatInfo* info = FindFormat(ext);
    if (!info) {
        m_ui.ShowText(UnknownExtensionText(), kCaptionError, UiIcon::kError);
        m_nLastError = -1;
        return;
    }
    if (!info->create) {
        m_ui.ShowText(info->unsupportedText, kCaptionNotification, UiIcon::kInformation);
        m_nLastError = -1;
        return;
    }
    IOutputFormat* format = m_ctx.ChooseFormat(*info);
    FormatCheck check = format->Check(*m_ctx.Current(), m_ctx.Selection());
    if (check.warning != kTextNone) m_ui.ShowMessage(check.warning, kCaptionError, UiIcon::kError, false);
    if (!info->accepts(m_ctx.Selection())) return Fail(info->refusal);
    if (check.unavailable) {
        m_nLastError = check.warning;
        return;
    }
    if (check.cancelled) {
        m_nLastError = -1;
        return;
    }
    if (!check.why.empty()) {
        m_ui.ShowText(check.why, kCaptionError, UiIcon::kError);
        m_nLastError = -1;
        return;
    }

    m_ui.SetOutputPath(path);
    // Only a format that splits takes the size limit.
    if (!info->splits && m_ctx.SizeLimit() != 0) m_ctx.SetMode(0, m_ctx.StartTime(), m_ctx.EndTime());

    m_control.Clear();
    // The program is being stopped: nothing is created.
    if (m_control.StopRequested()) {
        m_nLastError = -1;
        return;
    }
    // What the user chose is restored when the save ends (RestoreUserScope).
    m_nUserPoint = m_ctx.CurrentIndex();
    m_userSelection = m_ctx.Selection();
    m_ctx.ClearDamage();
    SaveStep first = m_ctx.StartSave(path, create);
    // The name was taken between the check and the creation (another save,
    // a link made meanwhile): the same question as for a name that existed.
    if (first.NameWasTaken() && create == CreateMode::kNew && m_ctx.SizeLimit() == 0) {
        if (!m_ui.AskYesNo(kTextFileExists, kCaptionNotification)) {
            m_nLastError = kTextFileExists;  // nothing was opened
            return;
        }
        first = m_ctx.StartSave(path, CreateMode::kReplace);
    }
    std::optional<SaveStep> r = WhilePartExists(first, FileDialogPurpose::kSaveFirstPart,
                                                [this](const std::string& p) { return m_ctx.StartSave(p); });
    if (!r) return AbandonSave();
    if (!r->GoesOn()) return FailSave(r->Text());
    m_bRunActive = true;
    RunProgress();
}

// For a refusal before any output is open; once StartSave has been called, FailSave does the
// closing as well.
void CSplitterController::Fail(int textId) {
    m_ui.ShowMessage(textId, kCaptionNotification, UiIcon::kInformation, false);
    m_nLastError = textId;
}

void CSplitterController::MergeCommand() {
    if (m_bRunActive) return;
    std::vector<std::string> inputs = m_ui.ChooseMergeInputs();
    if (inputs.empty()) return;
    std::vector<std::string> refused = inputs;
    for (const std::string& source : SourceRefusals()) refused.push_back(source);
    std::optional<std::string> out = AskOutput(FileDialogPurpose::kMergeOutput, refused);
    if (!out) return;
    Merge(inputs, *out);
}

void CSplitterController::Merge(const std::vector<std::string>& inputs, const std::string& output,
                                CreateMode create) {
    if (m_bRunActive) return;
    m_nLastError = 0;
    m_bLastSucceeded = false;
    std::vector<std::string> refused = inputs;
    for (const std::string& source : SourceRefusals()) refused.push_back(source);
    switch (CheckOutput(output, refused)) {
        case OutputCheck::kIsInput:
            m_ui.ShowMessage(kTextSourceSelected, kCaptionError, UiIcon::kExclamation, false);
            m_nLastError = kTextSourceSelected;
            return;
        case OutputCheck::kIsFolder: return RefuseFolder(output);
        default: break;  // the dialog asked about an existing output; `create` decides
    }
    m_control.Clear();
    if (m_control.StopRequested()) {
        m_nLastError = -1;
        return;
    }
    m_bMerging = true;
    m_bRunActive = true;
    m_merge.StartMerge(inputs, output, create);
    RunProgress();
}

// Zero turns the limit off and a negative one is refused with the old mode left in force. The
// limit lasts until the next call, or until a save in a format that does not split clears it.
bool CSplitterController::ApplyMode(int64_t sizeLimit, int32_t start, int32_t end) {
    if (sizeLimit < 0) {
        m_ui.ShowText(kTextBadSizeLimit, kCaptionError, UiIcon::kError);
        return false;
    }
    m_ctx.SetMode(sizeLimit, start, end);
    return true;
}

RangeFault CSplitterController::CheckModeRange() const {
    const CStreamHeader* h = m_ctx.Current();
    if (!h) return RangeFault::kNone;
    return CheckRange(m_ctx.StartTime(), m_ctx.EndTime(), h->firstTime, m_recordingEnd);
}

bool CSplitterController::FoundBySave(int index) const {
    const auto& points = m_ctx.Points();
    if (index < 0 || index >= static_cast<int>(points.size())) return false;
    return points[static_cast<size_t>(index)].foundBySave;
}

void CSplitterController::RestoreUserScope() {
    const int count = static_cast<int>(m_ctx.Points().size());
    if (m_nUserPoint >= 0 && m_nUserPoint < count) {
        m_ctx.SetCurrent(m_nUserPoint);
        m_ctx.Selection() = m_userSelection;
    }
    m_nUserPoint = -1;
    m_ui.RecoveryPointsChanged();
}

std::optional<int32_t> CSplitterController::ModeTime() const {
    if (const CStreamHeader* h = m_ctx.Current()) return h->firstTime;
    return std::nullopt;
}

void CSplitterController::TogglePause() { m_control.TogglePause(); }

void CSplitterController::RequestCancel() { m_control.RequestCancel(); }

// A cancel only raises the request; the job is closed when the run reports its end. If the
// progress could not be shown, the run carries on without it.
void CSplitterController::RunProgress() {
    switch (m_ui.RunProgress()) {
        case ProgressResult::kCancelled: m_control.RequestCancel(); break;
        case ProgressResult::kNotShown:
            m_ui.ShowText(kTextDialogNotCreated, kCaptionError, UiIcon::kError);
            break;
        default: break;
    }
}

// ---- reactions -----------------------------------------------------------

void CSplitterController::OnPassProgress(int percent) { m_ui.SetProgress(percent); }

void CSplitterController::OnPassNotify(int code, int param) {
    if (code == kReloadPoint) return OnReloadPoint();
    if (code == kPassConfigurationMet) return AddMetConfigurations();
    if (!IsRunEnd(code)) return;  // 6 and unknown codes are ignored
    if (!m_bRunActive) return;    // a stale notification: no run is active
    m_bRunActive = false;
    if (m_bMerging) return EndMerge(code, param);
    m_ctx.JoinPass();
    // The configurations the run went past come before the way it ended.
    AddMetConfigurations();
    const PassResult& result = m_ctx.LastResult();

    switch (code) {
        case kPassEndTime:
        case kPassEndOfFile:
            // A save's progress stays up until its files are complete (EndSave).
            if (m_ctx.Saving()) return EndSave(code);
            m_ui.CloseProgress();
            // A configuration pass found no configuration.
            m_control.Clear();
            if (m_previous) return OpenFailed(kTextUnableToRead);
            m_ui.ClearViews();
            return ShowReadError(kTextUnableToRead);
        case kPassCancelled:
            m_ui.CloseProgress();
            if (!m_ctx.Saving() && m_previous) {
                // The reading of a newly opened file was cancelled.
                m_control.Clear();
                return OpenFailed(0);
            }
            return EndSave(code);
        case kPassConfiguration:
            return OnConfiguration();
        case kPassIoFailed:
            if (m_ctx.Saving()) return FailSave(TextFor(result.failure));
            m_ui.CloseProgress();
            m_control.Clear();
            if (m_previous) return OpenFailed(TextFor(result.failure));
            m_ui.ClearViews();
            return ShowReadError(TextFor(result.failure));
        case kPassStartTime:
            if (!m_ctx.Saving()) return;
            if (SaveStep step = m_ctx.ContinueAfterStart(); !step.GoesOn()) return FailSave(step.Text());
            m_bRunActive = true;
            return;
        case kPassSizeLimit:
            if (m_ctx.Saving()) OnSizeLimit();
            return;
        default:
            return;
    }
}

void CSplitterController::RefuseFolder(const std::string& path) {
    m_ui.ShowText(path + kTextOutputIsFolder, kCaptionError, UiIcon::kError);
    m_nLastError = -1;
}

void CSplitterController::ShowReadError(int textId) {
    m_ui.SetStatus(textId, UiIcon::kError);
    m_nLastError = textId;
}

void CSplitterController::EndSave(int code) {
    bool wasSaving = m_ctx.Saving();
    // The source ended before the start time: not one record was written.
    bool nothingInRange = wasSaving && code == kPassEndOfFile && m_ctx.WaitingForStart();
    m_ctx.SetSaving(false);
    // An empty file (or a part holding only its opening records) is not a
    // save: it goes, and a file it was to replace stays as it was. The
    // encoders' and muxers' tail is written here: only then is the progress
    // complete and closed.
    if (nothingInRange) m_ctx.DiscardOutput();
    int rc = nothingInRange ? kTextNone : m_ctx.FinishOutput().Text();
    m_ui.CloseProgress();
    if (wasSaving) RestoreUserScope();
    m_control.EndPause();
    if (wasSaving && m_ctx.ProblemText()) m_ui.ShowText(m_ctx.ProblemText(), kCaptionError, UiIcon::kExclamation);
    if (wasSaving) ShowTimeWarnings();
    if (rc != 0) {
        // The end of the output could not be written (its last buffered bytes).
        m_ui.ShowFailure(rc, m_ctx.FailureText());
        m_nLastError = rc;
    } else if (nothingInRange) {
        m_ui.ShowText(kTextNothingInRange, kCaptionError, UiIcon::kExclamation);
        // A file the save was to replace is still there, as it was.
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(m_ctx.OutputPath(), ec)))
            m_ui.ShowText(m_ctx.OutputPath() + ": the file there was left as it was", kCaptionError,
                          UiIcon::kExclamation);
        m_nLastError = -1;
    } else if (code == kPassCancelled) {
        if (wasSaving) m_ui.OutputKept(kTextSaveInterrupted, m_ctx.OutputFiles());
    } else {
        for (const std::string& note : m_ctx.PartNotes()) m_ui.ShowText(note, kCaptionNotification, UiIcon::kExclamation);
        if (m_ctx.SuccessNote()) m_ui.ShowText(m_ctx.SuccessNote(), kCaptionNotification, UiIcon::kExclamation);
        // Damage skipped on the way is said; the output holds every intact record.
        if (!m_ctx.Damage().Empty()) m_ui.ShowDamage(DamageWarnings(m_strSource, m_ctx.Damage()));
        m_ui.ShowMessage(kTextSaved, kCaptionNotification, UiIcon::kInformation, true);
        m_bLastSucceeded = true;
    }
    m_ctx.SetReloadWanted(true);
    PostReload();
    // The run is over: a cancel pressed as it ended has nothing left to stop.
    m_control.ForgetCancel();
}

// The clock set backs a timed output met, in one message: the first few in
// full, the rest counted, so that a recording with many does not bury the
// result.
void CSplitterController::ShowTimeWarnings() {
    constexpr size_t kShown = 5;
    const std::vector<std::string> warnings = m_ctx.Warnings();
    std::string text;
    for (size_t i = 0; i < warnings.size() && i < kShown; ++i) text += (i ? "\nwarning: " : "warning: ") + warnings[i];
    if (warnings.size() > kShown)
        text += "\nwarning: " + std::to_string(warnings.size() - kShown) + " more set backs of the recording's clock";
    if (!text.empty()) m_ui.ShowText(text, kCaptionNotification, UiIcon::kExclamation);
}

void CSplitterController::FailSave(int textId) {
    m_ui.CloseProgress();
    m_ctx.SetSaving(false);
    m_ctx.FinishOutput();
    m_control.Clear();
    RestoreUserScope();
    if (m_ctx.ProblemText()) m_ui.ShowText(m_ctx.ProblemText(), kCaptionError, UiIcon::kExclamation);
    m_ui.ShowFailure(textId, m_ctx.FailureText());
    m_nLastError = textId;
    m_ctx.SetReloadWanted(true);
    PostReload();
}

void CSplitterController::AbandonSave() {
    // The choice of a part file was cancelled: the run has ended; close the
    // progress, finish what was written, leave no pending cancel, and read
    // the user's point again, the ticks kept.
    const bool ran = m_ctx.Saving();
    m_ui.CloseProgress();
    m_ctx.SetSaving(false);
    m_ctx.FinishOutput();
    m_control.Clear();
    RestoreUserScope();
    if (!ran) return;  // the first part's name was taken: nothing was read
    m_ctx.SetReloadWanted(true);
    PostReload();
}

void CSplitterController::AddMetConfigurations() {
    const std::vector<MetConfiguration> met = m_ctx.TakeMetConfigurations();
    if (met.empty()) return;
    // What OnConfiguration does for a configuration that fits, less the new
    // run: the save went on under the same selection.
    for (const MetConfiguration& h : met) {
        const size_t before = m_ctx.Points().size();
        const int at = m_ctx.AddPointUnderSelection(h);
        m_ctx.SetCurrent(at);
        if (m_ctx.Points().size() != before) m_ctx.MarkFoundBySave(at);
    }
    m_ui.RecoveryPointsChanged();
}

void CSplitterController::OnConfiguration() {
    const CStreamHeader& h = m_ctx.LastResult().configuration;
    if (m_ctx.Saving()) {
        if (m_ctx.Selection().Fits(h.channels)) {
            // The configuration met is the one in force from here on: the
            // parts that follow carry it, also when it is a point already
            // (a save started again from an earlier point meets it a second
            // time, and adding it then changes nothing). The point is marked
            // as found by the save; the user's own comes back at the end.
            const size_t before = m_ctx.Points().size();
            const int at = m_ctx.AddRecoveryPoint(h, false);
            m_ctx.SetCurrent(at);
            if (m_ctx.Points().size() != before) m_ctx.MarkFoundBySave(at);
            m_ui.RecoveryPointsChanged();
            if (SaveStep step = m_ctx.StartSavePass(); !step.GoesOn()) return FailSave(step.Text());
            m_bRunActive = true;
            return;
        }
        m_ui.ShowMessage(kTextConfigurationChanged, kCaptionNotification, UiIcon::kExclamation, false);
        m_nLastError = kTextConfigurationChanged;
        m_ctx.SetSaving(false);
        int rc = m_ctx.FinishOutput().Text();
        m_ui.CloseProgress();
        m_ui.OutputKept(kTextConfigurationChanged, m_ctx.OutputFiles());
        // The configuration that stopped the save is listed, marked; the
        // user's point and ticks stay in force and are read again.
        const size_t before = m_ctx.Points().size();
        const int at = m_ctx.AddRecoveryPoint(h, true);
        if (m_ctx.Points().size() != before) m_ctx.MarkFoundBySave(at);
        RestoreUserScope();
        if (rc != 0) {
            m_ui.ShowMessage(rc, kCaptionError, UiIcon::kError, true);
            m_nLastError = rc;
        }
        m_ctx.SetReloadWanted(true);
        PostReload();
        return;
    }
    m_ui.CloseProgress();
    m_control.Clear();
    m_bConfigFound = true;
    m_previous.reset();  // the new recording is open
    if (m_ctx.Switching()) {
        m_ctx.SetSwitching(false);
        if (m_bKeepSelection) {
            // The point in force read again after a save: ticks and views stay.
            m_bKeepSelection = false;
            return;
        }
        m_ctx.ResetSelection();
    } else {
        m_ui.ClearViews();
        m_ctx.AddRecoveryPoint(h, true);
        m_ui.RecoveryPointsChanged();
    }
    if (m_ctx.Current()) m_ui.BuildViews(*m_ctx.Current(), m_ctx.Selection());
}

void CSplitterController::OnSizeLimit() {
    std::optional<SaveStep> part = WhilePartExists(m_ctx.NextPart(""), FileDialogPurpose::kPart,
                                                   [this](const std::string& p) { return m_ctx.NextPart(p); });
    if (!part) return AbandonSave();
    if (!part->GoesOn()) return FailSave(part->Text());
    if (SaveStep step = m_ctx.StartSavePass(); !step.GoesOn()) return FailSave(step.Text());
    m_bRunActive = true;
}

void CSplitterController::EndMerge(int code, int param) {
    m_bMerging = false;
    m_merge.Join();
    m_ui.CloseProgress();
    m_control.Clear();
    const MergeResult& result = m_merge.Result();
    for (const std::string& w : result.warnings) m_ui.ShowText(w, kCaptionNotification, UiIcon::kExclamation);
    switch (code) {
        case kPassMergeDone:
            if (result.times == 0) {
                // Nothing usable was written (the output is gone): no success.
                m_ui.ShowText(kTextNothingMerged, kCaptionError, UiIcon::kError);
                m_nLastError = -1;
                break;
            }
            if (!result.emptyInputs.empty()) {
                // The output lacks what the user asked for: no success.
                std::string names;
                for (const std::string& path : result.emptyInputs) names += (names.empty() ? "" : ", ") + path;
                m_ui.ShowText(std::string(kTextInputGaveNothing) + names, kCaptionError, UiIcon::kError);
                m_nLastError = -1;
                break;
            }
            m_ui.ShowMessage(kTextSaved, kCaptionNotification, UiIcon::kInformation, true);
            m_bLastSucceeded = true;
            break;
        case kPassMergeNoInput:
            m_ui.ShowFailure(kTextWritingFailed, FailureDetail(result.failure));
            m_nLastError = kTextWritingFailed;
            break;
        case kPassIoFailed:
            m_nLastError = TextFor(IoFailure(param));
            m_ui.ShowFailure(m_nLastError, FailureDetail(result.failure));
            break;
        case kPassCancelled:
            m_ui.OutputKept(kTextSaveInterrupted, {m_merge.Output()});
            m_ctx.SetReloadWanted(true);
            PostReload();
            break;
        default: break;
    }
}

// Posted instead of done at once, because the reload starts a run of its own and the current
// reaction has to finish first.
void CSplitterController::PostReload() {
    m_bReloadPosted = true;
    m_ui.PostReload();
}

void CSplitterController::OnReloadPoint() {
    m_bReloadPosted = false;
    // The program is being stopped: no new run (it would be cancelled at
    // once, and ask for a reload again).
    if (m_bRunActive || !m_ctx.ReloadWanted() || m_control.StopRequested()) return;
    m_ctx.SetReloadWanted(false);
    int index = m_ctx.CurrentIndex();
    if (index < 0 || index >= static_cast<int>(m_ctx.Points().size())) return;
    // Back to the beginning of the point in force, so that the next save
    // starts where this one did; the ticks and the views are kept.
    m_ctx.SelectRecoveryPoint(index);
    StartConfigurationRun(true);
}

}  // namespace ktr
