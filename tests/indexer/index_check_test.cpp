// The completeness check: index files written by the pass are found
// complete; anything that does not match the stream means a rebuild.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "index_test_util.h"
#include "indexer/index_pass.h"

namespace ktr::test {
namespace {

class CQuietHost : public IIndexHost {
public:
    void SetProgress(int) override {}
    void ShowMessage(const char* textKey, const char*) override { messages.push_back(textKey); }
    std::vector<std::string> messages;
};

struct Built {
    Bytes bytes;
    uint64_t lastTime = 0;
    uint64_t lastData = 0;
};

// Three sections, the last one with data records large enough that the check
// reads past its first 2000 bytes.
Built Sample() {
    Built b;
    CStreamBytes s;
    s.Header("cam", {Channel(1, "-dval=10 ")});
    s.Time(500);
    s.Data(1, Bytes(3000, 1));
    s.Time(501);
    s.Data(1, Bytes(100, 2));
    b.lastTime = s.Time(502);
    s.Levels({{1, 50}});
    b.lastData = s.Data(1, Bytes(2500, 3));
    s.Data(1, Bytes(4000, 4));
    b.bytes = s.Get();
    return b;
}

class IndexCheckTest : public ::testing::Test {
protected:
    std::string Stream() const { return dir / "rec.ktr"; }
    std::string Id3() const { return dir / "rec.id3"; }
    std::string Hdr() const { return dir / "rec.hdr"; }

    // Writes the stream and indexes it.
    void Index(const Bytes& stream) {
        WriteFile(Stream(), stream);
        CIndexJob job;
        job.m_strFileName = Stream();
        CQuietHost host;
        ASSERT_EQ(IndexingProc(&job, host), kPassCompleted);
    }
    bool Check() {
        job = std::make_unique<CIndexJob>();
        job->m_strFileName = Stream();
        return ID3FileCorrect(*job);
    }
    void Append(const Bytes& more) {
        std::ofstream out(Stream(), std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(more.data()), static_cast<std::streamsize>(more.size()));
    }
    // Replaces the start offset of entry `index` (negative: from the end).
    void PointEntry(int index, uint64_t offset) {
        Bytes id3 = ReadFile(Id3());
        size_t count = id3.size() / kID3EntrySize;
        size_t at = (index < 0 ? count + static_cast<size_t>(index) : static_cast<size_t>(index)) * kID3EntrySize;
        ID3Entry e = ID3Entry::Decode(&id3[at]);
        e.startOffset = offset;
        e.Encode(&id3[at]);
        WriteFile(Id3(), id3);
    }

    CScratch dir;
    std::unique_ptr<CIndexJob> job;
};

TEST_F(IndexCheckTest, IndexWrittenByThePassIsComplete) {
    Index(Sample().bytes);
    EXPECT_TRUE(Check());
    EXPECT_FALSE(job->m_bWriteID3);
    EXPECT_FALSE(job->m_bWriteHdr);

    // A stream ending in a time record without data: its entry was written
    // at the end of the pass, so the index is still complete.
    Bytes stream = Sample().bytes;
    CStreamBytes tail;
    tail.Time(503);
    stream.insert(stream.end(), tail.Get().begin(), tail.Get().end());
    Index(stream);
    EXPECT_TRUE(Check());
}

TEST_F(IndexCheckTest, DeletedHeaderIndexIsRebuiltAlone) {
    Index(Sample().bytes);
    Bytes id3 = ReadFile(Id3());
    Bytes hdr = ReadFile(Hdr());
    std::filesystem::remove(Hdr());
    EXPECT_FALSE(Check());
    EXPECT_FALSE(job->m_bWriteID3);
    EXPECT_TRUE(job->m_bWriteHdr);

    // The pass, run with these switches, writes only the header index.
    CQuietHost host;
    EXPECT_EQ(IndexingProc(job.get(), host), kPassCompleted);
    EXPECT_EQ(ReadFile(Id3()), id3);
    EXPECT_EQ(ReadFile(Hdr()), hdr);
    EXPECT_TRUE(Check());
}

TEST_F(IndexCheckTest, GrownStreamIsIncomplete) {
    struct Case {
        const char* name;
        std::function<void(CStreamBytes&)> tail;
        bool complete;
    };
    const Case cases[] = {
        {"one more time record", [](CStreamBytes& s) { s.Time(600); }, false},
        {"a time record and data", [](CStreamBytes& s) { s.Time(600); s.Data(1, Bytes(10, 5)); }, false},
        {"a header record", [](CStreamBytes& s) { s.Header("next", {}); }, false},
        {"a whole configuration",
         [](CStreamBytes& s) {
             s.Header("next", {});
             s.Time(700);
             s.Data(1, Bytes(10, 5));
         },
         false},
        // Data alone does not open a section: the index still covers every one.
        {"more data of the last section", [](CStreamBytes& s) { s.Data(1, Bytes(5000, 6)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Index(Sample().bytes);
        ASSERT_TRUE(Check());
        CStreamBytes tail;
        c.tail(tail);
        Append(tail.Get());
        EXPECT_EQ(Check(), c.complete);
        if (!c.complete) {
            EXPECT_TRUE(job->m_bWriteID3);
            EXPECT_TRUE(job->m_bWriteHdr);
        }
    }
}

TEST_F(IndexCheckTest, IndexThatDoesNotMatchTheStreamIsIncomplete) {
    Built b = Sample();
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"no section index", [&] { std::filesystem::remove(Id3()); }},
        {"last entry into the middle of a record", [&] { PointEntry(-1, b.lastTime + 1); }},
        {"last entry at a data record", [&] { PointEntry(-1, b.lastData); }},
        {"second entry at a data record", [&] { PointEntry(1, b.lastData); }},
        {"second entry at the start of the file", [&] { PointEntry(1, 0); }},
        {"last entry beyond the end of the stream", [&] { PointEntry(-1, b.bytes.size() + 100); }},
        {"a partial entry at the end", [&] { Append({}); WriteFile(Id3(), [&] { Bytes i = ReadFile(Id3()); i.push_back(0); return i; }()); }},
        {"a single entry", [&] {
             Bytes i = ReadFile(Id3());
             i.resize(kID3EntrySize);
             WriteFile(Id3(), i);
         }},
        {"an empty section index", [&] { WriteFile(Id3(), {}); }},
        {"no stream", [&] { std::filesystem::remove(Stream()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Index(b.bytes);
        ASSERT_TRUE(Check());
        c.spoil();
        EXPECT_FALSE(Check());
        EXPECT_TRUE(job->m_bWriteID3);
        EXPECT_TRUE(job->m_bWriteHdr);
    }
}

TEST(TraceLog, EntryForm) {
    EXPECT_EQ(TraceStamp(1141394709), "Fri Mar  3 14:05:09 2006");
    EXPECT_EQ(TraceStamp(0), "Thu Jan  1 00:00:00 1970");
    EXPECT_EQ(TraceStamp(1700000000), "Tue Nov 14 22:13:20 2023");

    CScratch dir;
    CTraceLog log(dir.Path());
    Built b = Sample();
    WriteFile(dir / "rec.ktr", b.bytes);
    CIndexJob job;
    job.m_strFileName = dir / "rec.ktr";
    job.m_pTrace = &log;
    CQuietHost host;
    ASSERT_EQ(IndexingProc(&job, host), kPassCompleted);
    CIndexJob check;
    check.m_strFileName = job.m_strFileName;
    check.m_pTrace = &log;
    ASSERT_TRUE(ID3FileCorrect(check));

    std::ifstream in(dir / "log.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::regex entry(
        R"(^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d )"
        R"(\d\d:\d\d:\d\d \d{4} CProgressDlg::(IndexingProc|ID3FileCorrect) \(\d+\) : $)");
    std::string line;
    int pass = 0, checks = 0;
    while (std::getline(all, line)) {
        EXPECT_TRUE(std::regex_match(line, entry)) << "[" << line << "]";
        (line.find("IndexingProc") != std::string::npos ? pass : checks)++;
    }
    EXPECT_EQ(pass, 7);    // start, files open, state set, end of stream, final entry, closed, finished
    EXPECT_EQ(checks, 6);  // start, path, stream, index and reader, second probe, before true
    EXPECT_EQ(all.str().back(), '\n');

    // A log that cannot be opened drops the entry silently.
    CTraceLog nowhere(dir / "no-such-folder");
    nowhere.Entry("CProgressDlg::IndexingProc", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

}  // namespace
}  // namespace ktr::test
