#include "video/picture_transcoder.h"

#include <algorithm>
#include <cstring>

#include "video/codec_table.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace ktr {

namespace {
constexpr AVRational kMs{1, 1000};

// Sets up and opens encoder `codec` for pictures of width x height in `c`
// (allocated here; the caller frees it). Empty on success, else why not.
std::string OpenEncoder(AVCodecContext*& c, const char* codec, int width, int height, bool globalHeader) {
    const AVCodec* enc = avcodec_find_encoder_by_name(codec);
    if (!enc) return std::string("this FFmpeg has no ") + codec + " encoder";
    c = avcodec_alloc_context3(enc);
    if (!c) return "out of memory";
    // The decoder gives 4:2:0 pictures: an encoder that takes them gets them
    // as they are; the others (and the fixed formats of the AVI table, such
    // as full-range JPEG) get the nearest format they take.
    const AviEncoderSpec* spec = FindAviEncoderSpec(codec);
    AVPixelFormat pix = AV_PIX_FMT_YUV420P;
    if (spec && spec->pixFmt != AV_PIX_FMT_NONE)
        pix = spec->pixFmt;
    else if (enc->pix_fmts)
        pix = avcodec_find_best_pix_fmt_of_list(enc->pix_fmts, AV_PIX_FMT_YUV420P, 0, nullptr);
    if (pix == AV_PIX_FMT_NONE) return std::string("the ") + codec + " encoder takes no picture format known here";
    c->width = width;
    c->height = height;
    c->pix_fmt = pix;
    if (pix == AV_PIX_FMT_YUVJ420P) c->color_range = AVCOL_RANGE_JPEG;
    c->time_base = kMs;
    c->framerate = AVRational{25, 1};  // a hint for the rate control; the times are the frames' own
    c->sample_aspect_ratio = AVRational{1, 1};
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    // One encoding thread, as for AVI. libx264 otherwise takes one and a half
    // threads a core, each with pictures of its own in flight: the film's
    // bytes then differ between machines, and its memory grows with the
    // cores (4.5 GB for 4096x4096 pictures on 15 cores, 1.3 GB on one;
    // 78 MB against 58 MB for 512x288).
    c->thread_count = 1;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (spec && spec->qscale > 0) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * spec->qscale;
    }
    // Fast, and good enough to watch: a recording is looked at, not archived
    // this way (the MKV copy is the lossless road).
    if (std::strcmp(codec, "libx264") == 0) {
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "crf", "23", 0);
    }
    const std::string refusal = std::string("the ") + codec + " encoder does not take " + std::to_string(width) +
                                "x" + std::to_string(height) + " pictures";
    // x264 takes subsampled pictures only when their sides divide by the
    // subsampling; it refuses the rest at open but keeps a little memory it
    // allocated for them, so the rule is checked here first.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pix);
    if (std::strcmp(codec, "libx264") == 0 && d &&
        (width % (1 << d->log2_chroma_w) != 0 || height % (1 << d->log2_chroma_h) != 0))
        return refusal;
    if (avcodec_open2(c, enc, nullptr) < 0) return refusal;
    return {};
}

}  // namespace

std::string PictureEncoderRefusal(const char* codec, int width, int height) {
    // Asked before the film's output exists: FFmpeg's notes (an encoder's
    // settings) are kept quiet here as the output keeps them.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    AVCodecContext* c = nullptr;
    std::string why = OpenEncoder(c, codec, width, height, true);
    avcodec_free_context(&c);
    return why;
}

CPictureTranscoder::~CPictureTranscoder() {
    sws_freeContext(m_pScaler);
    av_frame_free(&m_pDecoded);
    av_frame_free(&m_pScaled);
    av_packet_free(&m_pPacket);
    avcodec_free_context(&m_pDecoder);
    avcodec_free_context(&m_pEncoder);
}

std::string CPictureTranscoder::Open(CContainerOutput& out, const char* codec, int width, int height,
                                     const std::string& title) {
    m_pOut = &out;
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (!dec) return "this FFmpeg has no MPEG-4 decoder";
    m_pDecoder = avcodec_alloc_context3(dec);
    m_pDecoded = av_frame_alloc();
    m_pScaled = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pDecoder || !m_pDecoded || !m_pScaled || !m_pPacket) return "out of memory";
    m_pDecoder->width = width;
    m_pDecoder->height = height;
    m_pDecoder->pkt_timebase = kMs;
    if (avcodec_open2(m_pDecoder, dec, nullptr) < 0) return "the MPEG-4 decoder cannot be opened";
    std::string why =
        OpenEncoder(m_pEncoder, codec, width, height, (out.Format()->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    if (!why.empty()) return why;
    m_pStream = out.AddTrack();
    if (!m_pStream) return "out of memory";
    avcodec_parameters_from_context(m_pStream->codecpar, m_pEncoder);
    m_pStream->time_base = kMs;
    if (!title.empty()) {
        av_dict_set(&m_pStream->metadata, "title", title.c_str(), 0);
        av_dict_set(&m_pStream->metadata, "handler_name", title.c_str(), 0);
    }
    m_pScaled->format = m_pEncoder->pix_fmt;
    m_pScaled->width = width;
    m_pScaled->height = height;
    if (av_frame_get_buffer(m_pScaled, 0) < 0) return "out of memory";
    return {};
}

bool CPictureTranscoder::Write(const uint8_t* frame, size_t length, int64_t ptsMs, int64_t durationMs) {
    if (!m_pDecoder || !m_pStream) return false;
    m_durations[ptsMs] = durationMs;
    // The packet's bytes stay the caller's until the decoder has taken them.
    m_pPacket->data = const_cast<uint8_t*>(frame);
    m_pPacket->size = static_cast<int>(length);
    m_pPacket->pts = m_pPacket->dts = ptsMs;
    int r = avcodec_send_packet(m_pDecoder, m_pPacket);
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    // A frame the decoder refuses is left out, as a broken picture would be.
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) return false;
    return DrainDecoder();
}

bool CPictureTranscoder::DrainDecoder() {
    for (;;) {
        int r = avcodec_receive_frame(m_pDecoder, m_pDecoded);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return true;  // a broken picture: nothing to show
        int64_t pts = m_pDecoded->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = m_nLastPts + 1;
        pts = std::max(pts, m_nLastPts + 1);
        m_nLastPts = pts;
        AVFrame* picture = m_pDecoded;
        if (m_pDecoded->format != m_pEncoder->pix_fmt || m_pDecoded->width != m_pEncoder->width ||
            m_pDecoded->height != m_pEncoder->height) {
            // A stream whose pictures differ from what the channel declares,
            // or an encoder that takes another picture format.
            m_pScaler = sws_getCachedContext(m_pScaler, m_pDecoded->width, m_pDecoded->height,
                                             static_cast<AVPixelFormat>(m_pDecoded->format), m_pEncoder->width,
                                             m_pEncoder->height, m_pEncoder->pix_fmt, SWS_BILINEAR, nullptr, nullptr,
                                             nullptr);
            if (!m_pScaler || av_frame_make_writable(m_pScaled) < 0) return false;
            sws_scale(m_pScaler, m_pDecoded->data, m_pDecoded->linesize, 0, m_pDecoded->height, m_pScaled->data,
                      m_pScaled->linesize);
            picture = m_pScaled;
        }
        picture->pts = pts;
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        bool ok = Encode(picture);
        av_frame_unref(m_pDecoded);
        if (!ok) return false;
    }
}

bool CPictureTranscoder::Encode(AVFrame* picture) {
    if (avcodec_send_frame(m_pEncoder, picture) < 0) return false;
    if (picture) ++m_nSent;
    for (;;) {
        int r = avcodec_receive_packet(m_pEncoder, m_pPacket);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        ++m_nReceived;
        m_pPacket->stream_index = m_pStream->index;
        if (auto d = m_durations.find(m_pPacket->pts); d != m_durations.end()) {
            m_pPacket->duration = d->second;
            m_durations.erase(d);
        }
        av_packet_rescale_ts(m_pPacket, m_pEncoder->time_base, m_pStream->time_base);
        if (m_pOut->WritePacket(m_pPacket) < 0) return false;
    }
}

bool CPictureTranscoder::Finish() {
    if (!m_pDecoder || !m_pStream) return false;
    bool ok = avcodec_send_packet(m_pDecoder, nullptr) >= 0 && DrainDecoder();
    return Encode(nullptr) && ok;
}

}  // namespace ktr
