#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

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
    ASSERT_EQ(w.Open((tmp.dir / "a.ktr").string()), IoFailure::kNone);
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
    ASSERT_EQ(w.Close(), IoFailure::kNone);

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
    ASSERT_EQ(w.Open((tmp.dir / "b.ktr").string()), IoFailure::kNone);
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
        IoFailure expect;
    } cases[] = {{ENOSPC, IoFailure::kDiskFull}, {EIO, IoFailure::kFailed}};
    for (const auto& c : cases) {
        CStreamWriter w;
        ASSERT_EQ(w.Open((tmp.dir / "c.ktr").string()), IoFailure::kNone);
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
        // 100 bytes reached the disk; the file is cut back to the first whole record.
        EXPECT_EQ(fs::file_size(tmp.dir / "c.ktr"), 64u);
    }
    CStreamWriter w;
    const std::string missing = (tmp.dir / "missing" / "x.ktr").string();
    // The failure returned names the cause and the file, as OpenFailure keeps it.
    IoFailure opened = w.Open(missing);
    EXPECT_EQ(opened, IoFailure::kFailed);
    EXPECT_EQ(opened.systemError, ENOENT);
    EXPECT_EQ(opened.path, missing);
    EXPECT_EQ(w.File().SystemError(), ENOENT);
    EXPECT_EQ(w.File().OpenFailure().systemError, ENOENT);
    EXPECT_EQ(w.File().OpenFailure().path, missing);
    EXPECT_FALSE(w.WriteTime(CTimeRecord{}));
}

// An output created new refuses a file that exists (in the same step as the
// check, so nothing made meanwhile is overwritten); a replaced one truncates it.
TEST(OutputFile, CreatedNewOrReplaced) {
    Tmp tmp;
    const std::string path = (tmp.dir / "taken.ktr").string();
    {
        std::ofstream(path) << "keep";
    }
    COutputFile f;
    EXPECT_EQ(f.Open(path, CreateMode::kNew), IoFailure::kFailed);
    EXPECT_EQ(f.SystemError(), EEXIST);
    EXPECT_EQ(ReadAll(path).size(), 4u);
    EXPECT_EQ(f.Open(path, CreateMode::kReplace), IoFailure::kNone);
    EXPECT_EQ(f.Close(), IoFailure::kNone);
    EXPECT_EQ(ReadAll(path).size(), 0u);
    fs::remove(path);
    EXPECT_EQ(f.Open(path, CreateMode::kNew), IoFailure::kNone);
    EXPECT_EQ(f.SystemError(), 0);
}

// A file handed from one output to another with Detach and Adopt is
// published once, with the bytes of both; nothing to hand on, or no
// descriptor to take, is a failure that leaves fd closed.
TEST(OutputFile, DetachedFileIsAdopted) {
    Tmp tmp;
    const std::string path = (tmp.dir / "handed.bin").string();
    COutputFile first, second;
    int fd = 7;
    EXPECT_EQ(first.Detach(fd), IoFailure::kFailed);
    EXPECT_EQ(fd, -1);
    IoFailure adopted = second.Adopt(-1, path);
    EXPECT_EQ(adopted, IoFailure::kFailed);
    EXPECT_EQ(adopted.systemError, EBADF);
    EXPECT_EQ(adopted.path, path);

    ASSERT_EQ(first.Open(path), IoFailure::kNone);
    EXPECT_TRUE(first.Write("head", 4));
    ASSERT_EQ(first.Detach(fd), IoFailure::kNone);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(first.IsOpen());
    ASSERT_EQ(second.Adopt(fd, path), IoFailure::kNone);
    EXPECT_TRUE(second.Write("tail", 4));
    EXPECT_EQ(second.Close(), IoFailure::kNone);
    const std::string expect = "headtail";
    EXPECT_EQ(ReadAll(path), std::vector<uint8_t>(expect.begin(), expect.end()));
}

// Output buffers pass from file to file without being cleared: files opened
// after a larger one was written (and closed) hold only their own bytes,
// plain and in the background, two at once.
TEST(OutputFile, AFileHoldsOnlyItsOwnBytesAfterAnother) {
    Tmp tmp;
    for (bool background : {false, true}) {
        {
            COutputFile big;
            big.SetBackgroundWrites(background);
            ASSERT_EQ(big.Open((tmp.dir / "big.bin").string()), IoFailure::kNone);
            std::vector<uint8_t> x(3 << 20, 'x');
            ASSERT_TRUE(big.Write(x.data(), x.size()));
            ASSERT_EQ(big.Close(), IoFailure::kNone);
        }
        COutputFile a, b;
        a.SetBackgroundWrites(background);
        b.SetBackgroundWrites(background);
        ASSERT_EQ(a.Open((tmp.dir / "a.bin").string()), IoFailure::kNone);
        ASSERT_EQ(b.Open((tmp.dir / "b.bin").string()), IoFailure::kNone);
        ASSERT_TRUE(a.Write("first", 5));
        ASSERT_TRUE(b.Write("second", 6));
        ASSERT_TRUE(a.Seek(1));
        ASSERT_TRUE(a.Write("I", 1));
        ASSERT_EQ(a.Close(), IoFailure::kNone);
        ASSERT_EQ(b.Close(), IoFailure::kNone);
        auto text = [&](const char* name) {
            auto bytes = ReadAll(tmp.dir / name);
            return std::string(bytes.begin(), bytes.end());
        };
        EXPECT_EQ(text("a.bin"), "fIrst") << background;
        EXPECT_EQ(text("b.bin"), "second") << background;
    }
}

// An index file is replaced only where its name holds the file itself: a
// link at the name (as one swapped in after the indexer's checks) is not
// written through, nor is the file the caller says must stay (the
// recording, reached through a hard link); both are checked on the opened
// file, before anything is truncated.
TEST(OutputFile, ReplacingAFileNeitherFollowsALinkNorTouchesTheFileToKeep) {
    Tmp tmp;
    const std::string kept = (tmp.dir / "rec.ktr").string(), index = (tmp.dir / "rec.hdr").string();
    std::ofstream(kept) << "keep";
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    const FileIdentity recording{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    COutputFile f;
    fs::create_symlink("rec.ktr", index);
    EXPECT_EQ(f.Open(index, CreateMode::kReplaceFile, &recording), IoFailure::kFailed);
    EXPECT_EQ(f.SystemError(), EEXIST);
    fs::remove(index);
    fs::create_hard_link(kept, index);
    EXPECT_EQ(f.Open(index, CreateMode::kReplaceFile, &recording), IoFailure::kFailed);
    EXPECT_EQ(f.SystemError(), EEXIST);
    EXPECT_EQ(ReadAll(kept).size(), 4u);
    // A plain file there is truncated and written; a missing one is created.
    fs::remove(index);
    std::ofstream(index) << "an old index";
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(f.Open(index, CreateMode::kReplaceFile, &recording), IoFailure::kNone);
        EXPECT_TRUE(f.Write("new", 3));
        EXPECT_EQ(f.Close(), IoFailure::kNone);
        EXPECT_EQ(ReadAll(index).size(), 3u);
        fs::remove(index);
    }
    EXPECT_EQ(ReadAll(kept).size(), 4u);
}

// One rule for every output: a new name is created exclusively; a file or a
// link at the name is replaced by a new file renamed over it (a link's target
// is never written, the old file stays until the close, and for good when the
// output is discarded or removed as unusable); a pipe takes a streaming output
// as it is and refuses one that must seek.
TEST(OutputFile, EveryOutputIsANewFileOrARenameOverTheName) {
    Tmp tmp;
    const std::string out = (tmp.dir / "out.ktr").string(), target = (tmp.dir / "target").string();
    auto entries = [&] {
        size_t n = 0;
        for (auto it = fs::directory_iterator(tmp.dir); it != fs::directory_iterator(); ++it) ++n;
        return n;
    };
    COutputFile f;
    // kNew: a dangling link, a file and a pipe at the name are all "exists".
    fs::create_symlink("nowhere", out);
    EXPECT_EQ(f.Open(out, CreateMode::kNew), IoFailure::kFailed);
    EXPECT_EQ(f.SystemError(), EEXIST);
    EXPECT_FALSE(fs::exists(tmp.dir / "nowhere"));
    // kReplace over a link: the link becomes the new file; its target stays.
    fs::remove(out);
    std::ofstream(target) << "target";
    fs::create_symlink("target", out);
    ASSERT_EQ(f.Open(out, CreateMode::kReplace), IoFailure::kNone);
    EXPECT_TRUE(f.Write("new", 3));
    EXPECT_TRUE(fs::is_symlink(out)) << "the name changes only at the close";
    EXPECT_EQ(f.Close(), IoFailure::kNone);
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(ReadAll(out).size(), 3u);
    EXPECT_EQ(ReadAll(target).size(), 6u);
    // A discarded replacement leaves the old file as it was, and nothing beside it.
    const size_t before = entries();
    ASSERT_EQ(f.Open(out, CreateMode::kReplace), IoFailure::kNone);
    EXPECT_TRUE(f.Write("other bytes", 11));
    f.Discard();
    EXPECT_EQ(ReadAll(out).size(), 3u);
    EXPECT_TRUE(f.PreviousKept());
    EXPECT_EQ(entries(), before);
    // A failed output removed as unusable: the same.
    ASSERT_EQ(f.Open(out, CreateMode::kReplace), IoFailure::kNone);
    f.SetFailedFile(COutputFile::FailedFile::kRemove);
    f.SetFailAfter(4, ENOSPC);
    EXPECT_TRUE(f.Write("12345678", 8));
    EXPECT_EQ(f.Close(), IoFailure::kDiskFull);
    EXPECT_TRUE(f.Removed());
    EXPECT_EQ(ReadAll(out).size(), 3u);
    EXPECT_EQ(entries(), before);
    f.SetFailAfter(-1, 0);
    // A discarded new file goes.
    fs::remove(out);
    ASSERT_EQ(f.Open(out, CreateMode::kNew), IoFailure::kNone);
    f.Discard();
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    // The permission bits of the file replaced are kept.
    std::ofstream(out) << "old";
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(f.Open(out, CreateMode::kReplace), IoFailure::kNone);
    EXPECT_EQ(f.Close(), IoFailure::kNone);
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A pipe: refused for an output that must seek (nothing is opened, so no
    // reader is needed), written as it is by one that streams.
    const std::string fifo = (tmp.dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(f.Open(fifo, CreateMode::kReplace), IoFailure::kFailed);
    EXPECT_EQ(f.SystemError(), ESPIPE);
    pid_t reader = ::fork();
    if (reader == 0) {
        ::alarm(20);
        int fd = ::open(fifo.c_str(), O_RDONLY);
        char buf[64];
        ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
        ::_exit(n == 5 ? 0 : 1);
    }
    f.SetStreamable(true);
    ASSERT_EQ(f.Open(fifo, CreateMode::kReplace), IoFailure::kNone);
    EXPECT_TRUE(f.Write("piped", 5));
    EXPECT_EQ(f.Close(), IoFailure::kNone);
    int status = -1;
    ::waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    f.SetStreamable(false);
    // A folder is refused.
    EXPECT_EQ(f.Open(tmp.dir.string(), CreateMode::kReplace), IoFailure::kFailed);
    EXPECT_EQ(f.SystemError(), EISDIR);
}

// A library that writes by name gets a new file beside it: published only
// while the name is free without `replace`, renamed over it with it.
TEST(OutputFile, StagedOutputsForWritersByName) {
    Tmp tmp;
    const std::string rec = (tmp.dir / "rec.ktr").string(), pic = (tmp.dir / "p.png").string();
    std::ofstream(rec) << "recording";
    FileIdentity recording;
    ASSERT_TRUE(IdentityOf(rec, recording));
    std::string staged;
    ASSERT_EQ(StageOutput(pic, false, &recording, staged), 0);
    std::ofstream(staged) << "picture";
    EXPECT_EQ(PublishOutput(staged, pic, false), 0);
    EXPECT_EQ(ReadAll(pic).size(), 7u);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(StageOutput(pic, false, &recording, staged), EEXIST);
    // A link to the recording, or a hard link to it, is never the picture's name.
    fs::remove(pic);
    fs::create_symlink("rec.ktr", pic);
    EXPECT_EQ(StageOutput(pic, true, &recording, staged), EEXIST);
    fs::remove(pic);
    fs::create_hard_link(rec, pic);
    EXPECT_EQ(StageOutput(pic, true, &recording, staged), EEXIST);
    EXPECT_EQ(ReadAll(rec).size(), 9u);
    // Taken between the check and the publishing: refused, and nothing is left.
    fs::remove(pic);
    ASSERT_EQ(StageOutput(pic, false, &recording, staged), 0);
    std::ofstream(pic) << "someone else's";
    EXPECT_EQ(PublishOutput(staged, pic, false), EEXIST);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(ReadAll(pic).size(), 14u);
}

// Background writes and file-to-file copies give the same bytes as plain
// writes: small writes across buffer boundaries, a patch behind the end (as
// a header's length is patched), short and long runs of source bytes, runs
// broken by other writes or by a gap in the source, and a run longer than
// one copy piece. The source lies in the same folder, and in /dev/shm too
// (another file system: the kernel may refuse to copy, and the bytes are then
// read and written).
TEST(OutputFile, BackgroundWritesAndCopiesGiveThePlainBytes) {
    Tmp tmp;
    std::vector<uint8_t> source(13 << 20);
    std::mt19937 rng(7);
    for (auto& byte : source) byte = static_cast<uint8_t>(rng());
    std::vector<fs::path> sources = {tmp.dir / "source.bin"};
    if (fs::is_directory("/dev/shm")) sources.push_back(fs::path("/dev/shm") / ("ktr_source_" + std::to_string(::getpid())));

    // Applies the script to `f`; WriteCopyOf is given runs of `source`.
    auto script = [&](COutputFile& f, int fd) {
        const uint8_t* src = source.data();
        std::string small = "0123456789";
        for (int i = 0; i < 300000; ++i) ASSERT_TRUE(f.Write(small.data(), 1 + static_cast<size_t>(i % 10)));
        int64_t patchAt = f.Tell();
        ASSERT_TRUE(f.WriteU32(0));
        size_t at = 0;
        for (size_t run : {size_t(100), size_t(5000), size_t(300000), size_t(1 << 20), size_t(9 << 20)}) {
            // A run made of pieces of up to 70000 bytes, as records come.
            for (size_t done = 0; done < run;) {
                size_t n = std::min<size_t>(run - done, 1 + (done * 7919) % 70000);
                ASSERT_TRUE(f.WriteCopyOf(src + at + done, n, fd, static_cast<int64_t>(at + done)));
                done += n;
            }
            at += run + 3;  // a gap in the source ends the run
            ASSERT_TRUE(f.Write("|", 1));
        }
        f.SettleCopy();
        ASSERT_TRUE(f.WriteCopyOf(src, 10, fd, 0));
        int64_t end = f.Tell();
        ASSERT_TRUE(f.Seek(patchAt));
        ASSERT_TRUE(f.WriteU32(0xA1B2C3D4));
        ASSERT_TRUE(f.Seek(end));
        ASSERT_TRUE(f.Write("end", 3));
        ASSERT_EQ(f.Close(), IoFailure::kNone);
    };

    for (const fs::path& path : sources) {
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));
        }
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        COutputFile plain, background;
        background.SetBackgroundWrites(true);
        ASSERT_EQ(plain.Open((tmp.dir / "plain.bin").string()), IoFailure::kNone);
        ASSERT_EQ(background.Open((tmp.dir / "background.bin").string()), IoFailure::kNone);
        script(plain, fd);
        script(background, fd);
        ::close(fd);
        auto expect = ReadAll(tmp.dir / "plain.bin");
        EXPECT_EQ(expect.size(), 1650000u + 4 + 100 + 5000 + 300000 + (1 << 20) + (9 << 20) + 5 + 10 + 3);
        EXPECT_TRUE(ReadAll(tmp.dir / "background.bin") == expect) << "source in " << path.parent_path();
        if (path.parent_path() != tmp.dir) fs::remove(path);
    }
}

// In the background the first failure sticks too: Flush and Close report it,
// nothing is written after it, copies included.
TEST(OutputFile, BackgroundFailuresStickAndAreReported) {
    Tmp tmp;
    std::vector<uint8_t> source(3 << 20, 'c');
    {
        std::ofstream out(tmp.dir / "source.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));
    }
    int fd = ::open((tmp.dir / "source.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        int64_t failAfter;
        int err;
        IoFailure expect;
    } cases[] = {{100, ENOSPC, IoFailure::kDiskFull}, {(1 << 20) + 5, EIO, IoFailure::kFailed},
                 {(2 << 20) + 77, EDQUOT, IoFailure::kDiskFull}};
    for (const Case& c : cases) {
        COutputFile f;
        f.SetBackgroundWrites(true);
        ASSERT_EQ(f.Open((tmp.dir / "out.bin").string()), IoFailure::kNone);
        f.SetFailAfter(c.failAfter, c.err);
        std::vector<uint8_t> chunk(1 << 20, 'w');
        f.Write(chunk.data(), chunk.size());
        f.WriteCopyOf(source.data(), source.size(), fd, 0);  // copied by the kernel
        f.Write(chunk.data(), chunk.size());
        EXPECT_FALSE(f.Flush());
        EXPECT_EQ(f.Error(), c.expect);
        EXPECT_FALSE(f.Write("x", 1));
        // The value that leaves the file: its kind, the errno and the path.
        IoFailure closed = f.Close();
        EXPECT_EQ(closed, c.expect);
        EXPECT_EQ(closed.systemError, c.err);
        EXPECT_EQ(closed.path, (tmp.dir / "out.bin").string());
        EXPECT_EQ(fs::file_size(tmp.dir / "out.bin"), static_cast<uintmax_t>(c.failAfter));
    }
    ::close(fd);
}

// Under a memory limit that leaves no room for the writer's spare buffers or
// its thread, background writes fall back to plain ones: the same bytes, and
// no exception out of Open.
TEST(OutputFile, BackgroundWritesWithoutRoomForTheWriterAreWrittenPlainly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#else
    Tmp tmp;
    const std::string path = (tmp.dir / "out.bin").string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The address space in use now, plus the file's own 1 MiB buffer and a little.
        unsigned long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages == 0) ::_exit(2);
        rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (3 << 19);
        struct rlimit r = {limit, limit};
        if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(2);
        try {
            COutputFile f;
            f.SetBackgroundWrites(true);
            if (f.Open(path) != IoFailure::kNone) ::_exit(3);
            for (int i = 0; i < 300000; ++i)
                if (!f.Write("0123456789", 10)) ::_exit(4);
            ::_exit(f.Close() == IoFailure::kNone ? 0 : 5);
        } catch (...) {
            ::_exit(6);  // the child never returns into the test runner
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 3000000u);
    EXPECT_EQ(std::string(bytes.end() - 10, bytes.end()), "0123456789");
#endif
}

// A write that fails (a full disk) leaves the file ending at the last whole
// record that reached the disk, not inside one: with and without background
// writes, records written from memory and copied from a source file, failures
// inside the first record, at a record's end and far into the file.
TEST(OutputFile, AFailedWriteCutsTheFileBackToTheLastWholeRecord) {
    Tmp tmp;
    std::vector<uint8_t> source(8 << 20);
    std::mt19937 rng(11);
    for (auto& byte : source) byte = static_cast<uint8_t>(rng());
    {
        std::ofstream out(tmp.dir / "source.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));
    }
    int fd = ::open((tmp.dir / "source.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Record sizes: small ones, and runs of large ones long enough to be copied by the kernel.
    std::vector<size_t> sizes;
    for (int i = 0; i < 400; ++i) sizes.push_back(1 + (static_cast<size_t>(i) * 7919) % (i < 200 ? 300 : 65539));
    std::vector<int64_t> ends;
    int64_t total = 0;
    for (size_t n : sizes) ends.push_back(total += static_cast<int64_t>(n));
    ASSERT_LT(total, static_cast<int64_t>(source.size()));
    for (bool background : {false, true}) {
        for (int64_t failAfter : {int64_t(5), ends[10], ends[10] + 1, int64_t(1 << 20) + 3, ends[390] - 1}) {
            COutputFile f;
            f.SetBackgroundWrites(background);
            ASSERT_EQ(f.Open((tmp.dir / "out.bin").string()), IoFailure::kNone);
            f.SetFailAfter(failAfter, ENOSPC);
            int64_t at = 0;
            for (size_t i = 0; i < sizes.size(); ++i) {
                if (i % 3 == 0)
                    f.Write(source.data() + at, sizes[i]);
                else
                    f.WriteCopyOf(source.data() + at, sizes[i], fd, at);
                f.MarkWhole();
                at += static_cast<int64_t>(sizes[i]);
            }
            EXPECT_EQ(f.Close(), IoFailure::kDiskFull);
            int64_t whole = 0;
            for (int64_t e : ends)
                if (e <= failAfter) whole = e;
            auto bytes = ReadAll(tmp.dir / "out.bin");
            ASSERT_EQ(static_cast<int64_t>(bytes.size()), whole) << "background " << background << " fail after " << failAfter;
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), source.begin()));
        }
    }
    ::close(fd);
}

}  // namespace
