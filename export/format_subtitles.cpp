// Subtitle outputs (.srt, .vtt): the texts of the selected text channels as
// cues, each shown from its time until the channel's next text or for
// kCueSeconds (subtitles.h), placed as every timed output places them
// (output_clock.h).
#include "export/output_clock.h"
#include "export/output_format.h"
#include "export/subtitles.h"

namespace ktr {

namespace {

class CSubtitleFormat : public CFileFormat {
public:
    explicit CSubtitleFormat(SubtitleFormat format) : m_format(format) {}

    IoFailure Open(const std::string& path, CreateMode create) override {
        m_pFile.reset();
        m_bCues = false;
        m_bHeader = m_bNewConfigurationTime = false;
        m_bEmpty = false;
        return CFileFormat::Open(path, create);
    }
    IoFailure Begin(const FormatBegin& b) override {
        m_pFile = std::make_unique<CSubtitleFile>(m_writer.File(), m_format);
        m_pFile->Begin();
        m_configuration = b.configuration.channels;
        m_channels.clear();
        const auto& slots = b.selection.Slots();
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i] != -1 && b.selection.Kinds()[i] == kKindText) m_channels.push_back(slots[i]);
        // The time record the output starts at is its 0; before the pass has
        // read one, the first time record met.
        if (b.lastTime.time > 0) StartCues(b.lastTime.time);
        return m_writer.Error();
    }
    IoFailure Time(const CTimeRecord& t, const StoredRecord&) override {
        // The first time record met is 0 when the pass had read none before.
        if (!m_bCues)
            StartCues(t.time);
        else
            m_cues.Time(m_clock.Place(t.time));
        m_bNewConfigurationTime = m_bHeader;
        m_bHeader = false;
        return IoFailure::kNone;
    }
    IoFailure Data(const CDataRecord& d, int, const StoredRecord&) override {
        m_bNewConfigurationTime = false;
        if (m_bCues) m_cues.Text(d.channel, d.payload, static_cast<size_t>(d.length));
        return IoFailure::kNone;
    }
    // A configuration the save follows: its channels' code pages and titles.
    void Header(const CStreamHeader& h) override {
        m_bHeader = true;
        m_configuration = h.channels;
        if (m_bCues) m_cues.Configuration(h.channels);
    }
    IoFailure Finish() override {
        // The output ends a second after its last time record, or at it when
        // that record only began a configuration the save did not go into.
        if (m_bCues) m_cues.Finish(m_clock.NowMs() + (m_bNewConfigurationTime ? 0 : kLastIntervalMs));
        m_bCues = false;
        m_pFile.reset();
        // Not one cue in a format without a header (SRT): an empty file is
        // no subtitles a reader opens. It goes; a file it was to replace stays.
        if (m_writer.IsOpen() && m_writer.File().Tell() == 0 && m_writer.Error() == IoFailure::kNone) {
            m_writer.File().Discard();
            m_bEmpty = true;
            return {IoFailure::kFailed, 0, m_strPath};
        }
        return CFileFormat::Finish();
    }
    std::vector<std::string> Warnings() const override { return m_clock.Warnings(); }
    std::string FailureText() const override {
        if (!m_bEmpty) return CFileFormat::FailureText();
        return m_strPath + ": nothing to write (not one text in the range); " +
               (m_writer.File().PreviousKept() ? "the file there was left as it was" : "no file was made");
    }

private:
    void StartCues(int32_t origin) {
        m_bCues = true;
        m_clock.Start(origin);
        m_cues.Begin(m_configuration, m_channels, [this](const Cue& c) {
            if (m_pFile) m_pFile->Write(c);
        });
    }

    SubtitleFormat m_format;
    std::unique_ptr<CSubtitleFile> m_pFile;
    CCueBuilder m_cues;
    COutputClock m_clock;
    bool m_bCues = false;
    bool m_bHeader = false;                // a header record since the last time record
    bool m_bNewConfigurationTime = false;  // the last time record came right after one
    bool m_bEmpty = false;  // Finish removed an output without a cue
    ChannelTable m_configuration;
    std::vector<int> m_channels;
};

// At least one channel, and every one a text channel.
bool SuitsSubtitles(const CChannelSelection& s) { return s.AnySelected() && SuitsText(s); }

}  // namespace

extern const FormatInfo kSrtFormat;
const FormatInfo kSrtFormat{
    .extension = "srt",
    .filterLabel = "SubRip subtitles",
    .filterText = kTxtFormatSrt,
    .helpName = "SRT",
    .description = "SubRip subtitles of the selected text channels, each text at its time",
    .splits = false,
    .accepts = &SuitsSubtitles,
    .refusal = kTextNotTextChannels,
    .create = [](const FormatEnvironment&) -> std::unique_ptr<IOutputFormat> {
        return std::make_unique<CSubtitleFormat>(SubtitleFormat::kSrt);
    },
};

extern const FormatInfo kVttFormat;
const FormatInfo kVttFormat{
    .extension = "vtt",
    .filterLabel = "WebVTT subtitles",
    .filterText = kTxtFormatVtt,
    .helpName = "VTT",
    .description = "WebVTT subtitles of the selected text channels, each text at its time",
    .splits = false,
    .accepts = &SuitsSubtitles,
    .refusal = kTextNotTextChannels,
    .create = [](const FormatEnvironment&) -> std::unique_ptr<IOutputFormat> {
        return std::make_unique<CSubtitleFormat>(SubtitleFormat::kVtt);
    },
};

}  // namespace ktr
