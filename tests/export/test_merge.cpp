// Merge through the controller, and the round trip that must lose nothing:
// a split save followed by a merge of its parts gives back the selected
// channels' records of a plain save.
#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "export/recording_mode.h"
#include "ktrgen_fixture.h"
#include "recordings.h"
#include "scripted_ui.h"

namespace ktr::test {
namespace {

class MergeFlow : public ::testing::Test {
protected:
    void SetUp() override { PassControl().Clear(); }
    void TearDown() override { EXPECT_EQ(PassControl().Cancelled(), 0); }
    ScratchDir dir;
};

// A recording with several configurations; channels 1 and 2 are in every
// one of them (so a save of them follows every change), the others vary.
std::string RandomRecording(const ScratchDir& dir, unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    KtrBytes b;
    int32_t t = kT0 + pick(0, 1000);
    int configs = pick(3, 7);
    for (int c = 0; c < configs; ++c) {
        ChannelTable table = {Chan(2, kKindAudio, "pcm", "a" + std::to_string(c), "-rate=8000 -bits=16 -mono")};
        for (int extra = pick(0, 3); extra > 0; --extra)
            table.push_back(Chan(pick(3, 40), kKindText, "txt", "x", "-koi8"));
        table.insert(table.begin() + pick(0, static_cast<int>(table.size())), Chan(1, kKindVideo, "mp4v", "v", ""));
        b.Header("config" + std::to_string(c), table);
        for (int s = pick(1, 6); s > 0; --s) {
            b.Time(t++, static_cast<uint32_t>(pick(0, 1 << 20)));
            for (int r = pick(0, 30); r > 0; --r) {
                const auto& e = table[static_cast<size_t>(pick(0, static_cast<int>(table.size()) - 1))];
                b.Data(e.number, static_cast<size_t>(pick(0, 3000)), static_cast<char>(pick('a', 'z')),
                       static_cast<uint8_t>(pick(0, 3) << 6));
            }
        }
    }
    return WriteRecording(dir.File("rand" + std::to_string(seed) + ".ktr"), b);
}

std::vector<std::string> Parts(const std::string& out) {
    std::vector<std::string> parts;
    for (int i = 0; FileExists(PartName(out, i)); ++i) parts.push_back(PartName(out, i));
    return parts;
}

TEST_F(MergeFlow, SplitThenMergeGivesBackEveryRecord) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::string src = RandomRecording(dir, seed);
        std::string plain = dir.File("plain" + std::to_string(seed) + ".ktr");
        std::string split = dir.File("split" + std::to_string(seed) + ".ktr");
        std::string merged = dir.File("merged" + std::to_string(seed) + ".ktr");
        int64_t limit = 2048 + 1024 * (seed % 5) * 3;
        {
            Splitter s;
            ASSERT_TRUE(s.Open(src));
            s.controller.Select(2, kKindAudio);
            s.controller.Select(1, kKindVideo);
            s.Save(plain);
            ASSERT_TRUE(s.ui.Logged("message 165 166 info status")) << seed << "\n" << s.ui.Dump();
            s.controller.SelectRecoveryPoint(0);
            s.ui.DrainUntilIdle();
            s.controller.ApplyMode(limit, kNoStart, kNoEnd);
            s.controller.Select(2, kKindAudio);
            s.controller.Select(1, kKindVideo);
            s.Save(split);
            ASSERT_TRUE(s.ui.Count("message 165 166 info status") == 2) << seed;
            auto parts = Parts(split);
            ASSERT_GE(parts.size(), 2u) << seed;
            s.Merge(parts, merged);
            ASSERT_EQ(s.ui.Count("message 165 166 info status"), 3) << seed << "\n" << s.ui.Dump();
        }
        // The plain save holds every time record and the records of channels 1 and 2.
        auto p = Content(Records(plain));
        ASSERT_TRUE(IsHeader(p[0]));
        std::vector<std::string> want;
        for (const auto& r : Content(Records(src))) {
            if (IsHeader(r)) continue;
            if (IsTime(r) || r.find("ch=1 ") != std::string::npos || r.find("ch=2 ") != std::string::npos)
                want.push_back(r);
        }
        EXPECT_EQ(std::vector<std::string>(p.begin() + 1, p.end()), want) << seed;

        // The merge: one header per part declaring the saved channels, each followed by
        // the time record that opened the part: a repeat of the previous part's last
        // one, or the time record that did not fit the previous part.
        auto m = Content(Records(merged));
        std::vector<std::string> body;
        size_t headers = 0;
        for (size_t i = 0; i < m.size(); ++i) {
            if (IsHeader(m[i])) {
                ++headers;
                EXPECT_NE(m[i].find("] [1,1,mp4v,v,]"), std::string::npos) << m[i];
                EXPECT_EQ(m[i].find("[2,2,"), m[i].find('[')) << m[i];
                ASSERT_TRUE(i + 1 < m.size() && IsTime(m[i + 1]));
                if (headers > 1 && !body.empty() && m[i + 1] == *std::find_if(body.rbegin(), body.rend(), IsTime))
                    ++i;
                continue;
            }
            body.push_back(m[i]);
        }
        EXPECT_EQ(headers, Parts(split).size()) << seed;
        EXPECT_EQ(body, want) << seed;
    }
}

// The records of a merge of parts without the parts' opening header and,
// after the first part, without an opening time record that repeats the
// last time record of the previous part.
std::vector<std::string> MergedBody(const std::vector<std::string>& m, size_t& headers) {
    std::vector<std::string> body;
    headers = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        if (!IsHeader(m[i])) {
            body.push_back(m[i]);
            continue;
        }
        ++headers;
        EXPECT_TRUE(i + 1 < m.size() && IsTime(m[i + 1])) << "a part opens with a header and a time record";
        // After the first part: a repeat of the last time record, or the
        // time record that did not fit the previous part.
        if (headers > 1 && i + 1 < m.size()) {
            auto last = std::find_if(body.rbegin(), body.rend(), IsTime);
            if (last != body.rend() && *last == m[i + 1]) ++i;
        }
    }
    return body;
}

#ifdef KTRGEN_PATH
TEST_F(MergeFlow, GeneratedRecordingsSplitAndMergedLoseNothing) {
    struct Case {
        const char* args;
        std::vector<std::pair<int, int>> channels;
        int64_t limit;
    } cases[] = {
        {"--seed 1 --seconds 12 --configs 4", {{1, kKindVideo}, {16, kKindAudio}}, 100 * 1024},
        {"--seed 2 --seconds 16 --configs 6 --video-channels 2", {{130, kKindVideo}, {1, kKindVideo}, {17, kKindAudio}},
         64 * 1024},
        {"--seed 3 --seconds 20 --configs 2 --koi8 --channels all", {{32, kKindText}, {255, kKindBinary}}, 200},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string tag = std::to_string(++n);
        std::string src = GenerateRecording(c.args, "gen" + tag + ".ktr");
        std::string plain = dir.File("gplain" + tag + ".ktr"), split = dir.File("gsplit" + tag + ".ktr"),
                    merged = dir.File("gmerged" + tag + ".ktr");
        Splitter s;
        ASSERT_TRUE(s.Open(src)) << c.args;
        for (auto [ch, k] : c.channels) s.controller.Select(ch, k);
        s.Save(plain);
        int plainEnd = s.controller.LastError();  // 0, or 170 at a configuration that renumbers
        s.controller.SelectRecoveryPoint(0);
        s.ui.DrainUntilIdle();
        s.controller.ApplyMode(c.limit, kNoStart, kNoEnd);
        for (auto [ch, k] : c.channels) s.controller.Select(ch, k);
        s.Save(split);
        EXPECT_EQ(s.controller.LastError(), plainEnd) << c.args;
        auto parts = Parts(split);
        ASSERT_GE(parts.size(), 2u) << c.args;
        s.Merge(parts, merged);
        ASSERT_TRUE(s.controller.LastSucceeded()) << c.args << "\n" << s.ui.Dump();

        auto p = Content(Records(plain));
        size_t headers = 0;
        auto body = MergedBody(Content(Records(merged)), headers);
        EXPECT_EQ(headers, parts.size());
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(body, std::vector<std::string>(p.begin() + 1, p.end())) << c.args;
        EXPECT_GT(body.size(), 20u) << c.args;
    }
}
#endif

TEST_F(MergeFlow, KeepsHeadersAndTimesAndTheDeclaredChannelsOnly) {
    KtrBytes a;
    a.Time(kT0 - 1);  // before any header: kept
    a.Data(1, "lost");  // no header in force: dropped
    a.Header("A", {Chan(1, kKindVideo, "mp4v"), Chan(2, kKindAudio, "pcm")});
    a.Time(kT0);
    a.Data(1, "v1");
    a.Data(9, "undeclared");
    a.Data(2, "a1");
    KtrBytes b;
    b.Time(kT0 + 1);
    b.Data(2, "a2");  // A's header is still in force
    b.Header("B", {Chan(9, kKindText, "txt")});
    b.Time(kT0 + 2);
    b.Data(9, "t");
    b.Data(1, "now undeclared");
    std::string ia = WriteRecording(dir.File("a.ktr"), a), ib = WriteRecording(dir.File("b.ktr"), b);
    Splitter s;
    std::string out = dir.File("out.ktr");
    s.Merge({ia, ib}, out);
    EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    auto rec = Content(Records(out));
    std::vector<std::string> names;
    for (auto r : rec) {
        if (IsHeader(r)) r.erase(r.find(" size="), r.find(" [") - r.find(" size="));
        names.push_back(r.substr(0, r.find(" h=")));
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "T " + std::to_string(kT0 - 1) + "/0",
                         "H A [1,1,mp4v,t,] [2,2,pcm,t,]",
                         "T " + std::to_string(kT0) + "/0",
                         "D ch=1 fl=192 n=2",
                         "D ch=2 fl=192 n=2",
                         "T " + std::to_string(kT0 + 1) + "/0",
                         "D ch=2 fl=192 n=2",
                         "H B [9,4,txt,t,]",
                         "T " + std::to_string(kT0 + 2) + "/0",
                         "D ch=9 fl=192 n=1",
                     }));
}

// Small records, and large ones whose long runs are copied file to file:
// the record cut in two is written from memory, the runs around it are
// copied from the right offsets of each input.
TEST_F(MergeFlow, ARecordCutBetweenTwoInputsIsJoined) {
    for (size_t payload : {size_t(700), size_t(20000)}) {
        KtrBytes k;
        k.Header("cam", StandardChannels());
        AddSeconds(k, StandardChannels(), kT0, 30, 2, payload);
        std::string whole = WriteRecording(dir.File("whole.ktr"), k);
        auto bytes = FileBytes(whole);
        for (size_t cut : {size_t(3), size_t(100), bytes.size() / 2 + 1, bytes.size() - 5}) {
            std::string a = dir.File("a.ktr"), b = dir.File("b.ktr");
            {
                KtrBytes pa, pb;
                pa.Raw(std::string(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
                pb.Raw(std::string(bytes.begin() + static_cast<long>(cut), bytes.end()));
                pa.WriteTo(a);
                pb.WriteTo(b);
            }
            Splitter s;
            std::string out = dir.File("joined.ktr");
            s.ui.yesNo.clear();
            s.Merge({a, b}, out);
            EXPECT_TRUE(s.ui.Logged("message 165 166 info status"));
            EXPECT_TRUE(FileBytes(out) == bytes) << "cut at " << cut << " of " << bytes.size();
        }
    }
}

// A recording cut short (a kill, a full disk) ends inside a record. Followed
// by a recording of its own, the open record is dropped with a warning that
// names the input and the bytes, and the next input's header is read as a
// header: both configurations are kept (an input cut inside its first
// header gave nothing, which makes the merge fail). Cut inside the first header, a time
// record, a data record's length and a payload; as the first input and as
// the last.
TEST_F(MergeFlow, ARecordCutOffAtTheEndOfAnInputIsDroppedAndTheNextInputStartsClean) {
    KtrBytes a;
    a.Header("cam", StandardChannels());
    AddSeconds(a, StandardChannels(), kT0, 4, 2, 300);
    const std::vector<uint8_t> whole(a.Bytes().begin(), a.Bytes().end());
    ChannelTable gt = {Chan(7, kKindText, "txt", "g")};
    KtrBytes g;
    g.Header("good", gt);
    AddSeconds(g, gt, kT0 + 100, 3, 2, 50);
    std::string good = WriteRecording(dir.File("good.ktr"), g);
    // Where each record of the whole recording starts, and its listing.
    std::vector<std::string> rec = Records(WriteRecording(dir.File("whole.ktr"), a));
    std::vector<int64_t> starts;
    for (const auto& r : rec) starts.push_back(std::stoll(r.substr(r.find('@') + 1)));
    const int64_t headerEnd = starts[1], time = starts[1], data = starts[2];
    for (int64_t cut : {int64_t(6), headerEnd - 3, time + 7, data + 2, data + 100, starts[9] + 5}) {
        std::string cutPath = dir.File("cut.ktr");
        {
            KtrBytes c;
            c.Raw(std::string(whole.begin(), whole.begin() + cut));
            c.WriteTo(cutPath);
        }
        size_t kept = 0;
        while (kept < starts.size() && (kept + 1 < starts.size() ? starts[kept + 1] : int64_t(whole.size())) <= cut) ++kept;
        int64_t dropped = cut - (kept < starts.size() ? starts[kept] : cut);
        std::vector<std::string> keptRecords = Content(std::vector<std::string>(rec.begin(), rec.begin() + long(kept)));
        std::vector<std::string> goodRecords = Content(Records(good));
        std::string warning =
            "text " + cutPath + ": its last record is incomplete; its " + std::to_string(dropped) + " bytes were dropped";
        for (bool cutFirst : {true, false}) {
            Splitter s;
            std::string out = dir.File("out.ktr");
            std::remove(out.c_str());
            s.Merge(cutFirst ? std::vector<std::string>{cutPath, good} : std::vector<std::string>{good, cutPath}, out);
            SCOPED_TRACE("cut at " + std::to_string(cut) + (cutFirst ? ", first" : ", last") + "\n" + s.ui.Dump());
            // Cut inside its first header, the input gave nothing: the merge
            // keeps the other input but is no success.
            EXPECT_EQ(s.controller.LastSucceeded(), kept > 0);
            EXPECT_EQ(s.ui.Logged(std::string("text ") + kTextInputGaveNothing + cutPath), kept == 0);
            EXPECT_TRUE(s.ui.Logged(kept > 0 ? warning
                                             : "text " + cutPath + ": nothing was taken from it; all its " +
                                                   std::to_string(cut) + " bytes were dropped: " +
                                                   std::to_string(cut) + " bytes of its last record, which is incomplete"));
            auto want = cutFirst ? keptRecords : goodRecords;
            auto& then = cutFirst ? goodRecords : keptRecords;
            want.insert(want.end(), then.begin(), then.end());
            EXPECT_EQ(Content(Records(out)), want);
        }
    }
}

TEST_F(MergeFlow, AnInputThatCannotBeOpenedEndsTheMerge) {
    KtrBytes k;
    k.Header("cam", StandardChannels());
    AddSeconds(k, StandardChannels(), kT0, 3);
    std::string a = WriteRecording(dir.File("a.ktr"), k);
    std::string out = dir.File("out.ktr");
    Splitter s;
    s.Merge({a, dir.File("missing.ktr"), a}, out);
    EXPECT_TRUE(s.ui.Logged("message 174 159 error status")) << s.ui.Dump();
    // The failure reaches the face with the input's path and the system's reason.
    EXPECT_TRUE(s.ui.Logged("text " + dir.File("missing.ktr") + ": No such file or directory")) << s.ui.Dump();
    EXPECT_FALSE(s.controller.LastSucceeded());
    EXPECT_EQ(FileBytes(out), FileBytes(a)) << "the output keeps what the earlier inputs produced";
}

TEST_F(MergeFlow, RefusedOutputs) {
    KtrBytes k;
    k.Header("cam", StandardChannels());
    AddSeconds(k, StandardChannels(), kT0, 3);
    std::string a = WriteRecording(dir.File("a.ktr"), k);
    auto before = FileBytes(a);
    auto listing = FolderListing(dir.Path());
    {
        Splitter s;
        s.Merge({a}, a);
        EXPECT_TRUE(s.ui.Logged("message 169 159 warning"));
        s.Merge({a}, dir.Path() + "/../" + std::filesystem::path(dir.Path()).filename().string() + "/a.ktr");
        EXPECT_EQ(s.ui.Count("message 169 159 warning"), 2);
        EXPECT_EQ(s.ui.Count("progress"), 0);
    }
    {
        // The current source is refused too.
        Splitter s;
        ASSERT_TRUE(s.Open(a));
        KtrBytes other;
        other.Header("x", {}).Time(kT0);
        std::string b = WriteRecording(dir.File("b.ktr"), other);
        s.Merge({b}, a);
        EXPECT_TRUE(s.ui.Logged("message 169 159 warning"));
        std::remove(b.c_str());
    }
    {
        Splitter s;
        s.Merge({a}, "/proc/ktr-no-such-merge.ktr");
        EXPECT_TRUE(s.ui.Logged("message 174 159 error status")) << s.ui.Dump();
    }
    {
        // An output made by someone else after it was chosen is not overwritten
        // when the merge creates its output new; the reason is said.
        KtrBytes keep;
        keep.Raw("keep");
        std::string taken = dir.File("taken.ktr");
        keep.WriteTo(taken);
        Splitter s;
        s.controller.Merge({a}, taken, CreateMode::kNew);
        s.ui.DrainUntilIdle();
        EXPECT_TRUE(s.ui.Logged("text " + taken + ": File exists")) << s.ui.Dump();
        EXPECT_TRUE(s.ui.Logged("message 174 159 error status"));
        EXPECT_EQ(FileText(taken), "keep");
        std::remove(taken.c_str());
    }
    {
        // The dialog flow: the output dialog refuses the inputs; then Cancel.
        Splitter s;
        s.ui.mergeInputs = {a};
        s.ui.files.push_back(a);
        s.controller.MergeCommand();
        s.ui.DrainUntilIdle();
        EXPECT_EQ(s.ui.refusedSeen.at(0), std::vector<std::string>{a});
        EXPECT_TRUE(s.ui.Logged("message 169 159 warning"));
        EXPECT_EQ(s.ui.Count("choose merge-output"), 2);
        EXPECT_EQ(s.ui.Count("progress"), 0);
    }
    EXPECT_EQ(FileBytes(a), before);
    EXPECT_EQ(FolderListing(dir.Path()), listing);
}

TEST_F(MergeFlow, CancelledMerge) {
    KtrBytes k;
    k.Header("cam", StandardChannels());
    AddSeconds(k, StandardChannels(), kT0, 100, 2, 2000);
    std::string a = WriteRecording(dir.File("a.ktr"), k);
    Splitter s;
    s.ui.SetWorkerProgressHook([](int pct) {
        if (pct >= 50) PassControl().RequestCancel();
    });
    std::string out = dir.File("out.ktr");
    s.Merge({a, a}, out);
    EXPECT_FALSE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    EXPECT_FALSE(s.controller.Busy());
    EXPECT_LT(FileSize(out), FileSize(a));
}

}  // namespace
}  // namespace ktr::test
