#include "export/splitter_controller.h"

#include <algorithm>
#include <cctype>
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
    m_ctx.m_chooseCodec = [this] { return m_ui.ChooseAviCodec(); };
}

CSplitterController::~CSplitterController() {
    if (m_bRunActive) m_control.RequestCancel();
    m_ctx.m_pass.Join();
    m_merge.Join();
    if (m_ctx.m_bSaving) {
        m_ctx.m_bSaving = false;
        m_ctx.FinishOutput();
    }
    if (m_bRunActive) m_control.Clear();
}

// ---- user commands -------------------------------------------------------

void CSplitterController::OpenCommand() {
    if (m_bRunActive) return;
    m_ui.SetStatus(0, UiIcon::kNone);
    m_ctx.m_bReload = false;
    std::optional<std::string> path = m_ui.ChooseSourceFile();
    if (!path) return;
    Open(*path);
}

bool CSplitterController::Open(const std::string& path) {
    if (m_bRunActive) return false;
    m_nLastError = 0;
    m_bLastSucceeded = false;
    m_ui.SetStatus(0, UiIcon::kNone);
    m_ctx.m_bReload = false;
    m_ui.SetSourcePath(path);
    m_ctx.ResetPoints();
    m_ui.RecoveryPointsChanged();
    m_ui.ClearViews();
    if (m_ctx.m_pass.OpenSource(path) != 0) {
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
    m_ctx.m_pass.StartConfigurationPass(true);
    m_bRunActive = true;
    RunProgress();
}

void CSplitterController::SelectRecoveryPoint(int index) {
    if (m_bRunActive) return;
    if (index < 0 || index >= static_cast<int>(m_ctx.m_aPoints.size())) return;
    m_ctx.SelectRecoveryPoint(index);
    m_ui.RecoveryPointsChanged();
    StartConfigurationRun();
    // The views of the chosen point start unchecked.
    if (m_ctx.Current() && !m_bRunActive) {
        m_ctx.ResetSelection();
        m_ui.BuildViews(*m_ctx.Current(), m_ctx.m_selection);
    }
}

bool CSplitterController::ReadNextConfiguration() {
    if (m_bRunActive || !m_ctx.m_pass.SourceOpen() || m_ctx.m_aPoints.empty() || m_ctx.m_bSaving) return false;
    m_control.Clear();
    m_bConfigFound = false;
    m_ctx.m_pass.m_bWriting = false;
    m_ctx.m_pass.m_bProgress = true;
    m_ctx.m_pass.Start();
    m_bRunActive = true;
    RunProgress();
    return m_bConfigFound;
}

void CSplitterController::SelectChannel(int number) {
    const CStreamHeader* h = m_ctx.Current();
    if (!h) return;
    const ChannelEntry* e = FindChannel(h->channels, number);
    if (e) m_ctx.m_selection.Select(number, e->kind);
}

void CSplitterController::Select(int number, int kind) { m_ctx.m_selection.Select(number, kind); }

void CSplitterController::Deselect(int number) { m_ctx.m_selection.Deselect(number); }

std::optional<std::string> CSplitterController::AskOutput(FileDialogPurpose purpose,
                                                          const std::vector<std::string>& refused) {
    for (;;) {
        std::optional<std::string> p = m_ui.ChooseOutputFile(purpose, refused);
        if (!p) return std::nullopt;
        // The dialog refuses these itself; a face that does not is checked here.
        bool bad = std::any_of(refused.begin(), refused.end(),
                               [&](const std::string& r) { return !r.empty() && IsSameFile(*p, r); });
        if (!bad) return p;
        m_ui.ShowMessage(169, kCaptionError, UiIcon::kExclamation, false);
        m_nLastError = 169;
    }
}

void CSplitterController::Save(const std::string& typedPath) {
    if (m_bRunActive) return;
    m_nLastError = 0;
    m_bLastSucceeded = false;
    m_ui.SetStatus(0, UiIcon::kNone);
    m_ui.CollectSelection(m_ctx.m_selection);
    if (!m_ctx.Current() || !m_ctx.m_selection.AnySelected()) {
        m_ui.ShowMessage(158, kCaptionError, UiIcon::kExclamation, true);
        m_nLastError = 158;
        return;
    }
    std::string path = typedPath;
    std::string ext;
    std::vector<std::string> refused;
    if (!m_strSource.empty()) refused.push_back(m_strSource);
    auto runGeneral = [&] {
        std::optional<std::string> p = AskOutput(FileDialogPurpose::kSave, refused);
        if (!p) return false;
        path = *p;
        std::string name = std::filesystem::path(path).filename().string();
        size_t dot = name.rfind('.');
        ext = dot == std::string::npos ? std::string() : Lower(name.substr(dot + 1));
        return true;
    };

    std::string dir = FolderOf(path);
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
        if (!runGeneral()) return;
    } else if (std::filesystem::exists(path, ec)) {
        if (!m_ui.AskYesNo(160, kCaptionNotification)) {
            if (!runGeneral()) return;
        } else if (!m_strSource.empty() && IsSameFile(path, m_strSource)) {
            m_ui.ShowMessage(169, kCaptionError, UiIcon::kError, false);
            m_nLastError = 169;
            if (!runGeneral()) return;
            m_nLastError = 0;
        } else {
            ext = ExtensionAsTyped(path);
        }
    } else {
        ext = ExtensionAsTyped(path);
    }

    int mode = kModeNone;
    if (ext == "ktr") {
        mode = kModeKtr;
    } else if (ext == "txt") {
        if (!SuitsText(m_ctx.m_selection)) return Fail(188);
        mode = kModeText;
    } else if (ext == "wav") {
        if (!SuitsWav(m_ctx.m_selection)) return Fail(189);
        std::string why = SoundSelectionRefusal(*m_ctx.Current(), m_ctx.m_selection);
        if (!why.empty()) {
            m_ui.ShowText(why, kCaptionError, UiIcon::kError);
            m_nLastError = -1;
            return;
        }
        mode = kModeWav;
    } else if (ext == "ogg") {
        m_ui.ShowText(kTextOggUnsupported, kCaptionNotification, UiIcon::kInformation);
        m_nLastError = -1;
        return;
    } else if (ext == "avi") {
        mode = SuitsAvi(m_ctx.m_selection);
        IVideoExport* video = m_ctx.Video();
        if (!video || !video->DecoderAvailable()) m_ui.ShowMessage(191, kCaptionError, UiIcon::kError, false);
        if (mode == kModeNone) return Fail(190);
        // Without an AVI writer at all nothing could be written.
        if (!video) {
            m_nLastError = 191;
            return;
        }
        if (m_ctx.Current()) {
            std::string why = video->CheckSelection(*m_ctx.Current(), m_ctx.m_selection);
            if (!why.empty()) {
                m_ui.ShowText(why, kCaptionError, UiIcon::kError);
                m_nLastError = -1;
                return;
            }
        }
    } else {
        m_ui.ShowText(kTextUnknownExtension, kCaptionError, UiIcon::kError);
        m_nLastError = -1;
        return;
    }

    m_ui.SetOutputPath(path);
    m_ctx.m_nOutputMode = mode;
    // Only container output is split.
    if (mode != kModeKtr && m_ctx.m_pass.m_nSizeLimit != 0)
        m_ctx.SetMode(0, m_ctx.m_pass.m_nStartTime, m_ctx.m_pass.m_nEndTime);

    m_control.Clear();
    int r = m_ctx.StartSave(path);
    while (r == kPartExists) {
        m_ui.ShowMessage(160, kCaptionNotification, UiIcon::kExclamation, false);
        std::optional<std::string> p = AskOutput(FileDialogPurpose::kSaveFirstPart, refused);
        if (!p) {
            m_nLastError = 160;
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

void CSplitterController::Merge(const std::vector<std::string>& inputs, const std::string& output) {
    if (m_bRunActive) return;
    m_nLastError = 0;
    m_bLastSucceeded = false;
    bool refused = (!m_strSource.empty() && IsSameFile(output, m_strSource)) ||
                   std::any_of(inputs.begin(), inputs.end(), [&](const std::string& in) { return IsSameFile(output, in); });
    if (refused) {
        m_ui.ShowMessage(169, kCaptionError, UiIcon::kExclamation, false);
        m_nLastError = 169;
        return;
    }
    m_control.Clear();
    m_bMerging = true;
    m_bRunActive = true;
    m_merge.StartMerge(inputs, output);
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
    m_ctx.m_pass.Join();

    switch (code) {
        case kPassEndTime:
        case kPassEndOfFile:
            m_ui.CloseProgress();
            if (m_ctx.m_bSaving) return EndSave(code);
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
            if (m_ctx.m_bSaving) return FailSave(param);
            m_ui.CloseProgress();
            m_control.Clear();
            m_ui.ClearViews();
            return ShowReadError(param);
        case kPassStartTime:
            if (!m_ctx.m_bSaving) return;
            if (int rc = m_ctx.ContinueAfterStart()) return FailSave(rc);
            m_bRunActive = true;
            return;
        case kPassSizeLimit:
            if (m_ctx.m_bSaving) OnSizeLimit();
            return;
        default:
            return;
    }
}

void CSplitterController::ShowReadError(int textId) {
    m_ui.SetStatus(textId, UiIcon::kError);
    m_nLastError = textId;
}

void CSplitterController::EndSave(int code) {
    bool wasSaving = m_ctx.m_bSaving;
    m_ctx.m_bSaving = false;
    int rc = m_ctx.FinishOutput();
    m_control.pause.store(0);
    m_control.pauseEvent.Reset();
    if (wasSaving && m_ctx.VideoError()) m_ui.ShowText(kTextEncodingError, kCaptionError, UiIcon::kExclamation);
    if (rc != 0) {
        // The end of the output could not be written (its last buffered bytes).
        m_ui.ShowMessage(rc, kCaptionError, UiIcon::kError, true);
        m_nLastError = rc;
    } else if (code == kPassCancelled) {
        if (wasSaving) m_ui.OutputKept(167, m_ctx.m_aOutputFiles);
    } else {
        if (m_ctx.m_bWaveTooLarge) m_ui.ShowText(kTextWavTooLarge, kCaptionNotification, UiIcon::kExclamation);
        m_ui.ShowMessage(165, kCaptionNotification, UiIcon::kInformation, true);
        m_bLastSucceeded = true;
    }
    m_ctx.m_bReload = true;
    PostReload();
    // The run is over: a cancel pressed as it ended has nothing left to stop.
    m_control.cancel.store(0);
}

void CSplitterController::FailSave(int textId) {
    m_ui.CloseProgress();
    m_ctx.m_bSaving = false;
    m_ctx.FinishOutput();
    m_control.Clear();
    if (m_ctx.VideoError()) m_ui.ShowText(kTextEncodingError, kCaptionError, UiIcon::kExclamation);
    if (std::string why = m_ctx.VideoFailureText(); !why.empty()) m_ui.ShowText(why, kCaptionError, UiIcon::kError);
    m_ui.ShowMessage(textId, kCaptionError, UiIcon::kError, true);
    m_nLastError = textId;
    m_ctx.m_bReload = true;
    PostReload();
}

void CSplitterController::AbandonSave() {
    // The choice of a part file was cancelled: the run has ended; close the
    // progress, finish what was written, leave no pending cancel, and forget
    // the points (the list is emptied with them).
    m_ui.CloseProgress();
    m_ctx.m_bSaving = false;
    m_ctx.FinishOutput();
    m_control.Clear();
    m_ctx.ResetPoints();
    m_ui.RecoveryPointsChanged();
    m_ui.ClearViews();
}

void CSplitterController::OnConfiguration() {
    const CStreamHeader& h = m_ctx.m_pass.m_header;
    if (m_ctx.m_bSaving) {
        if (m_ctx.m_selection.Fits(h.channels)) {
            // The configuration met is the one in force from here on: the
            // parts that follow carry it, also when it is a point already
            // (a save started again from an earlier point meets it a second
            // time, and adding it then changes nothing).
            m_ctx.m_nCurrent = m_ctx.AddRecoveryPoint(h, false);
            m_ui.RecoveryPointsChanged();
            if (int rc = m_ctx.StartSavePass()) return FailSave(rc);
            m_bRunActive = true;
            return;
        }
        m_ui.ShowMessage(170, kCaptionNotification, UiIcon::kExclamation, false);
        m_nLastError = 170;
        m_ctx.m_bSaving = false;
        int rc = m_ctx.FinishOutput();
        m_ui.CloseProgress();
        m_ui.OutputKept(170, m_ctx.m_aOutputFiles);
        m_ui.ClearViews();
        m_ctx.AddRecoveryPoint(h, true);
        m_ui.RecoveryPointsChanged();
        if (m_ctx.Current()) m_ui.BuildViews(*m_ctx.Current(), m_ctx.m_selection);
        if (rc != 0) {
            m_ui.ShowMessage(rc, kCaptionError, UiIcon::kError, true);
            m_nLastError = rc;
        }
        return;
    }
    m_ui.CloseProgress();
    m_control.Clear();
    m_bConfigFound = true;
    if (m_ctx.m_bSwitching) {
        m_ctx.m_bSwitching = false;
        m_ctx.ResetSelection();
    } else {
        m_ui.ClearViews();
        m_ctx.AddRecoveryPoint(h, true);
        m_ui.RecoveryPointsChanged();
    }
    if (m_ctx.Current()) m_ui.BuildViews(*m_ctx.Current(), m_ctx.m_selection);
}

void CSplitterController::OnSizeLimit() {
    int rc = m_ctx.NextPart("");
    std::vector<std::string> refused;
    if (!m_strSource.empty()) refused.push_back(m_strSource);
    while (rc == kPartExists) {
        m_ui.ShowMessage(160, kCaptionNotification, UiIcon::kExclamation, false);
        std::optional<std::string> p = AskOutput(FileDialogPurpose::kPart, refused);
        if (!p) {
            m_nLastError = 160;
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
    switch (code) {
        case kPassMergeDone:
            m_ui.ShowMessage(165, kCaptionNotification, UiIcon::kInformation, true);
            m_bLastSucceeded = true;
            break;
        case kPassMergeNoInput:
            m_ui.ShowMessage(kTextWritingFailed, kCaptionError, UiIcon::kError, true);
            m_nLastError = kTextWritingFailed;
            break;
        case kPassIoFailed:
            m_ui.ShowMessage(param, kCaptionError, UiIcon::kError, true);
            m_nLastError = param;
            break;
        case kPassCancelled:
            m_ui.OutputKept(167, {m_merge.Output()});
            m_ctx.m_bReload = true;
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
    if (m_bRunActive || !m_ctx.m_bReload) return;
    m_ctx.m_bReload = false;
    int index = m_ctx.m_nCurrent;
    if (index < 0) return;
    SelectRecoveryPoint(index);
}

}  // namespace ktr
