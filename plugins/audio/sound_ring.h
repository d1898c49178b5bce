#pragma once
// The sound output that the player drives: one looping ring buffer with a
// play cursor and a write cursor, started, stopped and positioned like a
// looping hardware buffer.
#include <cstdint>
#include <mutex>
#include <vector>

namespace ktr {

// Size of the player's ring in bytes.
constexpr uint32_t kRingSize = 523456;  // 0x7FCC0

class ISoundOutput {
public:
    virtual ~ISoundOutput() = default;

    // Locks the whole ring starting at `offset`: the first part runs from
    // `offset` to the end of the ring, the second from the start of the ring
    // up to `offset` (absent, null and 0, when `offset` is 0). Every Lock that
    // succeeds is followed by one Unlock.
    virtual bool Lock(uint32_t offset, uint8_t** part1, uint32_t* length1, uint8_t** part2,
                      uint32_t* length2) = 0;
    virtual bool Unlock() = 0;
    // The play cursor is where the device takes its next bytes; the write
    // cursor leads it by the device's latency while the ring plays (the bytes
    // between them are as good as taken) and equals it while it is stopped.
    virtual void GetCursors(uint32_t* play, uint32_t* write) = 0;
    // Starts looping playback from the current position.
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() = 0;
    virtual void SetPosition(uint32_t offset) = 0;
    // Hundredths of a decibel: 0 full volume, -10000 silent.
    virtual void SetVolume(int32_t volume) = 0;
    virtual uint32_t Size() const = 0;
};

// The ring memory and its cursors. A device takes bytes from it with Take(),
// which is what advances the play cursor: SDL's audio callback does so in the
// SDL output, a test does so by hand.
class CSoundRing : public ISoundOutput {
public:
    // `bits` chooses the silence value (0x80 for 8-bit samples, 0 otherwise)
    // and how volume is applied; `latency` is how far the write cursor leads.
    CSoundRing(uint32_t size, int bits, uint32_t latency);

    bool Lock(uint32_t offset, uint8_t** part1, uint32_t* length1, uint8_t** part2,
              uint32_t* length2) override;
    bool Unlock() override;
    void GetCursors(uint32_t* play, uint32_t* write) override;
    void Play() override;
    void Stop() override;
    bool IsPlaying() override;
    void SetPosition(uint32_t offset) override;
    void SetVolume(int32_t volume) override;
    uint32_t Size() const override { return m_nSize; }

    // Hands `length` bytes to the device: while playing, the bytes at the
    // play cursor (scaled by the volume) and the play cursor advances,
    // wrapping at the end of the ring; taken bytes are replaced by silence in
    // the ring, so a ring that is not refilled in time never repeats old
    // sound. While stopped, silence. Never blocks on a writer for longer than
    // its copy into the ring.
    void Take(uint8_t* out, uint32_t length);

    uint8_t SilenceByte() const { return m_nSilence; }
    uint32_t Latency() const { return m_nLatency; }
    int32_t Volume();
    // Total bytes taken while playing since construction.
    uint64_t BytesTaken();
    // A copy of the ring's contents (tests).
    std::vector<uint8_t> Snapshot();

private:
    void CopyOut(uint8_t* out, const uint8_t* in, uint32_t length) const;

    std::mutex m_mutex;  // held from Lock to Unlock and around every cursor access
    std::vector<uint8_t> m_aRing;
    const uint32_t m_nSize;
    const int m_nBits;
    const uint32_t m_nLatency;
    const uint8_t m_nSilence;
    uint32_t m_nPlay = 0;
    bool m_bPlaying = false;
    bool m_bLocked = false;
    int32_t m_nVolume = 0;
    uint64_t m_nTaken = 0;
};

}  // namespace ktr
