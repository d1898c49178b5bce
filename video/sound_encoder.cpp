/*
 * Turns interleaved PCM bytes into the compressed packets of one container track. Open sets up the
 * libavcodec encoder and one reusable frame; Write then unpacks samples into that frame, and a
 * full frame goes through EncodeFrame to the encoder, from which Drain moves finished packets to
 * the output. Times are counted in sample frames: m_nSamples is where the frame being filled
 * starts and m_nFill how far it has got. Open has to succeed before Write, SkipTo or Finish can
 * work, and Finish comes last because it puts the encoder into its draining state.
 */
#include "video/sound_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace ktr {

namespace {
// Samples per packet for encoders that take any number (PCM).
constexpr int kFreeFrameSize = 4096;
}  // namespace

CSoundEncoder::CSoundEncoder() = default;

// The stream and the output are only borrowed, so they are not freed here. The FFmpeg free
// functions accept null, which covers an encoder that was never opened.
CSoundEncoder::~CSoundEncoder() {
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
    avcodec_free_context(&m_pCodec);
}

// Finds the answer by really opening a throwaway encoder, since a listed rate alone does not prove
// that the combination works.
std::string CSoundEncoder::Refusal(const char* name, const PcmFormat& format) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return std::string("this FFmpeg has no ") + name + " encoder";
    auto refusal = [&] {
        return std::string("the ") + name + " encoder does not take " + std::to_string(format.samplesPerSec) +
               " samples a second, " + std::to_string(format.bitsPerSample) + "-bit, " +
               std::to_string(format.channels) + " channel(s)";
    };
    // The rates the encoder lists, when it lists them.
    if (const int* rates = codec->supported_samplerates) {
        // The list ends with a zero, so the loop stops there.
        bool listed = false;
        for (; *rates != 0; ++rates) listed = listed || *rates == static_cast<int>(format.samplesPerSec);
        if (!listed) return refusal();
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return "out of memory";
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->sample_rate = static_cast<int>(format.samplesPerSec);
    av_channel_layout_default(&c->ch_layout, format.channels);
    // A rate of 0 must not become a zero denominator; the open below is then skipped and the
    // refusal returned.
    c->time_base = AVRational{1, c->sample_rate > 0 ? c->sample_rate : 1};
    // The log level is global to the process, so it is put back once the context is freed.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    const bool opened = c->sample_rate > 0 && avcodec_open2(c, codec, nullptr) >= 0;
    avcodec_free_context(&c);  // closing an encoder that encoded nothing speaks too
    av_log_set_level(level);
    return opened ? std::string() : refusal();
}

std::string CSoundEncoder::Open(CContainerOutput& out, const char* name, const PcmFormat& format,
                                const std::string& title, int quality, int64_t bitRate) {
    m_pOut = &out;
    m_format = format;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return std::string("this FFmpeg has no ") + name + " encoder";
    m_pCodec = avcodec_alloc_context3(codec);
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pCodec || !m_pFrame || !m_pPacket) return "out of memory";

    // The encoder's own sample format closest to the input.
    const AVSampleFormat* fmts = codec->sample_fmts;
    // The first format whose sample width suits the input wins: 2 bytes for up to 16 bits, 4 bytes
    // above that. With S16 and S32 on offer, 24-bit sound gets S32. When none fits, the first
    // listed format stays, as for 16-bit sound into an encoder that takes only float.
    AVSampleFormat chosen = fmts ? fmts[0] : AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
        int bytes = av_get_bytes_per_sample(*f);
        if ((format.bitsPerSample <= 16 && bytes == 2) || (format.bitsPerSample > 16 && bytes == 4)) {
            chosen = *f;
            break;
        }
    }
    m_pCodec->sample_fmt = chosen;
    // Packed 32-bit integers may carry fewer real bits: 24-bit sound fills the top 24, and the
    // encoder is told so.
    if (av_get_bytes_per_sample(chosen) == 4 && !av_sample_fmt_is_planar(chosen) && chosen != AV_SAMPLE_FMT_FLT)
        m_pCodec->bits_per_raw_sample = format.bitsPerSample;
    m_pCodec->sample_rate = static_cast<int>(format.samplesPerSec);
    av_channel_layout_default(&m_pCodec->ch_layout, format.channels);
    // One tick is one sample frame, so the sample count serves directly as a timestamp.
    m_pCodec->time_base = AVRational{1, m_pCodec->sample_rate};
    if (quality > 0) {
        m_pCodec->flags |= AV_CODEC_FLAG_QSCALE;
        // FFmpeg expects quality in lambda units; libvorbis divides the factor out again.
        m_pCodec->global_quality = quality * FF_QP2LAMBDA;
    }
    if (bitRate > 0) m_pCodec->bit_rate = bitRate;
    // The wishes set through SetFrameSize and SetCompressionLevel have to be in the context before
    // avcodec_open2, which reads them.
    if (m_nWantFrameSize > 0) m_pCodec->frame_size = m_nWantFrameSize;
    if (m_nCompressionLevel >= 0) m_pCodec->compression_level = m_nCompressionLevel;
    if (out.Format()->oformat->flags & AVFMT_GLOBALHEADER) m_pCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m_pCodec, codec, nullptr) < 0)
        return std::string("the ") + name + " encoder does not take " + std::to_string(format.samplesPerSec) +
               " samples a second, " + std::to_string(format.bitsPerSample) + "-bit, " +
               std::to_string(format.channels) + " channel(s)";

    // The track is added only after the encoder has opened, so a refusal leaves no stream behind,
    // and the parameters copied next include the header data made by the open.
    m_pStream = out.AddTrack();
    if (!m_pStream) return "out of memory";
    avcodec_parameters_from_context(m_pStream->codecpar, m_pCodec);
    m_pStream->time_base = m_pCodec->time_base;
    if (!title.empty()) av_dict_set(&m_pStream->metadata, "title", title.c_str(), 0);

    // Read after the open, because the encoder settles its frame size there. Encoders that take
    // any length get 4096 samples at a time.
    m_nFrameSize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || m_pCodec->frame_size <= 0
                       ? kFreeFrameSize
                       : m_pCodec->frame_size;
    m_pFrame->format = chosen;
    m_pFrame->sample_rate = m_pCodec->sample_rate;
    m_pFrame->nb_samples = m_nFrameSize;
    av_channel_layout_copy(&m_pFrame->ch_layout, &m_pCodec->ch_layout);
    // One buffer for a full frame, refilled by Write for the whole track.
    if (av_frame_get_buffer(m_pFrame, 0) < 0) return "out of memory";
    m_nFill = 0;
    m_nSamples = 0;
    return {};
}

namespace {

// One input sample as a 32-bit value, most significant bits first.
inline int32_t ReadSample(const uint8_t* p, int bits) {
    // The sample is moved to the top of the 32 bits, so that all widths share one scale. For 8
    // bits, 128 is silence and gives 0, while 255 gives 127 << 24; the 16-bit bytes 34 12 (hex)
    // give 0x12340000. The shifts are done unsigned to keep them clear of signed overflow.
    switch (bits) {
        case 8: return static_cast<int32_t>((static_cast<uint32_t>(p[0]) - 128u) << 24);
        case 16: return static_cast<int32_t>(static_cast<uint32_t>(p[0] | (p[1] << 8)) << 16);
        case 24: return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                             (static_cast<uint32_t>(p[2]) << 24));
        default:
            return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    }
}

// The frame's sample layout, looked up once per write rather than per sample.
struct FrameLayout {
    bool planar;
    AVSampleFormat packed;
    explicit FrameLayout(int format)
        : planar(av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format)) != 0),
          packed(av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {}
};

// Writes one full-scale value in the encoder's format. For stereo, index 3 and channel 1,
// interleaved data goes to slot 7 of the only plane, planar data to slot 3 of plane 1.
inline void StoreSample(AVFrame* f, const FrameLayout& layout, int channels, int index, int channel, int32_t v) {
    uint8_t* base = layout.planar ? f->extended_data[channel] : f->extended_data[0];
    const int at = layout.planar ? index : index * channels + channel;
    switch (layout.packed) {
        case AV_SAMPLE_FMT_U8: base[at] = static_cast<uint8_t>((v >> 24) + 128); break;
        // Narrower formats keep the top bits; the rest is cut off, not rounded.
        case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(base)[at] = static_cast<int16_t>(v >> 16); break;
        case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(base)[at] = v; break;
        // Division by 2^31 maps the integer range to -1.0 to 1.0: 0x40000000 becomes 0.5.
        case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[at] = static_cast<float>(v) / 2147483648.0f; break;
        case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(base)[at] = static_cast<double>(v) / 2147483648.0; break;
        default: break;
    }
}

}  // namespace

bool CSoundEncoder::Write(std::span<const uint8_t> pcm) {
    if (!m_pCodec || !m_pStream) return false;
    const int channels = m_format.channels;
    const int bytes = m_format.bitsPerSample / 8;
    const size_t frameBytes = static_cast<size_t>(channels) * static_cast<size_t>(bytes);
    // Guards the division further down when the format has no channels or less than 8 bits a
    // sample.
    if (frameBytes == 0) return false;
    const FrameLayout layout(m_pFrame->format);
    // 16-bit sound into an encoder that takes interleaved 16-bit samples (FLAC, PCM): copied as it is.
    const bool same = m_format.bitsPerSample == 16 && !layout.planar && layout.packed == AV_SAMPLE_FMT_S16;
    // Consumes whole sample frames, encoding whenever the encoder frame is full. With a frame size
    // of 4096, a fill of 4000 and 300 frames of input, 96 go in, the frame is encoded, and 204
    // start the next one.
    auto take = [&](const uint8_t* p, size_t frames) -> bool {
        size_t i = 0;
        while (i < frames) {
            // The encoder may still hold a reference to the last frame's buffer; this gives the
            // frame a buffer of its own before it is overwritten. It is needed only at the start
            // of a fill.
            if (m_nFill == 0 && av_frame_make_writable(m_pFrame) < 0) return false;
            if (same) {
                size_t n = std::min(frames - i, static_cast<size_t>(m_nFrameSize - m_nFill));
                std::memcpy(m_pFrame->extended_data[0] + static_cast<size_t>(m_nFill) * frameBytes, p + i * frameBytes,
                            n * frameBytes);
                m_nFill += static_cast<int>(n);
                i += n;
            } else {
                for (int c = 0; c < channels; ++c)
                    StoreSample(m_pFrame, layout, channels, m_nFill, c,
                                ReadSample(p + i * frameBytes + static_cast<size_t>(c * bytes), m_format.bitsPerSample));
                ++m_nFill;
                ++i;
            }
            if (m_nFill == m_nFrameSize && !EncodeFrame(false)) return false;
        }
        return true;
    };
    size_t at = 0;
    // Completes the sample frame split by the previous write. In 16-bit stereo (4 bytes a frame),
    // a write of 10 bytes encodes two frames and carries 2 bytes, so the next write first takes 2
    // bytes from its front.
    if (!m_carry.empty()) {
        size_t need = std::min(frameBytes - m_carry.size(), pcm.size());
        m_carry.insert(m_carry.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(need));
        at = need;
        // Still not a whole frame: the input is used up and everything waits in m_carry.
        if (m_carry.size() < frameBytes) return true;
        if (!take(m_carry.data(), 1)) return false;
        m_carry.clear();
    }
    size_t frames = (pcm.size() - at) / frameBytes;
    if (!take(pcm.data() + at, frames)) return false;
    at += frames * frameBytes;
    m_carry.assign(pcm.begin() + static_cast<std::ptrdiff_t>(at), pcm.end());
    return true;
}

bool CSoundEncoder::EncodeFrame(bool pad) {
    // A short frame goes out with its real length unless the padding below applies.
    m_pFrame->nb_samples = m_nFill;
    if (pad && m_nFill < m_nFrameSize && m_pCodec->frame_size > 0 &&
        !(m_pCodec->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        // The encoder takes whole frames only: the end is padded with silence.
        for (int i = m_nFill; i < m_nFrameSize; ++i)
            for (int c = 0; c < m_format.channels; ++c)
                StoreSample(m_pFrame, FrameLayout(m_pFrame->format), m_format.channels, i, c, 0);
        m_pFrame->nb_samples = m_nFrameSize;
    }
    // The timestamp is the position of the frame's first sample. The count then grows by the
    // samples really filled in, without the padding: 1000 samples padded to 4096 advance it by
    // 1000.
    m_pFrame->pts = m_nSamples;
    m_nSamples += m_nFill;
    m_nFill = 0;
    if (avcodec_send_frame(m_pCodec, m_pFrame) < 0) return false;
    // Back to full length, because av_frame_make_writable sizes a replacement buffer by
    // nb_samples; after a short frame it would be too small.
    m_pFrame->nb_samples = m_nFrameSize;
    return Drain();
}

// One frame may yield no packet or several, so packets are taken until the encoder wants more
// input (EAGAIN) or, after the flush in Finish, has ended (EOF).
bool CSoundEncoder::Drain() {
    for (;;) {
        int r = avcodec_receive_packet(m_pCodec, m_pPacket);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        m_pPacket->stream_index = m_pStream->index;
        // The muxer may change the stream's time base when it writes the header. At 48000 Hz,
        // timestamp 48000 becomes 1000 in a track timed in milliseconds.
        av_packet_rescale_ts(m_pPacket, m_pCodec->time_base, m_pStream->time_base);
        int ret = m_bInterleaved ? m_pOut->WriteInterleaved(m_pPacket) : m_pOut->WritePacket(m_pPacket);
        if (ret < 0) return false;
    }
}

bool CSoundEncoder::SkipTo(int64_t position) {
    if (!m_pCodec || !m_pStream) return false;
    if (position <= Position()) return true;
    // A short frame in the middle of the track: encoders with fixed frames
    // refuse it, so it is padded (the padding is sound of the gap).
    if (m_nFill > 0 && !EncodeFrame(true)) return false;
    // Half a sample frame from before the gap must not be joined to bytes from after it, which
    // would shift the later sound.
    m_carry.clear();
    // With 5000 samples sent and 100 waiting, a skip to 8000 encodes the 100 at 5000, and the next
    // frame is stamped 8000.
    m_nSamples = std::max(m_nSamples, position);
    return true;
}

bool CSoundEncoder::Finish() {
    if (!m_pCodec || !m_pStream) return false;
    bool ok = true;
    // The last frame may be short where the encoder allows it.
    if (m_nFill > 0)
        ok = EncodeFrame(!(m_pCodec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME));
    // A null frame tells the encoder that no more input follows, so it releases what it holds.
    // This happens even if the last frame failed, and that failure is still reported.
    if (avcodec_send_frame(m_pCodec, nullptr) < 0) return false;
    return Drain() && ok;
}

}  // namespace ktr
