// AVI, MKV and MP4 saves (and FLAC and Ogg ones) whose writes fail: on a
// disk that fills up and under a file-size limit, `ktr save` exits 1 naming
// the path and the system's reason, and leaves a file that an outside reader
// reads without an error, or nothing. Outputs are created new unless
// overwriting was agreed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ktrgen_fixture.h"
#include "video/container_output.h"
#include "video_test_util.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ktr {
namespace {

// A container that took a header and not one packet: the caller says whether
// the file stays (an AVI) or goes (a film or sound file), whatever the muxer.
TEST(ContainerOutputTest, EmptyFileKeptOrRemovedAsTheCallerSays) {
    struct Case {
        const char* muxer;
        EmptyFile empty;
        bool kept;
    } cases[] = {
        {"avi", EmptyFile::kKeep, true},
        {"avi", EmptyFile::kRemove, false},
        {"matroska", EmptyFile::kRemove, false},
        {"matroska", EmptyFile::kKeep, true},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.File(std::string("empty.") + c.muxer);
        auto out = CContainerOutput::Open(path, c.muxer, c.empty);
        ASSERT_TRUE(out) << c.muxer;
        AVStream* track = out->AddTrack();
        ASSERT_TRUE(track);
        track->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        track->codecpar->codec_id = AV_CODEC_ID_MPEG4;
        track->codecpar->width = 64;
        track->codecpar->height = 64;
        track->time_base = {1, 25};
        AVDictionary* options = nullptr;
        ASSERT_GE(out->WriteHeader(&options), 0) << c.muxer;
        av_dict_free(&options);
        const IoFailure finished = out->Finish();
        EXPECT_EQ(finished == IoFailure::kNone, c.kept) << c.muxer;
        EXPECT_EQ(std::filesystem::exists(path), c.kept) << c.muxer;
        std::filesystem::remove(path);
    }
}

#if defined(KTR_CLI_PATH) && defined(KTRGEN_PATH)

struct ShellRun {
    int exit = -1;
    std::string out;
};

// Runs `line` in dir with bash, ktr as $KTR; stdout and stderr together.
ShellRun Shell(const test::TempDir& dir, const std::string& line) {
    int status = 0;
    std::string cmd = "cd " + test::ShellQuote(dir.Path()) + " && KTR=" + test::ShellQuote(KTR_CLI_PATH) +
                      " bash -c " + test::ShellQuote(line) + " 2>&1";
    ShellRun r;
    r.out = test::RunCapture(cmd, &status);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// What ffmpeg says when it decodes every stream of the file (empty when
// nothing is wrong), and the video frames ffprobe counts.
std::string DecodeErrors(const std::string& path) {
    int status = 0;
    std::string said =
        test::RunCapture("ffmpeg -nostdin -v error -i " + test::ShellQuote(path) + " -f null - 2>&1", &status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "ffmpeg failed: " + said;
}

int Packets(const std::string& path) {
    std::string n = test::RunCapture("ffprobe -v error -count_packets -select_streams 0 -show_entries "
                                     "stream=nb_read_packets -of csv=p=0 " + test::ShellQuote(path) + " 2>/dev/null");
    return std::atoi(n.c_str());
}

class FilmFailureTest : public ::testing::Test {
protected:
    void SetUp() override { rec = test::GenerateRecording(dir, "--seed 3 --seconds 4", "rec.ktr"); }
    test::TempDir dir;
    std::string rec;
};

// Each muxer's film is cut back to the last place where a packet it was
// given ends wholly on disk: an AVI after a whole chunk, an MKV after a
// whole cluster (the muxer emits a cluster only once it is complete); both
// read as the films of the pictures before it. An MP4 film cannot be read
// without the index written at its end, so a failed MP4 file is removed and
// the message says so. The sizes leave room for the header and a few of
// each film's packets (an AVI picture is 590 KB, an MKV cluster a second of
// video) but not for the whole film. FLAC and Ogg sound files take the same
// road (whole FLAC frames, whole Ogg pages).
TEST_F(FilmFailureTest, AFailedFilmEndsAtAWholePacketOrIsRemoved) {
    ::mkdir(dir.File("small").c_str(), 0700);
    const bool tmpfs = Shell(dir, "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs small'").exit == 0;
    struct Case {
        const char* ext;
        const char* channels;
        int kib;    // room on the disk, or the file-size limit
        bool kept;  // a readable film stays (else the file is removed)
    } cases[] = {{"avi", "1,16", 2048, true}, {"mkv", "1,16", 256, true}, {"mp4", "1,16", 64, false},
                 {"flac", "16", 16, true},    {"ogg", "16", 4, true}};
    for (const Case& c : cases) {
        for (bool full : {true, false}) {
            if (full && !tmpfs) continue;  // needs root and unshare, as in CI
            const std::string name = std::string(full ? "full." : "limited.") + c.ext;
            const std::string save = std::string("\"$KTR\" --lang en save rec.ktr -q -c ") + c.channels + " -o ";
            ShellRun r = full ? Shell(dir, "unshare -m sh -c 'mount -t tmpfs -o size=" + std::to_string(c.kib) +
                                          "k tmpfs small && " + save + "small/" + name +
                                          "; rc=$?; if [ -e small/" + name + " ]; then cp small/" + name +
                                          " .; fi; exit $rc'")
                         : Shell(dir, "trap '' XFSZ; ulimit -f " + std::to_string(c.kib) + "; " + save + name);
            SCOPED_TRACE(name + "\n" + r.out);
            EXPECT_EQ(r.exit, 1);
            const std::string path = full ? dir.File("small/" + name) : name;
            EXPECT_NE(r.out.find(path + (full ? ": No space left on device" : ": File too large")), std::string::npos);
            EXPECT_NE(r.out.find("Writing failed: insufficient disk space"), std::string::npos);
            EXPECT_EQ(r.out.find("codec"), std::string::npos) << "no encoding error is claimed";
            const std::string left = dir.File(name);
            if (!c.kept) {
                EXPECT_FALSE(std::filesystem::exists(left));
                EXPECT_NE(r.out.find(path + " was removed: an MP4 film cannot be played without the index"),
                          std::string::npos);
                continue;
            }
            ASSERT_TRUE(std::filesystem::exists(left));
            EXPECT_LE(std::filesystem::file_size(left), static_cast<uintmax_t>(c.kib) * 1024);
            EXPECT_EQ(DecodeErrors(left), "");
            EXPECT_GT(Packets(left), 0);
        }
    }
}

// A film is created new: a file of that name is refused and kept as it is,
// unless --force agrees to overwrite it.
TEST_F(FilmFailureTest, AnExistingFileIsKeptUnlessOverwritingIsAgreed) {
    for (const char* ext : {"avi", "mkv", "mp4"}) {
        const std::string name = std::string("taken.") + ext;
        Shell(dir, "echo keep > " + name);
        ShellRun r = Shell(dir, "$KTR --lang en save rec.ktr -q -c 1 -o " + name + " </dev/null");
        EXPECT_EQ(r.exit, 1) << name << "\n" << r.out;
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
        EXPECT_EQ(std::filesystem::file_size(dir.File(name)), 5u) << name;
        r = Shell(dir, "$KTR --lang en save rec.ktr -q -c 1 --force -o " + name);
        EXPECT_EQ(r.exit, 0) << name << "\n" << r.out;
        EXPECT_EQ(DecodeErrors(dir.File(name)), "") << name;
        EXPECT_GT(Packets(dir.File(name)), 0) << name;
    }
}

#endif

}  // namespace
}  // namespace ktr
