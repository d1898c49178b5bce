// The AVI format as a save in a window drives it: made by the media factory
// like the films, the compressor asked when the output begins, and the
// encoding error said after the save whose compressor failed, and only then.
#include <gtest/gtest.h>

#include <algorithm>

#include "../export/recordings.h"
#include "../export/scripted_ui.h"
#include "export/media_format.h"
#include "export/splitter_ui.h"
#include "video/media_formats.h"

namespace ktr::test {
namespace {

class AviFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterMediaFormats();
        KtrBytes b;
        ChannelTable table = {Chan(1, kKindVideo, "mp4v", "Camera", "-width=16 -height=16"),
                              Chan(2, kKindAudio, "pcm", "Mic", "-pcm -rate=8000 -bits=16 -mono")};
        b.Header("cam", table);
        AddSeconds(b, table, kT0, 3, 2, 800);
        src = WriteRecording(dir.File("cam.ktr"), b);
    }
    void TearDown() override { SetMediaFormatFactory(nullptr); }
    static int Count(const ScriptedUi& ui, const std::string& entry) {
        return static_cast<int>(std::count(ui.log.begin(), ui.log.end(), entry));
    }

    ScratchDir dir;
    std::string src;
    const std::string encodingError = std::string("text ") + kTextEncodingError;
};

TEST_F(AviFormatTest, CancelledCompressorEndsInTheEncodingErrorOfThatSaveOnly) {
    Splitter s;
    ASSERT_TRUE(s.Open(src));
    s.controller.Select(1, kKindVideo);
    s.controller.Select(2, kKindAudio);

    // The choice is cancelled: the save runs to its end and says why nothing
    // was encoded.
    s.ui.codec = std::nullopt;
    s.Save(dir.File("cancel.avi"));
    EXPECT_EQ(Count(s.ui, "codec"), 1) << s.ui.Dump();
    EXPECT_EQ(Count(s.ui, encodingError), 1) << s.ui.Dump();
    ASSERT_NE(s.controller.OutputFormat(), nullptr);
    EXPECT_STREQ(s.controller.OutputFormat()->extension, "avi");

    // The next saves of the window, WAV and then AVI with the uncompressed
    // pictures, succeed and do not repeat it.
    s.ui.log.clear();
    s.controller.Deselect(1);  // sound only
    s.Save(dir.File("sound.wav"));
    EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    s.controller.Select(1, kKindVideo);
    s.ui.codec = std::string();
    s.Save(dir.File("plain.avi"));
    EXPECT_TRUE(s.ui.Logged("message 165 166 info status")) << s.ui.Dump();
    EXPECT_GT(FileSize(dir.File("plain.avi")), 16 * 16 * 3 * 25);
    EXPECT_EQ(Count(s.ui, encodingError), 0) << s.ui.Dump();
}

TEST_F(AviFormatTest, ChannelWithoutPictureSizeIsRefusedBeforeAFileIsMade) {
    KtrBytes b;
    ChannelTable table = {Chan(1, kKindVideo, "mp4v", "Camera", "")};
    b.Header("cam", table);
    AddSeconds(b, table, kT0, 2);
    std::string bare = WriteRecording(dir.File("bare.ktr"), b);
    Splitter s;
    ASSERT_TRUE(s.Open(bare));
    s.controller.Select(1, kKindVideo);
    s.Save(dir.File("bare.avi"));
    EXPECT_TRUE(s.ui.Logged("text video channel 1 has no picture size in its options (-width= and -height= are "
                            "needed)"))
        << s.ui.Dump();
    EXPECT_FALSE(FileExists(dir.File("bare.avi")));
}

}  // namespace
}  // namespace ktr::test
