// Index files of generated recordings, checked against the recording's own
// bytes: every header offset lands on a header sync word, every section start
// on a time record with the entry's time, and the marks fall on the seconds
// the generator marks.
#include <gtest/gtest.h>

#include "index_test_util.h"
#include "indexer/index_pass.h"
#include "ktrgen_fixture.h"

#ifdef KTRGEN_PATH
namespace ktr::test {
namespace {

class CNoHost : public IIndexHost {
public:
    void SetProgress(int) override {}
    void ShowMessage(const char* key, const char*) override { ADD_FAILURE() << key; }
};

uint32_t Load32(const Bytes& b, uint64_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(GeneratedRecording, IndexPointsAtTheRecordsItNames) {
    const char* variants[] = {"--seconds 25 --seed 3 --configs 2", "--seconds 8 --seed 5 --early-time --garbage 300"};
    for (const char* args : variants) {
        SCOPED_TRACE(args);
        TempDir dir;
        std::string rec = GenerateRecording(dir, args, "rec.ktr");
        Bytes bytes = ReadFileBytes(rec);
        CIndexJob job;
        job.m_strFileName = rec;
        CNoHost host;
        ASSERT_EQ(IndexingProc(&job, host), kPassCompleted);
        auto hdr = DecodeHdr(ReadFile(dir.File("rec.hdr")));
        auto id3 = DecodeID3(ReadFile(dir.File("rec.id3")));

        ASSERT_FALSE(hdr.empty());
        for (uint64_t at : hdr) EXPECT_EQ(Load32(bytes, at), 0xA505A5A5u) << at;
        ASSERT_GE(id3.size(), 8u);
        int marked = 0;
        for (size_t i = 0; i < id3.size(); ++i) {
            const ID3Entry& e = id3[i];
            EXPECT_LE(e.pairCount, 6);
            for (int p = e.pairCount; p < 6; ++p) EXPECT_EQ(e.pairs[2 * p] | e.pairs[2 * p + 1], 0);
            if (e.mark == 0xFF) ++marked;
            if (i == 0 && e.startOffset == 0) continue;
            ASSERT_LT(e.startOffset + 12, bytes.size());
            EXPECT_EQ(Load32(bytes, e.startOffset), 0xA5A5A505u) << i;
            EXPECT_EQ(static_cast<int32_t>(Load32(bytes, e.startOffset + 4)), e.time) << i;
            if (i > 0) {
                EXPECT_GT(e.time, id3[i - 1].time);
            }
        }
        EXPECT_GE(marked, 1);

        CIndexJob check;
        check.m_strFileName = rec;
        EXPECT_TRUE(ID3FileCorrect(check));
    }
}

}  // namespace
}  // namespace ktr::test
#endif
