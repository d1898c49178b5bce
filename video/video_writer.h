#pragma once
// The AVI export (output modes 5 and 6): the pass's records go through the
// fragment joiner into the frame assembler, which keeps an interval's frames
// and at every time record hands its 25-per-second output frames and PCM
// sound to the AVI file. The decoders come from the Xvid library, loaded at
// run time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/video_export.h"
#include "stream/channel.h"
#include "stream/records.h"
#include "stream/stream_pass.h"
#include "video/avi_writer.h"
#include "video/fragment_joiner.h"
#include "video/frame_assembler.h"
#include "video/frame_schedule.h"
#include "video/mpeg4_decoder.h"

namespace ktr {

// What the AVI begin needs from the save.
struct AviBeginParams {
    std::string path;
    int fd = -1;                 // the file at path, created by the save (else path is created or truncated)
    std::vector<int> selection;  // channel numbers, -1 for free slots
    std::vector<int> kinds;      // kind of each slot
    ChannelTable channels;       // the current configuration's channel table
    int32_t lastTime = 0;        // time of the pass's last time record
    AviCompressOptions compression;  // the compressor ("DIB " when empty)
    AviCodecChooser chooser;         // the codec dialog, when one is shown
};

// How long the pictures and sound after the last time record last when
// there is no sound to time them: the second a recorder stamps.
constexpr int64_t kLastIntervalSeconds = 1;

class CVideoWriter : public IVideoExport, private IFrameSink {
public:
    CVideoWriter();
    ~CVideoWriter() override;
    CVideoWriter(const CVideoWriter&) = delete;
    CVideoWriter& operator=(const CVideoWriter&) = delete;

    // Loads the Xvid library. False when it cannot be loaded (the caller
    // shows text 191 and goes on: MPEG-4 channels then give blank pictures).
    bool LoadDecoderLibrary() { return m_library.Load(); }
    // Test seam: another library file name (a missing one simulates a
    // machine without Xvid).
    void SetDecoderLibraryName(std::string name) { m_library.SetName(std::move(name)); }

    // Why the selection cannot be exported (an empty text when it can): a
    // video channel without a usable "-width="/"-height=" pair.
    static std::string CheckSelection(const std::vector<int>& selection, const std::vector<int>& kinds,
                                      const ChannelTable& channels);

    // Begins an export (modes 5 and 6). False when the AVI output could not be
    // made (file not created, compressor refused or cancelled): the export
    // then goes on without output and ends with the encoding error. A
    // selection CheckSelection refuses is refused here too (false, with
    // RefusalText() set, and no file written).
    bool AviBegin(const AviBeginParams& params);
    // Ends the export: writes the pictures and sound after the last time
    // record as the last second, finishes the AVI file and frees the
    // decoders. 0, or the text id of a write failure (174, 175).
    int AviEnd();

    // IVideoExport: the split context's begin and finish of an AVI output.
    bool DecoderAvailable() override { return LoadDecoderLibrary(); }
    // 0, or 174 when the file cannot be created (the export then stays closed
    // and ends with the encoding error). A compressor that cannot be set up
    // gives 0 and the encoding error at the end, like a cancelled choice.
    int Begin(const VideoExportParams& params) override;
    void BeginCancelled() override;
    int Finish() override { return AviEnd(); }
    bool EncodingError() const override { return m_bError; }
    std::string CheckSelection(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        return CheckSelection(selection.Slots(), selection.Kinds(), configuration.channels);
    }

    // IVideoSink: the pass's time and data steps. 0, or the text id of a
    // failure that ends the save (174, 175); also when the interval's frames
    // cannot be kept (FailureText() then says why).
    int VideoTime(const CTimeRecord& t) override;
    int VideoData(const CDataRecord& d, int kind) override;
    void VideoHeader() override { m_assembler.RestartSound(); }

    // Why the last export failed: the write error ("path: the system's
    // reason", after AviEnd), then what else failed (memory, scratch file).
    std::string FailureText() const override {
        if (m_strFileFailure.empty() || m_strFailure.empty()) return m_strFileFailure + m_strFailure;
        return m_strFileFailure + "\n" + m_strFailure;
    }

    const std::string& RefusalText() const { return m_strRefusal; }
    // Where cancel requests are read (the frame loop of a long interval stops).
    void SetCancelFlag(const std::atomic<int>* cancel) { m_pCancel = cancel; }
    // Test seam: the open file's write that would pass `bytes` in total fails
    // with errno `err`.
    void SetFailAfter(int64_t bytes, int err) {
        if (m_pAvi) m_pAvi->SetFailAfter(bytes, err);
    }

private:
    // IFrameSink: the assembler's frames and sound go into the AVI file.
    bool Usable() override { return m_pAvi && !m_pAvi->Failed(); }
    int Frame(const CBitmap24* frame) override;
    bool Sound(const uint8_t* data, size_t size) override;

    int WriteResult() const;
    int Failed(const char* what);

    CXvidLibrary m_library;
    CFragmentJoiner m_joiner;
    CFrameAssembler m_assembler;
    std::unique_ptr<CAviFile> m_pAvi;
    bool m_bError = false;
    bool m_bOpenFailed = false;
    std::string m_strRefusal;
    std::string m_strFailure;
    std::string m_strFileFailure;
    int m_nTimeIndex = 0;
    std::array<int32_t, 2> m_aLastTimes{};
    const std::atomic<int>* m_pCancel = nullptr;
};

// Registers CVideoWriter as the AVI export of every split context, and the
// writers of the other formats that need the codec libraries (called once at
// program start by the programs that save).
void RegisterVideoExport();

}  // namespace ktr
