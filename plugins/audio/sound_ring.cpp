/*
 * Passes sound from a writer to a device through one circular buffer guarded by a single mutex.
 * The writer holds that mutex from Lock to Unlock while it fills the ring through raw pointers, so
 * Take and the cursor calls wait meanwhile. Take copies from the play cursor, applies the volume,
 * blanks what it consumed and moves the cursor on.
 */
#include "plugins/audio/sound_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ktr {

CSoundRing::CSoundRing(uint32_t size, int bits, uint32_t latency)
    : m_aRing(size, bits == 8 ? 0x80 : 0),
      m_nSize(size),
      m_nBits(bits),
      m_nLatency(size == 0 ? 0 : latency % size),
      m_nSilence(bits == 8 ? 0x80 : 0) {}

bool CSoundRing::Lock(uint32_t offset, uint8_t** part1, uint32_t* length1, uint8_t** part2,
                      uint32_t* length2) {
    // These tests come before the mutex is taken, so a refused Lock leaves nothing to unlock.
    if (offset >= m_nSize || !part1 || !length1) return false;
    // The mutex stays held on return and is not recursive: the locking thread must not call
    // GetCursors, Play or the like before Unlock.
    m_mutex.lock();
    m_bLocked = true;
    *part1 = m_aRing.data() + offset;
    *length1 = m_nSize - offset;
    if (part2) *part2 = offset ? m_aRing.data() : nullptr;
    if (length2) *length2 = offset;
    return true;
}

bool CSoundRing::Unlock() {
    // Only the thread that locked calls Unlock; m_bLocked is guarded by the mutex it holds.
    if (!m_bLocked) return false;
    // Cleared while the mutex is still held; after the release another thread's Lock may already
    // have set it.
    m_bLocked = false;
    m_mutex.unlock();
    return true;
}

void CSoundRing::GetCursors(uint32_t* play, uint32_t* write) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (play) *play = m_nPlay;
    // The lead wraps: play 523000 with latency 1000 in a ring of 523456 gives 544.
    if (write) *write = m_bPlaying ? (m_nPlay + m_nLatency) % m_nSize : m_nPlay;
}

void CSoundRing::Play() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bPlaying = true;
}

void CSoundRing::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bPlaying = false;
}

bool CSoundRing::IsPlaying() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPlaying;
}

void CSoundRing::SetPosition(uint32_t offset) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nPlay = m_nSize ? offset % m_nSize : 0;
}

void CSoundRing::SetVolume(int32_t volume) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nVolume = std::clamp(volume, -10000, 0);
}

int32_t CSoundRing::Volume() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nVolume;
}

uint64_t CSoundRing::BytesTaken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nTaken;
}

std::vector<uint8_t> CSoundRing::Snapshot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aRing;
}

void CSoundRing::CopyOut(uint8_t* out, const uint8_t* in, uint32_t length) const {
    if (m_nVolume >= 0) {
        std::memcpy(out, in, length);
        return;
    }
    if (m_nVolume <= -10000) {
        std::memset(out, m_nSilence, length);
        return;
    }
    // Amplitude gain is 10^(dB/20) and the volume is in hundredths of a decibel, hence 2000: a
    // volume of -2000 gives 0.1.
    const double gain = std::pow(10.0, m_nVolume / 2000.0);
    if (m_nBits == 8) {
        for (uint32_t i = 0; i < length; ++i)
            out[i] = static_cast<uint8_t>(std::lround((in[i] - 128) * gain) + 128);
        return;
    }
    // 16-bit little-endian samples; the play cursor only ever moves by whole samples.
    uint32_t i = 0;
    for (; i + 1 < length; i += 2) {
        int16_t s = static_cast<int16_t>(in[i] | (in[i + 1] << 8));
        int16_t v = static_cast<int16_t>(std::lround(s * gain));
        out[i] = static_cast<uint8_t>(v);
        out[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    }
    if (i < length) out[i] = in[i];
}

void CSoundRing::Take(uint8_t* out, uint32_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPlaying || m_nSize == 0) {
        std::memset(out, m_nSilence, length);
        return;
    }
    while (length > 0) {
        // Each pass stops at the ring's end, so a request that crosses it takes a second pass from
        // offset 0.
        uint32_t n = std::min(length, m_nSize - m_nPlay);
        uint8_t* at = m_aRing.data() + m_nPlay;
        CopyOut(out, at, n);
        std::memset(at, m_nSilence, n);
        out += n;
        length -= n;
        m_nTaken += n;
        m_nPlay = (m_nPlay + n) % m_nSize;
    }
}

}  // namespace ktr
