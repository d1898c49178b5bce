// The parser and the writer on generated recordings: the same records in any
// append size, and writing the parsed records again gives the same bytes.
#include <gtest/gtest.h>

#include "ktrgen_fixture.h"
#include "listing.h"
#include "stream/stream_writer.h"

using namespace ktr;
using namespace ktr::test;

namespace {

TEST(Recordings, SameRecordsInAppendsOfAnySize) {
    auto bytes = ReadFileBytes(GenerateRecording("--seconds 2 --seed 5 --channels all --configs 3 --garbage 333 --early-time",
                                                 "mixed.ktr"));
    // One append of the whole file gives the reference list that the stepped runs are compared
    // with.
    auto whole = ListRecords(bytes, bytes.size());
    // Without a minimum count, two empty lists would match and the test would prove nothing.
    ASSERT_GT(whole.size(), 100u);
    for (size_t step : {1u, 2u, 7u, 1024u, 65535u}) {
        auto got = ListRecords(bytes, step);
        // The sizes are asserted first, so whole[i] below stays in range.
        ASSERT_EQ(got.size(), whole.size()) << "step " << step;
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], whole[i]) << "step " << step << " record " << i;
    }
}

// Only what the parser returns as a record is written back, so neither argument set asks for
// --garbage, whose bytes would be missing from the output.
TEST(Recordings, WritingParsedRecordsReproducesTheFile) {
    TempDir dir;
    for (const char* args : {"--seconds 3 --seed 2 --configs 2", "--seconds 2 --seed 9 --koi8 --channels all --configs 3"}) {
        auto bytes = ReadFileBytes(GenerateRecording(dir, args, "in.ktr"));
        CStreamParser p;
        p.Reset();
        CStreamWriter w;
        ASSERT_EQ(w.Open(dir.File("out.ktr")), IoFailure::kNone);
        for (size_t at = 0; at < bytes.size(); at += 65535) {
            // The last piece is shorter: of 100000 bytes, the second append takes 34465.
            p.Append(bytes.data() + at, std::min<size_t>(65535, bytes.size() - at));
            // Drains the records that are complete so far; one cut by the piece's end comes after
            // a later append.
            for (int ev = p.Next(); ev != CStreamParser::kNeedMore; ev = p.Next()) {
                if (ev == CStreamParser::kHeader) {
                    CStreamHeader h;
                    p.FillHeader(h);
                    ASSERT_TRUE(w.WriteParsedHeader(h));
                } else if (ev == CStreamParser::kTime) {
                    CTimeRecord t;
                    p.FillTime(t);
                    ASSERT_TRUE(w.WriteTime(t));
                } else {
                    CDataRecord d;
                    p.FillData(d);
                    ASSERT_TRUE(w.WriteData(d));
                }
            }
        }
        // Writes are buffered, so the output is compared only after the close.
        ASSERT_EQ(w.Close(), IoFailure::kNone);
        EXPECT_TRUE(ReadFileBytes(dir.File("out.ktr")) == bytes) << args;
    }
}

}  // namespace
