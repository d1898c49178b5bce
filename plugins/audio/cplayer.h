#pragma once
// The audio plug-in's sound output: one device, one looping ring of
// kRingSize bytes filled from the front as blocks arrive, and a monitor
// thread that stops and silences the ring when the data runs out, so old
// contents of the ring are never heard again. `write` returns once the
// device has taken everything written before the new block, which paces the
// caller to the playing speed with about one block queued ahead.
//
// Threads: `write`, `play`, `set_volume` and destruction come from the
// caller's thread (one at a time); the monitor thread runs beside it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "plugins/audio/sound_ring.h"
#include "stream/pcm_format.h"

namespace ktr {

constexpr int BUFFERS_COUNT = 1;

// Blocks are queued in pieces of at most an eighth of the ring, so that the
// piece being played and the one queued behind it never cover more than a
// quarter of the ring (a block of the audio plug-in can be half the ring).
constexpr uint32_t kPieceDivisor = 8;

// Opens the sound device for a format; null when it cannot be opened.
using SoundOutputFactory = std::unique_ptr<ISoundOutput> (*)(int rate, int bits, int channels);

class cplayer {
public:
    // Opens the device through `open`. A null factory or a failed open gives
    // a player without a device: writes return at once.
    cplayer(SoundOutputFactory open, int rate, int bits, int channels);
    // Plays through an output opened by the caller (null: no device).
    cplayer(std::unique_ptr<ISoundOutput> output, int rate, int bits, int channels);
    ~cplayer();
    cplayer(const cplayer&) = delete;
    cplayer& operator=(const cplayer&) = delete;

    // Queues `size` bytes on buffer `nChannel`; `bits` is not used.
    void write(const void* data, uint32_t size, int nChannel, int bits);
    // Starts every buffer looping from its current position.
    void play();
    // Whether buffer `index` plays; -1: whether any does.
    bool is_playing(int index);
    // Hundredths of a decibel, 0 full, -10000 silent, on every buffer.
    void set_volume(int32_t volume);
    // bytes * 1000 / average bytes per second (0 when that is 0).
    uint32_t bytes_to_ms(uint32_t bytes) const;

    bool HasDevice() const { return _lpdsbuf[0] != nullptr; }
    const PcmFormat& Format() const { return m_format; }
    uint8_t SilenceByte() const { return m_format.bitsPerSample == 8 ? 0x80 : 0; }

    // State, for tests and diagnostics.
    uint32_t WritePosition() const { return m_nWritePos.load(); }
    uint32_t BlockStart() const { return m_nBlockStart.load(); }
    bool IsWrapped() const { return m_bWrapped.load(); }
    bool IsCleared() const { return m_bCleared.load(); }
    bool IsWritten() const { return m_bWritten.load(); }
    int Pending() const { return m_nPending.load(); }
    int Playing() const { return m_nPlaying.load(); }
    uint32_t ClearCount() const { return m_nClears.load(); }

private:
    void Start(int rate, int bits, int channels);
    void WritePiece(ISoundOutput& out, const uint8_t* data, uint32_t size);
    void WaitUntilPlayed(ISoundOutput& out);
    // Waits until `size` bytes from the write position reach no byte the
    // device has yet to play.
    void WaitForRoom(ISoundOutput& out, uint32_t size);
    // Stops, silences and rewinds the ring; expects the clear lock held.
    void ClearHeld(ISoundOutput& out);
    bool RanDry(ISoundOutput& out);
    void Monitor();

    std::unique_ptr<ISoundOutput> _lpdsbuf[BUFFERS_COUNT];
    PcmFormat m_format;
    uint32_t m_nRing = kRingSize;
    uint32_t m_nMaxPiece = kRingSize / kPieceDivisor;

    std::atomic<uint32_t> m_nWritePos{0};    // ring offset where the next block goes
    std::atomic<uint32_t> m_nBlockStart{0};  // ring offset where the latest block began
    std::atomic<int> m_nPlaying{0};          // 1 while written data plays; the monitor watches then
    std::atomic<int> m_nPending{0};          // 1: a written block the next write waits for
    std::atomic<bool> m_bWritten{false};     // a write has completed
    std::atomic<bool> m_bWrapped{false};     // the latest block continued at the ring's start
    std::atomic<bool> m_bCleared{false};     // cleared and nothing written since
    std::atomic<bool> m_bStop{false};        // tells the monitor to end
    std::atomic<uint32_t> m_nClears{0};
    // Held by a clear from start to end and by a write while it queues, so
    // the two never overlap.
    std::mutex m_clearLock;
    std::thread m_monitor;
};

}  // namespace ktr
