#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <thread>
#include <vector>

#include "ktr_bytes.h"
#include "listing.h"
#include "stream/queue_sink.h"
#include "stream/stream_pass.h"
#include "stream/stream_writer.h"

using namespace ktr;
using namespace ktr::test;
namespace fs = std::filesystem;

namespace {

// The records of a save as a KTR output writes them: each copied as stored;
// the bytes of copied records are counted for the size limit.
class CKtrOut : public IPassOutput {
public:
    void BeforeRun() override {
        if (writer.IsOpen()) writer.File().SetBackgroundWrites(true);
    }
    IoFailure Time(const CTimeRecord&, const StoredRecord& s) override {
        if (Copy(s)) bytes += kTimeRecordSize;
        return IoFailure::kNone;
    }
    IoFailure Data(const CDataRecord&, int, const StoredRecord& s) override {
        if (Copy(s)) bytes += static_cast<int64_t>(s.size);
        return IoFailure::kNone;
    }
    void Settle() override { writer.File().SettleCopy(); }
    IoFailure Error() const override { return writer.Error(); }
    IoFailure Flush() override { return !writer.IsOpen() || writer.File().Flush() ? IoFailure::kNone : writer.Error(); }
    int64_t BytesSinceBegin() const override { return bytes; }

    bool Copy(const StoredRecord& s) { return writer.File().WriteCopyOf(s.bytes, s.size, s.sourceFd, s.sourceOffset); }
    CStreamWriter writer;
    int64_t bytes = 0;
};

class PassTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("ktr_pass_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        control.Clear();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const KtrBytes& b, const std::string& name = "in.ktr") {
        auto p = (dir / name).string();
        b.WriteTo(p);
        return p;
    }
    // Runs once on this thread with `request` and returns the notification
    // that ended the run.
    PassMessage Run() {
        pass.RunHere(request);
        request.resume = true;
        return sink.TakeNotify([this](int pct) { percents.push_back(pct); });
    }
    // The next run starts afresh at the reading position.
    PassMessage RunAfresh() {
        request.resume = false;
        return Run();
    }
    const CStreamHeader& Found() const { return pass.Result().configuration; }
    // Makes the request a KTR save of the current selection into out.ktr.
    void StartKtrSave(bool begin = true) {
        ASSERT_EQ(out.writer.Open((dir / "out.ktr").string()), IoFailure::kNone);
        out.writer.WriteHeader(Found(), selection.Slots());
        if (begin) out.writer.WriteTime(pass.Result().lastTime);
        request.kind = PassKind::kSave;
        request.selection = &selection;
        request.output = &out;
    }
    std::vector<std::string> Output() {
        out.writer.Close();
        std::ifstream f(dir / "out.ktr", std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
        return ListRecords(bytes, bytes.size());
    }

    fs::path dir;
    CQueueSink sink;
    CChannelSelection selection;
    CPassControl control;
    CStreamPass pass{sink, control};
    PassRequest request;
    CKtrOut out;
    std::vector<int> percents;
};

KtrBytes Recording() {
    KtrBytes b;
    b.Header("first", {Chan(1, 2, "audio", "A"), Chan(2, 4, "text", "T")}).Time(1141394709);
    for (int s = 1; s <= 4; ++s) b.Data(1, 60, 'a').Data(2, "line").Time(1141394709 + s);
    b.Header("second", {Chan(1, 2, "audio", "A")}).Data(1, "skipped").Time(1141394800).Data(1, 10, 'b');
    return b;
}

TEST_F(PassTest, ConfigurationPassesFindEveryConfigurationInASmallFile) {
    ASSERT_EQ(pass.OpenSource(Write(Recording())), IoFailure::kNone);
    pass.Start({.resume = false});
    pass.Join();
    auto m = sink.TakeNotify();
    ASSERT_EQ(m.code, kPassConfiguration);
    EXPECT_EQ(pass.Result().stop, kPassConfiguration);
    EXPECT_EQ(Found().name, "first");
    EXPECT_EQ(Found().offset, 0);
    EXPECT_EQ(Found().firstTime, 1141394709);
    EXPECT_EQ(pass.Result().lastTime.time, 1141394709);
    // The whole file is one read block: the second configuration is still
    // buffered and must be found by the next run (records were once lost here).
    auto m2 = Run();
    ASSERT_EQ(m2.code, kPassConfiguration);
    EXPECT_EQ(Found().name, "second");
    EXPECT_EQ(Found().firstTime, 1141394800);
    EXPECT_EQ(Run().code, kPassEndOfFile);
    // A run that goes on inside the block the last one read has read nothing
    // new and says nothing (the first run said 100); the run that reaches
    // the end says 100 once more, as every run that ends the file does.
    EXPECT_EQ(percents, (std::vector<int>{100}));
}

// The records of a listing without their offsets, which differ between a
// source and a save of some of its channels.
std::vector<std::string> WithoutOffsets(std::vector<std::string> lines) {
    for (auto& l : lines) l.erase(1, l.find(' ') - 1);
    return lines;
}

// A save with long runs of selected records: runs of a megabyte and more are
// copied file to file by the kernel, short ones through the buffer; records
// after a seek to a later configuration come from the right source offsets.
TEST_F(PassTest, LongRunsOfSelectedRecordsAreSavedByteForByte) {
    KtrBytes b;
    for (const char* name : {"first", "second"}) {
        b.Header(name, {Chan(1, 2, "audio", "A"), Chan(2, 4, "text", "T")}).Time(100);
        for (int s = 1; s <= 6; ++s) {
            // A long run of channel 1, then channels 1 and 2 taking turns.
            for (int i = 0; i < 120 * s; ++i) b.Data(1, 4000 + static_cast<size_t>(i % 97), static_cast<char>('a' + s));
            for (int i = 0; i < 50; ++i) b.Data(1, 300, 'x').Data(2, 20 + static_cast<size_t>(i), 'y');
            b.Time(100 + s);
        }
    }
    auto bytes = b.Bytes();
    std::vector<std::string> expect;
    bool second = false;
    for (const auto& line : WithoutOffsets(ListRecords(bytes, bytes.size()))) {
        if (line[0] == 'H') second = line.find(" second ") != std::string::npos;
        if (second && line[0] != 'H' && line.find(" ch=2 ") == std::string::npos) expect.push_back(line);
    }

    ASSERT_EQ(pass.OpenSource(Write(b)), IoFailure::kNone);
    ASSERT_EQ(RunAfresh().code, kPassConfiguration);
    ASSERT_EQ(Run().code, kPassConfiguration);
    ASSERT_EQ(Found().name, "second");
    ASSERT_GT(Found().offset, 8 << 20);
    // Back to the start of the second configuration, as choosing a recovery point does.
    CStreamHeader point = Found();
    pass.SeekTo(point, false);
    ASSERT_EQ(Run().code, kPassConfiguration);
    ASSERT_EQ(Found().offset, 0) << "the parser starts afresh at the seek position";
    selection.Reset(Found().channels);
    selection.Select(1, 2);
    StartKtrSave();
    ASSERT_EQ(Run().code, kPassEndOfFile);
    auto out = WithoutOffsets(Output());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().substr(0, 8), "H second");
    out.erase(out.begin());
    EXPECT_EQ(out, expect);
}

// A source without offsets (a pipe) is read in order, and its records are
// written from memory: the same output as from a regular file.
TEST_F(PassTest, APipeSourceGivesTheSameSave) {
    KtrBytes b = Recording();
    for (int i = 0; i < 200; ++i) b.Data(1, 3000, static_cast<char>('c' + i % 20)).Time(1141394801 + i);
    auto save = [&](const std::string& path) {
        EXPECT_EQ(pass.OpenSource(path), IoFailure::kNone);
        request = {};
        EXPECT_EQ(RunAfresh().code, kPassConfiguration);
        selection.Reset(Found().channels);
        selection.Select(1, 2);
        StartKtrSave();
        EXPECT_EQ(Run().code, kPassConfiguration);
        EXPECT_EQ(Run().code, kPassEndOfFile);
        return Output();
    };
    auto expect = save(Write(b));
    ASSERT_GT(expect.size(), 400u);
    std::string fifo = (dir / "fifo.ktr").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread feeder([&] { b.WriteTo(fifo); });
    auto got = save(fifo);
    feeder.join();
    EXPECT_EQ(got, expect);
}

TEST_F(PassTest, EndsWithoutConfiguration) {
    struct Case {
        const char* what;
        KtrBytes bytes;
        int code;
    };
    KtrBytes exact;
    exact.Header("h", {}).Raw(std::string(65535 - 11, 'x'));  // 65535 bytes, header but no time
    KtrBytes timeFirst;
    timeFirst.Time(1).Header("h", {}).Time(2);
    Case cases[] = {{"header without time", exact, kPassEndOfFile},
                    {"empty", KtrBytes(), kPassEndOfFile},
                    {"time before header", timeFirst, kPassConfiguration}};
    for (auto& c : cases) {
        ASSERT_EQ(pass.OpenSource(Write(c.bytes)), IoFailure::kNone);
        EXPECT_EQ(RunAfresh().code, c.code) << c.what;
        if (c.code == kPassConfiguration) {
            EXPECT_EQ(Found().firstTime, 2);
        }
    }
    // The failure names the source and the system's reason.
    const struct {
        std::string path;
        int err;
    } unreadable[] = {{dir.string(), EISDIR}, {(dir / "missing").string(), ENOENT}};
    for (const auto& u : unreadable) {
        IoFailure f = pass.OpenSource(u.path);
        EXPECT_EQ(f, IoFailure::kReadFailed) << u.path;
        EXPECT_EQ(f.systemError, u.err) << u.path;
        EXPECT_EQ(f.path, u.path);
    }
}

TEST_F(PassTest, SaveWritesSelectedChannelsAndStopsAtNewConfiguration) {
    ASSERT_EQ(pass.OpenSource(Write(Recording())), IoFailure::kNone);
    ASSERT_EQ(RunAfresh().code, kPassConfiguration);
    selection.Reset(Found().channels);
    selection.Select(2, 4);
    StartKtrSave();
    // The next header ends the run after its first time record, which a KTR output writes.
    ASSERT_EQ(Run().code, kPassConfiguration);
    EXPECT_EQ(Found().name, "second");
    EXPECT_EQ(Run().code, kPassEndOfFile);
    auto out = Output();
    ASSERT_EQ(out.size(), 2u + 4 * 2 + 1);
    EXPECT_EQ(out[0].substr(0, 10), "H@0 first ");
    EXPECT_NE(out[0].find("[2,4,text,T,]"), std::string::npos);
    EXPECT_EQ(out[0].find("[1,"), std::string::npos);
    EXPECT_EQ(out[2].substr(0, 9), "D@37 ch=2");
    EXPECT_EQ(out.back().substr(out.back().size() - 13), " 1141394800/0");
}

// A run goes past the configurations its request names (goOn): each is
// kept, in file order, and one notification announces those kept before
// they are taken. A configuration the request does not name, or one at which
// something else is due (here the start time), still ends the run.
TEST_F(PassTest, ARunGoesPastTheConfigurationsItsRequestNames) {
    const ChannelTable same = {Chan(1, 2, "audio", "A")};
    KtrBytes b;
    b.Header("c0", same).Time(200).Data(1, 10, 'a');
    b.Header("c1", same).Time(201).Data(1, 10, 'b');
    b.Header("c2", same).Time(202).Data(1, 10, 'c');
    b.Header("other", {Chan(1, 2, "audio", "B")}).Time(203).Data(1, 10, 'd');
    b.Header("c4", same).Time(204);
    ASSERT_EQ(pass.OpenSource(Write(b)), IoFailure::kNone);

    // Every configuration, in one configuration run.
    request.goOn = PassGoOn::kEvery;
    ASSERT_EQ(RunAfresh().code, kPassConfigurationMet);
    EXPECT_EQ(sink.TakeNotify().code, kPassEndOfFile);
    std::vector<std::string> names;
    for (const auto& h : pass.TakeMetConfigurations()) names.push_back(h.name + "@" + std::to_string(h.firstTime));
    EXPECT_EQ(names, (std::vector<std::string>{"c0@200", "c1@201", "c2@202", "other@203", "c4@204"}));
    EXPECT_TRUE(pass.TakeMetConfigurations().empty());
    EXPECT_EQ(pass.Result().metNotKept, 0U);

    // Kept up to the request's keepMet, the others counted, with the offset
    // of the first not kept; each run counts afresh.
    const int64_t thirdHeader = static_cast<int64_t>(b.Size() - KtrBytes().Header("c2", same).Time(202).Data(1, 10, 'c')
                                                                    .Header("other", {Chan(1, 2, "audio", "B")})
                                                                    .Time(203).Data(1, 10, 'd').Header("c4", same)
                                                                    .Time(204).Size());
    struct Kept {
        size_t keep;
        std::vector<std::string> names;
        uint64_t notKept;
        int64_t firstNotKept;
    };
    const std::string path = pass.SourcePath();
    for (const Kept& k : {Kept{0, {}, 5, 0}, Kept{2, {"c0", "c1"}, 3, thirdHeader}, Kept{2, {"c0", "c1"}, 3, thirdHeader}}) {
        ASSERT_EQ(pass.OpenSource(path), IoFailure::kNone);
        request.keepMet = k.keep;
        ASSERT_EQ(RunAfresh().code, k.keep ? kPassConfigurationMet : kPassEndOfFile) << k.keep;
        if (k.keep) EXPECT_EQ(sink.TakeNotify().code, kPassEndOfFile);
        names.clear();
        for (const auto& h : pass.TakeMetConfigurations()) names.push_back(h.name);
        EXPECT_EQ(names, k.names);
        EXPECT_EQ(pass.Result().metNotKept, k.notKept);
        EXPECT_EQ(pass.Result().firstNotKeptOffset, k.firstNotKept);
    }
    request.keepMet = SIZE_MAX;

    struct Case {
        const char* what;
        PassWindow window;
        int32_t start;
        std::vector<std::string> met;  // kept before the run ended
        std::string endedAt;           // the configuration that ended it
    };
    const Case cases[] = {
        {"open window", PassWindow::kOpen, -1, {"c1", "c2"}, "other"},
        {"waiting for 202", PassWindow::kWaitForStart, 202, {"c1"}, "c2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pass.CloseSource();
        ASSERT_EQ(pass.OpenSource(Write(b)), IoFailure::kNone);
        request = {};
        ASSERT_EQ(RunAfresh().code, kPassConfiguration);
        ASSERT_EQ(Found().name, "c0");
        selection.Reset(Found().channels);
        selection.Select(1, 2);
        request.kind = PassKind::kSave;
        request.selection = &selection;
        request.output = &out;
        request.window = c.window;
        request.start = c.start;
        request.goOn = PassGoOn::kSameTable;
        request.sameTable = same;
        auto m = Run();
        ASSERT_EQ(m.code, kPassConfigurationMet);
        EXPECT_EQ(sink.TakeNotify().code, kPassConfiguration);
        EXPECT_EQ(Found().name, c.endedAt);
        std::vector<std::string> met;
        for (const auto& h : pass.TakeMetConfigurations()) met.push_back(h.name);
        EXPECT_EQ(met, c.met);
    }
}

TEST_F(PassTest, StartTimeEndTimeAndSizeLimit) {
    KtrBytes b;
    b.Header("h", {Chan(1, 2, "audio")}).Time(100);
    for (int s = 1; s <= 6; ++s) b.Data(1, 60, static_cast<char>('0' + s)).Data(1, 60, 'z').Time(100 + s);
    ASSERT_EQ(pass.OpenSource(Write(b)), IoFailure::kNone);
    ASSERT_EQ(RunAfresh().code, kPassConfiguration);
    selection.Reset(Found().channels);
    selection.Select(1, 2);
    StartKtrSave(false);
    request.window = PassWindow::kWaitForStart;
    request.start = 102;
    request.end = 104;
    // Data before the start time is skipped; the run stops at the time record at or after it.
    auto m = Run();
    ASSERT_EQ(m.code, kPassStartTime);
    EXPECT_EQ(m.param, 1);
    EXPECT_EQ(pass.Result().lastTime.time, 102);
    request.window = PassWindow::kUntilEnd;
    request.sizeLimit = 100;
    out.writer.WriteTime(pass.Result().lastTime);
    // 64 + 64 bytes would pass the limit of 100: the part ends before the
    // second data record, which the next run writes first.
    ASSERT_EQ(Run().code, kPassSizeLimit);
    EXPECT_EQ(pass.Result().bytesWritten, 64);
    out.bytes = 0;
    request.sizeLimit = 0;
    // The time record after the end time stops the run; the next one goes on after it.
    ASSERT_EQ(Run().code, kPassEndTime);
    EXPECT_EQ(pass.Result().lastTime.time, 105);
    auto out = Output();
    std::vector<std::string> times;
    for (auto& r : out)
        if (r[0] == 'T') {
            times.push_back(r.substr(r.find(' ') + 1));
        }
    EXPECT_EQ(times, (std::vector<std::string>{"102/0", "103/0", "104/0"}));
    EXPECT_EQ(out.size(), 1u + 3 + 3 * 2);
}

TEST_F(PassTest, EndTimeIgnoredUntilStarted) {
    ASSERT_EQ(pass.OpenSource(Write(Recording())), IoFailure::kNone);
    ASSERT_EQ(RunAfresh().code, kPassConfiguration);
    selection.Reset(Found().channels);
    selection.Select(1, 2);
    StartKtrSave();
    request.end = 5;  // earlier than every time record, but no start was given
    EXPECT_EQ(Run().code, kPassConfiguration);
    EXPECT_EQ(Run().code, kPassEndOfFile);
    EXPECT_EQ(Output().size(), 2u + 4 * 2 + 1 + 1);
}

TEST_F(PassTest, WriteFailureStopsTheRunWithItsCause) {
    KtrBytes b;
    b.Header("h", {Chan(1, 2, "audio")}).Time(1);
    for (int i = 0; i < 3000; ++i) b.Data(1, 1000, 'q');
    ASSERT_EQ(pass.OpenSource(Write(b)), IoFailure::kNone);
    ASSERT_EQ(RunAfresh().code, kPassConfiguration);
    selection.Reset(Found().channels);
    selection.Select(1, 2);
    StartKtrSave();
    out.writer.File().SetFailAfter(1 << 20, ENOSPC);
    auto m = Run();
    EXPECT_EQ(m.code, kPassIoFailed);
    EXPECT_EQ(m.param, static_cast<int>(IoFailure::kDiskFull));
    EXPECT_EQ(pass.Result().failure, IoFailure::kDiskFull);
    EXPECT_EQ(pass.Result().failure.systemError, ENOSPC);
    EXPECT_EQ(pass.Result().failure.path, (dir / "out.ktr").string());
    EXPECT_EQ(out.writer.Close(), IoFailure::kDiskFull);
}

// An output that runs out of memory ends the run as a failure of its own;
// nothing is thrown out of the pass (on its thread that would end the program).
TEST_F(PassTest, AnOutputOutOfMemoryFailsTheRun) {
    struct CStarvedOut : CKtrOut {
        IoFailure Data(const CDataRecord&, int, const StoredRecord&) override { throw std::bad_alloc(); }
    } starved;
    ASSERT_EQ(pass.OpenSource(Write(Recording())), IoFailure::kNone);
    ASSERT_EQ(RunAfresh().code, kPassConfiguration);
    selection.Reset(Found().channels);
    selection.Select(1, 2);
    request.kind = PassKind::kSave;
    request.selection = &selection;
    request.output = &starved;
    pass.Start(request);
    pass.Join();
    auto m = sink.TakeNotify();
    EXPECT_EQ(m.code, kPassIoFailed);
    EXPECT_EQ(pass.Result().failure, IoFailure::kFailed);
    EXPECT_EQ(pass.Result().failure.systemError, ENOMEM);
}

TEST_F(PassTest, PauseAndCancel) {
    KtrBytes b;
    b.Header("h", {Chan(1, 2, "audio")}).Time(1);
    for (int i = 0; i < 2000; ++i) b.Data(1, 1000, 'q');
    b.Header("h2", {Chan(1, 2, "audio")}).Time(2);
    auto path = Write(b);

    // Paused before the first block: the worker waits; Pause again releases it.
    ASSERT_EQ(pass.OpenSource(path), IoFailure::kNone);
    control.TogglePause();
    pass.Start({.resume = false});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    control.TogglePause();
    pass.Join();
    EXPECT_EQ(sink.TakeNotify().code, kPassConfiguration);

    // Cancel while paused releases the worker, which reports the cancel.
    control.Clear();
    control.TogglePause();
    pass.Start({});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    control.RequestCancel();
    pass.Join();
    EXPECT_EQ(sink.TakeNotify().code, kPassCancelled);
    EXPECT_EQ(control.Paused(), 0);

    // A plain cancel ends the next run at its first block.
    ASSERT_EQ(pass.OpenSource(path), IoFailure::kNone);
    pass.Start({.progress = false, .resume = false});
    pass.Join();
    EXPECT_EQ(sink.TakeNotify().code, kPassCancelled);
}

TEST_F(PassTest, ProgressRisesToOneHundred) {
    KtrBytes b;
    b.Header("h", {Chan(1, 2, "audio")}).Time(1);
    for (int i = 0; i < 2000; ++i) b.Data(1, 1000, 'q');
    ASSERT_EQ(pass.OpenSource(Write(b)), IoFailure::kNone);
    pass.Start({.resume = false});
    pass.Join();
    sink.TakeNotify([this](int p) { percents.push_back(p); });
    EXPECT_EQ(Run().code, kPassEndOfFile);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    EXPECT_LE(percents.size(), 101u);
}

// A save's percentage is the share of the source read times the share of
// its output complete: it keeps to the records handed over (a read is not a
// whole number of pieces, and counting pieces ran a fifth ahead), it is held
// back by an output that lags, and it reaches 100 once, at the end.
// An output that counts the data records handed to it and says it is
// complete to `share`; a sink that keeps each percentage with the count of
// records handed over when it came.
struct CountingOut : IPassOutput {
    IoFailure Time(const CTimeRecord&, const StoredRecord&) override { return IoFailure::kNone; }
    IoFailure Data(const CDataRecord&, int, const StoredRecord&) override {
        ++records;
        return IoFailure::kNone;
    }
    double Completed() const override { return share; }
    int records = 0;
    double share = 1.0;
};
struct CountingSink : IPassSink {
    void PostNotify(int, int) override {}
    void PostProgress(int percent) override { seen.emplace_back(percent, out->records); }
    const CountingOut* out = nullptr;
    std::vector<std::pair<int, int>> seen;
};

TEST(PassProgress, FollowsTheBytesReadAndTheOutput) {
    constexpr int kRecords = 4000;
    KtrBytes b;
    b.Header("h", {Chan(1, 2, "audio")}).Time(1);
    for (int i = 0; i < kRecords; ++i) b.Data(1, 1000, 'q');
    const fs::path path = fs::temp_directory_path() / ("ktr_progress_" + std::to_string(::getpid()) + ".ktr");
    b.WriteTo(path.string());
    for (double share : {1.0, 0.5}) {
        SCOPED_TRACE(share);
        CountingOut out;
        out.share = share;
        CountingSink sink;
        sink.out = &out;
        CPassControl control;
        CStreamPass pass(sink, control);
        ASSERT_EQ(pass.OpenSource(path.string()), IoFailure::kNone);
        ASSERT_EQ(pass.RunHere({.resume = false}).stop, kPassConfiguration);
        CChannelSelection selection;
        selection.Reset(pass.Result().configuration.channels);
        selection.Select(1, 2);
        sink.seen.clear();
        pass.RunHere({.kind = PassKind::kSave, .selection = &selection, .output = &out});
        EXPECT_EQ(pass.Result().stop, kPassEndOfFile);
        EXPECT_EQ(out.records, kRecords);
        ASSERT_GE(sink.seen.size(), 20u);
        EXPECT_EQ(sink.seen.back().first, 100);
        for (size_t i = 0; i + 1 < sink.seen.size(); ++i) {
            const int percent = sink.seen[i].first;
            const double handed = sink.seen[i].second / double(kRecords);
            // A percentage comes as a piece is read, before its records are
            // handed over: one piece (65535 bytes, under 2 % here) ahead at most.
            EXPECT_LE(percent, 100 * share * (handed + 0.02)) << "at " << handed;
            EXPECT_GE(percent, 100 * share * handed - 2) << "at " << handed;
            EXPECT_LT(percent, 100);
        }
    }
    fs::remove(path);
}

// A save of a stretch (from a recovery point, to the first time record
// after its end) counts the bytes of that stretch: its percentage keeps to
// the records of the stretch handed over, and says 100 at the end time.
TEST(PassProgress, CountsTheStretchTheSaveReads) {
    constexpr int kPerSecond = 800;
    KtrBytes b;
    b.Header("h", {Chan(1, 2, "audio")}).Time(1);
    // Where each second begins: its time record, at second 3 the header of
    // a recovery point before it.
    std::vector<int64_t> timeAt(12, 0);
    for (int s = 2; s <= 11; ++s) {
        for (int i = 0; i < kPerSecond; ++i) b.Data(1, 1000, 'q');
        timeAt[static_cast<size_t>(s)] = static_cast<int64_t>(b.Size());
        if (s == 3) b.Header("h", {Chan(1, 2, "audio")});
        b.Time(s);
    }
    for (int i = 0; i < kPerSecond; ++i) b.Data(1, 1000, 'q');
    const fs::path path = fs::temp_directory_path() / ("ktr_stretch_" + std::to_string(::getpid()) + ".ktr");
    b.WriteTo(path.string());
    CountingOut out;
    CountingSink sink;
    sink.out = &out;
    CPassControl control;
    CStreamPass pass(sink, control);
    ASSERT_EQ(pass.OpenSource(path.string()), IoFailure::kNone);
    ASSERT_EQ(pass.RunHere({.resume = false}).stop, kPassConfiguration);
    CChannelSelection selection;
    selection.Reset(pass.Result().configuration.channels);
    selection.Select(1, 2);
    // From the point at second 3 to the time record of second 8, the first
    // after the end.
    CStreamRecord point;
    point.offset = timeAt[3];
    pass.SeekTo(point, false);
    ASSERT_EQ(pass.RunHere({.resume = false}).stop, kPassConfiguration);
    sink.seen.clear();
    pass.RunHere({.kind = PassKind::kSave,
                  .selection = &selection,
                  .output = &out,
                  .window = PassWindow::kUntilEnd,
                  .end = 7,
                  .readBegin = timeAt[3],
                  .readEnd = timeAt[8]});
    EXPECT_EQ(pass.Result().stop, kPassEndTime);
    EXPECT_EQ(out.records, 5 * kPerSecond);
    ASSERT_GE(sink.seen.size(), 20u);
    EXPECT_LE(sink.seen.front().first, 10);
    EXPECT_EQ(sink.seen.back().first, 100);
    EXPECT_GE(sink.seen[sink.seen.size() - 2].first, 95);
    for (size_t i = 0; i + 1 < sink.seen.size(); ++i) {
        const auto [percent, handed] = sink.seen[i];
        const double share = handed / (5.0 * kPerSecond);
        EXPECT_LE(percent, 100 * (share + 0.02)) << "at " << handed;
        EXPECT_GE(percent, 100 * share - 2) << "at " << handed;
    }
    fs::remove(path);
}

// The queue wakes its taker for a percentage at most every kProgressWake,
// but never loses one: a burst of percentages reaches a waiting taker in
// order once the pass flushes them (it is about to wait paused) or posts its
// end.
TEST(QueueSink, WithheldPercentagesReachAWaitingTaker) {
    for (bool byFlush : {true, false}) {
        CQueueSink sink;
        std::vector<int> seen;
        std::thread taker([&] { seen.push_back(sink.TakeNotify([&](int p) { seen.push_back(p); }).code); });
        // Let the taker wait, then post a burst: only the first wakes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int p = 1; p <= 5; ++p) sink.PostProgress(p);
        if (byFlush) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sink.FlushProgress();
            // The taker has all five before the end is posted.
            for (int i = 0; i < 200 && seen.size() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
        }
        sink.PostNotify(kPassEndOfFile, 0);
        taker.join();
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, kPassEndOfFile})) << byFlush;
    }
}

}  // namespace
