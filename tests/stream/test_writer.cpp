#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ktr_bytes.h"
#include "listing.h"
#include "stream/stream_writer.h"

using namespace ktr;
using namespace ktr::test;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

struct Tmp {
    fs::path dir = fs::temp_directory_path() / ("ktr_writer_" + std::to_string(::getpid()));
    Tmp() { fs::create_directories(dir); }
    ~Tmp() { fs::remove_all(dir); }
};

CStreamHeader Header() {
    CStreamHeader h;
    h.name = "cfg";
    h.channels = {Chan(1, 1, "mp4v", "V", "-width=512"), Chan(2, 2, "audio", "A", "-rate=8000"),
                  Chan(7, 4, "text", "T", ""), Chan(2, 8, "dup", "D", "")};
    h.bodyLength = static_cast<uint16_t>(ComputeBodyLength(h.name, h.channels));
    return h;
}

TEST(Writer, HeaderOfSelectedChannelsInSelectionOrder) {
    Tmp tmp;
    CStreamWriter w;
    ASSERT_EQ(w.Open((tmp.dir / "a.ktr").string()), 0);
    auto h = Header();
    // Holes are skipped; every entry matching a selected number is written.
    ASSERT_TRUE(w.WriteHeader(h, {7, -1, 2}));
    CTimeRecord t;
    t.time = -5;
    t.second = 0xDEADBEEF;
    ASSERT_TRUE(w.WriteTime(t));
    CDataRecord d;
    std::string payload = "hello";
    d.channel = 7;
    d.flags = 0x5A;
    d.length = 5;
    d.payload = reinterpret_cast<const uint8_t*>(payload.data());
    ASSERT_TRUE(w.WriteData(d));
    ASSERT_EQ(w.Close(), WriteError::kNone);

    KtrBytes expect;
    expect.Header("cfg", {Chan(7, 4, "text", "T", ""), Chan(2, 2, "audio", "A", "-rate=8000"), Chan(2, 8, "dup", "D", "")})
        .Time(-5, 0xDEADBEEF)
        .Data(7, "hello", 0x5A);
    EXPECT_EQ(ReadAll(tmp.dir / "a.ktr"), expect.Bytes());
}

TEST(Writer, ParsedHeaderRoundTrip) {
    Tmp tmp;
    auto h = Header();
    CStreamWriter w;
    ASSERT_EQ(w.Open((tmp.dir / "b.ktr").string()), 0);
    ASSERT_TRUE(w.WriteParsedHeader(h));
    CTimeRecord t;
    t.time = 42;
    ASSERT_TRUE(w.WriteTime(t));
    w.Close();
    auto bytes = ReadAll(tmp.dir / "b.ktr");
    CStreamParser p;
    p.Reset();
    p.Append(bytes.data(), bytes.size());
    ASSERT_EQ(p.Next(), CStreamParser::kHeader);
    EXPECT_EQ(p.Entries(), h.channels);
    EXPECT_EQ(p.StoredBodyLength(), h.bodyLength);
    EXPECT_EQ(p.ComputedBodyLength(), h.bodyLength);
    EXPECT_EQ(p.Next(), CStreamParser::kTime);
    EXPECT_EQ(p.Time(), 42);
}

TEST(Writer, FailuresCarryTheirCauseAndStick) {
    Tmp tmp;
    struct Case {
        int err;
        WriteError expect;
    } cases[] = {{ENOSPC, WriteError::kDiskFull}, {EIO, WriteError::kFailed}};
    for (const auto& c : cases) {
        CStreamWriter w;
        ASSERT_EQ(w.Open((tmp.dir / "c.ktr").string()), 0);
        w.File().SetFailAfter(100, c.err);
        CDataRecord d;
        std::string payload(60, 'p');
        d.channel = 1;
        d.length = 60;
        d.payload = reinterpret_cast<const uint8_t*>(payload.data());
        // Buffered writes succeed until the buffer is flushed; the failure shows then.
        w.WriteData(d);
        w.WriteData(d);
        EXPECT_FALSE(w.File().Flush());
        EXPECT_EQ(w.Error(), c.expect);
        EXPECT_FALSE(w.WriteData(d));  // nothing more is written after a failure
        EXPECT_EQ(w.Close(), c.expect);
        EXPECT_EQ(fs::file_size(tmp.dir / "c.ktr"), 100u);
    }
    CStreamWriter w;
    EXPECT_EQ(w.Open((tmp.dir / "missing" / "x.ktr").string()), 1);
    EXPECT_FALSE(w.WriteTime(CTimeRecord{}));
}

}  // namespace
