/*
 * Lets the export write its selected channels as an AVI file by passing each step on to one
 * CVideoWriter. Check judges the selection beforehand; Begin settles the codec and hands over the
 * open file; time, data and header records then go straight to the writer. Finish ends the AVI
 * before the base class finishes.
 */
#include "video/avi_format.h"

#include <optional>
#include <string>

#include "export/splitter_ui.h"
#include "video/video_writer.h"

namespace ktr {

namespace {

class CAviFormat : public CFileFormat {
public:
    CAviFormat(FormatEnvironment env, const std::atomic<int>* cancel) : m_env(std::move(env)) {
        m_video.SetCancelFlag(cancel);
    }

    FormatCheck Check(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        FormatCheck c;
        // A missing decoder only sets the warning; it does not stop the selection check below.
        if (!m_video.DecoderAvailable()) c.warning = kTextVideoDecoderMissing;
        if (SuitsAvi(selection))
            c.why = CVideoWriter::CheckSelection(selection.Slots(), selection.Kinds(), configuration.channels);
        return c;
    }
    IoFailure Begin(const FormatBegin& b) override {
        // Set before anything can return early, so Finish calls AviEnd even after a cancelled
        // codec choice or a failed Detach.
        m_bBegun = true;
        // Without a chooser the codec name stays empty and the export goes on; a chooser that
        // returns no value means cancelled, which is reported as kNone, not as a failure.
        std::optional<std::string> codec = m_env.chooseCodec ? m_env.chooseCodec("avi") : std::optional<std::string>("");
        if (!codec) {
            m_video.BeginCancelled();
            return IoFailure::kNone;
        }
        // The export writes the AVI file on the file created at Open.
        AviBeginParams p;
        p.path = m_writer.File().Path();
        if (IoFailure detached = m_writer.File().Detach(p.fd); detached != IoFailure::kNone) return detached;
        p.selection = b.selection.Slots();
        p.kinds = b.selection.Kinds();
        p.channels = b.configuration.channels;
        p.lastTime = b.lastTime.time;
        p.compression.codec = *codec;
        return m_video.Begin(p);
    }
    void BeforeRun() override {}
    IoFailure Time(const CTimeRecord& t, const StoredRecord&) override { return m_video.VideoTime(t); }
    IoFailure Data(const CDataRecord& d, int kind, const StoredRecord&) override { return m_video.VideoData(d, kind); }
    // A header record: the sound channel's IMA ADPCM decoder starts again.
    void Header(const CStreamHeader&) override { m_video.VideoHeader(); }
    IoFailure Finish() override {
        IoFailure rc = m_bBegun ? m_video.AviEnd() : IoFailure::kNone;
        // Cleared so that a second Finish does not end the AVI again.
        m_bBegun = false;
        // Runs even when AviEnd failed; of two failures the earlier one is returned.
        IoFailure c = CFileFormat::Finish();
        return rc != IoFailure::kNone ? rc : c;
    }
    std::string FailureText() const override {
        std::string why = m_video.FailureText();
        return why.empty() ? CFileFormat::FailureText() : why;
    }
    const char* ProblemText() const override { return m_video.EncodingError() ? kTextEncodingError : nullptr; }

private:
    FormatEnvironment m_env;
    CVideoWriter m_video;
    bool m_bBegun = false;
};

}  // namespace

std::unique_ptr<IOutputFormat> CreateAviFormat(const FormatEnvironment& environment, const std::atomic<int>* cancel) {
    return std::make_unique<CAviFormat>(environment, cancel);
}

}  // namespace ktr
