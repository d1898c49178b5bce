#pragma once
// The AVI export: the pass's records go through the fragment joiner into
// the frame assembler, which keeps an interval's frames and at every time
// record hands its 25-per-second output frames and PCM sound to the AVI
// file. The decoders come from the Xvid library, loaded at run time. The AVI
// format (avi_format.h) drives it for a save.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/channel.h"
#include "stream/io_failure.h"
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

class CVideoWriter : private IFrameSink {
public:
    CVideoWriter();
    ~CVideoWriter() override;
    CVideoWriter(const CVideoWriter&) = delete;
    CVideoWriter& operator=(const CVideoWriter&) = delete;

    // Loads the Xvid library. False when it cannot be loaded (the caller
    // warns that the decoder is missing and goes on: MPEG-4 channels then
    // give blank pictures).
    bool LoadDecoderLibrary() { return m_library.Load(); }
    // Test seam: another library file name (a missing one simulates a
    // machine without Xvid).
    void SetDecoderLibraryName(std::string name) { m_library.SetName(std::move(name)); }

    // Why the selection cannot be exported (an empty text when it can): a
    // video channel without a usable "-width="/"-height=" pair.
    static std::string CheckSelection(const std::vector<int>& selection, const std::vector<int>& kinds,
                                      const ChannelTable& channels);

    // Begins an export. False when the AVI output could not be made (file
    // not created, compressor refused or cancelled): the export then goes on
    // without output and ends with the encoding error. A selection
    // CheckSelection refuses is refused here too (false, with RefusalText()
    // set, and no file written).
    bool AviBegin(const AviBeginParams& params);
    // AviBegin as a save sees it: kFailed when the file cannot be created, the
    // frames cannot be kept or the selection is refused (the export then
    // stays closed and ends with the encoding error); a compressor that cannot
    // be set up gives kNone and the encoding error at the end, like a
    // cancelled choice.
    IoFailure Begin(const AviBeginParams& params);
    // Marks the export failed without opening anything (the codec choice was
    // cancelled): the save runs on and the encoding error is shown at its end.
    void BeginCancelled();
    // Ends the export: writes the pictures and sound after the last time
    // record as the last second, finishes the AVI file and frees the
    // decoders. kNone, or the failure of the file (a full disk apart). Harmless
    // when nothing is open.
    IoFailure AviEnd();

    // Whether the decoder library can be loaded (Save warns when not).
    bool DecoderAvailable() { return LoadDecoderLibrary(); }
    // A frame could not be encoded or written during the last export.
    bool EncodingError() const { return m_bError; }

    // The pass's time and data steps. kNone, or the failure that ends the
    // save (the file could not be written, a full disk apart); also kFailed
    // when the interval's frames cannot be kept (FailureText() then says why).
    IoFailure VideoTime(const CTimeRecord& t);
    IoFailure VideoData(const CDataRecord& d, int kind);
    // A header record: the sound channel's IMA ADPCM decoder starts again.
    void VideoHeader() { m_assembler.RestartSound(); }

    // Why the last export failed other than by the encoder, as sentences for
    // the user, one a line: the write error ("path: the system's reason",
    // after AviEnd), then what else failed (memory, scratch file); empty when
    // it did not.
    std::string FailureText() const;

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
    IoFailure Frame(const CBitmap24* frame) override;
    bool Sound(const uint8_t* data, size_t size) override;

    // The file's failure so far, or kNone.
    IoFailure WriteResult() const { return m_pAvi ? m_pAvi->FileError() : IoFailure::kNone; }
    // Keeps the first reason; kFailed.
    IoFailure Failed(const char* what);

    CXvidLibrary m_library;
    CFragmentJoiner m_joiner;
    CFrameAssembler m_assembler;
    std::unique_ptr<CAviFile> m_pAvi;
    bool m_bError = false;
    bool m_bOpenFailed = false;
    std::string m_strRefusal;
    std::string m_strFailure;
    IoFailure m_fileFailure;  // the AVI file's: of its open, or as its Close left it
    int m_nTimeIndex = 0;
    std::array<int32_t, 2> m_aLastTimes{};
    const std::atomic<int>* m_pCancel = nullptr;
};

}  // namespace ktr
