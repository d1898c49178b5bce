// AVI output of one to four video channels and at most one sound channel.
// The picture work is the video library's (video/), reached through
// IVideoExport (video_export.h); this file is the format as the save sees it.
#include "export/output_format.h"
#include "export/video_export.h"

namespace ktr {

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

namespace {

// The video library reports its failures as text ids (disk full, writing
// failed); the save carries them on as the failure they name.
IoFailure FailureOf(int textId) {
    if (textId == 0) return IoFailure::kNone;
    return textId == kTextDiskFull ? IoFailure::kDiskFull : IoFailure::kFailed;
}

class CAviFormat : public CFileFormat {
public:
    explicit CAviFormat(const FormatEnvironment& env) : m_env(env) {}

    FormatCheck Check(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        FormatCheck c;
        IVideoExport* video = m_env.video ? m_env.video() : nullptr;
        if (!video || !video->DecoderAvailable()) c.warning = kTextVideoDecoderMissing;
        // Without an AVI writer at all nothing could be written.
        if (!video)
            c.unavailable = true;
        else if (SuitsAvi(selection) != kModeNone)
            c.why = video->CheckSelection(configuration, selection);
        return c;
    }
    IoFailure Begin(const FormatBegin& b) override {
        m_pVideo = m_env.video ? m_env.video() : nullptr;
        if (!m_pVideo) return IoFailure::kFailed;
        m_bBegun = true;
        std::optional<std::string> codec = m_env.chooseCodec ? m_env.chooseCodec("avi") : std::optional<std::string>("");
        if (!codec) {
            m_pVideo->BeginCancelled();
            return IoFailure::kNone;
        }
        // The video library writes the AVI file on the file created at Open.
        std::string path = m_writer.File().Path();
        int fd = m_writer.File().Detach();
        if (fd < 0) return m_writer.Error() != IoFailure::kNone ? m_writer.Error() : IoFailure::kFailed;
        VideoExportParams params;
        params.path = path;
        params.fd = fd;
        params.configuration = &b.configuration;
        params.selection = &b.selection;
        params.lastTime = b.lastTime;
        params.mode = SuitsAvi(b.selection);
        params.codec = *codec;
        return FailureOf(m_pVideo->Begin(params));
    }
    void BeforeRun() override {}
    IoFailure Time(const CTimeRecord& t, const StoredRecord&) override {
        return m_pVideo ? FailureOf(m_pVideo->VideoTime(t)) : IoFailure::kNone;
    }
    IoFailure Data(const CDataRecord& d, int kind, const StoredRecord&) override {
        return m_pVideo ? FailureOf(m_pVideo->VideoData(d, kind)) : IoFailure::kNone;
    }
    IoFailure Finish() override {
        IoFailure rc = IoFailure::kNone;
        if (m_bBegun && m_pVideo) rc = FailureOf(m_pVideo->Finish());
        m_bBegun = false;
        IoFailure c = CFileFormat::Finish();
        return rc != IoFailure::kNone ? rc : c;
    }

    std::string FailureText() const override {
        std::string why = m_pVideo ? m_pVideo->FailureText() : std::string();
        return why.empty() ? CFileFormat::FailureText() : why;
    }
    // A header record: the sound channel's IMA ADPCM decoder starts again.
    void Header(const CStreamHeader&) override {
        if (m_pVideo) m_pVideo->VideoHeader();
    }

private:
    FormatEnvironment m_env;
    IVideoExport* m_pVideo = nullptr;
    bool m_bBegun = false;
};

}  // namespace

extern const FormatInfo kAviFormat;
const FormatInfo kAviFormat{
    "avi", "Video files", kTxtFormatAvi, "AVI",
    "AVI film of one video channel, with one audio channel at most (needs the AVI module)", false,
    [](const CChannelSelection& s) { return SuitsAvi(s) != kModeNone; }, kTextNotVideoChannels,
    [](const FormatEnvironment& env) -> std::unique_ptr<IOutputFormat> { return std::make_unique<CAviFormat>(env); },
    nullptr, true,
};

}  // namespace ktr
