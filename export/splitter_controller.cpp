#include "export/splitter_controller.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace ktr {

namespace {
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
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The folder part of a path: up to its last '/', empty when there is none.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
}  // namespace

CSplitterController::CSplitterController(ISplitterUi& ui, IPassSink& sink, const ITextLookup& texts,
                                         CPassControl& control)
    : m_ui(ui), m_texts(texts), m_control(control), m_ctx(sink, texts, control), m_merge(sink, control) {
    m_ctx.SetCodecChooser([this](std::string_view extension) { return m_ui.ChooseCodec(std::string(extension)); });
}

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
    m_ui.SetSourcePath(path);
    m_ctx.ResetPoints();
    m_ui.RecoveryPointsChanged();
    m_ui.ClearViews();
    if (m_ctx.OpenSource(path) != IoFailure::kNone) {
        m_strSource.clear();
        ShowReadError(kTextUnableToRead);
        return false;
    }
    m_strSource = path;
    StartConfigurationRun();
    return true;
}

void CSplitterController::StartConfigurationRun() {
    m_control.Clear();
    m_bConfigFound = false;
    m_ctx.StartConfigurationPass(true);
    m_bRunActive = true;
    RunProgress();
}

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

bool CSplitterController::ReadNextConfiguration() {
    if (m_bRunActive || !m_ctx.SourceOpen() || m_ctx.Points().empty() || m_ctx.Saving()) return false;
    m_control.Clear();
    m_bConfigFound = false;
    m_ctx.StartConfigurationPass(false);
    m_bRunActive = true;
    RunProgress();
    return m_bConfigFound;
}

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
        bool bad = std::any_of(refused.begin(), refused.end(),
                               [&](const std::string& r) { return !r.empty() && IsSameFile(*p, r); });
        if (!bad) return p;
        m_ui.ShowMessage(kTextSourceSelected, kCaptionError, UiIcon::kExclamation, false);
        m_nLastError = kTextSourceSelected;
    }
}

void CSplitterController::Save(const std::string& typedPath) {
    if (m_bRunActive) return;
    m_nLastError = 0;
    m_bLastSucceeded = false;
    m_ui.SetStatus(0, UiIcon::kNone);
    m_ui.CollectSelection(m_ctx.Selection());
    if (!m_ctx.Current() || !m_ctx.Selection().AnySelected()) {
        m_ui.ShowMessage(kTextNoChannelsSelected, kCaptionError, UiIcon::kExclamation, true);
        m_nLastError = kTextNoChannelsSelected;
        return;
    }
    std::string path = typedPath;
    std::string ext;
    // A name that did not exist is created new (so a file made meanwhile is
    // not overwritten); one the user agreed to overwrite, or chose in the
    // dialog (which asks), is replaced.
    CreateMode create = CreateMode::kNew;
    std::vector<std::string> refused;
    if (!m_strSource.empty()) refused.push_back(m_strSource);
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

    std::string dir = FolderOf(path);
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
        if (!runGeneral()) return;
    } else if (std::filesystem::is_directory(path, ec)) {
        // A folder cannot be overwritten: say so instead of asking.
        RefuseFolder(path);
        if (!runGeneral()) return;
        m_nLastError = 0;
    } else if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        // Anything at the name, a dangling link too, is replaced only when agreed.
        if (!m_ui.AskYesNo(kTextFileExists, kCaptionNotification)) {
            if (!runGeneral()) return;
        } else if (!m_strSource.empty() && IsSameFile(path, m_strSource)) {
            m_ui.ShowMessage(kTextSourceSelected, kCaptionError, UiIcon::kError, false);
            m_nLastError = kTextSourceSelected;
            if (!runGeneral()) return;
            m_nLastError = 0;
        } else {
            ext = ExtensionAsTyped(path);
            create = CreateMode::kReplace;
        }
    } else {
        ext = ExtensionAsTyped(path);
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
    m_ctx.ClearDamage();
    int r = m_ctx.StartSave(path, create);
    // The name was taken between the check and the creation (another save,
    // a link made meanwhile): the same question as for a name that existed.
    if (r == kPartExists && create == CreateMode::kNew && m_ctx.SizeLimit() == 0) {
        if (!m_ui.AskYesNo(kTextFileExists, kCaptionNotification)) {
            m_nLastError = kTextFileExists;  // nothing was opened
            return;
        }
        r = m_ctx.StartSave(path, CreateMode::kReplace);
    }
    while (r == kPartExists) {
        m_ui.ShowMessage(kTextFileExists, kCaptionNotification, UiIcon::kExclamation, false);
        std::optional<std::string> p = AskOutput(FileDialogPurpose::kSaveFirstPart, refused);
        if (!p) {
            m_nLastError = kTextFileExists;
            return AbandonSave();
        }
        r = m_ctx.StartSave(*p);
    }
    if (r != 0) return FailSave(r);
    m_bRunActive = true;
    RunProgress();
}

void CSplitterController::Fail(int textId) {
    m_ui.ShowMessage(textId, kCaptionNotification, UiIcon::kInformation, false);
    m_nLastError = textId;
}

void CSplitterController::MergeCommand() {
    if (m_bRunActive) return;
    std::vector<std::string> inputs = m_ui.ChooseMergeInputs();
    if (inputs.empty()) return;
    std::vector<std::string> refused = inputs;
    if (!m_strSource.empty()) refused.push_back(m_strSource);
    std::optional<std::string> out = AskOutput(FileDialogPurpose::kMergeOutput, refused);
    if (!out) return;
    Merge(inputs, *out);
}

void CSplitterController::Merge(const std::vector<std::string>& inputs, const std::string& output,
                                CreateMode create) {
    if (m_bRunActive) return;
    m_nLastError = 0;
    m_bLastSucceeded = false;
    std::error_code ec;
    if (std::filesystem::is_directory(output, ec)) return RefuseFolder(output);
    bool refused = (!m_strSource.empty() && IsSameFile(output, m_strSource)) ||
                   std::any_of(inputs.begin(), inputs.end(), [&](const std::string& in) { return IsSameFile(output, in); });
    if (refused) {
        m_ui.ShowMessage(kTextSourceSelected, kCaptionError, UiIcon::kExclamation, false);
        m_nLastError = kTextSourceSelected;
        return;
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

bool CSplitterController::ApplyMode(int64_t sizeLimit, int32_t start, int32_t end) {
    if (sizeLimit < 0) {
        m_ui.ShowText(kTextBadSizeLimit, kCaptionError, UiIcon::kError);
        return false;
    }
    m_ctx.SetMode(sizeLimit, start, end);
    return true;
}

std::optional<int32_t> CSplitterController::ModeTime() const {
    if (const CStreamHeader* h = m_ctx.Current()) return h->firstTime;
    return std::nullopt;
}

void CSplitterController::TogglePause() { m_control.TogglePause(); }

void CSplitterController::RequestCancel() { m_control.RequestCancel(); }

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
    if (!IsRunEnd(code)) return;  // 6 and unknown codes are ignored
    if (!m_bRunActive) return;    // a stale notification: no run is active
    m_bRunActive = false;
    if (m_bMerging) return EndMerge(code, param);
    m_ctx.JoinPass();
    const PassResult& result = m_ctx.LastResult();

    switch (code) {
        case kPassEndTime:
        case kPassEndOfFile:
            m_ui.CloseProgress();
            if (m_ctx.Saving()) return EndSave(code);
            // A configuration pass found no configuration.
            m_control.Clear();
            m_ui.ClearViews();
            return ShowReadError(kTextUnableToRead);
        case kPassCancelled:
            m_ui.CloseProgress();
            return EndSave(code);
        case kPassConfiguration:
            return OnConfiguration();
        case kPassIoFailed:
            if (m_ctx.Saving()) return FailSave(TextFor(result.failure));
            m_ui.CloseProgress();
            m_control.Clear();
            m_ui.ClearViews();
            return ShowReadError(TextFor(result.failure));
        case kPassStartTime:
            if (!m_ctx.Saving()) return;
            if (int rc = m_ctx.ContinueAfterStart()) return FailSave(rc);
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
    // save: it goes, and a file it was to replace stays as it was.
    if (nothingInRange) m_ctx.DiscardOutput();
    int rc = nothingInRange ? 0 : m_ctx.FinishOutput();
    m_control.EndPause();
    if (wasSaving && m_ctx.ProblemText()) m_ui.ShowText(m_ctx.ProblemText(), kCaptionError, UiIcon::kExclamation);
    if (rc != 0) {
        // The end of the output could not be written (its last buffered bytes).
        if (std::string why = m_ctx.FailureText(); !why.empty()) m_ui.ShowText(why, kCaptionError, UiIcon::kError);
        m_ui.ShowMessage(rc, kCaptionError, UiIcon::kError, true);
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

void CSplitterController::FailSave(int textId) {
    m_ui.CloseProgress();
    m_ctx.SetSaving(false);
    m_ctx.FinishOutput();
    m_control.Clear();
    if (m_ctx.ProblemText()) m_ui.ShowText(m_ctx.ProblemText(), kCaptionError, UiIcon::kExclamation);
    if (std::string why = m_ctx.FailureText(); !why.empty()) m_ui.ShowText(why, kCaptionError, UiIcon::kError);
    m_ui.ShowMessage(textId, kCaptionError, UiIcon::kError, true);
    m_nLastError = textId;
    m_ctx.SetReloadWanted(true);
    PostReload();
}

void CSplitterController::AbandonSave() {
    // The choice of a part file was cancelled: the run has ended; close the
    // progress, finish what was written, leave no pending cancel, and forget
    // the points (the list is emptied with them).
    m_ui.CloseProgress();
    m_ctx.SetSaving(false);
    m_ctx.FinishOutput();
    m_control.Clear();
    m_ctx.ResetPoints();
    m_ui.RecoveryPointsChanged();
    m_ui.ClearViews();
}

void CSplitterController::OnConfiguration() {
    const CStreamHeader& h = m_ctx.LastResult().configuration;
    if (m_ctx.Saving()) {
        if (m_ctx.Selection().Fits(h.channels)) {
            // The configuration met is the one in force from here on: the
            // parts that follow carry it, also when it is a point already
            // (a save started again from an earlier point meets it a second
            // time, and adding it then changes nothing).
            m_ctx.SetCurrent(m_ctx.AddRecoveryPoint(h, false));
            m_ui.RecoveryPointsChanged();
            if (int rc = m_ctx.StartSavePass()) return FailSave(rc);
            m_bRunActive = true;
            return;
        }
        m_ui.ShowMessage(kTextConfigurationChanged, kCaptionNotification, UiIcon::kExclamation, false);
        m_nLastError = kTextConfigurationChanged;
        m_ctx.SetSaving(false);
        int rc = m_ctx.FinishOutput();
        m_ui.CloseProgress();
        m_ui.OutputKept(kTextConfigurationChanged, m_ctx.OutputFiles());
        m_ui.ClearViews();
        m_ctx.AddRecoveryPoint(h, true);
        m_ui.RecoveryPointsChanged();
        if (m_ctx.Current()) m_ui.BuildViews(*m_ctx.Current(), m_ctx.Selection());
        if (rc != 0) {
            m_ui.ShowMessage(rc, kCaptionError, UiIcon::kError, true);
            m_nLastError = rc;
        }
        return;
    }
    m_ui.CloseProgress();
    m_control.Clear();
    m_bConfigFound = true;
    if (m_ctx.Switching()) {
        m_ctx.SetSwitching(false);
        m_ctx.ResetSelection();
    } else {
        m_ui.ClearViews();
        m_ctx.AddRecoveryPoint(h, true);
        m_ui.RecoveryPointsChanged();
    }
    if (m_ctx.Current()) m_ui.BuildViews(*m_ctx.Current(), m_ctx.Selection());
}

void CSplitterController::OnSizeLimit() {
    int rc = m_ctx.NextPart("");
    std::vector<std::string> refused;
    if (!m_strSource.empty()) refused.push_back(m_strSource);
    while (rc == kPartExists) {
        m_ui.ShowMessage(kTextFileExists, kCaptionNotification, UiIcon::kExclamation, false);
        std::optional<std::string> p = AskOutput(FileDialogPurpose::kPart, refused);
        if (!p) {
            m_nLastError = kTextFileExists;
            return AbandonSave();
        }
        rc = m_ctx.NextPart(*p);
    }
    if (rc != 0) return FailSave(rc);
    if (int r = m_ctx.StartSavePass()) return FailSave(r);
    m_bRunActive = true;
}

void CSplitterController::EndMerge(int code, int param) {
    m_bMerging = false;
    m_merge.Join();
    m_ui.CloseProgress();
    m_control.Clear();
    const MergeResult& result = m_merge.Result();
    for (const std::string& w : result.warnings) m_ui.ShowText(w, kCaptionNotification, UiIcon::kExclamation);
    // The file that failed and the system's reason, before the fixed text.
    auto detail = [&] {
        if (result.failedPath.empty()) return;
        std::string why = result.systemError != 0 ? std::strerror(result.systemError) : "failed";
        m_ui.ShowText(result.failedPath + ": " + why, kCaptionError, UiIcon::kError);
    };
    switch (code) {
        case kPassMergeDone:
            if (result.times == 0) {
                // Nothing usable was written (the output is gone): no success.
                m_ui.ShowText(kTextNothingMerged, kCaptionError, UiIcon::kError);
                m_nLastError = -1;
                break;
            }
            m_ui.ShowMessage(kTextSaved, kCaptionNotification, UiIcon::kInformation, true);
            m_bLastSucceeded = true;
            break;
        case kPassMergeNoInput:
            detail();
            m_ui.ShowMessage(kTextWritingFailed, kCaptionError, UiIcon::kError, true);
            m_nLastError = kTextWritingFailed;
            break;
        case kPassIoFailed:
            detail();
            m_ui.ShowMessage(TextFor(static_cast<IoFailure>(param)), kCaptionError, UiIcon::kError, true);
            m_nLastError = TextFor(static_cast<IoFailure>(param));
            break;
        case kPassCancelled:
            m_ui.OutputKept(kTextSaveInterrupted, {m_merge.Output()});
            m_ctx.SetReloadWanted(true);
            PostReload();
            break;
        default: break;
    }
}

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
    if (index < 0) return;
    SelectRecoveryPoint(index);
}

}  // namespace ktr
