// The player's ring on a device whose cursor the test moves: the test takes
// the bytes the device would play with CSoundRing::Take, as SDL's audio
// callback does in the real output.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/audio/cplayer.h"
#include "plugins/audio/sound_trace.h"

namespace {

using ktr::cplayer;
using ktr::CSoundRing;
using ktr::kRingSize;
using namespace std::chrono_literals;

std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed) {
    // Never zero, so silence can be told apart from data.
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(1 + (i * 7 + seed) % 251);
    return v;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Ring {
    CSoundRing* ring;  // owned by the player
    std::unique_ptr<cplayer> player;

    explicit Ring(int bits = 16, uint32_t latency = 0) {
        auto r = std::make_unique<CSoundRing>(kRingSize, bits, latency);
        ring = r.get();
        player = std::make_unique<cplayer>(std::move(r), 12000, bits, 1);
    }
    uint32_t PlayCursor() {
        uint32_t p = 0, w = 0;
        ring->GetCursors(&p, &w);
        return p;
    }
    // The device plays up to ring offset `to`.
    std::vector<uint8_t> PlayTo(uint32_t to) {
        uint32_t from = PlayCursor();
        uint32_t n = to >= from ? to - from : kRingSize - from + to;
        std::vector<uint8_t> out(n);
        ring->Take(out.data(), n);
        return out;
    }
    // Lets the device reach the end of what was queued, then queues `data`.
    void Feed(const std::vector<uint8_t>& data) {
        if (player->Playing()) PlayTo(player->WritePosition());
        player->write(data.data(), static_cast<uint32_t>(data.size()), 0, 16);
    }
    std::vector<uint8_t> At(uint32_t offset, uint32_t n) {
        std::vector<uint8_t> all = ring->Snapshot();
        return std::vector<uint8_t>(all.begin() + offset, all.begin() + offset + n);
    }
};

void FillTo480000(Ring& r) {
    for (int i = 0; i < 8; ++i) r.Feed(Pattern(60000, static_cast<uint8_t>(i)));
    ASSERT_EQ(r.player->WritePosition(), 480000u);
    ASSERT_FALSE(r.player->IsWrapped());
}

TEST(Player, FirstWriteStartsPlaybackAtTheRingStart) {
    Ring r;
    EXPECT_FALSE(r.player->is_playing(0));
    std::vector<uint8_t> block = Pattern(1000, 1);
    r.player->write(block.data(), 1000, 0, 16);
    EXPECT_TRUE(r.player->is_playing(0));
    EXPECT_TRUE(r.player->is_playing(-1));
    EXPECT_EQ(r.player->Pending(), 1);
    EXPECT_EQ(r.player->Playing(), 1);
    EXPECT_EQ(r.player->WritePosition(), 1000u);
    EXPECT_EQ(r.At(0, 1000), block);
    EXPECT_EQ(r.PlayTo(1000), block);
}

TEST(Player, ExactFitFillsToTheEndAndWrapsToZero) {
    Ring r;
    FillTo480000(r);
    std::vector<uint8_t> block = Pattern(kRingSize - 480000, 9);
    r.Feed(block);
    EXPECT_EQ(r.player->WritePosition(), 0u);
    EXPECT_TRUE(r.player->IsWrapped());
    EXPECT_EQ(r.player->BlockStart(), 480000u);
    EXPECT_EQ(r.At(480000, kRingSize - 480000), block);
}

TEST(Player, LargerBlockPutsItsTailAtTheRingStart) {
    Ring r;
    FillTo480000(r);
    std::vector<uint8_t> block = Pattern(50000, 3);
    r.Feed(block);
    EXPECT_TRUE(r.player->IsWrapped());
    EXPECT_EQ(r.player->WritePosition(), 50000u - (kRingSize - 480000));
    EXPECT_EQ(r.At(480000, kRingSize - 480000), std::vector<uint8_t>(block.begin(), block.begin() + 43456));
    EXPECT_EQ(r.At(0, 6544), std::vector<uint8_t>(block.begin() + 43456, block.end()));
    // The device plays the block whole, across the end of the ring.
    EXPECT_EQ(r.PlayTo(6544), block);
}

// After a block that wrapped, the next block starts near the ring's start
// while the device still plays near its end: the write must wait until the
// device has come round, not return at once and run over unplayed sound.
TEST(Player, WriteAfterAWrapWaitsForTheDeviceToComeRound) {
    Ring r;
    FillTo480000(r);
    std::vector<uint8_t> wrapped = Pattern(50000, 3);
    r.Feed(wrapped);
    ASSERT_EQ(r.PlayCursor(), 480000u);
    std::vector<uint8_t> next = Pattern(10000, 4);
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        r.player->write(next.data(), 10000, 0, 16);
        returned = true;
    });
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(returned.load()) << "returned before the device reached the block";
    std::vector<uint8_t> heard = r.PlayTo(6544);
    EXPECT_EQ(heard, wrapped) << "the wrapped block was overwritten";
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
    writer.join();
    EXPECT_FALSE(r.player->IsWrapped());
    EXPECT_EQ(r.PlayTo(16544), next);
}

// Near the end of the ring the next block goes on round it: the block the
// device has just begun is played whole, and the write is paced as anywhere
// else (it returns once the device reaches the new block).
TEST(Player, NearlyFullRingGoesOnRoundWithoutCuttingTheLatestBlock) {
    Ring r;
    std::vector<uint8_t> latest;
    for (int i = 0; i < 10; ++i) {
        latest = Pattern(50000, static_cast<uint8_t>(i));
        r.Feed(latest);
    }
    ASSERT_EQ(r.player->WritePosition(), 500000u);  // 23,456 bytes left
    ASSERT_EQ(r.player->BlockStart(), 450000u);
    // The device has reached the start of the latest block.
    ASSERT_EQ(r.PlayCursor(), 450000u);
    std::vector<uint8_t> block = Pattern(30000, 5);
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        r.player->write(block.data(), 30000, 0, 16);
        returned = true;
    });
    EXPECT_TRUE(WaitFor([&] { return r.player->BlockStart() == 500000u; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(returned.load()) << "returned before the device reached the block";
    EXPECT_EQ(r.PlayTo(500000), latest) << "the latest block was cut off";
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
    writer.join();
    EXPECT_EQ(r.player->ClearCount(), 0u);
    EXPECT_TRUE(r.player->IsWrapped());
    EXPECT_EQ(r.player->WritePosition(), 30000u - (kRingSize - 500000));
    EXPECT_EQ(r.PlayTo(r.player->WritePosition()), block);
}

TEST(Player, RunDryRingIsStoppedSilencedAndRestartedByTheNextWrite) {
    Ring r;
    r.Feed(Pattern(3000, 1));
    r.Feed(Pattern(4000, 2));
    // The device has taken everything queued but nothing beyond: not dry yet.
    r.PlayTo(7000);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(r.player->ClearCount(), 0u);
    EXPECT_TRUE(r.player->is_playing(0));
    // One step beyond the queued data.
    r.PlayTo(7002);
    ASSERT_TRUE(WaitFor([&] { return r.player->ClearCount() == 1; }));
    EXPECT_FALSE(r.player->is_playing(0));
    EXPECT_EQ(r.player->Playing(), 0);
    EXPECT_EQ(r.player->Pending(), 0);
    EXPECT_EQ(r.PlayCursor(), 0u);
    EXPECT_EQ(r.ring->Snapshot(), std::vector<uint8_t>(kRingSize, 0));
    // A stopped device hands out silence.
    std::vector<uint8_t> quiet(100, 0xEE);
    r.ring->Take(quiet.data(), 100);
    EXPECT_EQ(quiet, std::vector<uint8_t>(100, 0));

    std::vector<uint8_t> block = Pattern(500, 7);
    r.player->write(block.data(), 500, 0, 16);
    EXPECT_TRUE(r.player->is_playing(0));
    EXPECT_EQ(r.player->WritePosition(), 500u);
    EXPECT_EQ(r.PlayTo(500), block);
}

TEST(Player, RunDryAfterAWrappedBlock) {
    Ring r;
    FillTo480000(r);
    r.Feed(Pattern(50000, 3));  // ends at 6544
    r.PlayTo(6544);
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(r.player->ClearCount(), 0u);
    r.PlayTo(6600);
    ASSERT_TRUE(WaitFor([&] { return r.player->ClearCount() == 1; }));
    EXPECT_FALSE(r.player->IsWrapped());
}

TEST(Player, EightBitRingIsClearedWithItsSilenceValue) {
    Ring r(8);
    EXPECT_EQ(r.ring->Snapshot(), std::vector<uint8_t>(kRingSize, 0x80));
    r.Feed(Pattern(1000, 1));
    r.PlayTo(1010);
    ASSERT_TRUE(WaitFor([&] { return r.player->ClearCount() == 1; }));
    EXPECT_EQ(r.ring->Snapshot(), std::vector<uint8_t>(kRingSize, 0x80));
}

// A device that plays steadily while blocks of every size arrive, some
// larger than a piece, one wrapping round the ring: everything written
// comes out once and in order (silence may sit between blocks).
TEST(Player, DeviceTakesEverythingInOrder) {
    Ring r(16, 1024);
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(Pattern(60000, static_cast<uint8_t>(i)));
    blocks.push_back(Pattern(50000, 20));   // wraps
    blocks.push_back(Pattern(140000, 21));  // three pieces
    for (uint32_t size : {400u, 3u, 70000u, 1000u}) blocks.push_back(Pattern(size, 22));

    std::atomic<bool> done{false};
    std::atomic<size_t> sounding{0};  // non-silent bytes taken so far
    std::vector<uint8_t> played;
    std::thread device([&] {
        std::vector<uint8_t> chunk(1024);
        while (!done) {
            r.ring->Take(chunk.data(), 1024);
            played.insert(played.end(), chunk.begin(), chunk.end());
            sounding += 1024 - std::count(chunk.begin(), chunk.end(), 0);
            // 256 KB/s: a 60,000-byte block plays for over 200 ms, time
            // enough for the writer on a busy machine. (A writer late by
            // more lets the ring run dry and restart at its start.)
            std::this_thread::sleep_for(4ms);
        }
    });
    std::vector<uint8_t> written;
    for (const auto& b : blocks) {
        r.player->write(b.data(), static_cast<uint32_t>(b.size()), 0, 16);
        written.insert(written.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(WaitFor([&] { return sounding.load() >= written.size(); }, 20000ms));
    // Once the last block has played, the ring runs dry and is stopped.
    EXPECT_TRUE(WaitFor([&] { return !r.player->is_playing(0); }));
    done = true;
    device.join();
    std::erase(played, 0);
    ASSERT_EQ(played.size(), written.size());
    EXPECT_TRUE(played == written);
}

std::vector<std::string> g_traces;
std::mutex g_traceLock;
void Collect(const char* line) {
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_traces.emplace_back(line);
}

TEST(Player, WithoutADeviceWritesReturnAtOnce) {
    g_traces.clear();
    ktr::SetSoundTraceSink(&Collect);
    {
        cplayer player(static_cast<ktr::SoundOutputFactory>(nullptr), 12000, 16, 1);
        EXPECT_FALSE(player.HasDevice());
        std::vector<uint8_t> block(100000, 1);
        player.write(block.data(), 100000, 0, 16);
        player.write(block.data(), 100000, 1, 16);
        player.play();
        player.set_volume(-10000);
        EXPECT_FALSE(player.is_playing(0));
        EXPECT_FALSE(player.is_playing(-1));
        // The format still gives playing times.
        EXPECT_EQ(player.bytes_to_ms(24000), 1000u);
    }
    ktr::SetSoundTraceSink(nullptr);
    EXPECT_EQ(g_traces, (std::vector<std::string>{
                            "Error (module sound): DirectSoundCreate8 failed\n",
                            "Error (module sound): _lpdsbuf[0] == NULL\n",
                            "Error (module sound): nChannel >= BUFFERS_COUNT\n",
                        }));
}

TEST(Player, VolumeReachesTheRing) {
    Ring r;
    r.player->set_volume(-10000);
    EXPECT_EQ(r.ring->Volume(), -10000);
    std::vector<uint8_t> block = Pattern(1000, 1);
    r.Feed(block);
    // A muted ring still takes the bytes at the playing speed, as silence.
    EXPECT_EQ(r.PlayTo(1000), std::vector<uint8_t>(1000, 0));
    EXPECT_EQ(r.ring->BytesTaken(), 1000u);
    r.player->set_volume(0);
    EXPECT_EQ(r.ring->Volume(), 0);
}

}  // namespace
