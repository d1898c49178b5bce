/*
 * Draws a moving test pattern and delivers it either as a BMP picture or as MPEG-4 frames.
 * PatternPixel computes each pixel from its arguments alone, and both outputs call it, so they
 * show the same scene for the same variant and time. CVideoLoop has to be opened first; Frame then
 * encodes pictures in order as they are asked for and keeps the packets. Once the loop is complete
 * the encoder is released and the stored frames serve all further requests.
 */
#include "tools/ktrgen/video_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "stream/little_endian.h"

namespace ktrgen {

namespace {

// Position bouncing between 0 and range.
int Bounce(int64_t p, int range) {
    // No room to move; this also keeps the modulo below from dividing by zero.
    if (range <= 0) return 0;
    // One period is there and back, 2 * range. With range 10, p = 12 gives m = 12 and the position
    // 20 - 12 = 8.
    int64_t m = p % (2 * static_cast<int64_t>(range));
    return static_cast<int>(m < range ? m : 2 * range - m);
}

constexpr uint8_t kBoxU[4] = {90, 240, 54, 200};
constexpr uint8_t kBoxV[4] = {240, 110, 34, 200};

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace

// The layers are tested from front to back, bar, box, background, and the first that covers the
// pixel decides. t is a frame number, and x and y must lie inside width and height for the values
// to stay in range.
Yuv PatternPixel(int variant, int width, int height, int fps, int64_t t, int x, int y) {
    // A progress bar along the bottom counts the frames of each second.
    const int barTop = height - height / 24 - 1;
    if (y >= barTop) {
        // Counting from 1 makes the last frame of a second fill the bar: at width 512 and 25 fps,
        // frame 0 fills 512 / 25 = 20 pixels and frame 24 all 512.
        int64_t filled = (t % fps + 1) * width / fps;
        return x < filled ? Yuv{235, 128, 128} : Yuv{16, 128, 128};
    }
    // A bouncing box in the variant's colour.
    const int box = height / 4;
    // The variant shifts the starting point, so channels with different variants do not move in
    // step. The vertical range ends at barTop, which keeps the box off the bar.
    int bx = Bounce(t * 4 + variant * 37, width - box);
    int by = Bounce(t * 3 + variant * 53, barTop - box);
    if (x >= bx && x < bx + box && y >= by && y < by + box) return Yuv{200, kBoxU[variant & 3], kBoxV[variant & 3]};
    // A checkerboard drifting left over a horizontal ramp.
    int cell = ((static_cast<int>((x + 2 * t) >> 4)) ^ (y >> 4)) & 1;
    // Runs from 50 to at most 50 + 109 + 40 = 199, just under the box's 200 and inside the limited
    // range of 16..235.
    int luma = 50 + x * 110 / width + cell * 40;
    int u = 128 + x * 64 / width - 32 + variant * 6;
    int v = 128 + y * 64 / height - 32 - variant * 6;
    return Yuv{static_cast<uint8_t>(luma), static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
}

std::vector<uint8_t> PatternBmp(int variant, int width, int height, int fps, int64_t t, int w, int h) {
    // BMP rows are padded to a multiple of 4 bytes: w = 5 needs 15 bytes and takes 16. The
    // padding, like the header fields not set below, keeps the zeros the vector was created with.
    const int rowBytes = (w * 3 + 3) & ~3;
    const uint32_t imageBytes = static_cast<uint32_t>(rowBytes * h);
    const uint32_t fileBytes = 54 + imageBytes;
    std::vector<uint8_t> out(fileBytes, 0);
    out[0] = 'B';
    out[1] = 'M';
    ktr::PutLe32(out.data() + 2, fileBytes);
    ktr::PutLe32(out.data() + 10, 54);
    ktr::PutLe32(out.data() + 14, 40);
    ktr::PutLe32(out.data() + 18, static_cast<uint32_t>(w));
    ktr::PutLe32(out.data() + 22, static_cast<uint32_t>(h));
    ktr::PutLe16(out.data() + 26, 1);
    ktr::PutLe16(out.data() + 28, 24);
    ktr::PutLe32(out.data() + 34, imageBytes);
    ktr::PutLe32(out.data() + 38, 2835);  // 72 dpi
    ktr::PutLe32(out.data() + 42, 2835);
    for (int row = 0; row < h; ++row) {
        // A positive height in the header means rows are stored bottom-up, so row 0 takes the
        // lowest line. The pattern is sampled at its full size: with h = 144 and height = 288, row
        // 0 reads y = 143 * 288 / 144 = 286.
        int y = (h - 1 - row) * height / h;
        uint8_t* p = &out[54 + static_cast<size_t>(row) * rowBytes];
        for (int col = 0; col < w; ++col) {
            Yuv c = PatternPixel(variant, width, height, fps, t, col * width / w, y);
            // BT.601 limited range to RGB, in fixed point.
            int yy = (c.y - 16) * 298, u = c.u - 128, v = c.v - 128;
            // The matrix can leave 0..255 for saturated colours, and a plain cast would wrap
            // around. The + 128 in each sum rounds before the shift by 8.
            auto clip = [](int x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
            *p++ = clip((yy + 516 * u + 128) >> 8);            // B
            *p++ = clip((yy - 100 * u - 208 * v + 128) >> 8);  // G
            *p++ = clip((yy + 409 * v + 128) >> 8);            // R
        }
    }
    return out;
}

CVideoLoop::~CVideoLoop() { Close(); }

// The libav free functions accept null and reset the pointer, so repeated calls do no harm and a
// null m_pCodec tells Frame that no encoder is open. The encoded frames are kept.
void CVideoLoop::Close() {
    avcodec_free_context(&m_pCodec);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
}

// Can be called again: the old encoder and frames are dropped first, which ends the life of
// pointers Frame returned earlier. After a failure, whatever was allocated stays until the next
// Close, at the latest the destructor's.
bool CVideoLoop::Open(int variant, int width, int height, int fps, int quality, int loopFrames, std::string& error) {
    Close();
    m_aFrames.clear();
    m_nVariant = variant;
    m_nWidth = width;
    m_nHeight = height;
    m_nFps = fps;
    m_nLoopFrames = loopFrames;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) {
        error = "the libavcodec build has no mpeg4 encoder";
        return false;
    }
    m_pCodec = avcodec_alloc_context3(codec);
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pCodec || !m_pFrame || !m_pPacket) {
        error = "out of memory";
        return false;
    }
    m_pCodec->width = width;
    m_pCodec->height = height;
    m_pCodec->pix_fmt = AV_PIX_FMT_YUV420P;
    m_pCodec->time_base = AVRational{1, fps};
    m_pCodec->framerate = AVRational{fps, 1};
    m_pCodec->gop_size = fps;  // a key frame (with its VOL header) at every second
    // Frame depends on this: it expects a packet straight after each picture it sends.
    m_pCodec->max_b_frames = 0;
    m_pCodec->thread_count = 1;  // single-threaded and bit-exact: the same bytes on every run
    m_pCodec->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
    // With the QSCALE flag this sets a constant quantiser, scaled to the encoder's lambda units.
    m_pCodec->global_quality = FF_QP2LAMBDA * quality;
    int rc = avcodec_open2(m_pCodec, codec, nullptr);
    if (rc < 0) {
        error = "cannot open the mpeg4 encoder: " + AvError(rc);
        return false;
    }
    // av_frame_get_buffer sizes the planes from these three fields, so they come first.
    m_pFrame->format = AV_PIX_FMT_YUV420P;
    m_pFrame->width = width;
    m_pFrame->height = height;
    rc = av_frame_get_buffer(m_pFrame, 0);
    if (rc < 0) {
        error = "cannot allocate a picture: " + AvError(rc);
        return false;
    }
    return true;
}

// Asking for frame 3 first encodes 0 to 3, since each picture may be predicted from the one
// before. i must be from 0 to loopFrames - 1: with a loop of 25, frame 25 finds the encoder closed
// and fails, so wrapping the index is the caller's job. The returned pointer refers to the stored
// frame and does not pass ownership.
const std::vector<uint8_t>* CVideoLoop::Frame(int i, std::string& error) {
    while (static_cast<int>(m_aFrames.size()) <= i) {
        if (!m_pCodec) {
            error = "the video encoder is not open";
            return nullptr;
        }
        const int64_t t = static_cast<int64_t>(m_aFrames.size());
        // The encoder may still hold a reference to the previous picture's buffer; this gives the
        // frame a private one if so.
        int rc = av_frame_make_writable(m_pFrame);
        if (rc < 0) {
            error = "cannot write a picture: " + AvError(rc);
            return nullptr;
        }
        for (int y = 0; y < m_nHeight; ++y) {
            uint8_t* py = m_pFrame->data[0] + static_cast<ptrdiff_t>(y) * m_pFrame->linesize[0];
            uint8_t* pu = m_pFrame->data[1] + static_cast<ptrdiff_t>(y / 2) * m_pFrame->linesize[1];
            uint8_t* pv = m_pFrame->data[2] + static_cast<ptrdiff_t>(y / 2) * m_pFrame->linesize[2];
            for (int x = 0; x < m_nWidth; ++x) {
                Yuv c = PatternPixel(m_nVariant, m_nWidth, m_nHeight, m_nFps, t, x, y);
                py[x] = c.y;
                // True only when x and y are both even, so each 2x2 block takes its colour from
                // its upper left pixel.
                if (((x | y) & 1) == 0) {
                    pu[x / 2] = c.u;
                    pv[x / 2] = c.v;
                }
            }
        }
        m_pFrame->pts = t;
        // t starts at 0 in each loop, so the first frame is a key frame and the loop can be
        // repeated without reference to its end.
        m_pFrame->pict_type = t % m_nFps == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        rc = avcodec_send_frame(m_pCodec, m_pFrame);
        if (rc < 0) {
            error = "the mpeg4 encoder refused a picture: " + AvError(rc);
            return nullptr;
        }
        rc = avcodec_receive_packet(m_pCodec, m_pPacket);
        if (rc < 0) {
            // Without B-frames the encoder has no delay: every picture yields its packet.
            error = "the mpeg4 encoder gave no packet: " + AvError(rc);
            return nullptr;
        }
        // Copied because the unref below releases the packet's data.
        m_aFrames.emplace_back(m_pPacket->data, m_pPacket->data + m_pPacket->size);
        av_packet_unref(m_pPacket);
        if (static_cast<int>(m_aFrames.size()) == m_nLoopFrames) Close();  // the loop is complete
    }
    return &m_aFrames[static_cast<size_t>(i)];
}

}  // namespace ktrgen
