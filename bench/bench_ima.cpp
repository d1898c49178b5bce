// IMA ADPCM decoding: the audio plug-in's decoder against libavcodec's
// headerless high-nibble-first IMA ADPCM decoder (adpcm_ima_ssi) on the same
// data, in the same run. BM_ImaSpeedRatio times both over the same blocks
// and reports ffmpeg_time / ktr_time as "ratio" (target >= 1.5).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "stream/ima_adpcm.h"

namespace {

constexpr size_t kBlockBytes = 4096;  // payload bytes per block (8,192 samples)
constexpr size_t kBlocks = 256;       // 1 MiB of codes, 2 Mi samples

// Standard IMA ADPCM encoding of a two-tone signal, so the decoders see
// realistic codes rather than noise.
std::vector<uint8_t> EncodeTones(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    // The encoder keeps the decoder's own state: predictor is the value decoding has reached, not
    // the last input sample, so rounding errors do not pile up from sample to sample.
    int predictor = 0, index = 0;
    auto encode = [&](int sample) {
        int step = ktr::kImaStepTable[index];
        int diff = sample - predictor;
        int code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        // delta repeats the decoder's sum, which starts at an eighth of the step. With step 16 and
        // diff 20: delta is 2, the first test sets 4 and leaves diff 4 and delta 18, the second
        // fails (4 < 8), the third sets 1. The code is 5 and the predictor moves by 22, not 20.
        int delta = step >> 3;
        if (diff >= step) { code |= 4; diff -= step; delta += step; }
        if (diff >= step >> 1) { code |= 2; diff -= step >> 1; delta += step >> 1; }
        if (diff >= step >> 2) { code |= 1; delta += step >> 2; }
        predictor += (code & 8) ? -delta : delta;
        predictor = std::clamp(predictor, -32767, 32767);
        // The index stays within 0 to 88, so the step table lookup for the next sample stays
        // inside its entries.
        index = std::clamp(index + ktr::kImaIndexTable[code], 0, 88);
        return code;
    };
    for (size_t i = 0; i < bytes; ++i) {
        // Each byte holds two samples, at times 2i and 2i + 1. The two tones add up to at most
        // 18000, well inside the 16-bit range.
        double t = static_cast<double>(2 * i);
        int a = static_cast<int>(12000 * std::sin(t * 0.0471) + 6000 * std::sin(t * 0.3133));
        int b = static_cast<int>(12000 * std::sin((t + 1) * 0.0471) + 6000 * std::sin((t + 1) * 0.3133));
        out[i] = static_cast<uint8_t>(encode(a) << 4 | encode(b));
    }
    return out;
}

// Encoded once, on the first call, and shared, so both decoders work on the same bytes.
const std::vector<uint8_t>& Codes() {
    static const std::vector<uint8_t> codes = EncodeTones(kBlockBytes * kBlocks);
    return codes;
}

// Owns the context, packet and frame. Ok() has to be true before Decode is called: without the
// codec all three pointers stay null.
struct FfmpegDecoder {
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<uint8_t> padded;

    FfmpegDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_SSI);
        if (!codec) return;
        ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = 8000;
        av_channel_layout_default(&ctx->ch_layout, 1);
        // avcodec_free_context also sets ctx to null, and that is how a failed open shows up in
        // Ok().
        if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        const auto& codes = Codes();
        // libavcodec may read past the end of a packet, so its input needs this many zero bytes
        // after it. Only the last block reaches them; the others are followed by the next block.
        padded.assign(codes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), codes.data(), codes.size());
    }
    ~FfmpegDecoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    bool Ok() const { return ctx != nullptr; }
    // Decodes block `i`; the samples are appended to `out` when given.
    void Decode(size_t i, std::vector<int16_t>* out = nullptr) {
        // The packet only points into padded and owns nothing, so padded has to live as long as
        // the decoder is in use.
        packet->data = padded.data() + i * kBlockBytes;
        packet->size = static_cast<int>(kBlockBytes);
        if (avcodec_send_packet(ctx, packet) < 0) return;
        // Takes out frames until none is left, so that the decoder can accept the next packet.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (out) {
                const int16_t* s = reinterpret_cast<const int16_t*>(frame->data[0]);
                out->insert(out->end(), s, s + frame->nb_samples);
            }
            benchmark::DoNotOptimize(frame->data[0]);
            av_frame_unref(frame);
        }
    }
};

// out holds one block, 4096 bytes of codes to 16384 bytes of samples, and each block overwrites
// the one before. state carries on from block to block because the codes were encoded as one
// unbroken run.
void DecodeKtr(ktr::ImaState& state, std::vector<uint8_t>& out) {
    const auto& codes = Codes();
    for (size_t i = 0; i < kBlocks; ++i) ktr::DecodeIma(codes.data() + i * kBlockBytes, kBlockBytes, out.data(), state);
    benchmark::DoNotOptimize(out.data());
}

void DecodeFfmpeg(FfmpegDecoder& dec) {
    for (size_t i = 0; i < kBlocks; ++i) dec.Decode(i);
}

void BM_ImaKtr(benchmark::State& st) {
    std::vector<uint8_t> out(kBlockBytes * 4);
    ktr::ImaState state;
    for (auto _ : st) DecodeKtr(state, out);
    // Bytes are counted as compressed input; the samples are twice that, two to a byte.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBlocks * kBlockBytes));
    st.counters["samples/s"] = benchmark::Counter(static_cast<double>(st.iterations() * kBlocks * kBlockBytes * 2),
                                                  benchmark::Counter::kIsRate);
}

void BM_ImaFfmpeg(benchmark::State& st) {
    FfmpegDecoder dec;
    if (!dec.Ok()) {
        st.SkipWithError("adpcm_ima_ssi is not available in this libavcodec");
        return;
    }
    for (auto _ : st) DecodeFfmpeg(dec);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBlocks * kBlockBytes));
    st.counters["samples/s"] = benchmark::Counter(static_cast<double>(st.iterations() * kBlocks * kBlockBytes * 2),
                                                  benchmark::Counter::kIsRate);
}

// Both decoders over the same blocks, alternating, in one benchmark; also
// checks that they produce the same samples.
void BM_ImaSpeedRatio(benchmark::State& st) {
    FfmpegDecoder dec;
    if (!dec.Ok()) {
        st.SkipWithError("adpcm_ima_ssi is not available in this libavcodec");
        return;
    }
    // Same output on the same data (these codes never reach the clamp, where
    // the two differ: -32767 here, -32768 there).
    std::vector<int16_t> theirs;
    for (size_t i = 0; i < kBlocks; ++i) dec.Decode(i, &theirs);
    std::vector<uint8_t> bytes(Codes().size() * 4);
    ktr::ImaState check;
    ktr::DecodeIma(Codes().data(), Codes().size(), bytes.data(), check);
    // A different number of samples counts as a mismatch of the whole output, so a short decode
    // cannot pass for agreement.
    size_t mismatches = theirs.size() == bytes.size() / 2 ? 0 : bytes.size() / 2;
    // ktr writes bytes, low byte first: 0x34, 0x12 is the sample 0x1234.
    for (size_t i = 0; i < theirs.size() && i < bytes.size() / 2; ++i)
        if (static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8) != theirs[i]) ++mismatches;

    // A second decoder, because the first one's predictor stands where the check left it. This one
    // starts afresh, as state does.
    FfmpegDecoder timed;
    std::vector<uint8_t> out(kBlockBytes * 4);
    ktr::ImaState state;
    double ktrSeconds = 0, ffmpegSeconds = 0;
    using Clock = std::chrono::steady_clock;
    // The two halves are timed by hand, since the benchmark's own time covers both together.
    for (auto _ : st) {
        auto t0 = Clock::now();
        DecodeKtr(state, out);
        auto t1 = Clock::now();
        DecodeFfmpeg(timed);
        auto t2 = Clock::now();
        ktrSeconds += std::chrono::duration<double>(t1 - t0).count();
        ffmpegSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Above 1 means ktr is faster: 3 ms for ffmpeg against 2 ms for ktr gives 1.5.
    st.counters["ratio"] = ktrSeconds > 0 ? ffmpegSeconds / ktrSeconds : 0;
    st.counters["ktr_MB/s"] = ktrSeconds > 0 ? st.iterations() * kBlocks * kBlockBytes / ktrSeconds / 1e6 : 0;
    st.counters["ffmpeg_MB/s"] =
        ffmpegSeconds > 0 ? st.iterations() * kBlocks * kBlockBytes / ffmpegSeconds / 1e6 : 0;
    st.counters["mismatched_samples"] = static_cast<double>(mismatches);
}

BENCHMARK(BM_ImaKtr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImaFfmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImaSpeedRatio)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
