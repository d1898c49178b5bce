// Checks the generator's recordings with the stream parser: byte-for-byte
// determinism, the channel table, the record shapes the readers are tested
// against (fragments, time records, configurations, garbage, an early time
// record), the audio payloads and that the video frames decode.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ktrgen_fixture.h"
#include "stream/ima_adpcm.h"
#include "stream/channel.h"
#include "stream/stream_parser.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using ktr::test::GenerateRecording;
using ktr::test::ReadFileBytes;
using ktr::test::TempDir;

// Passed as no option: recordings made without --start-time are expected to begin here, so the
// tests below derive their times from it. The "[08:00:00]" prefix in the KOI8 test depends on the
// same value.
constexpr int32_t kDefaultStart = 1709280000;  // 2024-03-01 08:00:00 UTC

// One parser event, copied out so that it outlives the parser local to ParseFile. Which fields
// hold data depends on `event`: a header sets name and table, a time record sets time and second,
// and the rest set channel, flags and payload. Fields of the other kinds keep their defaults.
struct Rec {
    int event = 0;
    int64_t offset = 0;
    std::string name;
    ktr::ChannelTable table;
    int32_t time = 0;
    uint32_t second = 0;
    // Stays -1 for header and time records, so a lookup by a real channel number cannot match
    // them.
    int channel = -1;
    uint8_t flags = 0;
    std::vector<uint8_t> payload;
};

// Every record of a file, read in 65535-byte appends as the readers do.
std::vector<Rec> ParseFile(const std::string& path) {
    std::vector<Rec> out;
    ktr::CStreamParser parser;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(65535);
    // The last read is usually short and puts the stream in a failed state, yet gcount() still
    // reports its bytes; they are parsed before the loop condition ends the reading. A length that
    // is an exact multiple of 65535 gives one more read of 0 bytes, which the break handles. A
    // file that cannot be opened gives an empty list, hence the emptiness checks in several tests.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        // The parser has to take the whole block at once, because nothing here offers a refused
        // remainder again.
        EXPECT_EQ(parser.Append(block.data(), static_cast<size_t>(got)), got);
        // Drains the complete records before the next append. A record cut by the block's end
        // gives kNeedMore and is finished by a later block, so the same parser has to serve the
        // whole file.
        for (int ev = parser.Next(); ev != ktr::CStreamParser::kNeedMore; ev = parser.Next()) {
            Rec r;
            r.event = ev;
            r.offset = parser.RecordOffset();
            if (ev == ktr::CStreamParser::kHeader) {
                r.name = parser.Name();
                r.table = parser.Entries();
            } else if (ev == ktr::CStreamParser::kTime) {
                r.time = parser.Time();
                r.second = parser.SecondValue();
            } else {
                r.channel = parser.Channel();
                r.flags = parser.Flags();
                r.payload.assign(parser.Payload(), parser.Payload() + parser.PayloadLength());
            }
            out.push_back(std::move(r));
        }
    }
    return out;
}

// Filters by event and, when `channel` is not negative, by channel too. File order is kept, so
// index n of the result is the nth such record; tests rely on that to match time records to
// seconds.
std::vector<Rec> Only(const std::vector<Rec>& recs, int event, int channel = -1) {
    std::vector<Rec> out;
    for (const auto& r : recs)
        if (r.event == event && (channel < 0 || r.channel == channel)) out.push_back(r);
    return out;
}

// Joins the fragments of each channel into whole frames, checking that every
// first fragment is closed by a last one before the channel starts another frame.
std::map<int, std::vector<std::vector<uint8_t>>> JoinFrames(const std::vector<Rec>& recs, const std::vector<int>& channels) {
    // State is kept per channel, because records of other channels may lie between the fragments
    // of a frame. A channel seen for the first time gets an empty buffer and a false `open` flag
    // from the map.
    std::map<int, std::vector<std::vector<uint8_t>>> frames;
    std::map<int, std::vector<uint8_t>> pending;
    std::map<int, bool> open;
    for (const auto& r : recs) {
        if (r.event != ktr::CStreamParser::kData ||
            std::find(channels.begin(), channels.end(), r.channel) == channels.end())
            continue;
        uint8_t pos = r.flags & ktr::kFragmentMask;
        std::vector<uint8_t>& buf = pending[r.channel];
        if (pos == ktr::kFragmentWhole || pos == ktr::kFragmentFirst) {
            EXPECT_FALSE(open[r.channel]) << "a new frame on channel " << r.channel << " before the last fragment";
            // Assignment drops what the previous frame left in the buffer. Fragments of 1000, 1000
            // and 300 bytes flagged first, middle and last thus give one frame of 2300 bytes: the
            // first replaces, the other two append.
            buf = r.payload;
        } else {
            EXPECT_TRUE(open[r.channel]) << "a middle or last fragment without a first on channel " << r.channel;
            buf.insert(buf.end(), r.payload.begin(), r.payload.end());
        }
        // First and middle leave the frame open, whole and last close it. The flag has to be
        // updated after the checks above, which need the state before this record, and before the
        // next line, which stores the frame once it is closed.
        open[r.channel] = pos == ktr::kFragmentFirst || pos == ktr::kFragmentMiddle;
        if (!open[r.channel]) frames[r.channel].push_back(buf);
    }
    for (auto& [ch, o] : open) EXPECT_FALSE(o) << "channel " << ch << " ends inside a frame";
    return frames;
}

// Returns the exit status, or -1 when the shell did not end normally, which equals none of the
// codes the tests expect. `args` reaches the shell as it is, so callers must quote paths
// themselves.
int RunGenerator(const std::string& args) {
    std::string cmd = std::string("'") + KTRGEN_PATH + "' " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The runs for `a` and `b` differ in nothing but their output paths, so a path, a clock value or
// unseeded randomness getting into the recording or the elementary stream would show as a
// difference.
TEST(KtrgenTest, SameOptionsAndSeedGiveTheSameBytes) {
    TempDir dir;
    const std::string args = "--seconds 3 --channels all --video-channels 2 --configs 2 --early-time --garbage 99";
    std::string a = GenerateRecording(dir, args + " --seed 7 --m4v " + dir.File("a.m4v"), "a.ktr");
    std::string b = GenerateRecording(dir, args + " --seed 7 --m4v " + dir.File("b.m4v"), "b.ktr");
    std::string c = GenerateRecording(dir, args + " --seed 8", "c.ktr");
    EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(b));
    EXPECT_EQ(ReadFileBytes(dir.File("a.m4v")), ReadFileBytes(dir.File("b.m4v")));
    EXPECT_NE(ReadFileBytes(a), ReadFileBytes(c));
}

TEST(KtrgenTest, DefaultChannelTable) {
    auto recs = ParseFile(GenerateRecording("--seconds 2", "default2.ktr"));
    auto headers = Only(recs, ktr::CStreamParser::kHeader);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].offset, 0);
    EXPECT_EQ(headers[0].name, "Recording 1");
    // Compared as a whole, so order counts as well as content. Of the channels here, the
    // microphone alone carries -dval.
    const ktr::ChannelTable expected = {
        {1, ktr::kKindVideo, "mp4v", "Camera 1", "-width=512 -height=288"},
        {16, ktr::kKindAudio, "audio/pcm", "Microphone", "-dval=40 -rate=8000 -bits=16 -mono"},
        {17, ktr::kKindAudio, "audio/ima-adpcm", "Radio", "-rate=8000 -bits=16 -mono"},
        {32, ktr::kKindText, "text/plain", "Operator notes", ""},
        {0xC0, ktr::kKindBinary, "levels", "Levels", ""},
        {0xFF, ktr::kKindBinary, "marks", "Sections", ""},
    };
    EXPECT_EQ(headers[0].table, expected);
}

TEST(KtrgenTest, OptionsShapeTheChannelTable) {
    struct Case {
        std::string args;
        std::vector<int> numbers;
        int checkNumber;
        std::string options;
    };
    // Besides the numbers, the cases pin down where options land. -dval goes to channel 16 when
    // PCM is present, to 17 when IMA is the first channel left, and to 1 when there is video but
    // no audio. --bits 8 changes PCM, while IMA keeps -bits=16. Video numbers run 1, 130, 7, 3, so
    // they are neither ascending nor limited to 127.
    const Case cases[] = {
        {"--video-channels 4 --width 320 --height 240", {1, 130, 7, 3, 16, 17, 32, 0xC0, 0xFF}, 130, "-width=320 -height=240"},
        {"--rate 22050 --bits 8 --stereo --dval 77", {1, 16, 17, 32, 0xC0, 0xFF}, 16, "-dval=77 -rate=22050 -bits=8 -stereo"},
        {"--rate 22050 --bits 8 --stereo", {1, 16, 17, 32, 0xC0, 0xFF}, 17, "-rate=22050 -bits=16 -stereo"},
        {"--channels ima,text,marks", {17, 32, 0xFF}, 17, "-dval=40 -rate=8000 -bits=16 -mono"},
        {"--channels video,level --video-channels 2", {1, 130, 0xC0}, 1, "-dval=40 -width=512 -height=288"},
        {"--channels all", {1, 16, 17, 32, 64, 48, 80, 0xC0, 0xFF}, 64, "-width=64 -height=36"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The counter gives each case its own file name, so no case reads the recording of
        // another.
        auto recs = ParseFile(GenerateRecording("--seconds 1 " + c.args, "table" + std::to_string(i++) + ".ktr"));
        ASSERT_FALSE(recs.empty());
        ASSERT_EQ(recs[0].event, ktr::CStreamParser::kHeader);
        std::vector<int> numbers;
        for (const auto& e : recs[0].table) numbers.push_back(e.number);
        EXPECT_EQ(numbers, c.numbers);
        const ktr::ChannelEntry* e = ktr::FindChannel(recs[0].table, c.checkNumber);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->options, c.options);
    }
}

// Per second (counted from the first time record) and channel: pictures on
// video channels, output bytes on the audio channels (an IMA byte decodes to
// four, a silence request counts its bytes), records elsewhere.
std::map<int, std::map<int, int64_t>> PerSecond(const std::vector<Rec>& recs, int imaChannel = 17) {
    std::map<int, std::map<int, int64_t>> out;
    // Index of the current second, raised by each time record whatever time it holds. Data ahead
    // of the first time record meets -1 and is not counted.
    int second = -1;
    for (const auto& r : recs) {
        if (r.event == ktr::CStreamParser::kTime) ++second;
        if (r.event != ktr::CStreamParser::kData || second < 0) continue;
        int64_t amount = 1;
        if (r.channel == 16 || r.channel == imaChannel) {
            EXPECT_GE(r.payload.size(), 2u) << "no empty or 1-byte audio records";
            // A 2-byte payload is a silence request: a little-endian count of output bytes, so
            // 0x80 0x02 means 128 + 256 * 2 = 640. That count is already in decoded bytes, so it
            // is not multiplied by four on the IMA channel. An IMA record of 160 bytes counts as
            // 640 too.
            amount = r.payload.size() == 2 ? r.payload[0] + 256 * r.payload[1]
                                           : static_cast<int64_t>(r.payload.size()) * (r.channel == imaChannel ? 4 : 1);
        }
        uint8_t pos = r.flags & ktr::kFragmentMask;
        // Later fragments add 0, so a picture split into many records still counts once, in the
        // second where its first fragment lies.
        if (pos != ktr::kFragmentWhole && pos != ktr::kFragmentFirst) amount = 0;
        out[second][r.channel] += amount;
    }
    return out;
}

TEST(KtrgenTest, ATimeRecordOpensEverySecond) {
    auto recs = ParseFile(GenerateRecording("--seconds 5 --start-time 1000000000", "five.ktr"));
    auto times = Only(recs, ktr::CStreamParser::kTime);
    ASSERT_EQ(times.size(), 5u);
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(times[i].time, 1000000000 + static_cast<int32_t>(i));
        EXPECT_EQ(times[i].second, i);
    }
    ASSERT_EQ(recs[1].event, ktr::CStreamParser::kTime);  // right after the header
    auto perSecond = PerSecond(recs);
    ASSERT_EQ(perSecond.size(), 5u);
    // `counts` is not const because operator[] adds a zero for a channel without records in that
    // second, as happens with the marks in most seconds. The audio figure is 8000 mono samples of
    // 2 bytes, 16000, for both channels, since IMA is counted as decoded.
    for (auto& [s, counts] : perSecond) {
        SCOPED_TRACE("second " + std::to_string(s));
        EXPECT_EQ(counts[1], 25);
        EXPECT_EQ(counts[16], 16000);
        EXPECT_EQ(counts[17], 16000);
        EXPECT_EQ(counts[0xC0], 4);
        EXPECT_EQ(counts[32], s % 2 == 0 ? 1 : 0);
        EXPECT_EQ(counts[0xFF], s == 2 ? 1 : 0);
    }
}

TEST(KtrgenTest, AudioFillsEverySecondExactly) {
    struct Case {
        std::string args;
        int64_t pcmBytes, imaBytes;  // a second's output bytes
    };
    // The second case does not divide evenly: 11025 samples over 20 ticks is 551.25 each, so the
    // remainder has to be carried from tick to tick for the second to come out right. At 1 fps the
    // third has 192000 PCM bytes in one tick, which takes at least three records of 65535 bytes.
    const Case cases[] = {
        {"--rate 22050 --stereo", 22050 * 4, 22050 * 4},
        {"--rate 11025 --bits 8 --fps 20", 11025, 11025 * 2},
        {"--rate 48000 --stereo --fps 1", 48000 * 4, 48000 * 4},  // chunks above 65535 bytes are cut
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto recs = ParseFile(GenerateRecording("--seconds 4 --channels pcm,ima " + c.args, "rate" + std::to_string(i++) + ".ktr"));
        for (const auto& r : Only(recs, ktr::CStreamParser::kData)) EXPECT_LE(r.payload.size(), 65535u);
        auto perSecond = PerSecond(recs);
        ASSERT_EQ(perSecond.size(), 4u);
        for (auto& [s, counts] : perSecond) {
            SCOPED_TRACE("second " + std::to_string(s));
            // PCM has to match exactly, IMA within 2 bytes. An IMA byte holds two samples, so
            // 11025 mono samples would need 5512.5 bytes; a second holding 5512 or 5513 decodes to
            // 22048 or 22052 bytes, each 2 away from 22050.
            EXPECT_EQ(counts[16], c.pcmBytes);
            // Odd mono IMA rates move at most one sample across a second's end.
            EXPECT_NEAR(counts[17], c.imaBytes, 2);
        }
    }
}

TEST(KtrgenTest, LargeFramesAreSplitAndJoinBackIntoTheElementaryStream) {
    TempDir dir;
    std::string path = GenerateRecording(dir, "--seconds 3 --max-fragment 1000 --m4v " + dir.File("v.m4v"), "frag.ktr");
    auto recs = ParseFile(path);
    int firsts = 0, middles = 0, lasts = 0, wholes = 0, audioInside = 0;
    // True while channel 1 is between a first fragment and its last one. Records of other channels
    // leave it unchanged, which is how audio placed inside a frame is recognised.
    bool inside = false;
    for (const auto& r : recs) {
        if (r.event != ktr::CStreamParser::kData) continue;
        if (r.channel != 1) {
            EXPECT_EQ(r.flags, ktr::kFragmentWhole) << "channel " << r.channel;
            if (inside && (r.channel == 16 || r.channel == 17)) ++audioInside;
            continue;
        }
        // The flags are compared without the fragment mask, so any further bit set on a video
        // record ends in the default branch and fails the test. First and middle fragments must be
        // filled to the limit; a last or whole one may be shorter.
        switch (r.flags) {
            case ktr::kFragmentFirst: ++firsts; EXPECT_EQ(r.payload.size(), 1000u); break;
            case ktr::kFragmentMiddle: ++middles; EXPECT_EQ(r.payload.size(), 1000u); break;
            case ktr::kFragmentLast: ++lasts; EXPECT_LE(r.payload.size(), 1000u); break;
            case ktr::kFragmentWhole: ++wholes; EXPECT_LE(r.payload.size(), 1000u); break;
            default: ADD_FAILURE() << "flags " << int(r.flags);
        }
        inside = r.flags == ktr::kFragmentFirst || r.flags == ktr::kFragmentMiddle;
    }
    EXPECT_GT(firsts, 0);
    EXPECT_GT(middles, 0);
    EXPECT_EQ(firsts, lasts);
    // Each frame starts with either a first or a whole record, so the two add up to the pictures:
    // 3 seconds at 25 a second.
    EXPECT_EQ(firsts + wholes, 75);
    EXPECT_GT(audioInside, 0) << "the tick's audio goes between the first fragment and the rest";

    auto frames = JoinFrames(recs, {1});
    ASSERT_EQ(frames[1].size(), 75u);
    // Frames joined in file order must equal the --m4v file byte for byte, so fragmenting may
    // neither add, drop nor reorder anything.
    std::vector<uint8_t> joined;
    for (const auto& f : frames[1]) joined.insert(joined.end(), f.begin(), f.end());
    EXPECT_EQ(joined, ReadFileBytes(dir.File("v.m4v")));

    // With the default limit the key frames still come in pieces, the others whole.
    auto plain = ParseFile(GenerateRecording("--seconds 2", "default2.ktr"));
    EXPECT_FALSE(Only(plain, ktr::CStreamParser::kData, 1).empty());
    int split = 0;
    for (const auto& r : Only(plain, ktr::CStreamParser::kData, 1)) split += r.flags == ktr::kFragmentFirst;
    EXPECT_GT(split, 0);
}

// Decodes every frame of the given channels with libavcodec's mpeg4 decoder.
void ExpectFramesDecode(const std::vector<Rec>& recs, const std::vector<int>& channels, int width, int height,
                        size_t framesPerChannel) {
    auto frames = JoinFrames(recs, channels);
    for (int ch : channels) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        // ASSERT leaves this helper alone, not the calling test, so a test with a second call
        // still runs it.
        ASSERT_EQ(frames[ch].size(), framesPerChannel);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
        ASSERT_NE(codec, nullptr);
        // A new decoder for each channel, since each carries a stream of its own and one context
        // would mix their reference pictures. The thread count has to be set before the codec is
        // opened.
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* pic = av_frame_alloc();
        size_t decoded = 0;
        auto drain = [&]() {
            // Takes pictures until the decoder asks for more input or reports the end. Emptying it
            // after each packet keeps the next send from being refused because output is waiting.
            while (avcodec_receive_frame(ctx, pic) == 0) {
                EXPECT_EQ(pic->width, width);
                EXPECT_EQ(pic->height, height);
                EXPECT_EQ(pic->decode_error_flags, 0);
                ++decoded;
            }
        };
        for (auto& f : frames[ch]) {
            // libavcodec may read past the end of a packet, so the buffer gets zeroed padding,
            // which the packet size leaves out. The packet points into the vector and does not own
            // it; the resize therefore has to come before data() is taken.
            f.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            pkt->data = f.data();
            pkt->size = static_cast<int>(f.size() - AV_INPUT_BUFFER_PADDING_SIZE);
            EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
            drain();
        }
        // A null packet starts the flush. Pictures the decoder still holds back come out in the
        // drain that follows; without it the count could fall short of the frames sent.
        avcodec_send_packet(ctx, nullptr);
        drain();
        EXPECT_EQ(decoded, framesPerChannel);
        av_frame_free(&pic);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
}

TEST(KtrgenTest, VideoFramesDecode) {
    // Two seconds at the default 25 pictures give 50 frames on each of the four channels; the
    // second call expects 10 from one second at 10 fps.
    ExpectFramesDecode(ParseFile(GenerateRecording("--seconds 2 --video-channels 4", "four.ktr")), {1, 130, 7, 3}, 512,
                       288, 50);
    ExpectFramesDecode(ParseFile(GenerateRecording("--seconds 1 --width 320 --height 240 --fps 10", "small.ktr")), {1},
                       320, 240, 10);
}

TEST(KtrgenTest, ConfigurationsAlternateBetweenFittingAndNot) {
    auto recs = ParseFile(GenerateRecording("--seconds 10 --configs 5", "configs5.ktr"));
    std::vector<Rec> headers;
    std::vector<int32_t> firstTimes;
    // Collects each header with the time of the record right after it. A header must never be the
    // last record, and the check comes before the access to i + 1.
    for (size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].event != ktr::CStreamParser::kHeader) continue;
        headers.push_back(recs[i]);
        ASSERT_LT(i + 1, recs.size());
        ASSERT_EQ(recs[i + 1].event, ktr::CStreamParser::kTime);
        firstTimes.push_back(recs[i + 1].time);
    }
    ASSERT_EQ(headers.size(), 5u);
    // The media channels of the first configuration, as a save would select them.
    ktr::CChannelSelection sel;
    // The selection is built from the first table and then held against each later one. Levels and
    // marks are left out, so their numbers do not decide whether a configuration fits.
    sel.Reset(headers[0].table);
    for (const auto& e : headers[0].table)
        if (e.number != 0xC0 && e.number != 0xFF) sel.Select(e.number, e.kind);
    for (size_t k = 0; k < headers.size(); ++k) {
        SCOPED_TRACE("configuration " + std::to_string(k + 1));
        EXPECT_EQ(headers[k].name, "Recording " + std::to_string(k + 1));
        // Ten seconds shared by five configurations is 2 seconds each, so the third (k = 2) starts
        // at the default start plus 4: time runs on across headers.
        EXPECT_EQ(firstTimes[k], kDefaultStart + 2 * static_cast<int32_t>(k));
        // Configurations 2, 4: the same numbers plus an extra text channel; 3, 5: renumbered.
        EXPECT_EQ(sel.Fits(headers[k].table), k == 0 || k % 2 == 1);
        EXPECT_EQ(ktr::FindChannel(headers[k].table, 34) != nullptr, k % 2 == 1);
    }
    // Data records of every configuration use that configuration's numbers.
    const ktr::ChannelTable* table = nullptr;
    for (const auto& r : recs) {
        if (r.event == ktr::CStreamParser::kHeader) table = &r.table;
        if (r.event == ktr::CStreamParser::kData) {
            ASSERT_NE(table, nullptr);
            EXPECT_NE(ktr::FindChannel(*table, r.channel), nullptr) << "channel " << r.channel;
        }
    }
}

TEST(KtrgenTest, GarbageAndEarlyTimeRecordComeBeforeTheFirstHeader) {
    struct Case {
        std::string args;
        bool earlyTime;
        int garbage;
    };
    const Case cases[] = {{"--garbage 1000", false, 1000}, {"--early-time", true, 0}, {"--early-time --garbage 333", true, 333}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string path = GenerateRecording("--seconds 2 " + c.args, "before" + std::to_string(i++) + ".ktr");
        auto recs = ParseFile(path);
        auto bytes = ReadFileBytes(path);
        ASSERT_GE(recs.size(), 2u);
        // Index of the first header among the records. With an early time record it is 1, and the
        // same value then picks the first regular time record at the end of the loop, as the early
        // one takes place 0 in both lists.
        size_t h = 0;
        if (c.earlyTime) {
            EXPECT_EQ(recs[0].event, ktr::CStreamParser::kTime);
            EXPECT_EQ(recs[0].offset, 0);
            EXPECT_EQ(recs[0].time, kDefaultStart - 1);
            h = 1;
        }
        // The data records after an early time record are skipped until the header.
        ASSERT_EQ(recs[h].event, ktr::CStreamParser::kHeader);
        // The garbage lies directly before the header, after any early section. Subtracting its
        // length from the header's offset gives the point where it starts, which must be 0 when
        // there is no early section.
        const int64_t headerAt = recs[h].offset;
        // Early section: the time record, a text line and a level record.
        const int64_t early = headerAt - c.garbage;
        if (c.earlyTime) {
            EXPECT_GT(early, 12 + 4 + 4 + 6);
            // The early time record takes 12 bytes, and a data record keeps its channel number in
            // its fourth byte, so offset 15 names the channel of the record that follows.
            EXPECT_EQ(bytes[12 + 3], 32) << "a text record follows the early time record";
        } else {
            EXPECT_EQ(early, 0);
        }
        // A time record begins with the bytes 05 A5 A5 A5. Garbage without A5 therefore cannot
        // contain something that looks like one.
        for (int64_t k = early; k < headerAt; ++k) ASSERT_NE(bytes[static_cast<size_t>(k)], 0xA5) << "garbage byte " << k;
        EXPECT_EQ(Only(recs, ktr::CStreamParser::kTime)[h].time, kDefaultStart);
    }
}

// Decodes with the audio plug-in's IMA ADPCM decoder.
std::vector<int16_t> DecodeIma(const std::vector<uint8_t>& data, ktr::ImaState& state) {
    // One IMA byte gives two samples of two bytes, so the byte buffer is four times the input and
    // the sample list twice. The caller's `state` carries the predictor from record to record, so
    // records have to be decoded in file order with the same state.
    std::vector<uint8_t> bytes(data.size() * 4);
    ktr::DecodeIma(data.data(), data.size(), bytes.data(), state);
    std::vector<int16_t> out(data.size() * 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

TEST(KtrgenTest, AudioChannelsCarryTonesImaAndSilenceRequests) {
    TempDir dir;
    std::string path = GenerateRecording(dir, "--seconds 20 --ima-pcm " + dir.File("ima.raw"), "audio.ktr");
    auto recs = ParseFile(path);
    ktr::ImaState ima;
    std::vector<int16_t> decoded;
    int silencePcm = 0, silenceIma = 0;
    int16_t peak = 0;
    for (const auto& r : Only(recs, ktr::CStreamParser::kData)) {
        if (r.channel == 17) {
            if (r.payload.size() == 2) {
                // Silence requests bypass the decoder and leave its state alone. They add no
                // samples either, and the size comparison with the --ima-pcm file below holds on
                // that basis.
                ++silenceIma;
                continue;
            }
            auto d = DecodeIma(r.payload, ima);
            decoded.insert(decoded.end(), d.begin(), d.end());
        } else if (r.channel == 16) {
            if (r.payload.size() == 2) {
                ++silencePcm;
                continue;
            }
            // With 2-byte payloads already handled as silence, what remains is 16-bit PCM, and an
            // odd length would make the loop read past the end.
            ASSERT_EQ(r.payload.size() % 2, 0u);
            for (size_t i = 0; i < r.payload.size(); i += 2)
                peak = std::max<int16_t>(peak, static_cast<int16_t>(r.payload[i] | r.payload[i + 1] << 8));
        }
    }
    EXPECT_GT(silencePcm, 0);
    EXPECT_GT(silenceIma, 0);
    EXPECT_GT(peak, 10000) << "tones, not silence";
    auto raw = ReadFileBytes(dir.File("ima.raw"));
    ASSERT_EQ(raw.size(), decoded.size() * 2);
    EXPECT_EQ(std::memcmp(raw.data(), decoded.data(), raw.size()), 0) << "the encoder tracks the decoder exactly";
    int16_t imaPeak = 0;
    for (int16_t s : decoded) imaPeak = std::max(imaPeak, s);
    EXPECT_GT(imaPeak, 10000);
}

TEST(KtrgenTest, LevelRecordsAndSectionMarks) {
    auto recs = ParseFile(GenerateRecording("--seconds 13", "thirteen.ktr"));
    auto levels = Only(recs, ktr::CStreamParser::kData, 0xC0);
    ASSERT_EQ(levels.size(), 13u * 4);
    bool above = false, below = false;
    for (const auto& r : levels) {
        // Four leading bytes, then three pairs of channel number and level for channels 1, 16 and
        // 17. Byte 7 is therefore the microphone's level.
        ASSERT_EQ(r.payload.size(), 4u + 3 * 2);
        EXPECT_EQ(r.payload[4], 1);
        EXPECT_EQ(r.payload[6], 16);
        EXPECT_EQ(r.payload[8], 17);
        (r.payload[7] > 40 ? above : below) = true;
    }
    EXPECT_TRUE(above && below) << "the microphone's level crosses its -dval=40 threshold";
    auto marks = Only(recs, ktr::CStreamParser::kData, 0xFF);
    // Thirteen seconds is the shortest whole length that includes second 12 and so the second
    // mark.
    ASSERT_EQ(marks.size(), 2u);  // seconds 2 and 12
    EXPECT_EQ(std::string(marks[0].payload.begin(), marks[0].payload.end()), "section 1");
}

TEST(KtrgenTest, Koi8NamesAndText) {
    auto recs = ParseFile(GenerateRecording("--seconds 1 --koi8", "koi8.ktr"));
    ASSERT_FALSE(recs.empty());
    ASSERT_EQ(recs[0].event, ktr::CStreamParser::kHeader);
    // The names are stored in KOI8 and converted by DisplayText, so the comparison is with this
    // source's own text encoding.
    EXPECT_EQ(ktr::DisplayText(recs[0].name), "Запись 1");
    const ktr::ChannelEntry* cam = ktr::FindChannel(recs[0].table, 1);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(ktr::DisplayText(cam->title), "Камера 1");
    const ktr::ChannelEntry* text = ktr::FindChannel(recs[0].table, 32);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(ktr::HasOption(text->options, "koi8"));
    EXPECT_EQ(ktr::DisplayText(text->title), "Заметки оператора");
    auto lines = Only(recs, ktr::CStreamParser::kData, 32);
    ASSERT_EQ(lines.size(), 1u);
    std::string line = ktr::DisplayText(std::string(lines[0].payload.begin(), lines[0].payload.end()));
    // rfind with position 0 tests the start of the string alone, so it returns 0 exactly when the
    // line has the prefix. What follows the prefix is left open.
    EXPECT_EQ(line.rfind("[08:00:00] Камера 1: ", 0), 0u) << line;
}

TEST(KtrgenTest, SizeLimitStopsNearTheSize) {
    const uint64_t mib = 1 << 20;
    std::string one = GenerateRecording("--size 3M", "size3m.ktr");
    uint64_t size = std::filesystem::file_size(one);
    // The size is a lower limit that may be overrun by less than 64 KiB: 3145728 bytes up to, but
    // not including, 3211264.
    EXPECT_GE(size, 3 * mib);
    EXPECT_LT(size, 3 * mib + 64 * 1024);
    auto recs = ParseFile(GenerateRecording("--size 3M --configs 3", "size3m3.ktr"));
    EXPECT_EQ(Only(recs, ktr::CStreamParser::kHeader).size(), 3u);
}

// Each fault listed in --events is in the file where the list says, as the
// list says; a fault's bytes are the only change to the recording's records.
TEST(KtrgenTest, FaultsAreWhereTheEventListSays) {
    TempDir dir;
    const std::string events = dir.File("events.txt");
    // The trailing space separates these options from the ones appended below. Both recordings
    // share the seed and the channels, so their sizes can be compared at the end.
    const std::string base = "--seconds 8 --seed 3 --channels pcm,level ";
    auto plain = GenerateRecording(dir, base, "plain.ktr");
    auto faulty = GenerateRecording(dir,
                                    base + "--gap 2:10 --damage 2:40 --backwards 4:2 --unlisted 4:78 --damage 5:7 "
                                           "--unlisted 6:77 --truncate 2 --events '" + events + "'",
                                    "faulty.ktr");
    auto bytes = ReadFileBytes(faulty);
    auto le32 = [&](int64_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    std::ifstream in(events);
    std::vector<std::string> kinds;
    int64_t removed = 0;  // fault bytes before the end
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        // The meaning of the three numbers depends on the kind. For a jump they are the offset of
        // the time record, the time before and the time in it; for damage, offset and length; for
        // an unlisted record, offset, full length and channel; for the truncation, offset of the
        // cut record, its full length and the bytes left.
        int64_t a = 0, b = 0, c = 0;
        words >> kind >> a >> b >> c;
        kinds.push_back(kind);
        SCOPED_TRACE(line);
        if (kind == "gap" || kind == "backwards") {
            EXPECT_EQ(le32(a), 0xA5A5A505u);
            EXPECT_EQ(static_cast<int32_t>(le32(a + 4)), c);
            // A normal step is 1 second, so a gap of 10 moves the time on by 11. Going backwards
            // is measured from the previous time itself, so 2 means 2 less than that.
            EXPECT_EQ(kind == "gap" ? c - b : b - c, kind == "gap" ? 11 : 2);
        } else if (kind == "damage") {
            // The range leaves out A5, so damaged bytes cannot be taken for the start of a time
            // record, and it avoids C0 and FF, the numbers of the level and mark channels. The
            // bytes end exactly where a time record begins.
            for (int64_t i = a; i < a + b; ++i) EXPECT_TRUE(bytes[i] >= 0xC1 && bytes[i] <= 0xFE) << i;
            EXPECT_EQ(le32(a + b), 0xA5A5A505u);
            removed += b;
        } else if (kind == "unlisted") {
            EXPECT_EQ(bytes[a + 3], c);
            // The first byte is the low part of the payload length; adding the 4-byte record head
            // gives the listed length. It is enough by itself because the payload is shorter than
            // 256 bytes.
            EXPECT_EQ(bytes[a] + 4, b);
            EXPECT_EQ(le32(a + b), 0xA5A5A505u);
            removed += b;
        } else {
            EXPECT_EQ(kind, "truncated");
            EXPECT_EQ(static_cast<int64_t>(bytes.size()), a + c);
            EXPECT_EQ(b - c, 2);
        }
    }
    // A jump and another fault in one second: the jump is listed at its
    // time record, after the other fault's bytes.
    EXPECT_EQ(kinds, (std::vector<std::string>{"gap", "damage", "backwards", "unlisted", "damage", "unlisted",
                                               "truncated"}));
    // Damage and unlisted records insert bytes, jumps merely change time values, and the
    // truncation removes 2. Taking away the inserted bytes and adding those 2 back must give the
    // size of the plain recording.
    EXPECT_EQ(static_cast<int64_t>(ReadFileBytes(plain).size()), static_cast<int64_t>(bytes.size()) - removed + 2);
}

TEST(KtrgenTest, BadOptionsAreUsageErrors) {
    TempDir dir;
    const std::string out = " -o '" + dir.File("x.ktr") + "'";
    // Several values fail on range: 4000000000 does not fit a signed 32-bit time, 2147483647
    // leaves no room for a second second, and from 2147483000 a gap of 1000 passes the maximum,
    // 647 away. Channel 165 is 0xA5, the byte that marks time records.
    for (const char* args : {"--channels video,sound", "--size 12X", "--fps 0", "--width 513", "--max-fragment 70000",
                             "--video-channels 5", "--bits 12", "--stereo --mono", "--start-time 4000000000",
                             "--start-time 2147483647 --seconds 2", "--gap 0:5", "--gap 3", "--damage 2:0",
                             "--unlisted 2:165", "--backwards 2:x", "--start-time 2147483000 --gap 2:1000"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(RunGenerator(out + " " + args), 2);
    }
    EXPECT_EQ(RunGenerator("--seconds 1"), 2) << "no output named";
    // Status 1 stands for a run that failed with well-formed options, as opposed to 2 for a usage
    // error.
    EXPECT_EQ(RunGenerator("-o /nonexistent-folder/x.ktr --seconds 1"), 1);
    // Options refused once the recording is written leave no file behind.
    for (const char* args : {"--truncate 100000", "--unlisted 1:16", "--truncate 100000 --events '{dir}/ev.txt'"}) {
        SCOPED_TRACE(args);
        std::string a = args;
        if (auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.Path());
        EXPECT_EQ(RunGenerator(out + " --seconds 2 " + a), 1);
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.ktr")));
        EXPECT_FALSE(std::filesystem::exists(dir.File("ev.txt")));
    }
    EXPECT_EQ(RunGenerator("--help"), 0);
}

}  // namespace
