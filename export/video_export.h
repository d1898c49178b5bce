#pragma once
// The seam between the export dispatch and the AVI writer (output modes 5
// and 6). The video library implements IVideoExport and registers a factory
// at program start, so the export library does not depend on it at link time:
//
//     ktr::SetVideoExportFactory([] { return std::make_unique<ktr::CVideoWriter>(); });
//
// The split context creates one object through the factory the first time an
// AVI export needs it and keeps it for every later AVI export; the AVI format
// (format_avi.cpp) drives it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "resources/text_ids.h"
#include "stream/channel.h"
#include "stream/records.h"
#include "stream/stream_pass.h"

namespace ktr {

// The mode numbers the video library knows an AVI export by (SuitsAvi).
constexpr int kModeNone = 0;
constexpr int kModeAvi = 5;       // video only
constexpr int kModeAviSound = 6;  // with one sound channel

// The AVI writer's time and data steps, called by the save's AVI format on
// the pass's worker thread. Each returns 0 to go on, or the text id of a
// failure that must stop the save (writing failed, disk full): the video
// library speaks in text ids at this seam.
class IVideoSink {
public:
    virtual ~IVideoSink() = default;
    virtual int VideoTime(const CTimeRecord& t) = 0;
    virtual int VideoData(const CDataRecord& d, int kind) = 0;
    // A header record: what follows the recording's own encoders (the sound
    // channel's IMA ADPCM decoder) starts again.
    virtual void VideoHeader() {}
};

// Everything AVI begin needs, taken from the split context when the output begins.
struct VideoExportParams {
    std::string path;                       // output path
    int fd = -1;                            // the output file created at Open, handed on (closed by Begin)
    const CStreamHeader* configuration;     // the current recovery point's header (channel table)
    const CChannelSelection* selection;     // selection and kinds arrays
    CTimeRecord lastTime;                   // the pass's last time record (first interval start)
    int mode = kModeAvi;                    // 5 video only, 6 with one sound channel
    std::string codec;                      // compressor name, empty = uncompressed ("DIB ")
};

// The pass calls the IVideoSink steps (VideoTime, VideoData) on its worker
// thread, through the AVI format (format_avi.cpp), between Begin and Finish; Begin and Finish run on the user-interface
// thread while no pass runs.
class IVideoExport : public IVideoSink {
public:
    // Whether the video decoder library can be loaded (Save shows kTextVideoDecoderMissing when not).
    virtual bool DecoderAvailable() = 0;
    // AVI begin. 0 on success; otherwise a text id (writing failed, disk full) and the export
    // stays closed: later steps fail quietly and EncodingError() reports it.
    virtual int Begin(const VideoExportParams& params) = 0;
    // Marks the export failed without opening anything (the codec choice was
    // cancelled): the save runs on and the encoding error is shown at its end.
    virtual void BeginCancelled() = 0;
    // AVI end: writes what is pending, closes the file. 0, or a text id (writing failed, disk full)
    // when the file could not be completed. Harmless when nothing is open.
    virtual int Finish() = 0;
    // A frame could not be encoded or written during the last export.
    virtual bool EncodingError() const = 0;
    // Why the last export failed other than by the encoder (a write error as
    // "path: the system's reason"; no memory for its frames), as sentences
    // for the user, one a line; empty when it did not.
    virtual std::string FailureText() const { return {}; }
    // Why the selected channels cannot be exported (for example a video
    // channel without its picture size), as a sentence for the user; empty
    // when they can. Save asks before it creates the output file.
    virtual std::string CheckSelection(const CStreamHeader& /*configuration*/,
                                       const CChannelSelection& /*selection*/) {
        return {};
    }
};

using VideoExportFactory = std::function<std::unique_ptr<IVideoExport>()>;

// Registers the factory the split contexts use (called once at program start).
void SetVideoExportFactory(VideoExportFactory factory);
// A new export object, or nullptr when no video library registered itself.
std::unique_ptr<IVideoExport> CreateVideoExport();

}  // namespace ktr
