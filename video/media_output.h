#pragma once
// A media file written through libavformat into a COutputFile (so the first
// write error sticks and a full disk is told apart), and the sound encoder
// that turns a channel's decoded PCM into packets of one of its streams.
// Used by the sound files (FLAC, Ogg Vorbis) and the containers (MKV, MP4).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "stream/output_file.h"
#include "stream/pcm_format.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct AVDictionary;

namespace ktr {

class CMediaOutput {
public:
    CMediaOutput();
    ~CMediaOutput();
    CMediaOutput(const CMediaOutput&) = delete;
    CMediaOutput& operator=(const CMediaOutput&) = delete;

    // Creates path and a muxer by name ("flac", "ogg", "matroska", "mp4").
    // Empty on success, else why not.
    std::string Open(const std::string& path, const char* muxer);
    AVFormatContext* Format() { return m_pFormat; }
    AVStream* NewStream();
    // After the streams are set up; `options` go to the muxer (may be null).
    bool WriteHeader(AVDictionary** options = nullptr);
    // An encoded packet of a stream, in the encoder's time base `tb`
    // (rescaled to the stream's); interleaved by the muxer.
    bool WritePacket(AVPacket* packet, int tbNum, int tbDen);
    // Trailer, flush, close: the first error met since Open.
    WriteError Finish();
    bool Failed() const;
    WriteError Error() const;

private:
    static int IoWrite(void* opaque, uint8_t* buf, int size);
    static int64_t IoSeek(void* opaque, int64_t offset, int whence);

    COutputFile m_file;
    int64_t m_nEnd = 0;
    AVFormatContext* m_pFormat = nullptr;
    AVIOContext* m_pIo = nullptr;
    bool m_bHeader = false;
    bool m_bFailed = false;
};

// Encodes interleaved PCM (8-bit unsigned, 16/24/32-bit signed, little-endian)
// with one libavcodec encoder into one stream of a CMediaOutput. Bytes that
// do not make a whole sample frame wait for the next write.
class CSoundEncoder {
public:
    CSoundEncoder();
    ~CSoundEncoder();
    CSoundEncoder(const CSoundEncoder&) = delete;
    CSoundEncoder& operator=(const CSoundEncoder&) = delete;

    // Opens encoder `codec` (by name) for sound in `format` and adds its
    // stream to `out` (with `title` as its name when not empty). `quality`
    // (libvorbis: 0..10) or `bitRate` (others) when positive. Empty on
    // success, else why not.
    std::string Open(CMediaOutput& out, const char* codec, const PcmFormat& format, const std::string& title,
                     int quality = 0, int64_t bitRate = 0);
    AVStream* Stream() { return m_pStream; }
    bool Write(std::span<const uint8_t> pcm);
    // Sends what the encoder holds; the stream ends.
    bool Finish();
    // Sample frames handed in so far (the stream's length in samples).
    int64_t Samples() const { return m_nSamples; }

private:
    bool EncodeFrame(bool last);
    bool Drain();

    CMediaOutput* m_pOut = nullptr;
    AVCodecContext* m_pCodec = nullptr;
    AVStream* m_pStream = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    PcmFormat m_format{};
    int m_nFrameSize = 0;  // samples per encoder frame
    int m_nFill = 0;       // samples in the frame being filled
    int64_t m_nSamples = 0;
    std::vector<uint8_t> m_carry;  // part of a sample frame
};

}  // namespace ktr
