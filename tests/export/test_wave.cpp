// WAV and text export through the controller, every WAV read back with sox,
// and the AVI seam driven by a recording fake.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "export/media_format.h"
#include "export/recording_mode.h"
#include "export/wave_writer.h"
#include "recordings.h"
#include "command_output.h"
#include "scripted_ui.h"

namespace ktr::test {
namespace {

// Reads four bytes as a little-endian number, the byte order of the WAV size fields. The top byte
// is widened first, because shifting a promoted int by 24 could reach its sign bit. The range is
// not checked, so callers assert the length beforehand.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// What sox reports: rate, channels, bits, samples.
std::string Soxi(const std::string& path) {
    // The single quotes keep a path with blanks one shell word. Sending stderr into the result
    // makes a sox error show up in the failed comparison.
    std::string q = "'" + path + "'";
    return CommandOutput("sox --i -r " + q + " 2>&1") + " " + CommandOutput("sox --i -c " + q + " 2>&1") + " " +
           CommandOutput("sox --i -b " + q + " 2>&1") + " " + CommandOutput("sox --i -s " + q + " 2>&1");
}

class Export : public ::testing::Test {
protected:
    // PassControl() is reached without a fixture object, so it is cleared before each test to keep
    // a setting from an earlier one out of the next save.
    void SetUp() override { PassControl().Clear(); }
    ScratchDir dir;
};

// The expected sample count is the payload divided by the frame size. 10 records of 100 bytes at
// 16 bits mono give 1000 / 2 = 500, 4 of 250 at 8 bits stereo give 1000 / 2 = 500, and 7 of 1000
// at 16 bits stereo give 7000 / 4 = 1750.
TEST_F(Export, WavOfOneAudioChannel) {
    struct Case {
        const char* options;
        int records;
        size_t payload;
        const char* soxi;  // rate channels bits samples
    } cases[] = {
        {"-rate=8000 -bits=16 -mono", 10, 100, "8000 1 16 500"},
        {"-stereo -rate=22050 -bits=8", 4, 250, "22050 2 8 500"},
        {"-pcm -rate=44100 -bits=16 -stereo", 7, 1000, "44100 2 16 1750"},
    };
    for (const auto& c : cases) {
        ChannelTable t = {Chan(1, kKindVideo, "mp4v", "v", ""), Chan(6, kKindAudio, "pcm", "a", c.options)};
        KtrBytes b;
        b.Header("snd", t);
        b.Time(kT0);
        for (int i = 0; i < c.records; ++i) {
            b.Data(1, 50, 'v');
            // Each audio record is filled with its own digit between video and time records, so
            // the first and last payload bytes show that the audio alone was taken, from the first
            // record through the last.
            b.Data(6, c.payload, static_cast<char>('0' + i));
            if (i % 3 == 2) b.Time(kT0 + i);
        }
        std::string src = WriteRecording(dir.File("snd.ktr"), b);
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.controller.Select(6, kKindAudio);
        std::string out = dir.File(std::to_string(c.records) + ".wav");
        s.Save(out);
        ASSERT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
        auto bytes = FileBytes(out);
        size_t data = c.records * c.payload;
        // This has to be an ASSERT, because the reads below index into the header. The RIFF size
        // leaves out the first 8 bytes of the file: for the first case the file has 1044 bytes,
        // the RIFF size is 1036 and the data size 1000.
        ASSERT_EQ(bytes.size(), 44 + data) << c.options;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(U32At(bytes, 4), 36 + data);
        EXPECT_EQ(U32At(bytes, 40), data);
        EXPECT_EQ(bytes[44], '0');
        EXPECT_EQ(bytes.back(), '0' + c.records - 1);
        EXPECT_EQ(Soxi(out), c.soxi) << c.options;
    }
}

TEST_F(Export, WavWithoutStartLeavesNoFileAndAFullDiskKeepsAReadableFile) {
    ChannelTable t = {Chan(2, kKindAudio, "pcm", "a", "-rate=8000 -bits=16 -mono")};
    KtrBytes b;
    b.Header("snd", t);
    for (int i = 0; i < 20; ++i) {
        b.Time(kT0 + i);
        b.Data(2, 100, 'x');
    }
    std::string src = WriteRecording(dir.File("snd.ktr"), b);
    {
        // The start lies after the last time record: nothing is written, no
        // empty file is left, and the save does not claim success.
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        // The time records run from kT0 to kT0 + 19, so a start at kT0 + 1000 is never reached.
        s.controller.ApplyMode(0, kT0 + 1000, kNoEnd);
        s.controller.Select(2, kKindAudio);
        s.Save(dir.File("empty.wav"));
        EXPECT_FALSE(s.ui.Logged("message 165 166 info status"));
        EXPECT_TRUE(s.ui.Logged(std::string("text ") + kTextNothingInRange)) << s.ui.Dump();
        EXPECT_FALSE(FileExists(dir.File("empty.wav")));
    }
    {
        // The disk fills after 344 bytes: the sizes describe what reached the disk.
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.controller.Select(2, kKindAudio);
        // 344 bytes are the 44-byte header and three of the twenty 100-byte records. The header
        // must still be patched after the failed write: 344 - 8 = 336, 344 - 44 = 300, and 300
        // bytes of 16-bit mono are 150 samples.
        s.controller.Context().SetFailAfter(344, ENOSPC);
        std::string out = dir.File("full.wav");
        s.Save(out);
        EXPECT_TRUE(s.ui.Logged("message 175 159 error status")) << s.ui.Dump();
        auto bytes = FileBytes(out);
        ASSERT_EQ(bytes.size(), 344u);
        EXPECT_EQ(U32At(bytes, 4), 336u);
        EXPECT_EQ(U32At(bytes, 40), 300u);
        EXPECT_EQ(Soxi(out), "8000 1 16 150");
    }
}

TEST_F(Export, WavPastFourGigabytesGetsOpenEndedSizes) {
    std::string path = dir.File("big.wav");
    {
        COutputFile f;
        ASSERT_EQ(f.Open(path), IoFailure::kNone);
        PcmFormat fmt;
        ASSERT_TRUE(ParseAudioOptions("-rate=8000 -bits=16 -mono", fmt));
        ASSERT_TRUE(WriteWaveHeaderBytes(f, fmt));
        ASSERT_EQ(f.Close(), IoFailure::kNone);
    }
    // A sparse file just past what the RIFF size holds.
    ASSERT_EQ(::truncate(path.c_str(), 0xFFFFFFFFLL + 9), 0);
    // The file length less 8 is 0x100000000 here, one more than 32 bits hold, so both size fields
    // take the largest value instead of a wrapped one.
    EXPECT_EQ(PatchWaveHeader(path), WavePatch::kTooLarge);
    int fd = ::open(path.c_str(), O_RDONLY);
    uint8_t h[44];
    ASSERT_EQ(::pread(fd, h, 44, 0), 44);
    ::close(fd);
    std::vector<uint8_t> v(h, h + 44);
    EXPECT_EQ(U32At(v, 4), 0xFFFFFFFFu);
    EXPECT_EQ(U32At(v, 40), 0xFFFFFFFFu);
    // One byte less and the exact sizes still fit.
    ASSERT_EQ(::truncate(path.c_str(), 0xFFFFFFFFLL + 8), 0);
    EXPECT_EQ(PatchWaveHeader(path), WavePatch::kPatched);
    fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, h, 44, 0), 44);
    ::close(fd);
    v.assign(h, h + 44);
    // The RIFF size is now exact, 0xFFFFFFFF, and looks the same as the open-ended value. Only the
    // data size tells the two cases apart: it is 36 less, 0xFFFFFFDB, and replaces the value that
    // the first patch left.
    EXPECT_EQ(U32At(v, 4), 0xFFFFFFFFu);
    EXPECT_EQ(U32At(v, 40), 0xFFFFFFDBu);
    // A file shorter than a header is left alone.
    KtrBytes tiny;
    tiny.Raw("RIFF");
    tiny.WriteTo(dir.File("tiny.wav"));
    EXPECT_EQ(PatchWaveHeader(dir.File("tiny.wav")), WavePatch::kNoHeader);
    EXPECT_EQ(FileText(dir.File("tiny.wav")), "RIFF");
}

TEST_F(Export, TextChannelsInterleavedInSourceOrder) {
    ChannelTable t = {Chan(3, kKindText, "txt", "a", ""), Chan(4, kKindText, "txt", "b", ""),
                      Chan(2, kKindAudio, "pcm", "s", "")};
    KtrBytes b;
    b.Header("txt", t);
    b.Time(kT0);
    b.Data(3, "Hello ");
    b.Data(2, "noise");
    // The 0x40 marks a text that goes on in the next record of its channel. No line break may
    // follow "World" yet; the closing "!\n" brings its own, so none is added. The empty record in
    // between adds no blank line.
    b.Data(4, "World", 0x40);
    b.Data(3, "");
    b.Time(kT0 + 1);
    b.Data(4, "!\n", 0x00);
    std::string src = WriteRecording(dir.File("t.ktr"), b);
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.ApplyMode(1000, kNoStart, kNoEnd);  // switched off by a text save
    // The channels are selected in the reverse of their order in the recording, so the output
    // shows that the source order decides and not the order of selection.
    s.controller.Select(4, kKindText);
    s.controller.Select(3, kKindText);
    std::string out = dir.File("t.txt");
    s.Save(out);
    EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    // Each text ends with a line break; one split over fragments, after its last part.
    EXPECT_EQ(FileText(out), "Hello \nWorld!\n");
    // The limit of 1000 set above must be gone after the save, and no numbered part file may
    // exist.
    EXPECT_EQ(s.controller.Context().SizeLimit(), 0);
    EXPECT_FALSE(FileExists(PartName(out, 0)));
}

// Records what a save asks of the AVI writer that the media factory makes.
struct FakeAvi : CFileFormat {
    // The log lives in the test and the fake holds only a reference, so the counts can still be
    // read once the save has let go of its writer. The log must outlive the fake.
    struct Log {
        std::vector<MediaWriter> asked;
        int begins = 0, finishes = 0, times = 0;
        std::vector<int> dataKinds;
        std::optional<std::string> codec;
        std::string path;
        int32_t lastTime = 0;
    };
    FakeAvi(Log& log, FormatEnvironment env) : m_log(log), m_env(std::move(env)) {}
    IoFailure Begin(const FormatBegin& b) override {
        ++m_log.begins;
        // The codec question reaches the user interface through this hook, which is why the test
        // can expect a "codec" entry there.
        m_log.codec = m_env.chooseCodec("avi");
        m_log.path = m_writer.File().Path();
        m_log.lastTime = b.lastTime.time;
        return IoFailure::kNone;
    }
    IoFailure Time(const CTimeRecord&, const StoredRecord&) override {
        ++m_log.times;
        return IoFailure::kNone;
    }
    IoFailure Data(const CDataRecord&, int kind, const StoredRecord&) override {
        m_log.dataKinds.push_back(kind);
        return IoFailure::kNone;
    }
    IoFailure Finish() override {
        ++m_log.finishes;
        return CFileFormat::Finish();
    }
    Log& m_log;
    FormatEnvironment m_env;
};

TEST_F(Export, AviGoesThroughTheMediaFactory) {
    std::string src;
    {
        KtrBytes b;
        b.Header("cam", StandardChannels());
        AddSeconds(b, StandardChannels(), kT0, 5, 1, 20);
        src = WriteRecording(dir.File("cam.ktr"), b);
    }
    FakeAvi::Log log;
    // The factory is set for the whole program and captures the local log by reference, so it has
    // to be reset before the log goes out of scope.
    SetMediaFormatFactory([&log](MediaWriter writer, const FormatEnvironment& env, std::string&) {
        log.asked.push_back(writer);
        return std::make_unique<FakeAvi>(log, env);
    });
    {
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.controller.Select(2, kKindAudio);
        s.controller.Select(1, kKindVideo);
        s.ui.codec = "mpeg4";
        std::string out = dir.File("out.avi");
        s.Save(out);
        EXPECT_TRUE(s.ui.Logged("codec"));
        EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
        EXPECT_EQ(log.asked, std::vector<MediaWriter>{MediaWriter::kAvi});
        EXPECT_EQ(log.begins, 1);
        EXPECT_EQ(log.finishes, 1);
        EXPECT_EQ(log.path, out);
        EXPECT_EQ(log.codec, std::optional<std::string>("mpeg4"));
        EXPECT_EQ(log.lastTime, kT0);
        // Of the five time records the first arrives with Begin, as lastTime, and only the other
        // four come through Time. Each second then brings one video and one audio record, ten in
        // all.
        EXPECT_EQ(log.times, 4);
        EXPECT_EQ(log.dataKinds, (std::vector<int>{kKindVideo, kKindAudio, kKindVideo, kKindAudio, kKindVideo,
                                                   kKindAudio, kKindVideo, kKindAudio, kKindVideo, kKindAudio}));
    }
    SetMediaFormatFactory(nullptr);
    {
        // Without the video library AVI warns that the decoder is missing and
        // ends after the selection check; a film is refused with the reason.
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.controller.Select(1, kKindVideo);
        s.Save(dir.File("none.avi"));
        EXPECT_TRUE(s.ui.Logged("message 191 159 error")) << s.ui.Dump();
        EXPECT_FALSE(FileExists(dir.File("none.avi")));
        s.Save(dir.File("none.mkv"));
        EXPECT_TRUE(s.ui.Logged("text Cannot save as .mkv: the codec libraries are not part of this program"))
            << s.ui.Dump();
        EXPECT_FALSE(FileExists(dir.File("none.mkv")));
    }
}

}  // namespace
}  // namespace ktr::test
