#include "video/media_formats.h"

#include "export/failure_text.h"
#include "export/media_format.h"
#include "video/avi_format.h"
#include "video/film_format.h"
#include "video/sound_file.h"
#include "stream/stream_pass.h"

namespace ktr {

namespace {

// The one selected channel's entry in the configuration, or null.
const ChannelEntry* SelectedChannel(const CStreamHeader& configuration, const CChannelSelection& selection) {
    for (int number : selection.Slots())
        if (number != -1) return FindChannel(configuration.channels, number);
    return nullptr;
}

// FLAC or Ogg Vorbis of one sound channel. The plain file made at Open is
// the one the sound writer then writes through libavformat.
class CSoundFileFormat : public CFileFormat {
public:
    explicit CSoundFileFormat(SoundFileKind kind) : m_kind(kind) {}

    // A channel whose options describe no sound (or more bits than FLAC
    // holds) is refused before a file is created.
    FormatCheck Check(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        FormatCheck c;
        if (const ChannelEntry* e = SelectedChannel(configuration, selection); e && SuitsWav(selection))
            c.why = SoundFileRefusal(m_kind, *e);
        return c;
    }
    // The decoder follows the channel from the start of the save, also
    // while the save waits for its start time.
    void StartSave(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        m_bPrepared = false;
        m_failure = {};
        if (const ChannelEntry* e = SelectedChannel(configuration, selection)) {
            SoundChannelCheck check = DescribeSoundChannel(*e);
            if (check.ok) {
                m_follower = CSoundDecoder(check.channel);
                m_bPrepared = true;
            }
        }
    }
    IoFailure Begin(const FormatBegin& b) override {
        const ChannelEntry* e = SelectedChannel(b.configuration, b.selection);
        if (!e) return IoFailure::kFailed;
        // The sound is written on the file created at Open.
        std::string path = m_writer.File().Path();
        int fd = -1;
        if (IoFailure detached = m_writer.File().Detach(fd); detached != IoFailure::kNone) return detached;
        m_failure = {};
        if (std::string why = m_file.Begin(path, m_kind, *e, m_bPrepared ? &m_follower : nullptr, fd); !why.empty()) {
            m_failure = IoFailure::kFailed;
            m_failure.detail = std::move(why);
            return m_failure;
        }
        m_bBegun = true;
        // The time record the save starts at is the file's 0.
        if (b.lastTime.time > 0) m_file.Time(b.lastTime.time);
        return IoFailure::kNone;
    }
    void BeforeRun() override {}
    IoFailure Time(const CTimeRecord& t, const StoredRecord&) override {
        if (!m_bBegun || m_file.Time(t.time)) return IoFailure::kNone;
        IoFailure e = m_file.Error();
        return e != IoFailure::kNone ? e : IoFailure::kFailed;
    }
    std::vector<std::string> Warnings() const override { return m_file.Warnings(); }
    IoFailure Data(const CDataRecord& d, int, const StoredRecord&) override {
        if (!m_bBegun || m_file.Data(d.payload, static_cast<size_t>(d.length))) return IoFailure::kNone;
        IoFailure e = m_file.Error();
        return e != IoFailure::kNone ? e : IoFailure::kFailed;
    }
    void DataBeforeStart(const CDataRecord& d, int) override {
        if (m_bPrepared) m_follower.Decode(d.payload, static_cast<size_t>(d.length));
    }
    void Header(const CStreamHeader&) override {
        m_follower.Restart();
        m_file.Header();
    }
    IoFailure Error() const override { return m_file.Error(); }
    IoFailure Flush() override { return m_file.Error(); }
    double Completed() const override { return m_bBegun ? m_file.Completed() : 1.0; }
    IoFailure Finish() override {
        IoFailure rc = m_bBegun ? m_file.Finish() : IoFailure::kNone;
        if (m_bBegun) m_failure = rc;
        m_bBegun = false;
        IoFailure c = CFileFormat::Finish();
        return rc != IoFailure::kNone ? rc : c;
    }
    // The failure of the sound file's begin or end.
    std::string FailureText() const override {
        std::string text = FailureDetail(m_failure);
        // Not made at all (a folder that cannot be written): the open's reason.
        return text.empty() ? CFileFormat::FailureText() : text;
    }

private:
    SoundFileKind m_kind;
    CSoundFileWriter m_file;
    CSoundDecoder m_follower;
    bool m_bPrepared = false;
    bool m_bBegun = false;
    IoFailure m_failure;  // of the last Begin, or of the Finish after it
};

}  // namespace

std::unique_ptr<IOutputFormat> CreateMediaFormatWriter(MediaWriter writer, const FormatEnvironment& environment,
                                                       const std::atomic<int>* cancel, std::string& why) {
    switch (writer) {
        case MediaWriter::kFlac: return std::make_unique<CSoundFileFormat>(SoundFileKind::kFlac);
        case MediaWriter::kOgg: return std::make_unique<CSoundFileFormat>(SoundFileKind::kOgg);
        case MediaWriter::kAvi: return CreateAviFormat(environment, cancel);
        case MediaWriter::kMkv: return CreateFilmFormat(kMkvFilm, environment);
        case MediaWriter::kMp4: return CreateFilmFormat(kMp4Film, environment);
        case MediaWriter::kNone: break;
    }
    why = "the video library does not write this format";
    return nullptr;
}

void RegisterMediaFormats() {
    SetMediaFormatFactory([](MediaWriter writer, const FormatEnvironment& environment, std::string& why) {
        return CreateMediaFormatWriter(writer, environment, PassControl().CancelFlag(), why);
    });
}

}  // namespace ktr
