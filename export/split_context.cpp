#include "export/split_context.h"

#include <filesystem>

namespace ktr {

int ModeForExtension(std::string_view ext) {
    if (ext == "ktr") return kModeKtr;
    if (ext == "txt") return kModeText;
    if (ext == "wav") return kModeWav;
    if (ext == "avi") return kModeAvi;
    return kModeNone;
}

std::string PartName(const std::string& path, int counter) {
    size_t at = path.size() >= 4 ? path.size() - 4 : 0;
    return path.substr(0, at) + ".part" + std::to_string(counter) + path.substr(at);
}

bool IsSameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

bool SuitsText(const CChannelSelection& s) {
    const auto& slots = s.Slots();
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] != -1 && s.Kinds()[i] != kKindText) return false;
    return true;
}

bool SuitsWav(const CChannelSelection& s) {
    int count = 0;
    bool audio = false;
    const auto& slots = s.Slots();
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == -1) continue;
        ++count;
        audio = s.Kinds()[i] == kKindAudio;
    }
    return count == 1 && audio;
}

int SuitsAvi(const CChannelSelection& s) {
    int video = 0, audio = 0;
    const auto& slots = s.Slots();
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == -1) continue;
        if (s.Kinds()[i] == kKindVideo)
            ++video;
        else if (s.Kinds()[i] == kKindAudio)
            ++audio;
        else
            return kModeNone;
    }
    if (video < 1 || video > 4 || audio > 1) return kModeNone;
    return audio == 1 ? kModeAviSound : kModeAvi;
}

CSplitContext::CSplitContext(IPassSink& sink, const ITextLookup& texts, CPassControl& control)
    : m_pass(sink, m_selection, texts, control) {}

CSplitContext::~CSplitContext() { m_pass.Join(); }

void CSplitContext::ResetPoints() {
    m_aPoints.clear();
    m_nCurrent = -1;
    m_selection.Reset({});
    m_bSaving = m_bSwitching = m_bReload = false;
}

int CSplitContext::AddRecoveryPoint(const CStreamHeader& header, bool resetSelection) {
    for (size_t i = 0; i < m_aPoints.size(); ++i)
        if (m_aPoints[i].firstTime == header.firstTime) return static_cast<int>(i);
    size_t at = m_nCurrent < 0 ? 0 : static_cast<size_t>(m_nCurrent) + 1;
    if (at > m_aPoints.size()) at = m_aPoints.size();
    m_aPoints.insert(m_aPoints.begin() + static_cast<std::ptrdiff_t>(at), header);
    m_nCurrent = static_cast<int>(at);
    if (resetSelection) {
        m_selection.Reset(header.channels);
    } else {
        // Resize to the new channel count: chosen channels keep their order,
        // slots beyond the new count are dropped, added slots are free.
        std::vector<int> slots = m_selection.Slots();
        std::vector<int> kinds = m_selection.Kinds();
        m_selection.Reset(header.channels);
        for (size_t i = 0; i < slots.size() && i < header.channels.size(); ++i)
            if (slots[i] != -1) m_selection.Select(slots[i], kinds[i]);
    }
    return m_nCurrent;
}

void CSplitContext::SelectRecoveryPoint(int index) {
    if (index < 0 || index >= static_cast<int>(m_aPoints.size())) return;
    m_bSwitching = true;
    m_pass.SeekTo(m_aPoints[static_cast<size_t>(index)], false);
    m_nCurrent = index;
}

void CSplitContext::ResetSelection() {
    if (const CStreamHeader* h = Current())
        m_selection.Reset(h->channels);
    else
        m_selection.Reset({});
}

const CStreamHeader* CSplitContext::Current() const {
    if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_aPoints.size())) return nullptr;
    return &m_aPoints[static_cast<size_t>(m_nCurrent)];
}

namespace {
int TextFor(WriteError e) {
    switch (e) {
        case WriteError::kNone: return 0;
        case WriteError::kDiskFull: return kTextDiskFull;
        default: return kTextWritingFailed;
    }
}
}  // namespace

int CSplitContext::OpenOutputFile(const std::string& path) {
    if (m_pass.m_writer.Open(path) != 0) return kTextWritingFailed;
    m_aOutputFiles.push_back(path);
    return 0;
}

int CSplitContext::BeginOutput() {
    const CStreamHeader* h = Current();
    if (!h) return kTextWritingFailed;
    switch (m_nOutputMode) {
        case kModeKtr:
            m_pass.m_writer.WriteHeader(*h, m_selection.Slots());
            m_pass.m_writer.WriteTime(m_pass.m_time);
            break;
        case kModeWav:
            // The save refuses a channel that describes no sound before it starts.
            if (!m_wave.m_bPrepared) return kTextWritingFailed;
            m_bWaveBegun = m_wave.WriteWaveHeader(m_pass.m_writer.File());
            break;
        case kModeAvi:
        case kModeAviSound:
            return BeginVideo();
        default: break;
    }
    return TextFor(m_pass.m_writer.Error());
}

int CSplitContext::BeginVideo() {
    IVideoExport* video = Video();
    std::string path = m_pass.m_writer.File().Path();
    WriteError e = m_pass.m_writer.Close();
    if (e != WriteError::kNone) return TextFor(e);
    if (!video) return kTextWritingFailed;
    m_bVideoBegun = true;
    std::optional<std::string> codec = m_chooseCodec ? m_chooseCodec() : std::optional<std::string>(std::string());
    if (!codec) {
        video->BeginCancelled();
        return 0;
    }
    VideoExportParams params;
    params.path = path;
    params.configuration = Current();
    params.selection = &m_selection;
    params.lastTime = m_pass.m_time;
    params.mode = m_nOutputMode;
    params.codec = *codec;
    return video->Begin(params);
}

int CSplitContext::FinishOutput() {
    int rc = 0;
    if (m_nOutputMode == kModeWav && m_bWaveBegun) {
        std::string path = m_pass.m_writer.File().Path();
        rc = TextFor(m_pass.m_writer.Close());
        // The sizes are patched in place even after a failed write, so the
        // file describes the sound that did reach the disk.
        WavePatch p = PatchWaveHeader(path);
        if (p == WavePatch::kTooLarge) m_bWaveTooLarge = true;
        if (p == WavePatch::kFailed && rc == 0) rc = kTextWritingFailed;
    }
    m_bWaveBegun = false;
    if ((m_nOutputMode == kModeAvi || m_nOutputMode == kModeAviSound) && m_bVideoBegun && m_pVideo) {
        int v = m_pVideo->Finish();
        if (rc == 0) rc = v;
    }
    m_bVideoBegun = false;
    if (m_pass.m_writer.IsOpen()) {
        int c = TextFor(m_pass.m_writer.Close());
        if (rc == 0) rc = c;
    }
    m_pass.m_bStarted = false;
    m_pass.m_bWaiting = false;
    m_pass.m_bSizeLimitOn = false;
    m_nPart = 0;
    return rc;
}

int CSplitContext::NextPart(const std::string& explicitPath) {
    if (!m_pass.m_bSizeLimitOn) return 0;
    std::string name = explicitPath;
    if (name.empty()) {
        name = PartName(m_strOutput, m_nPart);
        std::error_code ec;
        if (std::filesystem::exists(name, ec) || std::filesystem::is_symlink(name, ec)) {
            if (!m_bOverwriteParts || IsSameFile(name, m_pass.SourcePath())) return kPartExists;
        }
    }
    if (int rc = OpenOutputFile(name)) return rc;
    ++m_nPart;
    m_pass.m_nBytesWritten = 0;
    return BeginOutput();
}

int CSplitContext::StartSave(const std::string& path) {
    m_strOutput = path;
    m_aOutputFiles.clear();
    m_bWaveBegun = false;
    m_bWaveTooLarge = false;
    if (m_pass.m_nSizeLimit != 0) {
        // Every save with a size limit is split, also the second one in a row.
        m_pass.m_bSizeLimitOn = true;
        m_nPart = 0;
        if (int rc = NextPart("")) return rc;
    } else {
        if (int rc = OpenOutputFile(path)) return rc;
    }
    return StartSavePass();
}

int CSplitContext::StartSavePass() {
    m_pass.m_nOutputMode = m_nOutputMode;
    m_pass.m_pVideo = (m_nOutputMode == kModeAvi || m_nOutputMode == kModeAviSound) ? m_pVideo.get() : nullptr;
    if (m_pass.m_nSizeLimit != 0) m_pass.m_bSizeLimitOn = true;
    if (!m_bSaving && m_pass.m_nStartTime == -1) m_pass.m_bWaiting = false;
    if (m_pass.m_nStartTime != -1 && !m_pass.m_bStarted) {
        if (!m_aPoints.empty() && m_aPoints[0].firstTime < m_pass.m_nStartTime) {
            m_pass.m_bWaiting = true;
        } else {
            m_pass.m_bWaiting = false;
            m_pass.m_bStarted = true;
        }
    }
    if (!m_bSaving) {
        m_pass.m_nBytesWritten = 0;
        // The sound decoder follows the recording from here on, also while
        // the save waits for its start time.
        if (m_nOutputMode == kModeWav && Current()) m_wave.Prepare(*Current(), m_selection.Slots());
        m_pass.m_pSound = m_nOutputMode == kModeWav && m_wave.m_bPrepared ? &m_wave : nullptr;
        if (!m_pass.m_bWaiting && !m_pass.m_bSizeLimitOn) {
            if (int rc = BeginOutput()) return rc;
        }
        m_bSaving = true;
    }
    m_pass.m_pVideo = (m_nOutputMode == kModeAvi || m_nOutputMode == kModeAviSound) ? m_pVideo.get() : nullptr;
    m_pass.m_bWriting = true;
    m_pass.Start();
    return 0;
}

int CSplitContext::ContinueAfterStart() {
    m_pass.m_bWaiting = false;
    m_pass.m_bStarted = true;
    if (!m_pass.m_bSizeLimitOn) {
        if (int rc = BeginOutput()) return rc;
    }
    return StartSavePass();
}

void CSplitContext::SetMode(int64_t sizeLimit, int32_t start, int32_t end) {
    m_pass.m_nSizeLimit = sizeLimit;
    m_pass.m_bSizeLimitOn = sizeLimit != 0;
    m_nPart = 0;
    m_pass.m_nStartTime = start;
    m_pass.m_nEndTime = end;
}

bool CSplitContext::VideoError() const { return m_pVideo && m_pVideo->EncodingError(); }
std::string CSplitContext::VideoFailureText() const { return m_pVideo ? m_pVideo->FailureText() : std::string(); }

IVideoExport* CSplitContext::Video() {
    if (!m_pVideo) m_pVideo = CreateVideoExport();
    return m_pVideo.get();
}

}  // namespace ktr
