/*
 * Turns bottom-up 24-bit bitmaps and PCM blocks into packets of an AVI container, passing the
 * pixels through as they are or converting and encoding them first. The streams are built late:
 * the first bitmap gives the video stream its size, and the first picture or sound block writes
 * the header, after which no stream can be added. So the compressor must be chosen, and the video
 * stream made, before any sound goes in. Pictures and sound share one CContainerOutput, and each
 * keeps its own running position as its timestamp. A failure latched in m_bFailed makes the later
 * adding calls refuse.
 */
#include "video/avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "video/codec_table.h"
#include "video/codecs.h"
#include "video/container_output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace ktr {

// The two stream pointers are borrowed from the format context inside `out`. The encoder objects
// are owned here and freed in the destructor body, which runs before `out` is destroyed.
struct CAviFile::Impl {
    std::unique_ptr<CContainerOutput> out;
    AviSoundFormat sound{};
    // Milliseconds per picture, greater than zero once Open has run; the bit rate is divided by
    // it.
    int period = kAviPeriod;
    AVStream* soundStream = nullptr;
    AVStream* videoStream = nullptr;
    bool compressed = false;        // the stream's compressor is chosen
    AVCodecContext* enc = nullptr;  // null for the uncompressed handler
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    int width = 0;
    int height = 0;
    uint32_t frameCount = 0;
    // Counts sample blocks, not single samples: 4 bytes of 16-bit stereo advance it by one.
    uint32_t sampleCount = 0;

    ~Impl() {
        if (sws) sws_freeContext(sws);
        if (frame) av_frame_free(&frame);
        if (pkt) av_packet_free(&pkt);
        if (enc) avcodec_free_context(&enc);
    }
};

namespace {

// Eight-bit sound is unsigned and the wider depths are signed little-endian, as in WAV files.
// Another depth gives NONE, which makes EnsureHeader leave the sound stream out.
AVCodecID PcmCodec(int bits) {
    switch (bits) {
        case 8: return AV_CODEC_ID_PCM_U8;
        case 16: return AV_CODEC_ID_PCM_S16LE;
        case 24: return AV_CODEC_ID_PCM_S24LE;
        case 32: return AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_NONE;
    }
}

// Packs the first character into the lowest byte, so "XVID" becomes 0x44495658. The string must
// have at least four characters; the uint8_t casts keep a negative char from spreading its sign
// into the higher bytes.
uint32_t FourCC(const char* s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

}  // namespace

// The steps of the file; each returns kNone or its failure, and latches
// the failures of the encoder and the file.
struct CAviFile::Steps {
    CAviFile& f;
    Impl& a;

    // A cancelled compressor choice passes through here as well, so it also closes the file to
    // later pictures and sound.
    IoFailure Fail(IoFailure failure = IoFailure::kFailed) {
        f.m_bFailed = true;
        return failure;
    }
    // After a write: a file error latches the output.
    IoFailure CheckIo(int ret) {
        // The file is asked as well as the return value, because buffered output can fail apart
        // from the call that produced it.
        return a.out->IoFailed() || ret < 0 ? Fail() : IoFailure::kNone;
    }
    // Refuses without latching: a bad bitmap is the caller's mistake, and the next good one is
    // still accepted.
    IoFailure CheckBitmap(const CBitmap24* bitmap) {
        return !bitmap || !bitmap->Valid() || f.m_bFailed ? IoFailure::kFailed : IoFailure::kNone;
    }

    IoFailure MakeVideoStream(const CBitmap24& bitmap) {
        // If sound has already caused the header to be written, the first picture fails here and
        // latches the file.
        if (a.out->HeaderWritten()) return Fail();
        AVStream* st = a.out->AddTrack();
        if (!st) return Fail();
        // One tick is one picture: a period of 40 gives 40/1000 s, which is 25 pictures a second.
        st->time_base = AVRational{a.period, 1000};
        st->avg_frame_rate = AVRational{1000, a.period};
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->width = bitmap.Width();
        st->codecpar->height = bitmap.Height();
        a.videoStream = st;
        a.width = bitmap.Width();
        a.height = bitmap.Height();
        return IoFailure::kNone;
    }

    IoFailure MakeUncompressed() {
        AVCodecParameters* par = a.videoStream->codecpar;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0;  // BI_RGB
        par->format = AV_PIX_FMT_BGR24;
        par->bits_per_coded_sample = 24;
        // Counts the padded rows. 640 x 480 has a stride of 1920, so 921600 bytes a picture, and
        // at a period of 40 this gives 184320000 bits a second.
        par->bit_rate = static_cast<int64_t>(CBitmap24::StrideFor(a.width)) * a.height * 8 * 1000 / a.period;
        a.compressed = true;
        return IoFailure::kNone;
    }

    IoFailure MakeEncoder(const std::string& name) {
        const AviEncoderSpec* spec = FindAviEncoderSpec(name);
        // The table may name an encoder that the FFmpeg libraries in use do not have, so both
        // lookups must succeed.
        const AVCodec* codec = spec ? avcodec_find_encoder_by_name(spec->name) : nullptr;
        if (!codec) return Fail();
        AVCodecContext* enc = avcodec_alloc_context3(codec);
        if (!enc) return Fail();
        // Stored at once so that Impl's destructor frees the context on each failing return below.
        a.enc = enc;
        AVPixelFormat pix = spec->pixFmt;
        // Without a fixed format in the table, the encoder's own list is searched for the one that
        // loses least from BGR24.
        if (pix == AV_PIX_FMT_NONE && codec->pix_fmts)
            pix = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
        if (pix == AV_PIX_FMT_NONE) return Fail();
        enc->width = a.width;
        enc->height = a.height;
        enc->pix_fmt = pix;
        enc->time_base = AVRational{a.period, 1000};
        enc->framerate = AVRational{1000, a.period};
        enc->sample_aspect_ratio = AVRational{1, 1};
        enc->max_b_frames = 0;  // AVI has no presentation reordering
        enc->thread_count = 1;
        enc->flags |= AV_CODEC_FLAG_BITEXACT;
        // The J format uses the full 0 to 255 range, and the encoder is told so explicitly.
        if (pix == AV_PIX_FMT_YUVJ420P) enc->color_range = AVCOL_RANGE_JPEG;
        if (spec->qscale > 0) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            // The encoder expects lambda units: a qscale of 3 becomes 118 * 3 = 354.
            enc->global_quality = FF_QP2LAMBDA * spec->qscale;
        }
        // The table gives libx264 no qscale, so its quality is set through private options, which
        // must be in place before avcodec_open2.
        if (std::strcmp(spec->name, "libx264") == 0) {
            av_opt_set(enc->priv_data, "preset", "fast", 0);
            av_opt_set(enc->priv_data, "crf", "20", 0);
        }
        enc->codec_tag = FourCC(spec->fourcc);
        if (avcodec_open2(enc, codec, nullptr) < 0) return Fail();
        // This has to follow avcodec_open2, since opening can create the codec's extra header data
        // that the stream needs. The tag is then set again, so that the stream carries the table's
        // value whatever the encoder left in its context.
        if (avcodec_parameters_from_context(a.videoStream->codecpar, enc) < 0) return Fail();
        a.videoStream->codecpar->codec_tag = FourCC(spec->fourcc);

        a.frame = av_frame_alloc();
        a.pkt = av_packet_alloc();
        if (!a.frame || !a.pkt) return Fail();
        a.frame->format = pix;
        a.frame->width = a.width;
        a.frame->height = a.height;
        if (av_frame_get_buffer(a.frame, 0) < 0) return Fail();
        // Source and target have the same size, so only the pixel format is converted.
        a.sws = sws_getContext(a.width, a.height, AV_PIX_FMT_BGR24, a.width, a.height, pix,
                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!a.sws) return Fail();
        a.compressed = true;
        return IoFailure::kNone;
    }

    // An empty codec name resolves to the uncompressed handler; a name that cannot be resolved
    // latches the file as failed.
    IoFailure MakeCompressed(const std::string& codec) {
        std::string name = ResolveAviCodec(codec);
        if (name.empty()) return Fail();
        if (name == kAviCodecDib) return MakeUncompressed();
        return MakeEncoder(name);
    }

    // The streams are fixed when the first sample is written: the video
    // stream (when made) and the sound stream (when the file has a usable
    // sound format).
    IoFailure EnsureHeader() {
        // AddFrame and AddAudio both come through here for each sample; after the first time it
        // does nothing.
        if (a.out->HeaderWritten()) return IoFailure::kNone;
        const AviSoundFormat& s = a.sound;
        AVCodecID pcm = PcmCodec(s.bitsPerSample);
        // An unusable sound format is no failure here: the file goes on with pictures alone, and
        // AddAudio refuses because soundStream stays null.
        if (s.channels > 0 && s.samplesPerSec > 0 && s.blockAlign > 0 && pcm != AV_CODEC_ID_NONE) {
            AVStream* st = a.out->AddTrack();
            if (!st) return Fail();
            AVCodecParameters* par = st->codecpar;
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = pcm;
            par->sample_rate = static_cast<int>(s.samplesPerSec);
            av_channel_layout_default(&par->ch_layout, s.channels);
            par->bits_per_coded_sample = s.bitsPerSample;
            par->block_align = s.blockAlign;
            par->bit_rate = static_cast<int64_t>(s.avgBytesPerSec) * 8;
            st->time_base = AVRational{1, static_cast<int>(s.samplesPerSec)};
            a.soundStream = st;
        }
        if (a.out->TrackCount() == 0) return Fail();
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "flipped_raw_rgb", "1", 0);  // our bitmaps are stored bottom-up
        int ret = a.out->WriteHeader(&opts);
        av_dict_free(&opts);
        return a.out->IoFailed() || ret < 0 ? Fail() : IoFailure::kNone;
    }

    // Writes every packet the encoder has ready.
    IoFailure DrainEncoder() {
        // One picture sent may yield no packet, one or several. EAGAIN means the encoder wants
        // more input, and EOF ends the flush that Close starts.
        for (;;) {
            int ret = avcodec_receive_packet(a.enc, a.pkt);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return IoFailure::kNone;
            if (ret < 0) return Fail();
            // The muxer may have replaced the stream's time base while writing the header, so the
            // encoder's ticks are converted.
            av_packet_rescale_ts(a.pkt, a.enc->time_base, a.videoStream->time_base);
            a.pkt->stream_index = a.videoStream->index;
            IoFailure rc = CheckIo(a.out->WritePacket(a.pkt));
            if (rc != IoFailure::kNone) return rc;
        }
    }
};

CAviFile::CAviFile(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}
CAviFile::~CAviFile() = default;

std::unique_ptr<CAviFile> CAviFile::Open(const std::string& path, int period, const AviSoundFormat* sound, int fd,
                                         int* error) {
    auto impl = std::make_unique<Impl>();
    // An AVI without pictures is still an AVI its readers open.
    impl->out = fd >= 0 ? CContainerOutput::Adopt(fd, path, "avi", EmptyFile::kKeep, error)
                        : CContainerOutput::Open(path, "avi", EmptyFile::kKeep, CreateMode::kReplace, error);
    if (!impl->out) return nullptr;
    impl->period = period > 0 ? period : kAviPeriod;
    if (sound) impl->sound = *sound;
    return std::unique_ptr<CAviFile>(new CAviFile(std::move(impl)));
}

// The order matters: the encoder's held pictures go out first, then a missing header, and Finish
// writes the trailer last.
IoFailure CAviFile::Close() {
    Steps st{*this, *m};
    IoFailure rc = IoFailure::kNone;
    // Pictures the encoder still holds.
    if (!m_bFailed && m->enc && m->out->HeaderWritten() && avcodec_send_frame(m->enc, nullptr) >= 0)
        rc = st.DrainEncoder();
    // A file that never received a sample still gets its headers, so that it
    // is a valid AVI without frames.
    if (!m->out->HeaderWritten() && m->videoStream && !m_bFailed) {
        if (!m->compressed) st.MakeUncompressed();
        st.EnsureHeader();
    }
    bool trailerFailed = false;
    m_closeFailure = m->out->Finish(&trailerFailed);
    if (trailerFailed || m_closeFailure != IoFailure::kNone) rc = IoFailure::kFailed;
    m_bFailed = true;  // nothing more goes into a closed file
    return rc;
}

// The bitmap supplies only the picture size; its pixels are not written. The chooser starts from
// `options` and may change them. A second call after a successful choice is refused without
// latching the file.
IoFailure CAviFile::SetVideoCompression(const CBitmap24* bitmap, const AviCompressOptions* options,
                                      const AviCodecChooser* chooser) {
    Steps st{*this, *m};
    IoFailure rc = st.CheckBitmap(bitmap);
    if (rc != IoFailure::kNone) return rc;
    if (m->compressed) return IoFailure::kFailed;
    if (!m->videoStream) {
        rc = st.MakeVideoStream(*bitmap);
        if (rc != IoFailure::kNone) return rc;
    }
    AviCompressOptions chosen;
    if (options) chosen = *options;
    if (chooser && *chooser) {
        if (!(*chooser)(chosen)) return st.Fail(IoFailure::kCancelled);
    }
    return st.MakeCompressed(chosen.codec);
}

IoFailure CAviFile::AddFrame(const CBitmap24* bitmap) {
    Steps st{*this, *m};
    IoFailure rc = st.CheckBitmap(bitmap);
    if (rc != IoFailure::kNone) return rc;
    if (!m->videoStream) {
        rc = st.MakeVideoStream(*bitmap);
        if (rc != IoFailure::kNone) return rc;
    }
    if (!m->compressed) {
        rc = st.MakeUncompressed();
        if (rc != IoFailure::kNone) return rc;
    }
    // The stream and the converter are fixed to the first size. A picture of another size is
    // refused, but the file stays usable.
    if (bitmap->Width() != m->width || bitmap->Height() != m->height) return IoFailure::kFailed;
    rc = st.EnsureHeader();
    if (rc != IoFailure::kNone) return rc;

    if (!m->enc) {
        // Uncompressed: the bitmap's rows as they are, bottom row first.
        rc = st.CheckIo(m->out->WriteBorrowed(m->videoStream, bitmap->Bits(), static_cast<int>(bitmap->ImageSize()),
                                              AVRational{m->period, 1000}, m->frameCount, 1, true));
        if (rc != IoFailure::kNone) return rc;
    } else {
        // The encoder may still hold a reference to the buffer of the previous picture; this gives
        // the frame its own copy before it is overwritten.
        if (av_frame_make_writable(m->frame) < 0) return st.Fail();
        // The encoder takes the top row first: read the bitmap upwards.
        const uint8_t* src[1] = {bitmap->Row(bitmap->Height() - 1)};
        // The negative stride steps down the picture from its top row: with a height of 3, Row(2),
        // Row(1) and Row(0) are read in turn.
        const int srcStride[1] = {-bitmap->Stride()};
        sws_scale(m->sws, src, srcStride, 0, bitmap->Height(), m->frame->data, m->frame->linesize);
        // The encoder's time base is one period, so the picture number is the timestamp.
        m->frame->pts = m->frameCount;
        if (avcodec_send_frame(m->enc, m->frame) < 0) return st.Fail();
        rc = st.DrainEncoder();
        if (rc != IoFailure::kNone) return rc;
    }
    ++m->frameCount;
    return IoFailure::kNone;
}

// Bad arguments are refused without latching the file; only header and write failures latch it.
IoFailure CAviFile::AddAudio(const void* data, size_t bytes) {
    if (!data || bytes == 0) return IoFailure::kFailed;
    if (m_bFailed) return IoFailure::kFailed;
    Steps st{*this, *m};
    const AviSoundFormat& f = m->sound;
    if (f.channels == 0 || f.bitsPerSample == 0) return IoFailure::kFailed;
    // Checks for whole samples by converting there and back: 5 bytes of 16-bit sound give 2
    // samples, which make only 4 bytes, so the block is refused.
    uint64_t samples = static_cast<uint64_t>(bytes) * 8 / f.bitsPerSample;
    if (samples * f.bitsPerSample / 8 != bytes) return IoFailure::kFailed;
    // Packet sizes are int, so a larger block could not be passed on.
    if (bytes > static_cast<size_t>(INT32_MAX)) return IoFailure::kFailed;
    IoFailure rc = st.EnsureHeader();
    if (rc != IoFailure::kNone) return rc;
    if (!m->soundStream) return IoFailure::kFailed;  // a format the file cannot carry
    // Whole samples are not enough: 6 bytes of 16-bit stereo are three samples but one and a half
    // blocks of 4 bytes.
    if (f.blockAlign == 0 || bytes % f.blockAlign != 0) return IoFailure::kFailed;
    // Positions advance by whole blocks (one sample of every channel).
    uint64_t blocks = bytes / f.blockAlign;
    rc = st.CheckIo(m->out->WriteBorrowed(m->soundStream, static_cast<const uint8_t*>(data), static_cast<int>(bytes),
                                          AVRational{1, static_cast<int>(f.samplesPerSec)}, m->sampleCount,
                                          static_cast<int64_t>(blocks), true));
    if (rc != IoFailure::kNone) return rc;
    m->sampleCount += static_cast<uint32_t>(blocks);
    return IoFailure::kNone;
}

// What Close met comes first; until then the output's current state is the answer.
IoFailure CAviFile::FileError() const {
    return m_closeFailure != IoFailure::kNone ? m_closeFailure : m->out->FileError();
}
IoFailure CAviFile::FileFailure() const { return m->out->Failure(); }
void CAviFile::SetFailAfter(int64_t bytes, int err) { m->out->SetFailAfter(bytes, err); }

}  // namespace ktr
