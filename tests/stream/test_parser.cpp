#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ktr_bytes.h"
#include "listing.h"
#include "stream/stream_parser.h"

using namespace ktr;
using namespace ktr::test;

namespace {

KtrBytes TwoConfigurations() {
    KtrBytes b;
    b.Header("cam", {Chan(1, 1, "mp4v", "Front", "-width=512 -height=288"), Chan(2, 2, "audio", "Mic", "-rate=8000")})
        .Time(1000, 7);
    for (int i = 0; i < 5; ++i) b.Data(1, 300 + i, 'v').Data(2, 40, 'a').Time(1001 + i, static_cast<uint32_t>(i));
    b.Data(2, 0, 'a');
    b.Header("second", {Chan(2, 2, "audio", "Mic")}).Data(2, 9, 'x').Time(2000).Data(2, 11, 'y');
    return b;
}

TEST(Parser, SameRecordsWhateverTheAppendSize) {
    auto bytes = TwoConfigurations().Bytes();
    auto whole = ListRecords(bytes, bytes.size());
    ASSERT_EQ(whole.size(), 22u);  // with the data before the second header's time record as damage
    EXPECT_EQ(whole.front().substr(0, 8), "H@0 cam ");
    for (size_t step : {1u, 2u, 7u, 1024u, 65535u}) EXPECT_EQ(ListRecords(bytes, step), whole) << "step " << step;
}

// Reading into the staging area and releasing it in pieces gives the same
// records at the same offsets as copying each piece in.
TEST(Parser, StagedReadsGiveTheSameRecords) {
    auto bytes = TwoConfigurations().Bytes();
    auto whole = ListRecords(bytes, bytes.size());
    struct Case {
        size_t read, step;
        int compactEvery;
    } cases[] = {{bytes.size(), 1, 1}, {64, 7, 1}, {100, 1024, 1}, {13, 5, 3}, {1, 1, 1000}};
    for (const Case& c : cases)
        EXPECT_EQ(ListStagedRecords(bytes, c.read, c.step, c.compactEvery), whole)
            << "read " << c.read << " step " << c.step << " compact every " << c.compactEvery;

    // Appending releases what is staged first; discarding forgets staged bytes.
    CStreamParser p;
    p.Reset();
    uint8_t* room = p.StageSpace(10);
    std::copy(bytes.begin(), bytes.begin() + 10, room);
    p.CommitStaged(10);
    p.DiscardStaged(4);
    EXPECT_EQ(p.Staged(), 6u);
    p.Append(bytes.data() + 10, bytes.size() - 10);
    EXPECT_EQ(p.Staged(), 0u);
    EXPECT_EQ(p.Buffered(), bytes.size() - 4);
}

TEST(Parser, RecordFieldsAndOffsets) {
    auto bytes = TwoConfigurations().Bytes();
    CStreamParser p;
    p.Reset();
    p.Append(bytes.data(), bytes.size());
    ASSERT_EQ(p.Next(), CStreamParser::kHeader);
    EXPECT_EQ(p.Name(), "cam");
    ASSERT_EQ(p.Entries().size(), 2u);
    EXPECT_EQ(p.Entries()[0], (ChannelEntry{1, 1, "mp4v", "Front", "-width=512 -height=288"}));
    EXPECT_EQ(p.ComputedBodyLength(), p.StoredBodyLength());
    EXPECT_EQ(p.RecordSize(), 8 + p.ComputedBodyLength());
    // Before the first data record the flags hold 0x3F and the channel -1.
    EXPECT_EQ(p.Flags(), 0x3F);
    EXPECT_EQ(p.Channel(), -1);
    int64_t headerSize = p.RecordSize();
    ASSERT_EQ(p.Next(), CStreamParser::kTime);
    EXPECT_EQ(p.Time(), 1000);
    EXPECT_EQ(p.SecondValue(), 7u);
    EXPECT_EQ(p.RecordOffset(), headerSize);
    ASSERT_EQ(p.Next(), CStreamParser::kData);
    EXPECT_EQ(p.Channel(), 1);
    EXPECT_EQ(p.PayloadLength(), 300);
    EXPECT_EQ(p.Flags(), 0xC0);
    EXPECT_EQ(p.RecordOffset(), headerSize + 12);
    EXPECT_EQ(p.Payload()[0], 'v');
}

TEST(Parser, EdgeShapes) {
    struct Case {
        const char* what;
        KtrBytes bytes;
        std::vector<std::string> expect;  // prefixes of the listed records
    };
    std::vector<Case> cases;
    {
        // A time record before any header is returned; data after it is not.
        KtrBytes b;
        b.Time(5).Data(3, "zz").Header("h", {Chan(3, 4, "txt")}).Time(6).Data(3, "ok");
        cases.push_back({"time before header", b, {"T@0 5", "H@18 h", "T@", "D@"}});
    }
    {
        // Garbage before the first header is skipped.
        KtrBytes b;
        b.Raw("\x01\xA5\xA5garbage\xA5").Header("h", {}).Time(1);
        cases.push_back({"garbage", b, {"H@11 h size=11", "T@22 1"}});
    }
    {
        // A stored body length larger than the content: parsed entries kept,
        // extra bytes skipped as damage up to the next sync word.
        KtrBytes b;
        b.Header("h", {Chan(1, 2, "audio")}, 40).Raw(std::string(30, '\x11')).Time(9).Data(1, "p");
        cases.push_back({"long stored L", b, {"H@0 h size=22", "X@22 n=30", "T@52", "D@"}});
    }
    {
        // An empty channel table.
        KtrBytes b;
        b.Header("empty", {}).Time(3);
        cases.push_back({"empty table", b, {"H@0 empty size=15", "T@"}});
    }
    {
        // A second header clears time seen: its data before the next time
        // record is skipped, as damage.
        KtrBytes b;
        b.Header("a", {Chan(1, 4, "t")}).Time(1).Data(1, "x").Header("b", {Chan(1, 4, "t")}).Data(1, "lost").Time(2).Data(1, "y");
        cases.push_back({"two headers", b, {"H@0 a", "T@", "D@", "H@", "X@", "T@", "D@"}});
    }
    {
        // A zero-length data record.
        KtrBytes b;
        b.Header("z", {Chan(1, 4, "t")}).Time(1).Data(1, "");
        cases.push_back({"empty payload", b, {"H@", "T@", "D@"}});
    }
    for (auto& c : cases) {
        for (size_t step : {1u, 3u, 4096u}) {
            auto got = ListRecords(c.bytes.Bytes(), step);
            ASSERT_EQ(got.size(), c.expect.size()) << c.what << " step " << step;
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i].substr(0, c.expect[i].size()), c.expect[i]) << c.what << " record " << i;
        }
    }
}

TEST(Parser, MalformedEntryEndsTheTable) {
    // The stored L stops inside the second entry's strings: that entry is dropped.
    KtrBytes full;
    full.Header("n", {Chan(1, 2, "audio", "a", "o"), Chan(2, 2, "audio", "b", "o")});
    int shortL = 2 + 12 + 5;  // name + first entry + part of the second
    KtrBytes b;
    b.Header("n", {Chan(1, 2, "audio", "a", "o"), Chan(2, 2, "audio", "b", "o")}, shortL).Time(4);
    CStreamParser p;
    p.Reset();
    p.Append(b.Bytes().data(), b.Size());
    ASSERT_EQ(p.Next(), CStreamParser::kHeader);
    ASSERT_EQ(p.Entries().size(), 1u);
    EXPECT_EQ(p.Entries()[0].number, 1);
    // The rest of the stored body is skipped as damage.
    EXPECT_EQ(p.Next(), CStreamParser::kDamage);
    EXPECT_EQ(p.Next(), CStreamParser::kTime);
}

TEST(Parser, HeaderSyncSplitAcrossAppendsBeforeFirstHeaderIsFound) {
    // Regression: the first header was lost when a block boundary fell inside
    // its sync word while no header had been seen yet.
    KtrBytes b;
    b.Raw(std::string(1000, 'g')).Header("late", {Chan(1, 4, "t")}).Time(77);
    const auto& bytes = b.Bytes();
    for (size_t cut = 1000; cut <= 1003; ++cut) {
        CStreamParser p;
        p.Reset();
        p.Append(bytes.data(), cut);
        EXPECT_EQ(p.Next(), CStreamParser::kNeedMore);
        p.Append(bytes.data() + cut, bytes.size() - cut);
        ASSERT_EQ(p.Next(), CStreamParser::kHeader) << "cut at " << cut;
        EXPECT_EQ(p.RecordOffset(), 1000);
        EXPECT_EQ(p.Next(), CStreamParser::kTime);
    }
}

TEST(Parser, TruncatedAndHostileInputEndsQuietly) {
    auto bytes = TwoConfigurations().Bytes();
    // Every prefix parses without a crash and returns only complete records.
    auto whole = ListRecords(bytes, bytes.size());
    for (size_t n = 0; n < bytes.size(); n += 13) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
        auto got = ListRecords(prefix, 64);
        ASSERT_LE(got.size(), whole.size());
        // A damaged stretch the prefix cuts short is reported as far as it goes.
        for (size_t i = 0; i < got.size(); ++i)
            if (i + 1 < got.size() || got[i][0] != 'X') EXPECT_EQ(got[i], whole[i]);
    }
    // A data length pointing past the end: the parser waits for more and
    // holds at most what it was given plus its growth margin.
    KtrBytes b;
    b.Header("h", {Chan(1, 4, "t")}).Time(1).U16(65535).U8(0xC0).U8(1).Raw("short");
    CStreamParser p;
    p.Reset();
    p.Append(b.Bytes().data(), b.Size());
    EXPECT_EQ(p.Next(), CStreamParser::kHeader);
    EXPECT_EQ(p.Next(), CStreamParser::kTime);
    EXPECT_EQ(p.Next(), CStreamParser::kNeedMore);
    EXPECT_EQ(p.Next(), CStreamParser::kNeedMore);
    EXPECT_LE(p.Capacity(), b.Size() + 255);
}

TEST(Parser, GarbageOnlyKeepsMemoryBounded) {
    CStreamParser p;
    p.Reset();
    std::vector<uint8_t> junk(65535, 0xA5);
    for (int i = 0; i < 200; ++i) {
        p.Append(junk.data(), junk.size());
        EXPECT_EQ(p.Next(), CStreamParser::kNeedMore);
    }
    EXPECT_LE(p.Buffered(), 3u);
    EXPECT_LE(p.Capacity(), 2 * junk.size());
}

// Bytes between a header and its first time record are skipped without being
// kept or rescanned: memory stays bounded by one record plus an append, and
// the records after them are those a single append finds.
TEST(Parser, LongGapBeforeTheFirstTimeRecordKeepsMemoryBounded) {
    KtrBytes b;
    b.Header("gap", {Chan(1, 4, "t")});
    // A5 everywhere, and near misses of both sync words.
    std::string gap(3u << 20, '\xA5');
    for (size_t i = 0; i + 5 < gap.size(); i += 4093)
        gap.replace(i, 5, i % 2 ? std::string("\0\x05\xA5\xA5\0", 5) : std::string("\0\xA5\xA5\x05\0", 5));
    gap.back() = '\0';  // so that A5 before a sync word does not make the other one
    b.Raw(gap).Time(5, 1).Data(1, 30, 'x').Header("next", {Chan(2, 4, "t")}).Raw(gap).Time(6).Data(2, 3, 'y');
    const auto& bytes = b.Bytes();
    auto whole = ListRecords(bytes, bytes.size());
    ASSERT_EQ(whole.size(), 8u);  // with the two gaps as damaged stretches
    for (size_t step : {4096u, 4093u}) {
        CStreamParser p;
        p.Reset();
        std::vector<std::string> got;
        size_t most = 0;
        for (size_t at = 0; at < bytes.size(); at += step) {
            p.Append(bytes.data() + at, std::min(step, bytes.size() - at), true);
            for (int ev = p.Next(); ev != CStreamParser::kNeedMore; ev = p.Next()) got.push_back(Describe(p, ev));
            most = std::max(most, p.Capacity());
        }
        EXPECT_EQ(got, whole) << "step " << step;
        EXPECT_LE(most, 65543u + step + 255u) << "step " << step;
    }
}

// Bytes that are no record, as a fault leaves them: never 0xA5, so no sync
// word appears in them, and read in the middle of data they look like a
// record of an unlisted channel with a length that swallows what follows.
std::string Damage(size_t n, unsigned seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += static_cast<char>(0xC1 + (seed >> 16) % (0xFF - 0xC1));
    }
    return s;
}

// Drops the offsets, which a stretch shifts.
std::vector<std::string> WithoutOffsets(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l[0] == 'X') continue;
        size_t blank = l.find(' ');
        out.push_back(l.substr(0, 1) + l.substr(blank));
    }
    return out;
}

std::vector<std::string> Stretches(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l[0] == 'X') out.push_back(l);
    return out;
}

// A damaged twin: the same records, with stretches of damage inserted where
// a real recorder's fault leaves them (before a time or header record, after
// the last record). Every record is read, whatever the append size, and
// each stretch is reported once, where it is.
TEST(Parser, DamagedStretchesAreSkippedAndReported) {
    // where: 0 before the n-th time record, 1 before the second header, 2 at the end,
    // 3 between the first header and its time record.
    struct Insert {
        int where;
        int nth;
        size_t bytes;
    };
    struct Case {
        const char* name;
        std::vector<Insert> inserts;
    } cases[] = {
        {"one stretch before a time record", {{0, 2, 300}}},
        {"a few bytes", {{0, 3, 3}}},
        {"a large stretch", {{0, 1, 200000}}},
        {"several, across configurations", {{0, 1, 40}, {0, 4, 5000}, {1, 0, 77}, {0, 6, 1}}},
        {"after the last record", {{2, 0, 123}}},
        {"between a header and its first time record", {{3, 0, 64}}},
    };
    for (const Case& c : cases) {
        KtrBytes clean, damaged;
        std::vector<std::string> expected;
        auto both = [&](auto&& add) {
            add(clean);
            add(damaged);
        };
        auto insert = [&](int where, int nth) {
            for (const Insert& in : c.inserts) {
                if (in.where != where || in.nth != nth) continue;
                expected.push_back("X@" + std::to_string(damaged.Size()) + " n=" + std::to_string(in.bytes));
                damaged.Raw(Damage(in.bytes, static_cast<unsigned>(in.bytes)));
            }
        };
        both([](KtrBytes& b) {
            b.Header("cam", {Chan(1, 1, "mp4v", "Front"), Chan(2, 2, "audio", "Mic", "-rate=8000")});
        });
        insert(3, 0);
        int times = 0;
        for (int s = 0; s < 4; ++s) {
            insert(0, times++);
            both([&](KtrBytes& b) { b.Time(1000 + s).Data(1, 900 + 37 * s, 'v').Data(2, 160, 'a').Data(1, 40, 'w'); });
        }
        insert(1, 0);
        both([](KtrBytes& b) { b.Header("next", {Chan(2, 2, "audio", "Mic")}); });
        for (int s = 0; s < 3; ++s) {
            insert(0, times++);
            both([&](KtrBytes& b) { b.Time(2000 + s).Data(2, 160 + s, 'b'); });
        }
        insert(2, 0);
        auto twin = ListRecords(clean.Bytes(), clean.Size());
        for (size_t step : {1u, 5u, 4096u, 65535u, 1u << 20}) {
            auto got = ListRecords(damaged.Bytes(), step);
            EXPECT_EQ(WithoutOffsets(got), WithoutOffsets(twin)) << c.name << ", step " << step;
            auto stretches = Stretches(got);
            ASSERT_EQ(stretches.size(), expected.size()) << c.name << ", step " << step;
            for (size_t i = 0; i < stretches.size(); ++i)
                EXPECT_EQ(stretches[i].substr(0, expected[i].size() + 1), expected[i] + " ") << c.name;
        }
    }
}

// Records of channels the configuration does not list are kept when valid
// records follow them (a recorder may write them); at the end of the input
// such a record is judged once the input is known to end.
TEST(Parser, WellFormedUnlistedRecordsAreKept) {
    KtrBytes b;
    b.Header("h", {Chan(1, 4, "t")}).Time(1).Data(0x33, "unlisted").Data(0x34, "two in a row").Data(1, "x");
    b.Data(0x35, 70000 % 65536, 'z').Time(2).Data(0x36, "last");
    auto got = ListRecords(b.Bytes(), b.Size());
    EXPECT_TRUE(Stretches(got).empty());
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.back().substr(got.back().find("ch=")), "ch=54 fl=192 n=4 h=" + std::to_string(Fnv(reinterpret_cast<const uint8_t*>("last"), 4)));

    CStreamParser p;
    p.Append(b.Bytes().data(), b.Size());
    int events = 0;
    while (p.Next() != CStreamParser::kNeedMore) ++events;
    EXPECT_EQ(events, 7);  // the last record waits for what follows it
    p.EndInput();
    EXPECT_EQ(p.Next(), CStreamParser::kData);
    EXPECT_EQ(p.Channel(), 0x36);
}

}  // namespace

// After Resync the parser looks for the next sync word from the second byte
// of the data record it returned, also inside that record's payload, and
// takes data records again after the time record it finds.
TEST(Parser, ResyncFindsTheNextSyncWordInsideTheDroppedRecord) {
    KtrBytes inner;
    inner.Time(1001).Data(1, 3, 'b');
    KtrBytes b;
    b.Header("h", {Chan(1, 1, "mp4v", "Front")}).Time(1000);
    const int64_t bogusAt = static_cast<int64_t>(b.Size());
    // A "record" of channel 0xEE whose length swallows the next time record.
    b.U16(static_cast<uint16_t>(2 + inner.Size())).U8(0xC0).U8(0xEE).U16(0x0101);
    const int64_t timeAt = static_cast<int64_t>(b.Size());
    b.Raw(inner.Str());
    CStreamParser p;
    p.Append(b.Bytes().data(), b.Size());
    p.EndInput();  // so the record that ends with the input is judged
    ASSERT_EQ(p.Next(), CStreamParser::kHeader);
    ASSERT_EQ(p.Next(), CStreamParser::kTime);
    ASSERT_EQ(p.Next(), CStreamParser::kData);
    EXPECT_EQ(p.RecordOffset(), bogusAt);
    EXPECT_EQ(p.Channel(), 0xEE);
    p.Resync();
    ASSERT_EQ(p.Next(), CStreamParser::kDamage);
    EXPECT_EQ(p.DamageOffset(), bogusAt);
    EXPECT_EQ(p.DamageLength(), timeAt - bogusAt);
    EXPECT_EQ(p.DamageChannel(), 0xEE);
    ASSERT_EQ(p.Next(), CStreamParser::kTime);
    EXPECT_EQ(p.RecordOffset(), timeAt);
    EXPECT_EQ(p.Time(), 1001);
    ASSERT_EQ(p.Next(), CStreamParser::kData);
    EXPECT_EQ(p.Channel(), 1);
    EXPECT_EQ(p.Next(), CStreamParser::kNeedMore);
}

// Headers that repeat the last one's bytes, others of the same length, a
// malformed one and one whose stored length runs past its end, repeated: each configuration reads as it does alone,
// whatever the appends, and the channels it lists decide its data.
TEST(Parser, RepeatedHeadersReadAsTheyDoAlone) {
    const auto config = [](KtrBytes& b, char which, int32_t time) {
        const std::vector<ChannelEntry> first = {Chan(1, 2, "audio", "Mic", "o")};
        const std::vector<ChannelEntry> other = {Chan(3, 2, "audio", "Mic", "o")};  // same length
        if (which == 'A') b.Header("cam", first);
        if (which == 'B') b.Header("cam", other);
        if (which == 'S') b.Header("cam", {Chan(1, 2, "audio", "Mic", "o"), Chan(3, 2, "audio", "b", "o")}, 2 + 4 + 12 + 5);
        if (which == 'L') b.Header("cam", first, 19 + 4);  // the stored length reaches into the time record
        b.Time(time).Data(1, 20, 'v').Data(3, 9, 'w').Time(time + 1);
    };
    const std::string order = "AABBAASSABSALLA";
    KtrBytes all;
    std::vector<std::string> want;
    for (size_t i = 0; i < order.size(); ++i) {
        const int32_t time = 100 + 10 * static_cast<int32_t>(i);
        config(all, order[i], time);
        KtrBytes alone;
        config(alone, order[i], time);
        const auto bytes = alone.Bytes();
        for (const auto& line : WithoutOffsets(ListRecords(bytes, bytes.size()))) want.push_back(line);
    }
    const auto bytes = all.Bytes();
    for (size_t step : {1u, 3u, 16u, 65535u})
        EXPECT_EQ(WithoutOffsets(ListRecords(bytes, step)), want) << "step " << step;
}
