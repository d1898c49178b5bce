// End to end through the sonvox module on SDL's disk driver, which writes
// what the device plays to a file: the decoded samples come out in order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "stream/ima_adpcm.h"
#include "plugins/orv_plugin.h"

namespace {

TEST(SonvoxDisk, CapturedOutputHoldsTheDecodedSamplesInOrder) {
    const std::filesystem::path capture =
        std::filesystem::temp_directory_path() / ("sonvox_disk_" + std::to_string(getpid()) + ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);

    void* module = dlopen(SONVOX_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getMed = reinterpret_cast<orv_get_media_plugin_fn>(dlsym(module, "get_med_plugin"));
    orv_media_plugin* d = getMed();

    orv_play_state state{};
    state.selector = 1;
    state.heard = 1;
    orv_channel_desc chan{};
    chan.kind = ORV_KIND_AUDIO;
    chan.format = "ima audio";
    chan.options = "-rate=8000 -bits=16";  // 16,000 bytes per second
    chan.play_state = &state;
    void* instance = d->create(&chan);
    ASSERT_NE(instance, nullptr);

    // 6 blocks of 1,000 bytes: 12,000 samples, 250 ms each. Blocks this long
    // leave the feeding thread ample time on a busy machine.
    std::mt19937 rng(3);
    std::vector<uint8_t> stream(6000);
    for (auto& b : stream) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> decoded(stream.size() * 4);
    ktr::ImaState ima;
    ktr::DecodeIma(stream.data(), stream.size(), decoded.data(), ima);

    int32_t total = 0;
    for (size_t at = 0; at < stream.size(); at += 1000) {
        orv_data_block block{stream.data() + at, 1000, 16, 0, 7, 7};
        total += d->eat(instance, &block);
    }
    // 200 ms of silence behind the data, then time for it to play.
    const uint8_t quiet[] = {0x80, 0x0C};
    orv_data_block pause{quiet, 2, 16, 0, 7, 7};
    total += d->eat(instance, &pause);
    EXPECT_EQ(total, 1500);  // every block but the first reports the one before it, 250 ms each
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(d->destroy(instance), 0);
    dlclose(module);

    std::ifstream in(capture, std::ios::binary);
    std::vector<uint8_t> played((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (!getenv("KEEP_CAPTURE")) std::filesystem::remove(capture);
    ASSERT_GE(played.size(), decoded.size());
    auto found = std::search(played.begin(), played.end(), decoded.begin(), decoded.end());
    EXPECT_NE(found, played.end()) << "the decoded samples are not in the captured output, in order";
    // Before and after them: silence only.
    EXPECT_TRUE(std::all_of(played.begin(), found, [](uint8_t b) { return b == 0; }));
    if (found != played.end()) {
        EXPECT_TRUE(std::all_of(found + decoded.size(), played.end(), [](uint8_t b) { return b == 0; }));
    }
}

}  // namespace
