// WAV output of one PCM sound channel: the 44-byte header from the channel's
// options, the payloads as they are stored, and the sizes completed at the
// end (wave_writer.h).
#include "export/output_format.h"
#include "export/splitter_ui.h"
#include "export/wave_writer.h"

namespace ktr {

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

namespace {

class CWavFormat : public CFileFormat {
public:
    IoFailure Open(const std::string& path) override {
        m_bBegun = false;
        m_bTooLarge = false;
        return CFileFormat::Open(path);
    }
    IoFailure Begin(const FormatBegin& b) override {
        // The sound format stays from one save to the next where a channel's
        // options leave a field out (ParseAudioOptions).
        m_bBegun = m_wave.WriteWaveHeader(m_writer.File(), b.configuration, b.selection.Slots());
        return m_writer.Error();
    }
    IoFailure Time(const CTimeRecord&, const StoredRecord&) override { return IoFailure::kNone; }
    IoFailure Data(const CDataRecord& d, int, const StoredRecord&) override {
        m_writer.File().Write(d.payload, static_cast<size_t>(d.length));
        return IoFailure::kNone;
    }
    IoFailure Finish() override {
        IoFailure rc = IoFailure::kNone;
        if (m_bBegun) {
            std::string path = m_writer.File().Path();
            rc = m_writer.Close();
            // The sizes are patched in place even after a failed write, so the
            // file describes the sound that did reach the disk.
            WavePatch p = PatchWaveHeader(path);
            if (p == WavePatch::kTooLarge) m_bTooLarge = true;
            if (p == WavePatch::kFailed && rc == IoFailure::kNone) rc = IoFailure::kFailed;
        }
        m_bBegun = false;
        IoFailure c = CFileFormat::Finish();
        return rc != IoFailure::kNone ? rc : c;
    }
    const char* SuccessNote() const override { return m_bTooLarge ? kTextWavTooLarge : nullptr; }

private:
    CWaveWriter m_wave;
    bool m_bBegun = false;
    // The sound passed 4 GiB: both size fields hold 0xFFFFFFFF.
    bool m_bTooLarge = false;
};

}  // namespace

extern const FormatInfo kWavFormat;
const FormatInfo kWavFormat{
    "wav", "PCM sound", "WAV", false, &SuitsWav, kTextNotAudioChannel,
    [](const FormatEnvironment&) -> std::unique_ptr<IOutputFormat> { return std::make_unique<CWavFormat>(); },
};

// Listed by the Save dialog; cannot be written yet.
extern const FormatInfo kOggFormat;
const FormatInfo kOggFormat{
    "ogg", "Compressed sound", "", false, &SuitsWav, kTextNotAudioChannel, nullptr, kTextOggUnsupported,
};

}  // namespace ktr
