#pragma once
// One video track whose pictures are made again: a channel's MPEG-4 frames
// decoded by libavcodec and encoded with another encoder (H.264 for MP4, a
// compressor of `ktr codecs` when one is chosen), keeping each frame's
// timestamp.
#include <cstdint>
#include <map>
#include <string>

#include "video/container_output.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace ktr {

// Why encoder `codec`, set up as CPictureTranscoder::Open sets it up, cannot
// make pictures of width x height (empty when it can): asked before a film
// is created, so that such a save makes no file.
std::string PictureEncoderRefusal(const char* codec, int width, int height);

class CPictureTranscoder {
public:
    CPictureTranscoder() = default;
    ~CPictureTranscoder();
    CPictureTranscoder(const CPictureTranscoder&) = delete;
    CPictureTranscoder& operator=(const CPictureTranscoder&) = delete;

    // Adds the track (named `title`) to `out`, before its header: pictures
    // of width x height encoded with FFmpeg encoder `codec`, set up as the AVI
    // export sets it up (picture format, quantiser). Empty on success, else
    // why not.
    std::string Open(CContainerOutput& out, const char* codec, int width, int height, const std::string& title);
    AVStream* Stream() { return m_pStream; }
    // One MPEG-4 frame shown from `ptsMs` on for `durationMs` (milliseconds,
    // increasing).
    bool Write(const uint8_t* frame, size_t length, int64_t ptsMs, int64_t durationMs);
    // Sends what the decoder and the encoder hold; the track ends.
    bool Finish();
    // Pictures the encoder has taken and not yet made a packet of (an
    // encoder works some pictures ahead: its threads and its look-ahead).
    int64_t Pending() const { return m_nSent - m_nReceived; }

private:
    bool Encode(AVFrame* picture);
    bool DrainDecoder();

    CContainerOutput* m_pOut = nullptr;
    AVCodecContext* m_pDecoder = nullptr;
    AVCodecContext* m_pEncoder = nullptr;
    AVStream* m_pStream = nullptr;
    AVFrame* m_pDecoded = nullptr;
    AVFrame* m_pScaled = nullptr;
    AVPacket* m_pPacket = nullptr;
    SwsContext* m_pScaler = nullptr;
    int64_t m_nLastPts = -1;
    int64_t m_nSent = 0;      // pictures sent to the encoder
    int64_t m_nReceived = 0;  // packets it made
    // How long each picture is shown, by timestamp, until the encoder hands
    // its packet over (it keeps no durations of its own).
    std::map<int64_t, int64_t> m_durations;
};

}  // namespace ktr
