#include "video/avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "video/codec_table.h"
#include "video/codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace ktr {

void CBitmap24::Create(int width, int height) {
    if (width <= 0 || height <= 0) {
        m_nWidth = m_nHeight = m_nStride = 0;
        m_bits.clear();
        return;
    }
    m_nWidth = width;
    m_nHeight = height;
    m_nStride = StrideFor(width);
    m_bits.assign(static_cast<size_t>(m_nStride) * static_cast<size_t>(height), 0);
}

void CBitmap24::Clear() {
    m_nWidth = m_nHeight = m_nStride = 0;
    m_bits.clear();
    m_bits.shrink_to_fit();
}

struct AviOutput {
    COutputFile file;
    int64_t fileEnd = 0;
    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    AviSoundFormat sound{};
    int period = kAviPeriod;
    AVStream* soundStream = nullptr;
    AVStream* videoStream = nullptr;
    bool compressed = false;  // the stream's compressor is chosen
    AVCodecContext* enc = nullptr;  // null for the uncompressed handler
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    int width = 0;
    int height = 0;
    uint32_t frameCount = 0;
    uint32_t sampleCount = 0;
    bool failed = false;
    bool headerWritten = false;

    ~AviOutput() {
        if (sws) sws_freeContext(sws);
        if (frame) av_frame_free(&frame);
        if (pkt) av_packet_free(&pkt);
        if (enc) avcodec_free_context(&enc);
        if (fmt) avformat_free_context(fmt);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

namespace {

constexpr int kIoBufferSize = 1 << 16;

int IoWrite(void* opaque, uint8_t* buf, int size) {
    auto* avi = static_cast<AviOutput*>(opaque);
    if (!avi->file.Write(buf, static_cast<size_t>(size))) return AVERROR(EIO);
    avi->fileEnd = std::max(avi->fileEnd, avi->file.Tell());
    return size;
}

int64_t IoSeek(void* opaque, int64_t offset, int whence) {
    auto* avi = static_cast<AviOutput*>(opaque);
    if (whence & AVSEEK_SIZE) return avi->fileEnd;
    whence &= ~AVSEEK_FORCE;
    int64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = avi->file.Tell() + offset; break;
        case SEEK_END: target = avi->fileEnd + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0 || !avi->file.Seek(target)) return AVERROR(EIO);
    return target;
}

AVCodecID PcmCodec(int bits) {
    switch (bits) {
        case 8: return AV_CODEC_ID_PCM_U8;
        case 16: return AV_CODEC_ID_PCM_S16LE;
        case 24: return AV_CODEC_ID_PCM_S24LE;
        case 32: return AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_NONE;
    }
}

// True when the file layer or the muxer's I/O has failed.
bool IoFailed(AviOutput* avi) {
    return avi->file.Error() != WriteError::kNone || (avi->fmt && avi->fmt->pb && avi->fmt->pb->error < 0);
}

int32_t Fail(AviOutput* avi, int32_t code) {
    avi->failed = true;
    return code;
}

// After a write: a file error latches the output.
int32_t CheckIo(AviOutput* avi, int ret) {
    if (IoFailed(avi)) return Fail(avi, kAviErrFileWrite);
    if (ret < 0) return Fail(avi, kAviErrError);
    return kAviOk;
}

int32_t CheckBitmap(AviOutput* avi, const CBitmap24* bitmap) {
    if (!avi) return kAviErrBadHandle;
    if (!bitmap || !bitmap->Valid()) return kAviErrBadParam;
    if (avi->failed) return kAviErrError;
    return kAviOk;
}

int32_t MakeVideoStream(AviOutput* avi, const CBitmap24& bitmap) {
    if (avi->headerWritten) return Fail(avi, kAviErrUnsupported);
    AVStream* st = avformat_new_stream(avi->fmt, nullptr);
    if (!st) return Fail(avi, kAviErrMemory);
    st->time_base = AVRational{avi->period, 1000};
    st->avg_frame_rate = AVRational{1000, avi->period};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->width = bitmap.Width();
    st->codecpar->height = bitmap.Height();
    avi->videoStream = st;
    avi->width = bitmap.Width();
    avi->height = bitmap.Height();
    return kAviOk;
}

int32_t MakeUncompressed(AviOutput* avi) {
    AVCodecParameters* par = avi->videoStream->codecpar;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->codec_tag = 0;  // BI_RGB
    par->format = AV_PIX_FMT_BGR24;
    par->bits_per_coded_sample = 24;
    par->bit_rate = static_cast<int64_t>(CBitmap24::StrideFor(avi->width)) * avi->height * 8 * 1000 / avi->period;
    avi->compressed = true;
    return kAviOk;
}

uint32_t FourCC(const char* s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

int32_t MakeEncoder(AviOutput* avi, const std::string& name) {
    const AviEncoderSpec* spec = FindAviEncoderSpec(name);
    const AVCodec* codec = spec ? avcodec_find_encoder_by_name(spec->name) : nullptr;
    if (!codec) return Fail(avi, kAviErrNoCompressor);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    if (!enc) return Fail(avi, kAviErrMemory);
    avi->enc = enc;
    AVPixelFormat pix = spec->pixFmt;
    if (pix == AV_PIX_FMT_NONE && codec->pix_fmts)
        pix = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
    if (pix == AV_PIX_FMT_NONE) return Fail(avi, kAviErrCompressor);
    enc->width = avi->width;
    enc->height = avi->height;
    enc->pix_fmt = pix;
    enc->time_base = AVRational{avi->period, 1000};
    enc->framerate = AVRational{1000, avi->period};
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->max_b_frames = 0;  // AVI has no presentation reordering
    enc->thread_count = 1;
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    if (pix == AV_PIX_FMT_YUVJ420P) enc->color_range = AVCOL_RANGE_JPEG;
    if (spec->qscale > 0) {
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = FF_QP2LAMBDA * spec->qscale;
    }
    if (std::strcmp(spec->name, "libx264") == 0) {
        av_opt_set(enc->priv_data, "preset", "fast", 0);
        av_opt_set(enc->priv_data, "crf", "20", 0);
    }
    enc->codec_tag = FourCC(spec->fourcc);
    if (avcodec_open2(enc, codec, nullptr) < 0) return Fail(avi, kAviErrCompressor);
    if (avcodec_parameters_from_context(avi->videoStream->codecpar, enc) < 0) return Fail(avi, kAviErrMemory);
    avi->videoStream->codecpar->codec_tag = FourCC(spec->fourcc);

    avi->frame = av_frame_alloc();
    avi->pkt = av_packet_alloc();
    if (!avi->frame || !avi->pkt) return Fail(avi, kAviErrMemory);
    avi->frame->format = pix;
    avi->frame->width = avi->width;
    avi->frame->height = avi->height;
    if (av_frame_get_buffer(avi->frame, 0) < 0) return Fail(avi, kAviErrMemory);
    avi->sws = sws_getContext(avi->width, avi->height, AV_PIX_FMT_BGR24, avi->width, avi->height, pix,
                              SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!avi->sws) return Fail(avi, kAviErrCompressor);
    avi->compressed = true;
    return kAviOk;
}

int32_t MakeCompressed(AviOutput* avi, const std::string& codec) {
    std::string name = ResolveAviCodec(codec);
    if (name.empty()) return Fail(avi, kAviErrNoCompressor);
    if (name == kAviCodecDib) return MakeUncompressed(avi);
    return MakeEncoder(avi, name);
}

// Writes a key packet whose bytes stay the caller's: `count` units of `unit`
// seconds from `position` on.
int32_t WriteBorrowed(AviOutput* avi, AVStream* stream, const uint8_t* data, int size, AVRational unit,
                      int64_t position, int64_t count) {
    if (!avi->pkt && !(avi->pkt = av_packet_alloc())) return Fail(avi, kAviErrMemory);
    AVPacket* p = avi->pkt;
    p->data = const_cast<uint8_t*>(data);
    p->size = size;
    p->stream_index = stream->index;
    p->pts = p->dts = av_rescale_q(position, unit, stream->time_base);
    p->duration = av_rescale_q(count, unit, stream->time_base);
    p->flags = AV_PKT_FLAG_KEY;
    int ret = av_write_frame(avi->fmt, p);
    p->data = nullptr;
    p->size = 0;
    return CheckIo(avi, ret);
}

// The streams are fixed when the first sample is written: the video stream
// (when made) and the sound stream (when the file has a usable sound format).
int32_t EnsureHeader(AviOutput* avi) {
    if (avi->headerWritten) return kAviOk;
    const AviSoundFormat& f = avi->sound;
    AVCodecID pcm = PcmCodec(f.bitsPerSample);
    if (f.channels > 0 && f.samplesPerSec > 0 && f.blockAlign > 0 && pcm != AV_CODEC_ID_NONE) {
        AVStream* st = avformat_new_stream(avi->fmt, nullptr);
        if (!st) return Fail(avi, kAviErrMemory);
        AVCodecParameters* par = st->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = pcm;
        par->sample_rate = static_cast<int>(f.samplesPerSec);
        av_channel_layout_default(&par->ch_layout, f.channels);
        par->bits_per_coded_sample = f.bitsPerSample;
        par->block_align = f.blockAlign;
        par->bit_rate = static_cast<int64_t>(f.avgBytesPerSec) * 8;
        st->time_base = AVRational{1, static_cast<int>(f.samplesPerSec)};
        avi->soundStream = st;
    }
    if (avi->fmt->nb_streams == 0) return Fail(avi, kAviErrBadParam);
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "flipped_raw_rgb", "1", 0);  // our bitmaps are stored bottom-up
    int ret = avformat_write_header(avi->fmt, &opts);
    av_dict_free(&opts);
    avi->headerWritten = true;
    if (IoFailed(avi)) return Fail(avi, kAviErrFileWrite);
    if (ret < 0) return Fail(avi, kAviErrBadFormat);
    return kAviOk;
}

// Writes every packet the encoder has ready.
int32_t DrainEncoder(AviOutput* avi) {
    for (;;) {
        int ret = avcodec_receive_packet(avi->enc, avi->pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return kAviOk;
        if (ret < 0) return Fail(avi, kAviErrCantCompress);
        av_packet_rescale_ts(avi->pkt, avi->enc->time_base, avi->videoStream->time_base);
        avi->pkt->stream_index = avi->videoStream->index;
        ret = av_write_frame(avi->fmt, avi->pkt);
        av_packet_unref(avi->pkt);
        int32_t rc = CheckIo(avi, ret);
        if (rc != kAviOk) return rc;
    }
}

}  // namespace

AviOutput* AviOpen(const std::string& path, int period, const AviSoundFormat* sound) {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    auto avi = std::make_unique<AviOutput>();
    if (avi->file.Open(path) != 0) return nullptr;
    avi->period = period > 0 ? period : kAviPeriod;
    if (sound) avi->sound = *sound;
    if (avformat_alloc_output_context2(&avi->fmt, nullptr, "avi", nullptr) < 0 || !avi->fmt) return nullptr;
    avi->fmt->flags |= AVFMT_FLAG_BITEXACT;  // no library version in the file
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return nullptr;
    avi->io = avio_alloc_context(buffer, kIoBufferSize, 1, avi.get(), nullptr, IoWrite, IoSeek);
    if (!avi->io) {
        av_free(buffer);
        return nullptr;
    }
    // Large writes (whole pictures) go straight to the file, not through the
    // I/O buffer.
    avi->io->direct = 1;
    avi->fmt->pb = avi->io;
    avi->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    return avi.release();
}

int32_t AviClose(AviOutput* avi, WriteError* error) {
    if (error) *error = WriteError::kNone;
    if (!avi) return kAviErrBadHandle;
    std::unique_ptr<AviOutput> owner(avi);
    int32_t rc = kAviOk;
    // Pictures the encoder still holds.
    if (!avi->failed && avi->enc && avi->headerWritten && avcodec_send_frame(avi->enc, nullptr) >= 0)
        rc = DrainEncoder(avi);
    // A file that never received a sample still gets its headers, so that it
    // is a valid AVI without frames.
    if (!avi->headerWritten && avi->videoStream && !avi->failed) {
        if (!avi->compressed) MakeUncompressed(avi);
        EnsureHeader(avi);
    }
    if (avi->headerWritten && !IoFailed(avi) && av_write_trailer(avi->fmt) < 0 && rc == kAviOk) rc = kAviErrError;
    if (avi->io) avio_flush(avi->io);
    WriteError we = avi->file.Close();
    if (we == WriteError::kNone && avi->io && avi->io->error < 0) we = WriteError::kFailed;
    if (we != WriteError::kNone) rc = kAviErrFileWrite;
    if (error) *error = we;
    return rc;
}

int32_t AviSetVideoCompression(AviOutput* avi, const CBitmap24* bitmap, const AviCompressOptions* options,
                               const AviCodecChooser* chooser) {
    int32_t rc = CheckBitmap(avi, bitmap);
    if (rc != kAviOk) return rc;
    if (avi->compressed) return kAviErrCompressor;
    if (!avi->videoStream) {
        rc = MakeVideoStream(avi, *bitmap);
        if (rc != kAviOk) return rc;
    }
    AviCompressOptions chosen;
    if (options) chosen = *options;
    if (chooser && *chooser) {
        if (!(*chooser)(chosen)) return Fail(avi, kAviErrUserAbort);
    }
    return MakeCompressed(avi, chosen.codec);
}

int32_t AviAddFrame(AviOutput* avi, const CBitmap24* bitmap) {
    int32_t rc = CheckBitmap(avi, bitmap);
    if (rc != kAviOk) return rc;
    if (!avi->videoStream) {
        rc = MakeVideoStream(avi, *bitmap);
        if (rc != kAviOk) return rc;
    }
    if (!avi->compressed) {
        rc = MakeUncompressed(avi);
        if (rc != kAviOk) return rc;
    }
    if (bitmap->Width() != avi->width || bitmap->Height() != avi->height) return kAviErrBadParam;
    rc = EnsureHeader(avi);
    if (rc != kAviOk) return rc;

    if (!avi->enc) {
        // Uncompressed: the bitmap's rows as they are, bottom row first.
        rc = WriteBorrowed(avi, avi->videoStream, bitmap->Bits(), static_cast<int>(bitmap->ImageSize()),
                           AVRational{avi->period, 1000}, avi->frameCount, 1);
        if (rc != kAviOk) return rc;
    } else {
        if (av_frame_make_writable(avi->frame) < 0) return Fail(avi, kAviErrMemory);
        // The encoder takes the top row first: read the bitmap upwards.
        const uint8_t* src[1] = {bitmap->Row(bitmap->Height() - 1)};
        const int srcStride[1] = {-bitmap->Stride()};
        sws_scale(avi->sws, src, srcStride, 0, bitmap->Height(), avi->frame->data, avi->frame->linesize);
        avi->frame->pts = avi->frameCount;
        if (avcodec_send_frame(avi->enc, avi->frame) < 0) return Fail(avi, kAviErrCantCompress);
        rc = DrainEncoder(avi);
        if (rc != kAviOk) return rc;
    }
    ++avi->frameCount;
    return kAviOk;
}

int32_t AviAddAudio(AviOutput* avi, const void* data, size_t bytes) {
    if (!avi) return kAviErrBadHandle;
    if (!data || bytes == 0) return kAviErrBadParam;
    if (avi->failed) return kAviErrError;
    const AviSoundFormat& f = avi->sound;
    if (f.channels == 0 || f.bitsPerSample == 0) return kAviErrBadFormat;
    uint64_t samples = static_cast<uint64_t>(bytes) * 8 / f.bitsPerSample;
    if (samples * f.bitsPerSample / 8 != bytes) return kAviErrBadParam;
    if (bytes > static_cast<size_t>(INT32_MAX)) return kAviErrBadParam;
    int32_t rc = EnsureHeader(avi);
    if (rc != kAviOk) return rc;
    if (!avi->soundStream) return kAviErrBadFormat;  // a format the file cannot carry
    if (f.blockAlign == 0 || bytes % f.blockAlign != 0) return kAviErrBadParam;
    // samples above counts single-channel samples, as the stream header does;
    // positions advance by whole blocks (one sample of every channel).
    uint64_t blocks = bytes / f.blockAlign;
    rc = WriteBorrowed(avi, avi->soundStream, static_cast<const uint8_t*>(data), static_cast<int>(bytes),
                       AVRational{1, static_cast<int>(f.samplesPerSec)}, avi->sampleCount,
                       static_cast<int64_t>(blocks));
    if (rc != kAviOk) return rc;
    avi->sampleCount += static_cast<uint32_t>(blocks);
    return kAviOk;
}

bool AviFailed(const AviOutput* avi) { return !avi || avi->failed; }
uint32_t AviFrameCount(const AviOutput* avi) { return avi ? avi->frameCount : 0; }
uint32_t AviSampleCount(const AviOutput* avi) { return avi ? avi->sampleCount : 0; }
WriteError AviFileError(const AviOutput* avi) {
    if (!avi) return WriteError::kNone;
    return avi->file.Error();
}
void AviSetFailAfter(AviOutput* avi, int64_t bytes, int err) {
    if (avi) avi->file.SetFailAfter(bytes, err);
}

}  // namespace ktr
