// Whole Save flows through the controller with a scripted user: the calls it
// makes to the user, the files it writes, and what it leaves untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "export/recording_mode.h"
#include "recordings.h"
#include "scripted_ui.h"

namespace ktr::test {
namespace {

class SaveFlow : public ::testing::Test {
protected:
    void SetUp() override { PassControl().Clear(); }
    void TearDown() override {
        EXPECT_EQ(PassControl().Cancelled(), 0) << "a cancel request was left pending";
        EXPECT_EQ(PassControl().Paused(), 0) << "the pause flag was left set";
    }

    // One configuration of the standard channels, `seconds` seconds.
    std::string Source(int seconds = 10, int perSecond = 2, size_t payload = 100) {
        KtrBytes b;
        b.Header("cam", StandardChannels());
        AddSeconds(b, StandardChannels(), kT0, seconds, perSecond, payload);
        return WriteRecording(dir.File("src.ktr"), b);
    }

    ScratchDir dir;
};

// Records of a part: without its header, and without its opening time record
// when it is not the first part (that one repeats the last record of the previous part).
std::vector<std::string> Body(const std::string& part, bool first) {
    std::vector<std::string> r = Content(Records(part));
    EXPECT_TRUE(r.size() >= 2 && IsHeader(r[0]) && IsTime(r[1])) << part;
    r.erase(r.begin(), r.begin() + (first ? 1 : 2));
    return r;
}

TEST_F(SaveFlow, WholeSaveWritesTheSelectedChannelsInTheOrderTicked) {
    std::string src = Source();
    auto srcBytes = FileBytes(src);
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    ASSERT_EQ(s.controller.RecoveryPoints().size(), 1u);
    EXPECT_EQ(s.controller.RecoveryPoints()[0].firstTime, 1141394709);
    EXPECT_TRUE(s.ui.Logged("views 4"));
    s.controller.Select(2, kKindAudio);
    s.controller.Select(1, kKindVideo);
    std::string out = dir.File("out.ktr");
    s.Save(out);

    EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    EXPECT_TRUE(s.controller.LastSucceeded());
    auto rec = Content(Records(out));
    ASSERT_FALSE(rec.empty());
    EXPECT_TRUE(IsHeader(rec[0]));
    EXPECT_NE(rec[0].find("[2,2,pcm,Mic,-pcm -rate=8000 -bits=16 -mono] [1,1,mp4v,Camera,-width=352 -height=288]"),
              std::string::npos)
        << rec[0];
    EXPECT_EQ(std::vector<std::string>(rec.begin() + 1, rec.end()), Expected(src, {1, 2}));
    EXPECT_EQ(FileBytes(src), srcBytes);
    // The end of the save re-reads the current point; the ticks stay.
    EXPECT_EQ(s.ui.progressRuns, 3);
    EXPECT_EQ(s.controller.Selection().Chosen(), (std::vector<int>{2, 1}));
    // A second save starts again at the beginning of the configuration.
    s.SelectAll();
    std::string out2 = dir.File("out2.ktr");
    s.Save(out2);
    EXPECT_EQ(Content(Records(out2)).size(), Expected(src, {1, 2, 3, 4}).size() + 1);
}

TEST_F(SaveFlow, TimeRangeFromTheModeDialogInEveryZone) {
    std::string src = Source();
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        setenv("TZ", zone, 1);
        tzset();
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        CRecordingMode mode;
        mode.Prepare(*s.controller.ModeTime());
        ASSERT_EQ(mode.Apply("", FieldsFromTime(kT0 + 3), FieldsFromTime(kT0 + 6)),
                  CRecordingMode::ApplyResult::kApplied);
        ASSERT_TRUE(s.controller.ApplyMode(mode.m_nSizeChoice, mode.m_nStart, mode.m_nEnd));
        s.controller.Select(3, kKindText);
        std::string out = dir.File(std::string("range-") + (zone[0] == 'U' ? "utc" : "cet") + ".ktr");
        s.Save(out);
        EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();

        auto all = Expected(src, {3});
        auto first = std::find(all.begin(), all.end(), "T " + std::to_string(kT0 + 3) + "/3");
        auto stop = std::find(all.begin(), all.end(), "T " + std::to_string(kT0 + 7) + "/7");
        auto rec = Content(Records(out));
        ASSERT_FALSE(rec.empty());
        EXPECT_EQ(std::vector<std::string>(rec.begin() + 1, rec.end()), std::vector<std::string>(first, stop)) << zone;

        // The same range also cuts a text export; the size limit stays off for it.
        std::string txt = dir.File("range.txt");
        s.controller.Select(3, kKindText);
        s.Save(txt);
        std::string text = FileText(txt);
        EXPECT_EQ(text.find("c3s" + std::to_string(kT0 + 2)), std::string::npos);
        EXPECT_EQ(text.find("c3s" + std::to_string(kT0 + 3)), 0u);
        EXPECT_NE(text.find("c3s" + std::to_string(kT0 + 6) + "i1"), std::string::npos);
        EXPECT_EQ(text.find("c3s" + std::to_string(kT0 + 7)), std::string::npos);
    }
    unsetenv("TZ");
    tzset();
}

TEST_F(SaveFlow, StartWithoutEndAndEndWithoutStart) {
    std::string src = Source(6);
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    // An end without a start has no effect.
    s.controller.ApplyMode(0, kNoStart, kT0 + 1);
    s.controller.Select(4, kKindText);
    s.Save(dir.File("a.ktr"));
    EXPECT_EQ(Content(Records(dir.File("a.ktr"))).size(), Expected(src, {4}).size() + 1);
    // A start later than every time record: nothing is saved, that is said,
    // and no empty file is left.
    s.controller.ApplyMode(0, kT0 + 100, kNoEnd);
    s.controller.Select(4, kKindText);
    s.Save(dir.File("b.ktr"));
    EXPECT_FALSE(s.controller.LastSucceeded());
    EXPECT_TRUE(s.ui.Logged(std::string("text ") + kTextNothingInRange)) << s.ui.Dump();
    EXPECT_EQ(s.ui.Count("message 165 166 info status"), 1);
    EXPECT_FALSE(FileExists(dir.File("b.ktr")));
    // The wait for that start does not outlive its save: without a start the
    // next save has every record from the configuration's first time on.
    s.controller.ApplyMode(0, kNoStart, kNoEnd);
    s.controller.Select(4, kKindText);
    s.Save(dir.File("after-wait.ktr"));
    EXPECT_EQ(Content(Records(dir.File("after-wait.ktr"))).size(), Expected(src, {4}).size() + 1);
    // The same with a size limit: part 0, which held only its header and
    // time record, is not left either.
    s.controller.ApplyMode(500, kT0 + 100, kNoEnd);
    s.controller.Select(4, kKindText);
    s.Save(dir.File("c.ktr"));
    EXPECT_FALSE(s.controller.LastSucceeded());
    EXPECT_FALSE(FileExists(dir.File("c.part0.ktr")));
    EXPECT_FALSE(FileExists(dir.File("c.part1.ktr")));
}

// Counted bytes of a part's body: 12 per time record, payload + 4 per data record.
std::vector<int64_t> Counted(const std::vector<std::string>& body) {
    std::vector<int64_t> sizes;
    for (const auto& r : body) sizes.push_back(IsTime(r) ? 12 : std::stoll(r.substr(r.find(" n=") + 3)) + 4);
    return sizes;
}

TEST_F(SaveFlow, SplitIntoPartsKeepsEveryRecordOnce) {
    std::string src = Source(10);
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.ApplyMode(1000, kNoStart, kNoEnd);
    s.controller.Select(1, kKindVideo);
    s.controller.Select(2, kKindAudio);
    std::string out = dir.File("out.ktr");
    s.Save(out);
    EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    EXPECT_FALSE(FileExists(out));

    std::vector<std::string> joined;
    const std::vector<std::string> expected = Expected(src, {1, 2});
    int parts = 0;
    for (; FileExists(PartName(out, parts)); ++parts) {
        // No part is larger than the limit, and each but the last ends
        // because the next record would have taken it past the limit.
        const int64_t size = static_cast<int64_t>(FileBytes(PartName(out, parts)).size());
        EXPECT_LE(size, 1000) << "part " << parts;
        std::vector<std::string> r = Content(Records(PartName(out, parts)));
        ASSERT_TRUE(r.size() >= 3 && IsHeader(r[0]) && IsTime(r[1])) << "part " << parts;
        // A part opens with the time record in force: a copy of the last one
        // written when it was cut before a data record, the time record
        // itself when that did not fit.
        r.erase(r.begin());
        auto lastTime = std::find_if(joined.rbegin(), joined.rend(), [](const std::string& x) { return IsTime(x); });
        if (parts > 0 && lastTime != joined.rend() && *lastTime == r[0]) r.erase(r.begin());
        joined.insert(joined.end(), r.begin(), r.end());
        if (FileExists(PartName(out, parts + 1)) && joined.size() < expected.size())
            EXPECT_GT(size + Counted({expected[joined.size()]})[0], 1000) << "part " << parts;
    }
    EXPECT_GE(parts, 4);
    EXPECT_EQ(joined, expected);

    // A second save without touching the mode splits the same way.
    s.SelectAll();
    std::string again = dir.File("again.ktr");
    s.Save(again);
    EXPECT_TRUE(FileExists(PartName(again, 0)));
    EXPECT_TRUE(FileExists(PartName(again, 1)));
    EXPECT_FALSE(FileExists(again));
}

TEST_F(SaveFlow, ExistingPartFileChooseAnotherName) {
    std::string src = Source(10);
    std::string out = dir.File("out.ktr");
    KtrBytes keep;
    keep.Raw("keep");
    keep.WriteTo(PartName(out, 1));
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.ApplyMode(1000, kNoStart, kNoEnd);
    s.SelectAll();
    std::string other = dir.File("other.ktr");
    s.ui.files.push_back(other);
    s.Save(out);

    EXPECT_TRUE(s.ui.Logged("message 160 166 warning")) << s.ui.Dump();
    EXPECT_TRUE(s.ui.Logged("choose part"));
    ASSERT_EQ(s.ui.refusedSeen.size(), 1u);
    EXPECT_EQ(s.ui.refusedSeen[0], std::vector<std::string>{src});
    EXPECT_TRUE(s.ui.Logged("message 165 166 info status"));
    EXPECT_EQ(FileText(PartName(out, 1)), "keep");
    // The chosen name does not change the numbering: the next part is part 2.
    std::vector<std::string> joined = Body(PartName(out, 0), true);
    auto b = Body(other, false);
    joined.insert(joined.end(), b.begin(), b.end());
    for (int i = 2; FileExists(PartName(out, i)); ++i) {
        b = Body(PartName(out, i), false);
        joined.insert(joined.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(FileExists(PartName(out, 2)));
    EXPECT_EQ(joined, Expected(src, {1, 2, 3, 4}));
}

TEST_F(SaveFlow, CancellingThePartChoiceClosesTheProgressAndLeavesNoCancel) {
    std::string src = Source(10);
    std::string out = dir.File("out.ktr");
    KtrBytes keep;
    keep.Raw("keep");
    keep.WriteTo(PartName(out, 1));
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.ApplyMode(1000, kNoStart, kNoEnd);
    s.SelectAll();
    s.Save(out);  // no answer: the part dialog is cancelled

    EXPECT_TRUE(s.ui.Logged("choose part"));
    EXPECT_FALSE(s.ui.Logged("message 165 166 info status"));
    EXPECT_FALSE(s.controller.Busy());
    EXPECT_FALSE(s.controller.Saving());
    // The point and the ticks stay; the point is read again.
    EXPECT_EQ(s.controller.RecoveryPoints().size(), 1u);
    EXPECT_EQ(s.controller.CurrentPoint(), 0);
    EXPECT_TRUE(s.controller.Selection().AnySelected());
    EXPECT_EQ(PassControl().Cancelled(), 0);
    // Part 0 is complete and closed; part 1 untouched.
    EXPECT_EQ(Content(Records(PartName(out, 0))).size() > 2, true);
    EXPECT_EQ(FileText(PartName(out, 1)), "keep");
    // The next run is not cancelled at once.
    ASSERT_TRUE(s.Open(src));
    s.controller.ApplyMode(0, kNoStart, kNoEnd);
    s.SelectAll();
    s.Save(dir.File("next.ktr"));
    EXPECT_TRUE(s.ui.Logged("message 165 166 info status"));
    EXPECT_EQ(Content(Records(dir.File("next.ktr"))).size(), Expected(src, {1, 2, 3, 4}).size() + 1);
}

TEST_F(SaveFlow, ExistingFirstPartChooseAnotherNameOrCancel) {
    std::string src = Source(10);
    std::string out = dir.File("out.ktr");
    KtrBytes keep;
    keep.Raw("keep");
    keep.WriteTo(PartName(out, 0));
    {
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.controller.ApplyMode(1000, kNoStart, kNoEnd);
        s.SelectAll();
        s.ui.files.push_back(dir.File("y.ktr"));
        s.Save(out);
        EXPECT_TRUE(s.ui.Logged("message 160 166 warning"));
        EXPECT_TRUE(s.ui.Logged("choose first-part"));
        EXPECT_TRUE(s.ui.Logged("message 165 166 info status"));
        EXPECT_TRUE(FileExists(dir.File("y.part0.ktr")));
        EXPECT_TRUE(FileExists(dir.File("y.part1.ktr")));
        EXPECT_FALSE(FileExists(dir.File("y.ktr")));
    }
    auto before = FolderListing(dir.Path());
    {
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.controller.ApplyMode(1000, kNoStart, kNoEnd);
        s.SelectAll();
        s.Save(out);  // cancelled
        EXPECT_TRUE(s.ui.Logged("choose first-part"));
        EXPECT_EQ(s.ui.Count("progress"), 1) << "no save pass ran";
        // The window stays as it was: the point and the ticks are kept.
        EXPECT_EQ(s.controller.RecoveryPoints().size(), 1u);
        EXPECT_EQ(s.controller.CurrentPoint(), 0);
        EXPECT_TRUE(s.controller.Selection().AnySelected());
    }
    EXPECT_EQ(FolderListing(dir.Path()), before);
    EXPECT_EQ(FileText(PartName(out, 0)), "keep");
}

TEST_F(SaveFlow, AFittingNewConfigurationIsFollowedInTheSameOutput) {
    ChannelTable a = StandardChannels();
    ChannelTable b = {Chan(5, kKindAudio, "pcm", "New", "-rate=8000 -bits=8 -mono"), a[1], a[0]};
    KtrBytes k;
    k.Header("first", a);
    AddSeconds(k, a, kT0, 4);
    k.Header("second", b);
    AddSeconds(k, b, kT0 + 100, 4);
    std::string src = WriteRecording(dir.File("two.ktr"), k);

    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.Select(1, kKindVideo);
    s.controller.Select(2, kKindAudio);
    std::string out = dir.File("out.ktr");
    s.Save(out);
    EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    ASSERT_EQ(s.controller.RecoveryPoints().size(), 2u);
    EXPECT_EQ(s.controller.RecoveryPoints()[1].Name(), "second");
    // The point the save met is marked; the user's point stays current.
    EXPECT_TRUE(s.controller.FoundBySave(1));
    EXPECT_FALSE(s.controller.FoundBySave(0));
    EXPECT_EQ(s.controller.CurrentPoint(), 0);
    EXPECT_EQ(s.controller.Selection().Chosen(), (std::vector<int>{1, 2}));

    auto rec = Content(Records(out));
    EXPECT_EQ(std::count_if(rec.begin(), rec.end(), IsHeader), 1) << "the new header is not written";
    EXPECT_EQ(std::vector<std::string>(rec.begin() + 1, rec.end()), Expected(src, {1, 2}));

    // Choosing the first line moves back to the first header.
    s.controller.SelectRecoveryPoint(0);
    s.ui.DrainUntilIdle();
    EXPECT_EQ(s.controller.CurrentPoint(), 0);
    EXPECT_EQ(s.controller.LastResult().configuration.name, "first");
}

// A configuration every second under one channel table, saved in parts: the
// save goes past each one in the same run (no run ends there), and still
// lists every one as a point it met, and each part opens with the header of
// the configuration in force where it begins.
TEST_F(SaveFlow, ConfigurationsUnderTheTableInForceAreMetWithoutEndingTheSave) {
    ChannelTable a = StandardChannels();
    KtrBytes k;
    constexpr int kConfigurations = 8;
    for (int c = 0; c < kConfigurations; ++c) {
        k.Header("p" + std::to_string(c), a);
        AddSeconds(k, a, kT0 + 10 * c, 1);
    }
    std::string src = WriteRecording(dir.File("every-second.ktr"), k);
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    // A second of channels 1 and 2 is 428 bytes: a part holds about one and a half.
    ASSERT_TRUE(s.controller.ApplyMode(700, kNoStart, kNoEnd));
    s.controller.Select(1, kKindVideo);
    s.controller.Select(2, kKindAudio);
    std::string out = dir.File("parts.ktr");
    s.Save(out);
    EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    ASSERT_EQ(s.controller.RecoveryPoints().size(), static_cast<size_t>(kConfigurations));
    for (int c = 1; c < kConfigurations; ++c) {
        EXPECT_EQ(s.controller.RecoveryPoints()[static_cast<size_t>(c)].Name(), "p" + std::to_string(c));
        EXPECT_TRUE(s.controller.FoundBySave(c)) << c;
    }
    EXPECT_EQ(s.controller.CurrentPoint(), 0);

    // The configuration each record of the source comes under.
    std::map<std::string, std::string> under;
    std::string current;
    for (const auto& r : Content(Records(src)))
        if (IsHeader(r))
            current = r.substr(2, r.find(' ', 2) - 2);
        else
            under[r] = current;
    // The parts hold every record once, in order (a part after the first
    // opens with a repeat of the last time record); each opens with one
    // header, that of the configuration of its first record.
    std::vector<std::string> records;
    int parts = 0;
    for (; FileExists(PartName(out, parts)); ++parts) {
        auto rec = Content(Records(PartName(out, parts)));
        ASSERT_GE(rec.size(), 3u);
        EXPECT_EQ(std::count_if(rec.begin(), rec.end(), IsHeader), 1);
        const size_t first = parts > 0 ? 2 : 1;
        EXPECT_EQ(rec[0].substr(2, 3), under[rec[first]] + " ") << "part " << parts;
        records.insert(records.end(), rec.begin() + static_cast<std::ptrdiff_t>(first), rec.end());
    }
    EXPECT_GT(parts, kConfigurations / 2);
    EXPECT_EQ(records, Expected(src, {1, 2}));
}

// A new header whose first time record also reaches the start time (code 5)
// or passes the size limit (code 7): the configuration is reported first (fit
// check, recovery point), then the start or the next part begins under it.
// Once the header went unreported: the output began under the old header and
// the new configuration's records slipped in without a fit check.
TEST_F(SaveFlow, AConfigurationMetAtTheStartTimeOrSizeLimitIsCheckedFirst) {
    ChannelTable a = StandardChannels();
    for (bool fits : {true, false}) {
        ChannelTable b = fits ? a : ChannelTable{a[0], Chan(7, kKindText, "txt", "Other", "")};
        KtrBytes k;
        k.Header("first", a);
        AddSeconds(k, a, kT0, 4);
        k.Header("second", b);
        AddSeconds(k, b, kT0 + 100, 4);
        std::string src = WriteRecording(dir.File(fits ? "fits.ktr" : "differs.ktr"), k);
        // Before the second header, part 0 holds its opening (a 93-byte
        // header and a time record) and 1700 bytes of records (four seconds
        // of channels 1 and 2 and three time records): 1805 bytes; the
        // second configuration's first time record would make 1817.
        struct Case {
            const char* what;
            int64_t sizeLimit;
            int32_t start;
        } cases[] = {{"start time", 0, kT0 + 100}, {"size limit", 1810, kNoStart}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (fits ? ", fitting" : ", not fitting"));
            Splitter s;
            ASSERT_TRUE(s.Open(src));
            ASSERT_TRUE(s.controller.ApplyMode(c.sizeLimit, c.start, kNoEnd));
            s.controller.Select(1, kKindVideo);
            s.controller.Select(2, kKindAudio);
            std::string out =
                dir.File(std::string("mend-") + (c.sizeLimit ? "limit" : "start") + (fits ? "-fits" : "-differs") + ".ktr");
            s.Save(out);
            ASSERT_EQ(s.controller.RecoveryPoints().size(), 2u) << s.ui.Dump();
            EXPECT_EQ(s.controller.CurrentPoint(), 0);
            // The output (or the part) that begins at that record.
            std::string begun = c.sizeLimit ? PartName(out, 1) : out;
            if (fits) {
                EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
                auto rec = Content(Records(begun));
                ASSERT_GE(rec.size(), 2u);
                EXPECT_EQ(rec[0].substr(0, 9), "H second ") << rec[0];
                // Then the new configuration's records from its first time record on.
                auto all = Expected(src, {1, 2});
                auto from = std::find(all.begin(), all.end(), "T " + std::to_string(kT0 + 100) + "/0");
                EXPECT_EQ(std::vector<std::string>(rec.begin() + 1, rec.end()), std::vector<std::string>(from, all.end()));
            } else {
                EXPECT_TRUE(s.ui.Logged("message 170 166 warning")) << s.ui.Dump();
                EXPECT_FALSE(s.ui.Logged("message 165 166 info status"));
                if (c.sizeLimit)
                    EXPECT_FALSE(FileExists(begun)) << "no part begins under a configuration that does not fit";
                else
                    EXPECT_EQ(FileSize(out), 0) << "nothing is written under a configuration that does not fit";
            }
        }
    }
}

TEST_F(SaveFlow, ANonFittingNewConfigurationEndsTheSave) {
    ChannelTable a = StandardChannels();
    ChannelTable b = {a[0], Chan(7, kKindText, "txt", "Other", "")};
    KtrBytes k;
    k.Header("first", a);
    AddSeconds(k, a, kT0, 4);
    k.Header("second", b);
    AddSeconds(k, b, kT0 + 100, 4);
    std::string src = WriteRecording(dir.File("two.ktr"), k);

    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.Select(1, kKindVideo);
    s.controller.Select(2, kKindAudio);
    std::string out = dir.File("out.ktr");
    s.Save(out);
    EXPECT_TRUE(s.ui.Logged("message 170 166 warning")) << s.ui.Dump();
    EXPECT_FALSE(s.ui.Logged("message 165 166 info status"));
    EXPECT_EQ(s.controller.LastError(), 170);
    ASSERT_EQ(s.controller.RecoveryPoints().size(), 2u);
    // The configuration that stopped the save is listed; the user's point
    // and ticks stay in force.
    EXPECT_TRUE(s.controller.FoundBySave(1));
    EXPECT_EQ(s.controller.CurrentPoint(), 0);
    EXPECT_EQ(s.controller.Selection().Chosen(), (std::vector<int>{1, 2}));
    // What was written stays: the first configuration and the new one's first time record.
    auto rec = Content(Records(out));
    auto all = Expected(src, {1, 2});
    auto cut = std::find(all.begin(), all.end(), "T " + std::to_string(kT0 + 100) + "/0");
    ASSERT_NE(cut, all.end());
    EXPECT_EQ(std::vector<std::string>(rec.begin() + 1, rec.end()), std::vector<std::string>(all.begin(), cut + 1));
}

TEST_F(SaveFlow, CancelKeepsWhatWasWritten) {
    std::string src = Source(200, 2, 1000);
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.SelectAll();
    // Cancel as the worker passes 10 percent (a Ctrl-C in the command line).
    s.ui.SetWorkerProgressHook([](int pct) {
        if (pct >= 10) PassControl().RequestCancel();
    });
    std::string out = dir.File("out.ktr");
    s.Save(out);
    EXPECT_FALSE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    EXPECT_FALSE(s.controller.LastSucceeded());
    auto rec = Content(Records(out));
    auto all = Expected(src, {1, 2, 3, 4});
    ASSERT_FALSE(rec.empty());
    ASSERT_LT(rec.size() - 1, all.size());
    EXPECT_EQ(std::vector<std::string>(rec.begin() + 1, rec.end()),
              std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(rec.size() - 1)));
    // The current point is read again after a cancelled save.
    EXPECT_EQ(s.ui.progressRuns, 3);
}

TEST_F(SaveFlow, PauseThenResumeCompletesAndPauseThenCancelEnds) {
    std::string src = Source(200, 2, 1000);
    {
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.SelectAll();
        std::thread resume;
        bool paused = false;
        // Pause as the worker passes 10 percent; the progress display resumes it.
        s.ui.SetWorkerProgressHook([&](int pct) {
            if (pct >= 10 && !std::exchange(paused, true)) PassControl().TogglePause();
        });
        bool resumed = false;
        s.ui.onTick = [&](int pct) {
            if (pct >= 10 && !std::exchange(resumed, true)) {
                EXPECT_EQ(PassControl().Paused(), 1);
                resume = std::thread([] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    PassControl().TogglePause();
                });
            }
            return false;
        };
        s.Save(dir.File("paused.ktr"));
        resume.join();
        EXPECT_TRUE(s.ui.Logged("message 165 166 info status"));
        EXPECT_EQ(Content(Records(dir.File("paused.ktr"))).size(), Expected(src, {1, 2, 3, 4}).size() + 1);
    }
    {
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.SelectAll();
        bool paused = false;
        s.ui.SetWorkerProgressHook([&](int pct) {
            if (pct >= 10 && !std::exchange(paused, true)) PassControl().TogglePause();
        });
        // Cancel in the progress display while the worker is paused must release it.
        s.ui.onTick = [&](int pct) { return pct >= 10; };
        s.Save(dir.File("cancelled.ktr"));
        EXPECT_LT(Content(Records(dir.File("cancelled.ktr"))).size(), Expected(src, {1, 2, 3, 4}).size() / 2);
        EXPECT_FALSE(s.ui.Logged("message 165 166 info status"));
        EXPECT_FALSE(s.controller.Busy());
    }
}

TEST_F(SaveFlow, AFailedWriteStopsTheSaveAndReportsIt) {
    std::string src = Source(200, 2, 1000);
    auto srcBytes = FileBytes(src);
    struct Case {
        int err;
        int text;
    } cases[] = {{ENOSPC, 175}, {EIO, 174}};
    for (const auto& c : cases) {
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.SelectAll();
        s.controller.Context().SetFailAfter(3000, c.err);
        std::string out = dir.File("full" + std::to_string(c.text) + ".ktr");
        s.Save(out);
        EXPECT_TRUE(s.ui.Logged("message " + std::to_string(c.text) + " 159 error status")) << s.ui.Dump();
        EXPECT_FALSE(s.ui.Logged("message 165 166 info status"));
        EXPECT_EQ(s.controller.LastError(), c.text);
        EXPECT_GT(FileSize(out), 0);
        EXPECT_LE(FileSize(out), 3000);
        EXPECT_FALSE(s.controller.Saving());
    }
    EXPECT_EQ(FileBytes(src), srcBytes);
}

TEST_F(SaveFlow, AnOutputThatCannotBeCreatedWritesNothing) {
    std::string src = Source(10);
    auto before = FolderListing(dir.Path());
    {
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.SelectAll();
        s.Save("/proc/ktr-no-such-output.ktr");
        EXPECT_TRUE(s.ui.Logged("message 174 159 error status")) << s.ui.Dump();
        EXPECT_EQ(s.ui.Count("progress"), 2) << "no save pass ran (open and reload only)";
    }
    {
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.controller.ApplyMode(1000, kNoStart, kNoEnd);
        s.SelectAll();
        s.Save("/proc/ktr-no-such-output.ktr");
        EXPECT_TRUE(s.ui.Logged("message 174 159 error status")) << s.ui.Dump();
    }
    EXPECT_EQ(FolderListing(dir.Path()), before);
    {
        // A part file chosen by hand that cannot be created ends the save.
        std::string out = dir.File("out.ktr");
        KtrBytes keep;
        keep.Raw("keep");
        keep.WriteTo(PartName(out, 1));
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.controller.ApplyMode(1000, kNoStart, kNoEnd);
        s.SelectAll();
        s.ui.files.push_back(std::string("/proc/ktr-no-such-part.ktr"));
        s.Save(out);
        EXPECT_TRUE(s.ui.Logged("message 174 159 error status")) << s.ui.Dump();
        EXPECT_FALSE(s.controller.Saving());
        EXPECT_FALSE(FileExists(PartName(out, 2)));
        EXPECT_EQ(FileText(PartName(out, 1)), "keep");
    }
}

TEST_F(SaveFlow, RefusedSaves) {
    std::string src = Source(3);
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> select;
        std::string name;
        std::string expect;
    } cases[] = {
        {"no selection", {}, "out.ktr", "message 158 159 warning status"},
        {"upper-case extension", {{1, kKindVideo}}, "out.KTR", std::string("text ") + UnknownExtensionText()},
        {"unknown extension", {{1, kKindVideo}}, "out.mp3", std::string("text ") + UnknownExtensionText()},
        {"ogg without the codec libraries", {{2, kKindAudio}}, "out.ogg",
         "text Cannot save as .ogg: the codec libraries are not part of this program"},
        {"flac with text", {{3, kKindText}}, "out.flac", "message 189 166 info"},
        {"srt with audio", {{3, kKindText}, {2, kKindAudio}}, "out.srt", "message 188 166 info"},
        {"mkv without the codec libraries", {{1, kKindVideo}, {3, kKindText}}, "out.mkv",
         "text Cannot save as .mkv: the codec libraries are not part of this program"},
        {"txt with audio", {{3, kKindText}, {2, kKindAudio}}, "out.txt", "message 188 166 info"},
        {"wav with two channels", {{2, kKindAudio}, {3, kKindText}}, "out.wav", "message 189 166 info"},
        {"wav with text", {{3, kKindText}}, "out.wav", "message 189 166 info"},
        {"avi with text", {{1, kKindVideo}, {3, kKindText}}, "out.avi", "message 190 166 info"},
    };
    auto before = FolderListing(dir.Path());
    for (const auto& c : cases) {
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        for (auto [n, k] : c.select) s.controller.Select(n, k);
        s.Save(dir.File(c.name));
        EXPECT_TRUE(s.ui.Logged(c.expect)) << c.what << "\n" << s.ui.Dump();
        EXPECT_EQ(s.ui.Count("progress"), 1) << c.what;
        EXPECT_EQ(FolderListing(dir.Path()), before) << c.what;
    }
}

TEST_F(SaveFlow, OutputNamesThatNeedTheDialog) {
    std::string src = Source(3);
    auto srcBytes = FileBytes(src);
    {
        // The source itself: refused with 169 before anything is asked about
        // overwriting it, then the dialog.
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.SelectAll();
        s.Save(src);
        EXPECT_EQ(s.ui.log[s.ui.log.size() - 2], "message 169 159 error") << s.ui.Dump();
        EXPECT_FALSE(s.ui.Logged("ask 160"));
        EXPECT_EQ(s.ui.log.back(), "choose save");
        // Another spelling of the same file is the source too.
        s.Save(dir.Path() + "/./src.ktr");
        EXPECT_EQ(s.ui.Count("message 169 159 error"), 2);
        // And a hard link to it, still before any question.
        std::filesystem::create_hard_link(src, dir.File("hard.ktr"));
        s.Save(dir.File("hard.ktr"));
        EXPECT_EQ(s.ui.Count("message 169 159 error"), 3);
        EXPECT_FALSE(s.ui.Logged("ask 160")) << s.ui.Dump();
    }
    EXPECT_EQ(FileBytes(src), srcBytes);
    {
        // An existing output: No opens the dialog; the file is kept.
        std::string out = dir.File("exists.ktr");
        KtrBytes keep;
        keep.Raw("keep");
        keep.WriteTo(out);
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.SelectAll();
        s.ui.yesNo.push_back(false);
        s.Save(out);
        EXPECT_EQ(s.ui.log.back(), "choose save");
        EXPECT_EQ(FileText(out), "keep");
        // Yes overwrites it.
        s.ui.yesNo.push_back(true);
        s.Save(out);
        EXPECT_TRUE(s.ui.Logged("message 165 166 info status"));
        EXPECT_TRUE(IsHeader(Content(Records(out))[0]));
    }
    {
        // A folder that does not exist, and a bare name: the dialog; its
        // extension counts in lower case; the dialog refuses the source.
        Splitter s;
        ASSERT_TRUE(s.Open(src));
        s.SelectAll();
        s.ui.files.push_back(src);
        s.ui.files.push_back(dir.File("Chosen.KTR"));
        s.Save("/no/such/folder/out.ktr");
        EXPECT_TRUE(s.ui.Logged("message 169 159 warning"));
        EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
        ASSERT_NE(s.controller.OutputFormat(), nullptr);
        EXPECT_STREQ(s.controller.OutputFormat()->extension, "ktr");
        EXPECT_TRUE(IsHeader(Content(Records(dir.File("Chosen.KTR")))[0]));
        s.SelectAll();
        s.Save("bare.ktr");
        EXPECT_EQ(s.ui.log.back(), "choose save");
    }
    EXPECT_EQ(FileBytes(src), srcBytes);
}

TEST_F(SaveFlow, OpenFailuresShowUnableToRead) {
    Splitter s;
    EXPECT_FALSE(s.Open(dir.File("missing.ktr")));
    EXPECT_TRUE(s.ui.Logged("status 173 error"));
    EXPECT_FALSE(s.Open(dir.Path()));
    // A file without a header and a time record: the configuration pass reaches the end.
    KtrBytes junk;
    junk.Raw(std::string(70000, 'x'));
    junk.WriteTo(dir.File("junk.ktr"));
    EXPECT_TRUE(s.Open(dir.File("junk.ktr")));
    EXPECT_EQ(s.ui.log.back(), "status 173 error");
    EXPECT_TRUE(s.controller.RecoveryPoints().empty());
}

TEST_F(SaveFlow, RecoveryPointsCollapseOnEqualFirstTimes) {
    ChannelTable a = StandardChannels();
    KtrBytes k;
    k.Header("one", a);
    AddSeconds(k, a, kT0, 2);
    k.Header("two", a);
    AddSeconds(k, a, kT0, 2);  // the same first time: the same point
    k.Header("three", a);
    AddSeconds(k, a, kT0 + 30, 2);  // the same minute, another time: a point of its own
    std::string src = WriteRecording(dir.File("points.ktr"), k);
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    EXPECT_TRUE(s.controller.ReadNextConfiguration());
    s.ui.DrainUntilIdle();
    EXPECT_EQ(s.controller.RecoveryPoints().size(), 1u);
    EXPECT_TRUE(s.controller.ReadNextConfiguration());
    s.ui.DrainUntilIdle();
    ASSERT_EQ(s.controller.RecoveryPoints().size(), 2u);
    EXPECT_EQ(s.controller.RecoveryPoints()[1].firstTime, kT0 + 30);
    EXPECT_EQ(s.controller.CurrentPoint(), 1);
    EXPECT_FALSE(s.controller.ReadNextConfiguration());
    s.ui.DrainUntilIdle();
}

// The one range check of the window and the command line.
TEST(RangeCheck, ARangeThatHoldsNoRecordIsNamed) {
    const int32_t first = kT0, last = kT0 + 59;
    struct Case {
        int32_t start, end;
        std::optional<int32_t> last;
        RangeFault fault;
    } cases[] = {
        {kNoStart, kNoEnd, last, RangeFault::kNone},
        {kNoStart, first - 10, last, RangeFault::kNone},  // an end alone has no effect
        {first, kNoEnd, last, RangeFault::kNone},
        {first + 10, first + 5, last, RangeFault::kEndsBeforeStart},
        {first - 100, first - 1, last, RangeFault::kEndsBeforeFirst},
        {first - 100, first, last, RangeFault::kNone},
        {last, kNoEnd, last, RangeFault::kNone},
        {last + 1, kNoEnd, last, RangeFault::kStartsAfterLast},
        {last + 1, kNoEnd, std::nullopt, RangeFault::kNone},  // the end not known yet: the run says it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        EXPECT_EQ(CheckRange(c.start, c.end, first, c.last), c.fault);
        EXPECT_EQ(RangeFaultText(c.fault).empty(), c.fault == RangeFault::kNone);
    }
}

TEST_F(SaveFlow, AnEmptyRangeIsRefusedBeforeAnyFileIsMade) {
    std::string src = Source(6);
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.ApplyMode(0, kT0 - 100, kT0 - 50);
    s.controller.Select(4, kKindText);
    s.Save(dir.File("before.ktr"));
    EXPECT_TRUE(s.ui.Logged(std::string("text ") + kTextRangeEndsBeforeFirst)) << s.ui.Dump();
    EXPECT_EQ(s.ui.Count("progress"), 1) << "only the open ran";
    EXPECT_FALSE(FileExists(dir.File("before.ktr")));
    EXPECT_EQ(s.controller.Context().StartTime(), kT0 - 100);
    // Opening a recording clears the range of the one before.
    ASSERT_TRUE(s.Open(src));
    EXPECT_EQ(s.controller.Context().StartTime(), kNoStart);
    EXPECT_EQ(s.controller.Context().EndTime(), kNoEnd);
}

TEST_F(SaveFlow, NegativeSizeLimitIsRefused) {
    Splitter s;
    EXPECT_FALSE(s.controller.ApplyMode(-5242880, kNoStart, kNoEnd));
    EXPECT_TRUE(s.ui.Logged(std::string("text ") + kTextBadSizeLimit));
    EXPECT_EQ(s.controller.Context().SizeLimit(), 0);
}

}  // namespace
}  // namespace ktr::test
