// The outputs' hashes worked out while they are written: every way an output
// file is written gives either the hash of the bytes the file ends up with,
// the word that it is a whole copy of the source, or nothing (the file is
// read again), never a hash of bytes the file does not hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

#include "ktrgen_fixture.h"
#include "manifest/output_hasher.h"
#include "manifest/sha256.h"
#include "stream/output_file.h"

using namespace ktr;

namespace {

enum class Expect { kHashed, kCopyOfSource, kRead };

struct Case {
    const char* name;
    bool background;
    // Writes the output through `f`; `source` holds the source's bytes, open as `fd`.
    std::function<void(COutputFile& f, const std::vector<uint8_t>& source, int fd)> write;
    Expect expect;
};

// Hands the source over the way the KTR writer does: runs of records
// (pieces of up to 70000 bytes) each stored at the same offset of the source.
void CopyRange(COutputFile& f, const std::vector<uint8_t>& source, int fd, size_t from, size_t to) {
    for (size_t at = from; at < to;) {
        size_t n = std::min<size_t>(to - at, 1 + (at * 7919) % 70000);
        ASSERT_TRUE(f.WriteCopyOf(source.data() + at, n, fd, static_cast<int64_t>(at)));
        at += n;
    }
    f.SettleCopy();
}

TEST(OutputHasher, EveryKindOfWriteGivesTheFilesHashOrNone) {
    ktr::test::TempDir dir;
    std::vector<uint8_t> source(5 << 20);
    std::mt19937 rng(3);
    for (auto& b : source) b = static_cast<uint8_t>(rng());
    const std::string sourcePath = dir.File("source.ktr");
    std::ofstream(sourcePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size()));
    const size_t size = source.size();

    std::vector<Case> cases;
    for (bool background : {false, true}) {
        cases.push_back({"whole copy", background,
                         [&](COutputFile& f, auto& s, int fd) { CopyRange(f, s, fd, 0, size); }, Expect::kCopyOfSource});
        cases.push_back({"whole copy, partly from memory", background,
                         [&](COutputFile& f, auto& s, int fd) {
                             ASSERT_TRUE(f.Write(s.data(), 300000));
                             CopyRange(f, s, fd, 300000, size);
                         },
                         Expect::kCopyOfSource});
        cases.push_back({"the source's first part", background,
                         [&](COutputFile& f, auto& s, int fd) { CopyRange(f, s, fd, 0, size - 1000); }, Expect::kHashed});
        cases.push_back({"the source with one byte changed", background,
                         [&](COutputFile& f, auto& s, int fd) {
                             CopyRange(f, s, fd, 0, 3 << 20);
                             uint8_t other = s[3 << 20] ^ 1;
                             ASSERT_TRUE(f.Write(&other, 1));
                             CopyRange(f, s, fd, (3 << 20) + 1, size);
                         },
                         Expect::kHashed});
        cases.push_back({"records cut out of the source", background,
                         [&](COutputFile& f, auto& s, int fd) {
                             CopyRange(f, s, fd, 0, 100000);
                             CopyRange(f, s, fd, 2 << 20, size);
                         },
                         Expect::kHashed});
        cases.push_back({"bytes of its own", background,
                         [&](COutputFile& f, auto&, int) {
                             for (int i = 0; i < 200000; ++i) ASSERT_TRUE(f.WriteU32(static_cast<uint32_t>(i * 2654435761u)));
                         },
                         Expect::kHashed});
        cases.push_back({"an empty file", background, [](COutputFile&, auto&, int) {}, Expect::kHashed});
        cases.push_back({"a header patched after a seek back", background,
                         [&](COutputFile& f, auto& s, int fd) {
                             CopyRange(f, s, fd, 0, size);
                             ASSERT_TRUE(f.Seek(4));
                             ASSERT_TRUE(f.WriteU32(7));
                         },
                         Expect::kRead});
        cases.push_back({"a patch at the close", background,
                         [&](COutputFile& f, auto&, int) {
                             ASSERT_TRUE(f.Write("RIFF....", 8));
                             f.SetBeforeClose([](int out) { return ::pwrite(out, "1234", 4, 4) == 4 ? 0 : EIO; });
                         },
                         Expect::kRead});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.background ? ", in the background" : ""));
        const std::string out = dir.File("out.ktr");
        // An existing output is replaced: the hash is of the new file at the name.
        std::ofstream(out) << "old";
        int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        COutputHasher hasher(sourcePath);
        COutputFile f;
        f.SetBackgroundWrites(c.background);
        ASSERT_EQ(f.Open(out, CreateMode::kReplace), IoFailure::kNone);
        c.write(f, source, fd);
        ASSERT_EQ(f.Close(), IoFailure::kNone);
        ::close(fd);
        hasher.Finish();

        std::optional<COutputHasher::Result> r = hasher.HashOf(out);
        FileHash read = HashFile(out);
        ASSERT_EQ(read.error, 0);
        switch (c.expect) {
            case Expect::kHashed:
                ASSERT_TRUE(r);
                EXPECT_EQ(r->sha256, read.sha256);
                EXPECT_EQ(r->size, read.size);
                break;
            case Expect::kCopyOfSource:
                ASSERT_TRUE(r);
                EXPECT_EQ(r->sha256, "");
                EXPECT_EQ(r->size, static_cast<int64_t>(size));
                EXPECT_EQ(read.sha256, HashFile(sourcePath).sha256);
                break;
            case Expect::kRead: EXPECT_FALSE(r); break;
        }
    }
}

// Only files made while it is installed, and only as they are now.
TEST(OutputHasher, FollowsOnlyWhatItSawWritten) {
    ktr::test::TempDir dir;
    std::ofstream(dir.File("source.ktr")) << "source bytes";
    COutputHasher hasher(dir.File("source.ktr"));
    COutputFile kept, failed, changed;
    ASSERT_EQ(kept.Open(dir.File("kept.txt")), IoFailure::kNone);
    kept.Write("kept", 4);
    ASSERT_EQ(kept.Close(), IoFailure::kNone);
    // A write that fails: the file is cut back, and not hashed.
    ASSERT_EQ(failed.Open(dir.File("failed.txt")), IoFailure::kNone);
    failed.SetFailAfter(2, ENOSPC);
    failed.Write("failed", 6);
    EXPECT_NE(failed.Close(), IoFailure::kNone);
    // Changed after its close by someone else.
    ASSERT_EQ(changed.Open(dir.File("changed.txt")), IoFailure::kNone);
    changed.Write("mine", 4);
    ASSERT_EQ(changed.Close(), IoFailure::kNone);
    std::ofstream(dir.File("changed.txt"), std::ios::app) << " and more";
    hasher.Finish();
    // Made after the hasher finished: not followed.
    COutputFile late;
    ASSERT_EQ(late.Open(dir.File("late.txt")), IoFailure::kNone);
    late.Write("late", 4);
    ASSERT_EQ(late.Close(), IoFailure::kNone);

    ASSERT_TRUE(hasher.HashOf(dir.File("kept.txt")));
    EXPECT_EQ(hasher.HashOf(dir.File("kept.txt"))->sha256, HashFile(dir.File("kept.txt")).sha256);
    EXPECT_FALSE(hasher.HashOf(dir.File("failed.txt")));
    EXPECT_FALSE(hasher.HashOf(dir.File("changed.txt")));
    EXPECT_FALSE(hasher.HashOf(dir.File("late.txt")));
    EXPECT_EQ(OutputWatcher(), nullptr);
}

}  // namespace
