#include "video/video_writer.h"

#include "export/failure_text.h"
#include "stream/unique_fd.h"

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <new>
#include <utility>

#include <unistd.h>


namespace ktr {

CVideoWriter::CVideoWriter() : m_pCancel(PassControl().CancelFlag()) {}

// The result is dropped here, so a caller that wants to learn of a write failure at closing must
// call Finish or AviEnd itself.
CVideoWriter::~CVideoWriter() { AviEnd(); }

// The kind comes from the channel table, not from kinds. A selected number that the table does not
// hold is passed over without a refusal.
std::string CVideoWriter::CheckSelection(const std::vector<int>& selection, const std::vector<int>& kinds,
                                         const ChannelTable& channels) {
    (void)kinds;
    for (int number : selection) {
        if (number == -1) continue;
        for (const auto& e : channels) {
            if (e.number != number) continue;
            if (e.kind == kKindAudio) {
                SoundChannelCheck sound = DescribeSoundChannel(e);
                if (!sound.ok) return sound.refusal;
            }
            if (e.kind != kKindVideo) continue;
            int w = 0, h = 0;
            std::string label = "video channel " + std::to_string(number);
            if (!ParseVideoOptions(e.options, w, h))
                return label + " has no picture size in its options (-width= and -height= are needed)";
            if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide)
                return label + " has an unusable picture size " + std::to_string(w) + "x" + std::to_string(h) +
                       " (1 to " + std::to_string(kMaxPictureSide) + " pixels per side)";
        }
    }
    return {};
}

std::string CVideoWriter::FailureText() const { return FailureDetail(AddDetail(m_fileFailure, m_strFailure)); }

IoFailure CVideoWriter::Failed(const char* what) {
    if (m_strFailure.empty()) m_strFailure = what;
    return IoFailure::kFailed;
}

IoFailure CVideoWriter::VideoData(const CDataRecord& d, int kind) {
    if (!m_pAvi) return IoFailure::kNone;
    try {
        const uint8_t* frame = nullptr;
        size_t length = 0;
        if (!m_joiner.Join(d, frame, length)) return IoFailure::kNone;
        if (!m_assembler.Add(d.channel, kind, frame, length) && !m_assembler.Error().empty())
            return Failed(m_assembler.Error().c_str());
    } catch (const std::bad_alloc&) {
        return Failed("not enough memory for the frames of the AVI export");
    }
    return IoFailure::kNone;
}

IoFailure CVideoWriter::Frame(const CBitmap24* frame) {
    if (m_pAvi->AddFrame(frame) == IoFailure::kNone) return IoFailure::kNone;
    // A file that cannot be written stops the save with that failure; the
    // encoder's failure is reported at the end as the encoding error.
    IoFailure result = WriteResult();
    if (result == IoFailure::kNone) m_bError = true;
    return result;
}

bool CVideoWriter::Sound(const uint8_t* data, size_t size) {
    return m_pAvi->AddAudio(data, size) == IoFailure::kNone;
}

IoFailure CVideoWriter::VideoTime(const CTimeRecord& t) {
    // An export whose file was never opened (compressor choice cancelled,
    // file not created) has nothing to schedule: its last time is not set.
    if (!m_pAvi) return IoFailure::kNone;
    int64_t elapsed = static_cast<int64_t>(t.time) - m_aLastTimes[static_cast<size_t>(m_nTimeIndex)];
    m_nTimeIndex = 1 - m_nTimeIndex;
    m_aLastTimes[static_cast<size_t>(m_nTimeIndex)] = t.time;
    try {
        IoFailure result = m_assembler.Flush(elapsed, *this, m_pCancel);
        if (result == IoFailure::kNone) result = WriteResult();
        if (result == IoFailure::kNone && !m_assembler.Error().empty()) return Failed(m_assembler.Error().c_str());
        return result;
    } catch (const std::bad_alloc&) {
        return Failed("not enough memory for the frames of the AVI export");
    }
}

bool CVideoWriter::AviBegin(const AviBeginParams& p) {
    AviEnd();  // an export left open is finished first
    m_bOpenFailed = false;
    m_strFailure.clear();
    m_fileFailure = {};
    // The file handed on is closed on every way out that does not write it.
    CUniqueFd fd(p.fd);
    m_strRefusal = CheckSelection(p.selection, p.kinds, p.channels);
    if (!m_strRefusal.empty()) return false;

    m_bError = false;
    m_nTimeIndex = 0;
    m_aLastTimes = {p.lastTime, 0};
    AssemblyLayout layout;
    AviSoundFormat sound{};
    bool soundPresent = false;
    for (int number : p.selection) {
        if (number == -1) continue;
        for (const auto& e : p.channels) {
            if (e.number != number) continue;
            if (e.kind == kKindVideo) {
                ParseVideoOptions(e.options, layout.width, layout.height);
                layout.codec = CodecFromFormat(e.format);
                layout.fedSlots[static_cast<size_t>(SlotFromChannel(number))] = true;
                ++layout.videoCount;
            } else if (e.kind == kKindAudio) {
                // The sound track holds the decoded sound (IMA ADPCM as 16-bit PCM).
                SoundChannelCheck check = DescribeSoundChannel(e);
                soundPresent = check.ok;
                if (check.ok) {
                    static_cast<PcmFormat&>(sound) = check.channel.format;
                    layout.sound = check.channel;
                }
            }
        }
    }
    layout.soundTimed = soundPresent;
    layout.spillFolder = std::filesystem::path(p.path).parent_path().string();
    try {
        m_assembler.Begin(layout, m_library.Loaded() ? &m_library : nullptr);
    } catch (const std::bad_alloc&) {
        m_assembler.End();
        Failed("not enough memory for one frame of the AVI export");
        return false;
    }

    int openError = 0;
    m_pAvi = CAviFile::Open(p.path, kAviPeriod, soundPresent ? &sound : nullptr, fd.Release(), &openError);
    m_bOpenFailed = m_pAvi == nullptr;
    if (m_bOpenFailed && openError != 0) m_fileFailure = {IoFailure::kFailed, openError, p.path};
    const CBitmap24& frame = m_assembler.Frame();
    IoFailure r = m_pAvi ? m_pAvi->SetVideoCompression(frame.Valid() ? &frame : nullptr, &p.compression,
                                                       p.chooser ? &p.chooser : nullptr)
                         : IoFailure::kFailed;
    if (r != IoFailure::kNone) {
        AviEnd();
        // Every later frame fails; the save reports the encoding error at its
        // end (a file that could not be made is reported as such instead).
        m_bError = !m_bOpenFailed;
        return false;
    }
    return true;
}

IoFailure CVideoWriter::Begin(const AviBeginParams& params) {
    if (AviBegin(params)) return IoFailure::kNone;
    if (!m_strFailure.empty()) return IoFailure::kFailed;
    if (!m_strRefusal.empty()) {
        m_bError = true;
        return IoFailure::kFailed;
    }
    // The file could not be created: nothing is written at all.
    return m_bOpenFailed ? IoFailure::kFailed : IoFailure::kNone;
}

// Leaves the same state as a compressor that could not be set up: no open file, and the encoding
// error set for the end.
void CVideoWriter::BeginCancelled() {
    AviEnd();
    m_strRefusal.clear();
    m_strFailure.clear();
    m_bError = true;
}

IoFailure CVideoWriter::AviEnd() {
    IoFailure result = IoFailure::kNone;
    if (m_pAvi && !m_pAvi->Failed() && m_assembler.Pending()) {
        // What came after the last time record is the recording's last
        // second: a recorder stamps every second, so it lasts one.
        try {
            result = m_assembler.Flush(kLastIntervalSeconds, *this, m_pCancel);
            if (result == IoFailure::kNone) result = WriteResult();
            if (result == IoFailure::kNone && !m_assembler.Error().empty())
                result = Failed(m_assembler.Error().c_str());
        } catch (const std::bad_alloc&) {
            result = Failed("not enough memory for the frames of the AVI export");
        }
    }
    if (m_pAvi) {
        IoFailure closed = m_pAvi->Close();
        IoFailure file = m_pAvi->FileError();
        m_fileFailure = m_pAvi->FileFailure();
        if (closed != IoFailure::kNone) {
            if (file == IoFailure::kDiskFull)
                result = IoFailure::kDiskFull;
            else if (file != IoFailure::kNone)
                result = result != IoFailure::kNone ? result : file;
            else
                m_bError = true;  // the encoder failed on the last pictures
        }
        m_pAvi.reset();
    }
    m_assembler.End();
    m_joiner.Clear();
    return result;
}

}  // namespace ktr
