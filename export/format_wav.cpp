// WAV output of one sound channel: the 44-byte header from the channel's
// options, the payloads as PCM (IMA ADPCM decoded, silence requests
// expanded, sound_decode.h), and the sizes completed at the end
// (wave_writer.h). With "keep time" (ktr save --keep-time, the Save
// dialog's check box) a gap between time records is filled with silence as
// in FLAC and Ogg (output_clock.h); without it the file holds the payloads
// alone, as it always has.
#include <algorithm>
#include <vector>

#include "export/output_clock.h"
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
    explicit CWavFormat(FormatEnvironment env) : m_env(std::move(env)) {}
    bool Streams() const override { return true; }
    // A channel whose options describe no sound is refused before a file is created.
    FormatCheck Check(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        FormatCheck c;
        if (SuitsWav(selection)) c.why = SoundSelectionRefusal(configuration, selection);
        return c;
    }
    void StartSave(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        m_wave.Prepare(configuration, selection.Slots());
    }
    IoFailure Open(const std::string& path, CreateMode create) override {
        m_bBegun = false;
        m_bTooLarge = false;
        return CFileFormat::Open(path, create);
    }
    IoFailure Begin(const FormatBegin& b) override {
        // Save refuses a channel that describes no sound before it starts.
        if (!m_wave.m_bPrepared) return IoFailure::kFailed;
        m_bKeepTime = m_env.keepTime && m_env.keepTime();
        m_clock = COutputClock();
        if (b.lastTime.time > 0) m_clock.Start(b.lastTime.time);
        m_nSoundBytes = 0;
        m_bBegun = m_wave.WriteWaveHeader(m_writer.File());
        m_writer.File().MarkWhole();
        return m_writer.Error();
    }
    IoFailure Time(const CTimeRecord& t, const StoredRecord&) override {
        if (m_bKeepTime) KeepTime(t.time);
        return IoFailure::kNone;
    }
    // PCM as it is stored, IMA ADPCM decoded, a silence request expanded.
    IoFailure Data(const CDataRecord& d, int, const StoredRecord&) override {
        if (m_wave.m_bPrepared) {
            std::span<const uint8_t> bytes = m_wave.SoundBytes(d.payload, static_cast<size_t>(d.length));
            m_writer.File().Write(bytes.data(), bytes.size());
            m_nSoundBytes += static_cast<int64_t>(bytes.size());
        } else {
            m_writer.File().Write(d.payload, static_cast<size_t>(d.length));
        }
        // Sound cut short ends with the last whole payload (whole samples).
        m_writer.File().MarkWhole();
        return IoFailure::kNone;
    }
    // Before the start time nothing is written, but the decoder follows.
    void DataBeforeStart(const CDataRecord& d, int) override {
        if (m_wave.m_bPrepared) m_wave.SoundBytes(d.payload, static_cast<size_t>(d.length));
    }
    void Header(const CStreamHeader&) override {
        if (m_wave.m_bPrepared) m_wave.SoundRestart();
    }
    IoFailure Finish() override {
        IoFailure rc = IoFailure::kNone;
        if (m_bBegun) {
            // The sizes are patched on the open file even after a failed
            // write (once it is cut back), so the file describes the sound
            // that did reach the disk. A pipe is not patched: its reader has
            // the header already.
            bool patchFailed = false;
            m_writer.File().SetBeforeClose([this, &patchFailed](int fd) {
                WavePatch p = PatchWaveHeaderOf(fd);
                if (p == WavePatch::kTooLarge) m_bTooLarge = true;
                patchFailed = p == WavePatch::kFailed;
                return 0;
            });
            rc = m_writer.Close();
            if (patchFailed && rc == IoFailure::kNone) rc = {IoFailure::kFailed, 0, m_strPath};
        }
        m_bBegun = false;
        IoFailure c = CFileFormat::Finish();
        return rc != IoFailure::kNone ? rc : c;
    }
    const char* SuccessNote() const override { return m_bTooLarge ? kTextWavTooLarge : nullptr; }
    std::vector<std::string> Warnings() const override {
        return m_bKeepTime ? m_clock.Warnings() : std::vector<std::string>();
    }

private:
    // Silence up to the time record's place when the sound has fallen behind it.
    void KeepTime(int32_t time) {
        int64_t silence = SilenceBytes(m_clock.Place(time), m_nSoundBytes, m_wave.m_format);
        if (silence <= 0) return;
        const std::vector<uint8_t> quiet(kSilenceBlock, SilenceByte(m_wave.m_format));
        m_nSoundBytes += silence;
        while (silence > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(silence, kSilenceBlock));
            if (!m_writer.File().Write(quiet.data(), n)) return;
            silence -= static_cast<int64_t>(n);
        }
        m_writer.File().MarkWhole();
    }

    static constexpr int64_t kSilenceBlock = 64 * 1024;
    FormatEnvironment m_env;
    bool m_bKeepTime = false;
    COutputClock m_clock;
    int64_t m_nSoundBytes = 0;  // PCM written after the header
    CWaveWriter m_wave;
    bool m_bBegun = false;
    // The sound passed 4 GiB: both size fields hold 0xFFFFFFFF.
    bool m_bTooLarge = false;
};

}  // namespace

extern const FormatInfo kWavFormat;
const FormatInfo kWavFormat{
    .extension = "wav",
    .filterLabel = "PCM sound",
    .filterText = kTxtFormatWav,
    .helpName = "WAV",
    .description = "WAV sound of one selected audio channel",
    .splits = false,
    .accepts = &SuitsWav,
    .refusal = kTextNotAudioChannel,
    .create = [](const FormatEnvironment& env) -> std::unique_ptr<IOutputFormat> {
        return std::make_unique<CWavFormat>(env);
    },
    .takesKeepTime = true,
};

}  // namespace ktr
