// The index pass against streams built by hand: the two index formats, the
// sections, the level pairs and activity marks, and the four ways a pass ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "index_test_util.h"
#include "indexer/index_pass.h"

namespace ktr::test {
namespace {

class CFakeHost : public IIndexHost {
public:
    // The callback runs inside the pass, on the call that reports the percentage, so a test can
    // step in at a known point, for example to cancel. It is empty unless a test sets it.
    void SetProgress(int percent) override {
        progress.push_back(percent);
        if (onProgress) onProgress(percent);
    }
    void ShowMessage(const char* textKey, const char* captionKey) override {
        // Key and caption are joined into one string so that a test compares both at once; a null
        // caption becomes an empty one.
        messages.push_back(std::string(textKey) + "|" + (captionKey ? captionKey : ""));
    }
    std::vector<int> progress;
    std::vector<std::string> messages;
    std::function<void(int)> onProgress;
};

// A caller's fallback output kept in memory; fails once `failAfter` bytes are written.
class CMemoryOutput : public IIndexOutput {
public:
    bool Write(const void* data, size_t length) override {
        // A write that would cross the limit is refused whole and stores nothing, so the buffer
        // never ends in a partial entry when the limit is a multiple of the entry size. The
        // default of -1 means no limit.
        if (failAfter >= 0 && bytes.size() + length > static_cast<size_t>(failAfter)) return false;
        auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
        return true;
    }
    bool Flush() override {
        ++flushes;
        return true;
    }
    Bytes bytes;
    long failAfter = -1;
    int flushes = 0;
};

// The results are copied out of the job after a run. The host is different: its progress and
// messages are not cleared between runs, so in a test with several runs they add up.
struct PassRun {
    uint32_t rc = 0;
    bool finished = false;
    int failed = 0;
    IoFailure failure;
    std::vector<ID3Entry> id3;
    std::vector<uint64_t> hdr;
    CFakeHost host;
};

class IndexPassTest : public ::testing::Test {
protected:
    // Writes `stream` to s.ktr, runs the pass and reads both index files back.
    PassRun& Run(const Bytes& stream) {
        // Each call replaces the same s.ktr, and the pass then writes s.id3 and s.hdr anew, so the
        // cases of a loop do not see each other's files.
        WriteFile(StreamPath(), stream);
        return RunOn(StreamPath());
    }
    // The returned reference is to the fixture's one result, which the next call overwrites; a
    // value needed longer has to be copied. A stream that cannot be opened leaves no index files,
    // and reading them back must cope with that.
    PassRun& RunOn(const std::string& path) {
        job.m_strFileName = path;
        run.rc = IndexingProc(&job, run.host);
        run.finished = job.Finished();
        run.failed = job.Failed() ? 1 : 0;
        run.failure = job.Failure();
        run.id3 = DecodeID3(ReadFile(IndexPath(path, ".id3")));
        run.hdr = DecodeHdr(ReadFile(IndexPath(path, ".hdr")));
        return run;
    }
    std::string StreamPath() const { return dir / "s.ktr"; }

    CScratch dir;
    CIndexJob job;
    PassRun run;
};

Bytes Payload(size_t n, uint8_t fill = 0x11) { return Bytes(n, fill); }

TEST_F(IndexPassTest, ThreeSectionsGiveThreeEntriesAndOneHeaderValue) {
    // Records larger than a 1024-byte piece cross the pieces the pass reads.
    for (size_t garbage : {0, 7}) {
        SCOPED_TRACE(garbage);
        CStreamBytes s;
        // With 7 bytes of garbage the header lies at offset 7, and the header index must say so.
        // The first section entry still starts at 0.
        s.Raw(Bytes(garbage, 0x42));
        uint64_t h = s.Header("cam", {Channel(1, "-rate=8000 ")});
        s.Time(1000);
        s.Data(1, Payload(1500));
        uint64_t t1 = s.Time(1001);
        s.Data(1, Payload(3000));
        s.Data(1, Payload(10));
        uint64_t t2 = s.Time(1002);
        s.Data(1, Payload(2500));
        PassRun& r = Run(s.Get());
        EXPECT_EQ(r.rc, kPassCompleted);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.failed, 0);
        EXPECT_EQ(r.hdr, std::vector<uint64_t>{h});
        // The first section starts at offset 0 and not at its time record, so the offset of that
        // record is not kept above. The later entries carry the offset of their own time record.
        EXPECT_EQ(r.id3, (std::vector<ID3Entry>{Entry(0, 1000), Entry(t1, 1001), Entry(t2, 1002)}));
        EXPECT_EQ(r.host.progress.back(), 100);
        EXPECT_TRUE(r.host.messages.empty());
    }
}

TEST_F(IndexPassTest, SectionsWithoutDataAndHeadersMidStream) {
    struct Case {
        const char* name;
        // The builder both writes the stream and returns what the index should hold, since the
        // offsets are known only while the records are being appended.
        std::function<std::pair<std::vector<ID3Entry>, std::vector<uint64_t>>(CStreamBytes&)> build;
    };
    const Case cases[] = {
        {"a section without data gets no entry",
         [](CStreamBytes& s) {
             // Section 11 is closed by the next time record with no data seen, so it is dropped
             // and the index goes from 10 straight to 12.
             uint64_t h = s.Header("a", {});
             s.Time(10);
             s.Data(1, Payload(4));
             s.Time(11);
             uint64_t t2 = s.Time(12);
             s.Data(1, Payload(4));
             return std::pair{std::vector{Entry(0, 10), Entry(t2, 12)}, std::vector{h}};
         }},
        {"the last section gets an entry without data",
         [](CStreamBytes& s) {
             // The end of the stream writes the open section whether or not it has data, unlike a
             // time record that closes it.
             uint64_t h = s.Header("a", {});
             s.Time(10);
             s.Data(1, Payload(4));
             uint64_t t1 = s.Time(11);
             return std::pair{std::vector{Entry(0, 10), Entry(t1, 11)}, std::vector{h}};
         }},
        {"a stream ending after a header ends with an all-zero entry",
         [](CStreamBytes& s) {
             // The second header already wrote section 10 and nothing has opened since. The entry
             // written at the end of the stream therefore has only zeros, with no time or offset
             // to give.
             uint64_t h = s.Header("a", {});
             s.Time(10);
             s.Data(1, Payload(4));
             uint64_t h2 = s.Header("b", {});
             return std::pair{std::vector{Entry(0, 10), ID3Entry()}, std::vector{h, h2}};
         }},
        {"a header closes a section, the next time record opens one",
         [](CStreamBytes& s) {
             uint64_t h = s.Header("a", {});
             s.Time(10);
             s.Data(1, Payload(4));
             uint64_t h2 = s.Header("b", {});
             s.Data(1, Payload(4));  // before a time record: skipped by the parser
             uint64_t t1 = s.Time(20);
             s.Data(2, Payload(4));
             return std::pair{std::vector{Entry(0, 10), Entry(t1, 20)}, std::vector{h, h2}};
         }},
        {"a time record before the first header is the first one of the pass",
         [](CStreamBytes& s) {
             // The start offset 0 belongs to the first time record of the whole pass. The record
             // with time 5 uses it up but lies before the header and gets no entry, so the section
             // at 10 carries its real offset t1.
             s.Time(5);
             s.Data(1, Payload(4));
             uint64_t h = s.Header("a", {});
             uint64_t t1 = s.Time(10);
             s.Data(1, Payload(4));
             return std::pair{std::vector{Entry(t1, 10)}, std::vector{h}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStreamBytes s;
        auto [entries, headers] = c.build(s);
        PassRun& r = Run(s.Get());
        EXPECT_EQ(r.rc, kPassCompleted);
        EXPECT_EQ(r.id3, entries);
        EXPECT_EQ(r.hdr, headers);
    }
}

TEST_F(IndexPassTest, StreamWithoutHeaderFailsAndLeavesEmptyIndexFiles) {
    CStreamBytes timeAndData;
    timeAndData.Time(10);
    timeAndData.Data(1, Payload(100));
    // No stream here has a header record: one is empty, one has valid time and data records, and
    // one is 5000 bytes of filler. Both index files are created before this is known, so they stay
    // behind with no bytes.
    const Bytes cases[] = {Bytes{}, timeAndData.Get(), Bytes(5000, 0x5A)};
    for (const Bytes& stream : cases) {
        SCOPED_TRACE(stream.size());
        PassRun& r = Run(stream);
        EXPECT_EQ(r.rc, kPassEnded);
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(r.failure, IoFailure::kNone) << "not KTR: no file failed";
        EXPECT_FALSE(r.finished);
        EXPECT_TRUE(std::filesystem::exists(IndexPath(StreamPath(), ".id3")));
        EXPECT_EQ(std::filesystem::file_size(IndexPath(StreamPath(), ".id3")), 0u);
        EXPECT_EQ(std::filesystem::file_size(IndexPath(StreamPath(), ".hdr")), 0u);
    }
}

TEST(DetectionThreshold, OneToThreeDigitsUpTo255FollowedByABlank) {
    struct Case {
        const char* options;
        bool has;
        int value;
    };
    const Case cases[] = {
        {"-dval=40 -bits=16", true, 40},
        {"-rate=8000 -dval=120 ", true, 120},
        {"-dval=5 ", true, 5},
        {"-dval=0 ", true, 0},
        {"-dval=255 ", true, 255},
        {"-dval=40", false, 0},    // last option, no blank after it
        {"-dval=256 ", false, 0},  // does not fit one byte
        {"-dval=0040 ", false, 0}, // more than three digits
        {"-dval= 40 ", false, 0},
        {"-dval=4x ", false, 0},
        {"-bits=16 ", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // 99 is not the value of any case, so a parser that reports success without setting the
        // value is caught. The value is compared only on success; the 0 in the refused cases is a
        // filler.
        uint8_t value = 99;
        EXPECT_EQ(ParseDetectionThreshold(c.options, value), c.has);
        if (c.has) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A mark is decided at a data record, from the levels seen so far in the section. The data must be
// on a channel that has a threshold and is a level source, and some channel's level must be above
// its own threshold. The mark is then 0x80 plus that channel, so channel 1 gives 0x81. Data on
// channel 0xFF gives 0xFF without any threshold.
TEST_F(IndexPassTest, ActivityMarks) {
    using Pairs = std::vector<std::pair<int, int>>;
    // In the case with thresholds 120 and 5, level 100 on channel 1 stays below 120 while level 6
    // on channel 2 passes 5. The mark is 0x82 although the data record is on channel 1.
    struct Case {
        const char* name;
        std::vector<ChannelEntry> channels;
        std::vector<std::function<void(CStreamBytes&)>> records;
        uint8_t mark;
    };
    // The helpers return functions that append a record later, when the case runs. They capture
    // their arguments by value because the arguments are gone by then.
    auto levels = [](Pairs p) { return [p](CStreamBytes& s) { s.Levels(p); }; };
    auto data = [](int ch) { return [ch](CStreamBytes& s) { s.Data(ch, Payload(8)); }; };
    // Channel 1 has a blank after its threshold, so it counts. Channel 2 has none, and neither has
    // 0xFF, which shows that its mark does not depend on the options.
    const std::vector<ChannelEntry> dval40 = {Channel(1, "-dval=40 -bits=16"), Channel(2, "-bits=16 "),
                                              Channel(0xFF, "")};
    const Case cases[] = {
        {"level above the threshold", dval40, {levels({{1, 41}}), data(1)}, 0x81},
        {"level equal to the threshold", dval40, {levels({{1, 40}}), data(1)}, 0},
        {"data on a channel without threshold", dval40, {levels({{1, 41}}), data(2)}, 0},
        {"data on channel 0xFF", dval40, {levels({{1, 41}}), data(0xFF)}, 0xFF},
        {"0xFF overrides an earlier mark", dval40, {levels({{1, 41}}), data(1), data(0xFF)}, 0xFF},
        {"levels after the data record count only at the next one", dval40, {data(1), levels({{1, 41}})}, 0},
        {"threshold at the end of the options", {Channel(1, "-bits=16 -dval=40")}, {levels({{1, 41}}), data(1)}, 0},
        {"channel not among the level sources", {Channel(5, "-dval=1 "), Channel(1, "-dval=1 ")},
         {levels({{1, 41}}), data(5)}, 0},
        {"thresholds 120 and 5 in that order", {Channel(1, "-dval=120 "), Channel(2, "-dval=5 ")},
         {levels({{1, 100}, {2, 6}}), data(1)}, 0x82},
        {"first channel in header order wins", {Channel(2, "-dval=5 "), Channel(1, "-dval=5 ")},
         {levels({{1, 9}, {2, 9}}), data(1)}, 0x82},
        {"the first mark stays", {Channel(1, "-dval=5 "), Channel(2, "-dval=5 ")},
         {levels({{2, 9}}), data(2), levels({{1, 9}}), data(1)}, 0x82},
        {"a data record of a thresholded channel on 0xFF marks 0xFF",
         {Channel(0xFF, "-dval=5 "), Channel(1, "-dval=5 ")}, {levels({{1, 9}}), data(0xFF)}, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStreamBytes s;
        s.Header("marks", c.channels);
        s.Time(100);
        for (const auto& rec : c.records) rec(s);
        PassRun& r = Run(s.Get());
        ASSERT_EQ(r.id3.size(), 1u);
        EXPECT_EQ(r.id3[0].mark, c.mark);
    }
    // The mark belongs to its section: the next time record clears it.
    CStreamBytes s;
    s.Header("marks", dval40);
    s.Time(100);
    s.Levels({{1, 41}});
    s.Data(1, Payload(8));
    uint64_t t1 = s.Time(101);
    s.Data(2, Payload(8));
    // The second section has neither pairs nor a mark: a new time record clears the levels
    // together with the mark, so 41 on channel 1 does not carry over.
    EXPECT_EQ(Run(s.Get()).id3, (std::vector{Entry(0, 100, 0x81, {{1, 41}}), Entry(t1, 101)}));
}

// A level payload is four bytes that are skipped, then pairs of source and level. A payload longer
// than four bytes adds its pairs to those of the section, up to six; one of four bytes or fewer
// empties the list.
TEST_F(IndexPassTest, LevelPairs) {
    using Pairs = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;  // level record payloads in one section
        Pairs expected;
    };
    Bytes longPayload(4, 0);
    // Four bytes and 48 pairs make exactly 100. Source 0x20 is not a level source, so these pairs
    // leave no trace, and the valid pair 0x01, 77 starts at offset 100, just outside the part that
    // is read.
    for (int i = 0; i < 48; ++i) longPayload.insert(longPayload.end(), {0x20, 1});  // up to byte 100
    longPayload.insert(longPayload.end(), {0x01, 77});
    // In the first case 0x04, 0x12 and 0xC0 are left out and six pairs remain. In the second,
    // three pairs and then four make seven; the pair 3, 7 comes last and is dropped.
    const Case cases[] = {
        {"pairs of the level sources only",
         {{0, 0, 0, 0, 0x00, 1, 0x04, 2, 0x01, 3, 0x12, 4, 0x02, 5, 0x03, 6, 0x10, 7, 0x11, 8, 0xC0, 9}},
         {{0x00, 1}, {0x01, 3}, {0x02, 5}, {0x03, 6}, {0x10, 7}, {0x11, 8}}},
        {"a seventh pair is dropped",
         {{0, 0, 0, 0, 1, 1, 1, 2, 1, 3}, {0, 0, 0, 0, 2, 4, 2, 5, 2, 6, 3, 7}},
         {{1, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {2, 6}}},
        {"a four-byte payload clears the pairs", {{0, 0, 0, 0, 1, 9, 2, 8}, {0, 0, 0, 0}}, {}},
        {"a shorter payload clears them too", {{0, 0, 0, 0, 1, 9}, {1, 2}, {0, 0, 0, 0, 3, 4}}, {{3, 4}}},
        {"a level past the end of an odd payload reads as 0", {{0, 0, 0, 0, 1, 50, 2}}, {{1, 50}, {2, 0}}},
        {"bytes beyond the first 100 are ignored", {longPayload}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStreamBytes s;
        s.Header("levels", {});
        s.Time(7);
        // The payloads go in as raw data records on the level channel, because the short and odd
        // lengths are what is being tested.
        for (const Bytes& p : c.payloads) s.Data(kLevelChannel, p);
        PassRun& r = Run(s.Get());
        ASSERT_EQ(r.id3.size(), 1u);
        // Entry() zeroes the pairs past the count, as the format requires.
        EXPECT_EQ(r.id3[0], Entry(0, 7, 0, c.expected));
    }
}

// Only a dot in the last part of the path counts, so /rec.d/stream keeps its folder name and gets
// the extension appended. A path that would map to itself gives an empty result, which keeps a
// recording from being taken as its own index.
TEST(IndexPath, CutAtTheLastDotOfTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/rec/a.ktr", "/rec/a.id3"},
        {"/rec/a.b.ktr", "/rec/a.b.id3"},
        {"stream", "stream.id3"},
        {"/rec.d/stream", "/rec.d/stream.id3"},
        {"x/rec.d/recording", "x/rec.d/recording.id3"},
        {"/rec/.ktr", "/rec/.id3"},
        {"/rec/a.", "/rec/a.id3"},
        {"cam.id3", ""},
        {"/rec/cam.id3", ""},
        {"", ".id3"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(IndexPath(in, ".id3"), out) << in;
    // The same file name is accepted for the other extension, since cam.hdr is a different name
    // from cam.id3.
    EXPECT_EQ(IndexPath("cam.id3", ".hdr"), "cam.hdr");
}

TEST_F(IndexPassTest, PathWithoutDotGetsItsIndexBesideIt) {
    CStreamBytes s;
    s.Header("a", {});
    s.Time(3);
    std::filesystem::create_directories(dir / "rec.d");
    WriteFile(dir / "rec.d/stream", s.Get());
    // A cut at the dot of the folder name would turn rec.d/stream into rec.hdr in the current
    // folder. This file stands there with a known byte to show whether that happens.
    WriteFile(dir / "rec.hdr", Bytes{9});
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    job.m_strFileName = "rec.d/stream";
    uint32_t rc = IndexingProc(&job, run.host);
    // The working folder belongs to the whole process, so it is put back before any expectation is
    // checked.
    std::filesystem::current_path(previous);
    EXPECT_EQ(rc, kPassCompleted);
    EXPECT_EQ(DecodeID3(ReadFile(dir / "rec.d/stream.id3")), std::vector{Entry(0, 3)});
    EXPECT_EQ(DecodeHdr(ReadFile(dir / "rec.d/stream.hdr")), std::vector<uint64_t>{0});
    // Nothing is written outside the recording's folder.
    EXPECT_EQ(ReadFile(dir / "rec.hdr"), Bytes{9});
    EXPECT_FALSE(std::filesystem::exists(dir / ".id3"));
    EXPECT_FALSE(std::filesystem::exists(dir / "rec.id3"));
}

TEST_F(IndexPassTest, RecordingNamedLikeItsIndexIsLeftAlone) {
    CStreamBytes s;
    s.Header("a", {});
    s.Time(3);
    // By name ("cam.hdr" would be its own header index) and through a link
    // (the index name is a hard link to the recording).
    WriteFile(dir / "cam.hdr", s.Get());
    WriteFile(dir / "other.ktr", s.Get());
    // Both names lead to the same file although the strings differ, so comparing paths is not
    // enough to notice that writing other.id3 would overwrite the recording.
    std::filesystem::create_hard_link(dir / "other.ktr", dir / "other.id3");
    for (const char* name : {"cam.hdr", "other.ktr"}) {
        CFakeHost host;
        CIndexJob refused;
        refused.m_strFileName = dir / name;
        EXPECT_EQ(IndexingProc(&refused, host), kPassEnded) << name;
        EXPECT_EQ(host.messages,
                  std::vector<std::string>{"index_would_be_recording|index_would_be_recording_caption"})
            << name;
        EXPECT_EQ(ReadFile(dir / name), s.Get()) << name;
    }
    EXPECT_EQ(ReadFile(dir / "other.id3"), s.Get());
    // Neither index file of the refused recordings was created.
    EXPECT_FALSE(std::filesystem::exists(dir / "cam.id3"));
    // For cam.hdr only the header index clashes, and for other.ktr only the section index. The
    // other index is not created either, so both names have to be checked before the first file is
    // opened.
    EXPECT_FALSE(std::filesystem::exists(dir / "other.hdr"));
}

// An index name that is a symbolic link leading out of the recording's folder
// (to a file that exists, or to one that does not yet) is not written
// through: the run is refused before anything is created or changed.
TEST_F(IndexPassTest, IndexNameLinkedOutOfTheFolderIsNotWrittenThrough) {
    CStreamBytes s;
    s.Header("a", {});
    s.Time(3);
    std::filesystem::create_directories(dir / "rec");
    std::filesystem::create_directories(dir / "elsewhere");
    WriteFile(dir / "rec/cam.ktr", s.Get());
    WriteFile(dir / "elsewhere/precious", Bytes{1, 2, 3});
    struct Case {
        const char* name;
        // The first target is relative and is resolved from the folder of the link, rec, so it
        // reaches the existing file. The second is absolute and names a file that does not exist;
        // opening the link for writing would create it.
        std::filesystem::path target;
    } cases[] = {{"cam.hdr", "../elsewhere/precious"}, {"cam.id3", dir / "elsewhere/new"}};
    for (const Case& c : cases) {
        std::filesystem::create_symlink(c.target, dir / (std::string("rec/") + c.name));
        CFakeHost host;
        CIndexJob job;
        job.m_strFileName = dir / "rec/cam.ktr";
        EXPECT_EQ(IndexingProc(&job, host), kPassEnded) << c.name;
        EXPECT_EQ(host.messages, std::vector<std::string>{"index_link_outside|index_link_outside_caption"}) << c.name;
        EXPECT_EQ(ReadFile(dir / "elsewhere/precious"), (Bytes{1, 2, 3}));
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/new"));
        // exists() follows links, so a link to a file that is not there counts as absent. The
        // condition fails only if cam.id3 has become a file of its own.
        EXPECT_FALSE(std::filesystem::exists(dir / "rec/cam.id3") && !std::filesystem::is_symlink(dir / "rec/cam.id3"));
        // This removes the link and not its target, so the next case starts with its own link
        // alone.
        std::filesystem::remove(dir / (std::string("rec/") + c.name));
    }
    // A link that stays in the folder is an index name like any other.
    WriteFile(dir / "rec/kept.hdr", Bytes{});
    std::filesystem::create_symlink("kept.hdr", dir / "rec/cam.hdr");
    CFakeHost host;
    CIndexJob job;
    job.m_strFileName = dir / "rec/cam.ktr";
    EXPECT_EQ(IndexingProc(&job, host), kPassCompleted);
    // The header offset 0 is read from kept.hdr, the target, which shows that the pass wrote
    // through the link.
    EXPECT_EQ(DecodeHdr(ReadFile(dir / "rec/kept.hdr")), std::vector<uint64_t>{0});
}

// A long stream: 200 sections of 3 KiB each.
Bytes LongStream() {
    CStreamBytes s;
    s.Header("long", {Channel(1, "-dval=10 ")});
    for (int i = 0; i < 200; ++i) {
        s.Time(1000 + i);
        // The levels run from 0 to 19 against a threshold of 10, so in every twenty sections those
        // with 11 to 19 are marked. The entries differ in more than time and offset, which makes
        // comparing them stricter.
        s.Levels({{1, i % 20}});
        s.Data(1, Payload(3000));
    }
    return s.Get();
}

TEST_F(IndexPassTest, CancelKeepsWhatWasWrittenWithoutTheFinalEntry) {
    PassRun& full = Run(LongStream());
    // The second pass writes to the same index files, so the complete list is copied first.
    std::vector<ID3Entry> all = full.id3;
    ASSERT_EQ(all.size(), 200u);

    CIndexJob cancelled;
    cancelled.m_strFileName = StreamPath();
    CFakeHost host;
    host.onProgress = [&](int percent) {
        // Halfway through 200 sections is about entry 100. The bounds of 80 and 120 below leave
        // room for where exactly the pass notices the request.
        if (percent >= 50) cancelled.RequestCancel();
    };
    EXPECT_EQ(IndexingProc(&cancelled, host), kPassEnded);
    EXPECT_FALSE(cancelled.Finished());
    EXPECT_FALSE(cancelled.Failed());
    auto partial = DecodeID3(ReadFile(IndexPath(StreamPath(), ".id3")));
    ASSERT_GT(partial.size(), 80u);
    ASSERT_LT(partial.size(), 120u);
    // What was written must be the exact front part of the full run's entries, in the same order
    // and with the same marks. A cancelled pass is neither finished nor failed.
    EXPECT_EQ(partial, std::vector<ID3Entry>(all.begin(), all.begin() + static_cast<long>(partial.size())));
    EXPECT_EQ(DecodeHdr(ReadFile(IndexPath(StreamPath(), ".hdr"))), std::vector<uint64_t>{0});
}

TEST_F(IndexPassTest, CancelBeforeAnyHeaderCountsAsFailed) {
    WriteFile(StreamPath(), LongStream());
    job.m_strFileName = StreamPath();
    // Set between the read of the first piece and its first record.
    run.host.onProgress = [&](int) { job.RequestCancel(); };
    EXPECT_EQ(IndexingProc(&job, run.host), kPassEnded);
    EXPECT_TRUE(job.Failed());
    EXPECT_FALSE(job.Finished());

    // Cancelled before the first piece: no record taken, not counted as failed.
    CIndexJob early;
    early.m_strFileName = StreamPath();
    // A request made before the pass starts has to hold, so the pass must not reset it on entry.
    early.RequestCancel();
    EXPECT_EQ(IndexingProc(&early, run.host), kPassEnded);
    EXPECT_FALSE(early.Failed());
    EXPECT_TRUE(run.host.messages.empty());
}

TEST_F(IndexPassTest, FilesThatCannotBeOpened) {
    CStreamBytes s;
    s.Header("a", {});
    s.Time(3);
    s.Data(1, Payload(4));

    // The stream itself.
    PassRun& missing = RunOn(dir / "missing.ktr");
    EXPECT_EQ(missing.rc, kPassEnded);
    // A file that cannot be opened leaves the job finished and not failed, although the pass
    // returns kPassEnded. Only the message tells what went wrong. The stream is opened before the
    // index files, so no missing.id3 appears.
    EXPECT_TRUE(missing.finished);
    EXPECT_EQ(missing.failed, 0);
    EXPECT_EQ(missing.host.messages, std::vector<std::string>{"ktr_file_not_opened|ktr_file_not_opened_caption"});
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.id3"));

    // A folder where the section index should go: nothing else is created.
    WriteFile(dir / "b.ktr", s.Get());
    // A folder of that name makes opening the file for writing fail whatever rights the test runs
    // with.
    std::filesystem::create_directory(dir / "b.id3");
    CIndexJob b;
    b.m_strFileName = dir / "b.ktr";
    CFakeHost hb;
    EXPECT_EQ(IndexingProc(&b, hb), kPassEnded);
    EXPECT_TRUE(b.Finished());
    EXPECT_EQ(hb.messages, std::vector<std::string>{"id3_file_not_opened|id3_file_not_opened_caption"});
    EXPECT_FALSE(std::filesystem::exists(dir / "b.hdr"));

    // With a caller's fallback the pass writes the section index there.
    CIndexJob fb;
    fb.m_strFileName = dir / "b.ktr";
    CMemoryOutput fallback;
    // The fallback is used only because b.id3 cannot be opened. It stays the caller's: the pass
    // writes and flushes it but leaves the pointer in the job as it was.
    fb.m_pID3File = &fallback;
    CFakeHost hf;
    EXPECT_EQ(IndexingProc(&fb, hf), kPassCompleted);
    EXPECT_TRUE(hf.messages.empty());
    EXPECT_EQ(DecodeID3(fallback.bytes), std::vector{Entry(0, 3)});
    EXPECT_GE(fallback.flushes, 1);
    EXPECT_EQ(fb.m_pID3File, &fallback);
    EXPECT_EQ(DecodeHdr(ReadFile(dir / "b.hdr")), std::vector<uint64_t>{0});

    // A folder where the header index should go: the section index stays, empty.
    WriteFile(dir / "c.ktr", s.Get());
    std::filesystem::create_directory(dir / "c.hdr");
    CIndexJob c;
    c.m_strFileName = dir / "c.ktr";
    CFakeHost hc;
    EXPECT_EQ(IndexingProc(&c, hc), kPassEnded);
    EXPECT_EQ(hc.messages, std::vector<std::string>{"hdr_file_not_opened|hdr_file_not_opened_caption"});
    // The section index is opened before the header index, so it already exists, with no entries,
    // when the second open fails.
    EXPECT_EQ(std::filesystem::file_size(dir / "c.id3"), 0u);

    // A folder named like the stream is not a stream.
    std::filesystem::create_directory(dir / "d.ktr");
    // On Linux a folder can be opened for reading, so a successful open alone does not show that
    // the path is a stream.
    CIndexJob d;
    d.m_strFileName = dir / "d.ktr";
    CFakeHost hd;
    EXPECT_EQ(IndexingProc(&d, hd), kPassEnded);
    EXPECT_EQ(hd.messages, std::vector<std::string>{"ktr_file_not_opened|ktr_file_not_opened_caption"});
}

TEST_F(IndexPassTest, WriteFailureFailsThePass) {
    CStreamBytes s;
    s.Header("a", {});
    for (int i = 0; i < 10; ++i) {
        s.Time(i);
        s.Data(1, Payload(4));
    }
    WriteFile(StreamPath(), s.Get());
    std::filesystem::create_directory(dir / "s.id3");
    CMemoryOutput fallback;
    // There is room for three of the ten entries; the fourth is refused and ends the pass.
    // Failure() then gives kFailed, whereas a stream without a header fails with kNone.
    fallback.failAfter = 3 * kID3EntrySize;
    job.m_strFileName = StreamPath();
    job.m_pID3File = &fallback;
    EXPECT_EQ(IndexingProc(&job, run.host), kPassEnded);
    EXPECT_TRUE(job.Failed());
    EXPECT_EQ(job.Failure(), IoFailure::kFailed);
    EXPECT_FALSE(job.Finished());
    EXPECT_EQ(fallback.bytes.size(), 3 * kID3EntrySize);
}

TEST_F(IndexPassTest, OnlyTheRequestedIndexIsWritten) {
    CStreamBytes s;
    s.Header("a", {});
    s.Time(3);
    WriteFile(StreamPath(), s.Get());
    // These three bytes are no valid index, so any write to the file would show. RunOn still
    // decodes them after the pass, but the test looks only at the raw bytes.
    WriteFile(IndexPath(StreamPath(), ".id3"), Bytes{1, 2, 3});
    job.m_bWriteID3 = false;
    EXPECT_EQ(RunOn(StreamPath()).rc, kPassCompleted);
    EXPECT_EQ(ReadFile(IndexPath(StreamPath(), ".id3")), (Bytes{1, 2, 3}));
    EXPECT_EQ(run.hdr, std::vector<uint64_t>{0});
}

// Exactly the values the percentage takes after each 1 KiB piece, each once
// (it is worked out only near the next change, which must lose none).
TEST_F(IndexPassTest, ProgressRisesOnlyWhenItsValueChanges) {
    Bytes stream = LongStream();
    PassRun& r = Run(stream);
    std::vector<int> expect;
    const double length = static_cast<double>(stream.size());
    for (size_t total = 0; total < stream.size();) {
        total += std::min<size_t>(1024, stream.size() - total);
        // The percentage is cut to a whole number, and the steps are in a fixed order because
        // another order of the floating-point operations could round differently at a boundary.
        // The payloads alone are 600000 bytes, so one piece is less than 0.18 percent and most
        // pieces leave the value unchanged.
        int percent = std::clamp(static_cast<int>(static_cast<double>(total) / length * 100.0), 0, 100);
        if (expect.empty() || percent != expect.back()) expect.push_back(percent);
    }
    // This makes sure that the comparison covers nearly the whole range of percentages and not
    // just a few values.
    ASSERT_GT(expect.size(), 90u);
    EXPECT_EQ(r.host.progress, expect);
}

}  // namespace
}  // namespace ktr::test
