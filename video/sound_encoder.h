#pragma once
// The sound encoder of the sound files (FLAC, Ogg Vorbis) and of the audio
// tracks of MKV and MP4: a channel's decoded PCM in, packets of one track of
// a CContainerOutput out.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stream/pcm_format.h"
#include "video/container_output.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace ktr {

// Encodes interleaved PCM (8-bit unsigned, 16/24/32-bit signed, little-endian)
// with one libavcodec encoder into one track of a CContainerOutput. Bytes that
// do not make a whole sample frame wait for the next write.
class CSoundEncoder {
public:
    CSoundEncoder();
    ~CSoundEncoder();
    CSoundEncoder(const CSoundEncoder&) = delete;
    CSoundEncoder& operator=(const CSoundEncoder&) = delete;

    // Opens encoder `codec` (by name) for sound in `format` and adds its
    // track to `out` (with `title` as its name when not empty); before the
    // header. `quality`
    // (libvorbis: 0..10) or `bitRate` (others) when positive. Empty on
    // success, else why not.
    std::string Open(CContainerOutput& out, const char* codec, const PcmFormat& format, const std::string& title,
                     int quality = 0, int64_t bitRate = 0);
    // Why encoder `codec` cannot take sound in `format` (the sentence Open
    // would give), or empty when it can: asked before any file is made, with
    // the library's own complaint kept off stderr.
    static std::string Refusal(const char* codec, const PcmFormat& format);
    // Before Open: samples per encoder frame and the encoder's compression
    // level, for encoders that take them (FLAC); 0 / -1 leave the encoder's own.
    void SetFrameSize(int samples) { m_nWantFrameSize = samples; }
    void SetCompressionLevel(int level) { m_nCompressionLevel = level; }
    AVStream* Stream() { return m_pStream; }
    bool Write(std::span<const uint8_t> pcm);
    // Sends what the encoder holds; the track ends.
    bool Finish();
    // Packets go through the muxer's interleaving queue (files with several tracks).
    void SetInterleaved(bool on) { m_bInterleaved = on; }
    // Sample frames handed in so far (the stream's length in samples).
    int64_t Samples() const { return m_nSamples; }
    // Where the next sample frame goes, in samples: Samples() and those
    // waiting for a whole encoder frame.
    int64_t Position() const { return m_nSamples + m_nFill; }
    // Moves the track on to `position` samples (a gap in the recording): what
    // waits is encoded (padded with silence to a whole frame where the
    // encoder needs one) and the next sound starts there. Never moves back.
    bool SkipTo(int64_t position);

private:
    // Encodes the frame being filled; `pad` fills it up with silence for an
    // encoder that takes whole frames only.
    bool EncodeFrame(bool pad);
    bool Drain();

    CContainerOutput* m_pOut = nullptr;
    AVCodecContext* m_pCodec = nullptr;
    AVStream* m_pStream = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    PcmFormat m_format{};
    int m_nFrameSize = 0;  // samples per encoder frame
    int m_nFill = 0;       // samples in the frame being filled
    int64_t m_nSamples = 0;
    std::vector<uint8_t> m_carry;  // part of a sample frame
    bool m_bInterleaved = false;
    int m_nWantFrameSize = 0;
    int m_nCompressionLevel = -1;
};

}  // namespace ktr
