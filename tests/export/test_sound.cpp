// Sound as it is written: channel descriptions refused or accepted, IMA
// ADPCM decoded (checked against libavcodec's adpcm_ima_ssi decoder), silence
// requests expanded, and WAV files whose length matches the recording.
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "export/sound_decode.h"
#include "ktrgen_fixture.h"
#include "recordings.h"
#include "command_output.h"
#include "scripted_ui.h"

namespace ktr::test {
namespace {

// Each row pairs an option string with either the expected format or a fragment of the refusal.
// The row that gives both -mono and -stereo expects one channel, so -mono wins whatever the order.
TEST(SoundChannel, OptionsThatDescribeNoSoundAreRefused) {
    struct Case {
        const char* format;
        const char* options;
        const char* refusal;  // part of the sentence, or "" when accepted
        // For IMA rows these are the bits of the decoded output, not the value in -bits=. The
        // zeros in refused rows are placeholders that no check reads.
        int channels, rate, bits;
    } cases[] = {
        {"audio/pcm", "-rate=8000 -bits=16 -mono", "", 1, 8000, 16},
        {"audio/pcm", "-stereo -rate=22050 -bits=8", "", 2, 22050, 8},
        {"audio/pcm", "-rate=48000 -bits=24 -mono -stereo", "", 1, 48000, 24},
        {"audio/pcm", "-rate=44100 -bits=32 -stereo", "", 2, 44100, 32},
        // IMA ADPCM decodes to 16-bit whatever -bits= says.
        {"audio/ima-adpcm", "-rate=8000 -bits=4 -mono", "", 1, 8000, 16},
        {"audio/ima-adpcm", "-rate=11025 -bits=16 -stereo", "", 2, 11025, 16},
        {"audio/pcm", "-bits=16 -mono", "sample rate (-rate=)", 0, 0, 0},
        {"audio/pcm", "-rate=8000 -mono", "bits per sample (-bits=)", 0, 0, 0},
        {"audio/ima-adpcm", "-rate=8000 -mono", "bits per sample (-bits=)", 0, 0, 0},
        {"audio/pcm", "-rate=8000 -bits=16", "neither -mono nor -stereo", 0, 0, 0},
        {"audio/pcm", "-rate=0 -bits=16 -mono", "no sample rate between 1 and", 0, 0, 0},
        {"audio/pcm", "-rate=-8000 -bits=16 -mono", "no sample rate between 1 and", 0, 0, 0},
        {"audio/pcm", "-rate=x -bits=16 -mono", "no sample rate between 1 and", 0, 0, 0},
        {"audio/pcm", "-rate=2000000 -bits=16 -mono", "no sample rate between 1 and", 0, 0, 0},
        {"audio/pcm", "-rate=8000 -bits=12 -mono", "other than 8, 16, 24 or 32", 0, 0, 0},
        {"audio/pcm", "-rate=8000 -bits=0 -mono", "other than 8, 16, 24 or 32", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Number 17 and the title Radio come back in the refusal, whose opening words are checked
        // below.
        SoundChannelCheck r = DescribeSoundChannel(Chan(17, kKindAudio, c.format, "Radio", c.options));
        if (*c.refusal == 0) {
            ASSERT_TRUE(r.ok) << c.options << ": " << r.refusal;
            const PcmFormat& f = r.channel.format;
            EXPECT_EQ(f.channels, c.channels) << c.options;
            EXPECT_EQ(f.samplesPerSec, static_cast<uint32_t>(c.rate)) << c.options;
            EXPECT_EQ(f.bitsPerSample, c.bits) << c.options;
            // Block and byte rate follow from the other fields: 24-bit mono at 48000 gives 1 * 24
            // / 8 = 3 bytes a block and 144000 bytes a second.
            EXPECT_EQ(f.blockAlign, c.channels * c.bits / 8) << c.options;
            EXPECT_EQ(f.avgBytesPerSec, static_cast<uint32_t>(c.rate * c.channels * c.bits / 8)) << c.options;
            // Tag 1 is plain PCM in a WAV header. IMA channels expect it too, because the format
            // describes the sound after decoding.
            EXPECT_EQ(f.formatTag, 1);
        } else {
            EXPECT_FALSE(r.ok) << c.options;
            // Matching a fragment leaves the rest of the sentence, such as the upper limit of the
            // rate, free to change without breaking the row.
            EXPECT_NE(r.refusal.find(c.refusal), std::string::npos) << r.refusal;
            EXPECT_NE(r.refusal.find("Channel 17 (Radio, " + std::string(c.format) + ")"), std::string::npos)
                << r.refusal;
        }
    }
}

// Decodes one payload and also checks that DecodedLength announces exactly the number of bytes
// Decode produced. The length is asked for after decoding, so it must not depend on how far the
// decoder state has moved. The result is copied, so callers can hold it across later calls.
std::vector<uint8_t> Decoded(CSoundDecoder& d, const std::vector<uint8_t>& payload) {
    auto s = d.Decode(payload.data(), payload.size());
    EXPECT_EQ(s.size(), d.DecodedLength(payload.data(), payload.size()));
    return {s.begin(), s.end()};
}

// A payload of exactly two bytes is a silence request: a little-endian count of output bytes, not
// of samples. Any other length is sound, and the cases sit on both sides of that rule for each
// format.
TEST(SoundDecoder, SilenceRequestsAndShortPayloads) {
    auto pcm8 = DescribeSoundChannel(Chan(1, kKindAudio, "audio/pcm", "m", "-rate=8000 -bits=8 -mono")).channel;
    auto pcm16 = DescribeSoundChannel(Chan(1, kKindAudio, "audio/pcm", "m", "-rate=8000 -bits=16 -mono")).channel;
    // The short format name "ima" has to select the same decoder as "audio/ima-adpcm"; the IMA
    // expectations below depend on it.
    auto ima = DescribeSoundChannel(Chan(1, kKindAudio, "ima", "r", "-rate=8000 -bits=16 -mono")).channel;
    {
        CSoundDecoder d(pcm8);
        // 0x0003 asks for three bytes. 8-bit WAV samples are unsigned, so silence is the midpoint
        // 0x80 and not zero.
        EXPECT_EQ(Decoded(d, {0x03, 0x00}), std::vector<uint8_t>(3, 0x80));
        EXPECT_EQ(Decoded(d, {0x7F}), std::vector<uint8_t>{0x7F});  // one 8-bit sample
        // Three bytes are one more than a request, so they pass through unchanged.
        EXPECT_EQ(Decoded(d, {1, 2, 3}), (std::vector<uint8_t>{1, 2, 3}));
        // An empty payload is neither a request nor sound, and must give no output.
        EXPECT_TRUE(Decoded(d, {}).empty());
    }
    {
        CSoundDecoder d(pcm16);
        // Low byte first, 0x10 0x27 is 0x2710 = 10000 bytes, which is 5000 samples of 16 bits.
        EXPECT_EQ(Decoded(d, {0x10, 0x27}), std::vector<uint8_t>(10000, 0));
        // The largest count two bytes can hold. It is odd, and the decoder returns it as asked
        // instead of rounding to whole 16-bit samples.
        EXPECT_EQ(Decoded(d, {0xFF, 0xFF}).size(), 65535u);
    }
    {
        CSoundDecoder d(ima);
        EXPECT_EQ(Decoded(d, {0x00, 0x01}), std::vector<uint8_t>(256, 0));  // silence, not codes
        // One byte is two samples: code 7 (+11) then 0 (+2 at the larger step).
        EXPECT_EQ(Decoded(d, {0x70}), (std::vector<uint8_t>{11, 0, 13, 0}));
    }
}

// IMA ADPCM stores differences, so a decoder that lost its predictor or step index between records
// would go wrong from the second record on. Decoding in pieces is therefore compared with decoding
// in one go.
TEST(SoundDecoder, ImaStateCarriesAcrossRecordsAndRestartsAtAHeader) {
    auto ima = DescribeSoundChannel(Chan(1, kKindAudio, "audio/ima-adpcm", "r", "-rate=8000 -bits=16 -mono")).channel;
    std::vector<uint8_t> codes = {0x77, 0x77, 0x31, 0x9A, 0x44};
    CSoundDecoder whole(ima);
    std::vector<uint8_t> once = Decoded(whole, codes);

    CSoundDecoder pieces(ima);
    // The five bytes are split one and four, since a piece of two bytes would be taken for a
    // silence request.
    std::vector<uint8_t> joined = Decoded(pieces, {codes.begin(), codes.begin() + 1});
    auto silence = Decoded(pieces, {0x04, 0x00});  // between two records: leaves the state alone
    EXPECT_EQ(silence, std::vector<uint8_t>(4, 0));
    auto rest = Decoded(pieces, {codes.begin() + 1, codes.end()});
    // The silence is left out of the joined sound, so what remains must equal the unbroken decode
    // byte for byte.
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, once);

    // After Restart the used decoder must behave like a new one, so the same codes give the same
    // samples again.
    pieces.Restart();
    EXPECT_EQ(Decoded(pieces, codes), once);
}

// Every record of a recording, in order.
struct Record {
    // The value CStreamParser::Next returned.
    int event;
    // Stays -1 for events other than data, so such a record can never match a channel number.
    int channel = -1;
    std::vector<uint8_t> payload;
};

// Hands the parser the whole file in one piece, marked as the last, so kNeedMore can only mean
// that the records have run out.
std::vector<Record> Records(const std::string& path) {
    std::vector<uint8_t> bytes = FileBytes(path);
    CStreamParser p;
    p.Reset();
    p.Append(bytes.data(), bytes.size(), true);
    std::vector<Record> out;
    for (int ev = p.Next(); ev != CStreamParser::kNeedMore; ev = p.Next()) {
        Record r;
        r.event = ev;
        if (ev == CStreamParser::kData) {
            r.channel = p.Channel();
            // Copied, because the parser and the file bytes are both gone when the function
            // returns.
            r.payload.assign(p.Payload(), p.Payload() + p.PayloadLength());
        }
        out.push_back(std::move(r));
    }
    return out;
}

// libavcodec's headerless, high-nibble-first IMA ADPCM decoder, one context
// per configuration (the recordings' encoder starts again at every header).
class SsiDecoder {
public:
    SsiDecoder() { Open(); }
    ~SsiDecoder() { Close(); }
    // A new context is the way back to the initial predictor and step index, matching what the
    // encoder does at a header.
    void Restart() {
        Close();
        Open();
    }
    // Appends the decoded samples to out, so a recording can be built up record by record. Silence
    // requests must be handled by the caller, as this decoder would read them as codes.
    void Decode(const std::vector<uint8_t>& codes, std::vector<uint8_t>& out) {
        // libavcodec may read past the end of the input, so it requires this many zeroed bytes
        // after the data. The packet size below still counts only the real codes.
        std::vector<uint8_t> padded(codes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), codes.data(), codes.size());
        // The packet only borrows this memory: no buffer reference is set, so av_packet_free will
        // not try to release what the vector owns.
        m_packet->data = padded.data();
        m_packet->size = static_cast<int>(codes.size());
        ASSERT_GE(avcodec_send_packet(m_ctx, m_packet), 0);
        // One packet may yield several frames, so the decoder is drained until it has no more to
        // give before the padded copy goes out of scope.
        while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
            const uint8_t* s = m_frame->data[0];
            // Mono 16-bit output lies in the first plane, two bytes a sample, hence the factor 2.
            out.insert(out.end(), s, s + 2 * m_frame->nb_samples);
            av_frame_unref(m_frame);
        }
    }

private:
    void Open() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_SSI);
        ASSERT_NE(codec, nullptr);
        m_ctx = avcodec_alloc_context3(codec);
        m_ctx->sample_rate = 8000;
        // The channel count must be set before opening. With one channel, successive nibbles all
        // continue the same predictor.
        av_channel_layout_default(&m_ctx->ch_layout, 1);
        ASSERT_GE(avcodec_open2(m_ctx, codec, nullptr), 0);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    // Each of these calls also sets its pointer to null and accepts null, so Close can be followed
    // by Open or by another Close.
    void Close() {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_ctx);
    }
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
};

class SoundExport : public ::testing::Test {
protected:
    // The pass control is reached through a function and not owned by the fixture, so it is
    // cleared to keep an earlier test's state out of this one.
    void SetUp() override { PassControl().Clear(); }
    ScratchDir dir;
    TempDir gen;
};

// Seconds of sound in a WAV file as sox and ffprobe read it.
double SoxSeconds(const std::string& path) { return std::stod(CommandOutput("sox --i -D '" + path + "' 2>&1")); }
double ProbeSeconds(const std::string& path) {
    // The csv=p=0 form drops the section name, leaving a bare number for stod.
    return std::stod(CommandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"));
}

TEST_F(SoundExport, ImaWavEqualsAnIndependentDecodeAndLastsAsLongAsTheRecording) {
    // Two configurations that fit one selection: the IMA channel 17 goes on
    // across the second header, where its decoder starts again.
    std::string src = GenerateRecording(gen, "--seconds 10 --configs 2 --seed 5", "radio.ktr");
    std::vector<uint8_t> expected;
    SsiDecoder ssi;
    int headers = 0, silences = 0;
    // The expected sound is built straight from the records with the other decoder, so it shares
    // only the stream parser with the export.
    for (const Record& r : Records(src)) {
        if (r.event == CStreamParser::kHeader) {
            ssi.Restart();
            ++headers;
        }
        if (r.event != CStreamParser::kData || r.channel != 17) continue;
        // The same two-byte rule as in the export: 0x04 0x00 appends four zero bytes, and the IMA
        // state is not touched.
        if (r.payload.size() == 2) {
            expected.resize(expected.size() + (r.payload[0] | (r.payload[1] << 8)), 0);
            ++silences;
        } else {
            ssi.Decode(r.payload, expected);
        }
    }
    // These two checks guard the test itself: without a second header and at least one request,
    // the restart and silence paths would go untried.
    ASSERT_EQ(headers, 2);
    ASSERT_GT(silences, 0);

    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.Select(17, kKindAudio);
    std::string out = dir.File("radio.wav");
    s.Save(out);
    ASSERT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    std::vector<uint8_t> wav = FileBytes(out);
    // 44 bytes of header come before the samples. This has to be an assertion, because the
    // comparison below reads as many bytes from wav as expected holds.
    ASSERT_EQ(wav.size(), 44 + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.begin() + 44)) << "decoded sound differs";
    EXPECT_EQ(CommandOutput("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + out + "'"),
              "pcm_s16le,8000,1");
    // 0.02 seconds is 160 samples at 8000 a second. Sound that left out the silence requests would
    // come out too short.
    EXPECT_NEAR(SoxSeconds(out), 10.0, 0.02);
    EXPECT_NEAR(ProbeSeconds(out), 10.0, 0.02);
}

// Runs at both widths because the silent byte differs between them, 0x80 for 8 bits and 0 for 16.
TEST_F(SoundExport, PcmSilenceRequestsBecomeSilenceOfTheirLength) {
    for (const char* bits : {"8", "16"}) {
        std::string src =
            GenerateRecording(gen, std::string("--seconds 10 --seed 5 --bits ") + bits, std::string("mic") + bits + ".ktr");
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.controller.Select(16, kKindAudio);
        std::string out = dir.File(std::string("mic") + bits + ".wav");
        s.Save(out);
        ASSERT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
        EXPECT_NEAR(SoxSeconds(out), 10.0, 0.02) << bits;
        EXPECT_NEAR(ProbeSeconds(out), 10.0, 0.02) << bits;
        // The requests stand for stretches of the format's silent value.
        std::vector<uint8_t> wav = FileBytes(out);
        const uint8_t silent = std::string(bits) == "8" ? 0x80 : 0;
        // Finds the longest unbroken run of the silent byte, starting after the 44 header bytes.
        // The limit counts bytes, so 1000 is 1000 samples at 8 bits but 500 at 16.
        size_t run = 0, longest = 0;
        for (size_t i = 44; i < wav.size(); ++i) {
            run = wav[i] == silent ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_GT(longest, 1000u) << "no silent stretch in " << bits << "-bit sound";
    }
}

TEST_F(SoundExport, ChannelWithoutASoundDescriptionIsRefusedBeforeAnythingIsWritten) {
    // Rate and -mono are both present, so the missing -bits= is the one thing the refusal can
    // name.
    ChannelTable t = {Chan(6, kKindAudio, "audio/pcm", "Mic", "-rate=8000 -mono")};
    KtrBytes b;
    b.Header("snd", t);
    AddSeconds(b, t, kT0, 3);
    std::string src = WriteRecording(dir.File("snd.ktr"), b);
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.Select(6, kKindAudio);
    std::string out = dir.File("mic.wav");
    s.Save(out);
    EXPECT_TRUE(s.ui.Logged("text Channel 6 (Mic, audio/pcm) cannot be written as sound: its options \"-rate=8000 "
                            "-mono\" do not give the bits per sample (-bits=)."))
        << s.ui.Dump();
    EXPECT_FALSE(s.ui.Logged("message 165 166 info status"));
    // The refusal must come before the output is created, or an empty file would be left behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace ktr::test
