/*
 * Draws a test picture by formula, encodes it as MPEG-4 part 2 in memory and writes packets to a
 * file. EncodeMpeg4Pattern redraws one reused frame per step and drains the encoder after each
 * send, then flushes it. An empty result means that the encoder is missing, did not open or gave
 * no packets.
 */
#include "mpeg4_pattern.h"

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace ktr::test {

std::vector<std::vector<uint8_t>> EncodeMpeg4Pattern(int width, int height, int count, int seed) {
    std::vector<std::vector<uint8_t>> packets;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return packets;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->gop_size = 25;
    c->max_b_frames = 0;
    // QSCALE makes the encoder follow global_quality, here quantizer 2 throughout; bit-exact mode
    // and a single thread keep the output repeatable.
    c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    c->global_quality = FF_QP2LAMBDA * 2;
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return packets;
    }
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < count; ++i) {
        // The encoder may still hold a reference to the last picture, so the buffers are made
        // private before they are overwritten.
        av_frame_make_writable(f);
        int t = i + seed * 7;
        // At width 512 the box wraps after 448: t = 60 gives 480 % 448 = 32. Widths up to 64 use
        // modulo 1, which pins it at 0.
        int boxX = (t * 8) % (width > 64 ? width - 64 : 1);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = f->data[0] + y * f->linesize[0];
            for (int x = 0; x < width; ++x) {
                int v = 40 + ((x + 2 * y + 3 * t) & 0x7F);
                if (y >= height / 3 && y < height / 3 + 48 && x >= boxX && x < boxX + 64) v = 230;
                if (y < 24 && x < 48) v = 16;  // marker: top left
                if ((y / 8) % 9 == 0 && x > width / 2) v = 200;  // stripes on the right
                row[x] = static_cast<uint8_t>(v);
            }
        }
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                // The remainder is negative where y exceeds x + t + seed * 20, but the sum stays
                // within 69 to 147 and fits a byte.
                f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + ((x - y + t + seed * 20) % 40) - 20);
                f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(128 + ((x + 2 * y) % 50) - 25);
            }
        }
        f->pts = i;
        avcodec_send_frame(c, f);
        drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return packets;
}

bool WriteElementaryStream(const std::string& path, const std::vector<std::vector<uint8_t>>& packets) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    // After a short write nothing more is written, yet the file is still closed, and a failed
    // close also counts as failure.
    for (const auto& p : packets) ok = ok && std::fwrite(p.data(), 1, p.size(), f) == p.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace ktr::test
