// The real SDL2 output, on SDL's dummy driver (no sound card needed), and
// the sound probe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plugins/audio/cplayer.h"
#include "plugins/audio/sdl_output.h"
#include "soundprobe/probe.h"

namespace {

using namespace std::chrono_literals;

TEST(SdlOutput, OpensTheFormatsTheRingCanHold) {
    EXPECT_NE(ktr::OpenSdlOutput(12000, 16, 1), nullptr);
    EXPECT_NE(ktr::OpenSdlOutput(22050, 8, 2), nullptr);
    EXPECT_EQ(ktr::OpenSdlOutput(12000, 24, 1), nullptr);
    EXPECT_EQ(ktr::OpenSdlOutput(12000, 16, 3), nullptr);
    EXPECT_EQ(ktr::OpenSdlOutput(0, 16, 1), nullptr);
}

// Blocks are handed over at the playing speed, and the ring stops by itself
// once the data has run out.
TEST(SdlOutput, PlayerIsPacedByTheDeviceAndStopsWhenDry) {
    ktr::cplayer player(&ktr::OpenSdlOutput, 12000, 16, 1);  // 24,000 bytes per second
    ASSERT_TRUE(player.HasDevice());
    std::vector<uint8_t> block(2400, 0x11);  // 100 ms each
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) player.write(block.data(), 2400, 0, 16);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Each write returns once the device has reached the block before it:
    // about seven blocks (700 ms) have been played. The write cursor leads
    // by a device buffer and the dummy driver's clock is coarse, so only
    // check that the writes were paced at all, well above unpaced speed.
    EXPECT_GE(elapsed, 500ms);
    EXPECT_TRUE(player.is_playing(0));
    auto until = std::chrono::steady_clock::now() + 3s;
    while (player.is_playing(0) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(player.is_playing(0)) << "the ring still plays after the data ran out";
    // Once at the end at least; a writer held up on a busy machine may also
    // have let the ring run dry in between.
    EXPECT_GE(player.ClearCount(), 1u);
}

TEST(SoundProbe, FindsTheDummyDriverAndNotAMissingLibrary) {
    EXPECT_EQ(ktr::ProbeSound(ktr::kSdlLibrary), 0);
    EXPECT_EQ(ktr::ProbeSound("libSDL2-does-not-exist.so.0"), 1);
}

int RunProbe(const char* driver, std::string& output) {
    std::string command = std::string("SDL_AUDIODRIVER=") + driver + " '" + SOUNDPROBE_PATH + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buffer[256];
    size_t n;
    output.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SoundProbe, ExitCodeOnlyNothingPrinted) {
    std::string output;
    EXPECT_EQ(RunProbe("dummy", output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(RunProbe("disk", output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(RunProbe("no-such-driver", output), 1);
    EXPECT_EQ(output, "");
}

}  // namespace
