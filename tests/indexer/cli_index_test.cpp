// `ktr index` end to end: the index files, the completeness check, --force,
// the indexer's shipped texts found beside the built ktr, and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "index_test_util.h"

#ifdef KTR_CLI_PATH
namespace ktr::test {
namespace {

// Runs the built ktr through the shell in a scratch folder and judges it by its exit code, its
// output and the index files it leaves. Ktr sends both output streams to files in that folder and
// Slurp reads them back into a Result. The steps of the first test form a chain: each run starts
// from the index files that the step before left, removed or emptied, so their order matters.
struct Result {
    int exit = -1;
    std::string out, err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Result Ktr(const CScratch& dir, const std::string& args) {
    std::string command = std::string(KTR_CLI_PATH) + " " + args + " >" + (dir / "out.txt") + " 2>" + (dir / "err.txt");
    int status = std::system(command.c_str());
    Result r;
    // A child ended by a signal has no exit code; -1 keeps that apart from the codes 0, 1 and 2
    // expected below.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(dir / "out.txt");
    r.err = Slurp(dir / "err.txt");
    return r;
}

TEST(KtrIndex, BuildsChecksAndRebuilds) {
    CScratch dir;
    CStreamBytes s;
    s.Header("cam", {Channel(1, "-dval=10 ")});
    s.Time(100);
    s.Levels({{1, 50}});
    s.Data(1, Bytes(3000, 1));
    uint64_t t1 = s.Time(101);
    s.Data(0xFF, Bytes(10, 2));
    WriteFile(dir / "rec.ktr", s.Get());
    const std::string file = dir / "rec.ktr";

    Result first = Ktr(dir, "index " + file);
    EXPECT_EQ(first.exit, 0) << first.err;
    EXPECT_NE(first.out.find("rec.id3: 2 sections"), std::string::npos) << first.out;
    // Level 50 on channel 1 is above its -dval=10, so the data record marks the first section
    // 0x81. Data on channel 0xFF marks the second one 0xFF.
    EXPECT_EQ(DecodeID3(ReadFile(dir / "rec.id3")),
              (std::vector{Entry(0, 100, 0x81, {{1, 50}}), Entry(t1, 101, 0xFF)}));
    EXPECT_EQ(DecodeHdr(ReadFile(dir / "rec.hdr")), std::vector<uint64_t>{0});

    Result again = Ktr(dir, "index " + file);
    EXPECT_EQ(again.exit, 0);
    EXPECT_EQ(again.out, "index is complete\n");

    std::filesystem::remove(dir / "rec.hdr");
    Result hdrOnly = Ktr(dir, "index " + file);
    EXPECT_EQ(hdrOnly.exit, 0);
    EXPECT_NE(hdrOnly.out.find("rec.hdr: 1 header records"), std::string::npos);
    EXPECT_EQ(hdrOnly.out.find("rec.id3"), std::string::npos);

    // Emptied first, so the two entries read below can only come from the forced run.
    WriteFile(dir / "rec.id3", {});
    Result forced = Ktr(dir, "index --force -q " + file);
    EXPECT_EQ(forced.exit, 0);
    EXPECT_EQ(DecodeID3(ReadFile(dir / "rec.id3")).size(), 2u);
}

TEST(KtrIndex, Failures) {
    CScratch dir;
    WriteFile(dir / "junk.ktr", Bytes(100, 0x20));
    Result junk = Ktr(dir, "index " + (dir / "junk.ktr"));
    EXPECT_EQ(junk.exit, 1);
    // The shipped English text, found in ../cfg beside the built ktr.
    EXPECT_NE(junk.err.find("The file is not a KTR recording."), std::string::npos) << junk.err;
    // A failed pass still leaves both index files behind, without content.
    EXPECT_EQ(std::filesystem::file_size(dir / "junk.id3"), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir / "junk.hdr"), 0u);

    Result missing = Ktr(dir, "index " + (dir / "missing.ktr"));
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find("The recording could not be opened."), std::string::npos) << missing.err;

    EXPECT_EQ(Ktr(dir, "index").exit, 2);
    EXPECT_EQ(Ktr(dir, "index --no-such-option").exit, 2);
    // Several recordings are a batch: each missing one fails alone, the run exits 1.
    EXPECT_EQ(Ktr(dir, "index " + (dir / "a.ktr") + " " + (dir / "b.ktr")).exit, 1);
}

}  // namespace
}  // namespace ktr::test
#endif
