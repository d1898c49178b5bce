#include "plugins/audio/cplayer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "plugins/audio/sound_trace.h"

namespace ktr {

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Distance from `from` forward to `to` on a ring of `size` bytes.
uint32_t RingDistance(uint32_t from, uint32_t to, uint32_t size) {
    return to >= from ? to - from : size - from + to;
}

}  // namespace

cplayer::cplayer(SoundOutputFactory open, int rate, int bits, int channels) {
    std::unique_ptr<ISoundOutput> output;
    if (open) output = open(rate, bits, channels);
    if (!output) SoundTrace("Error (module sound): DirectSoundCreate8 failed\n");
    _lpdsbuf[0] = std::move(output);
    Start(rate, bits, channels);
}

cplayer::cplayer(std::unique_ptr<ISoundOutput> output, int rate, int bits, int channels) {
    _lpdsbuf[0] = std::move(output);
    Start(rate, bits, channels);
}

void cplayer::Start(int rate, int bits, int channels) {
    // The format is filled whether or not the device opened, so playing
    // times can still be computed without one.
    m_format.formatTag = 1;  // PCM
    m_format.channels = static_cast<uint16_t>(channels);
    m_format.samplesPerSec = static_cast<uint32_t>(std::max(rate, 0));
    m_format.bitsPerSample = static_cast<uint16_t>(std::max(bits, 0));
    m_format.blockAlign = static_cast<uint16_t>(channels * std::max(bits, 0) / 8);
    m_format.avgBytesPerSec = m_format.samplesPerSec * m_format.blockAlign;
    if (!_lpdsbuf[0]) return;
    m_nRing = _lpdsbuf[0]->Size();
    m_nMaxPiece = m_nRing / kPieceDivisor;
    if (m_nMaxPiece == 0) {
        SoundTrace("ERROR: (module sound): CreateSoundBuffer failed\n");
        _lpdsbuf[0].reset();
        return;
    }
    m_monitor = std::thread(&cplayer::Monitor, this);
}

cplayer::~cplayer() {
    if (m_monitor.joinable()) {
        m_bStop = true;
        m_monitor.join();
    }
    for (auto& buffer : _lpdsbuf) buffer.reset();
}

void cplayer::write(const void* data, uint32_t size, int nChannel, int /*bits*/) {
    if (nChannel < 0 || nChannel >= BUFFERS_COUNT) {
        SoundTrace("Error (module sound): nChannel >= BUFFERS_COUNT\n");
        return;
    }
    ISoundOutput* out = _lpdsbuf[nChannel].get();
    if (!out) {
        SoundTrace("Error (module sound): _lpdsbuf[%d] == NULL\n", nChannel);
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        uint32_t piece = std::min(size, m_nMaxPiece);
        WritePiece(*out, bytes, piece);
        bytes += piece;
        size -= piece;
    }
}

void cplayer::WritePiece(ISoundOutput& out, const uint8_t* data, uint32_t size) {
    m_bWritten = false;

    // Room check: the piece goes on round the ring, over bytes the device
    // has already taken; wait while it would reach any it has yet to play.
    WaitForRoom(out, size);

    {
        std::lock_guard<std::mutex> hold(m_clearLock);
        // A writer that comes late may find the device already past the end
        // of the queued data before the monitor has noticed: the ring is
        // then cleared now, as the monitor would, so that the block goes to
        // the device's write cursor rather than behind it, where it would
        // never be played.
        if (!m_bCleared && m_nPlaying.load() == 1 && RanDry(out)) {
            m_bWrapped = false;
            ClearHeld(out);
        }
        if (m_bCleared) {
            uint32_t play = 0, write = 0;
            out.GetCursors(&play, &write);
            m_nWritePos = write;
        }
        const uint32_t start = m_nWritePos.load();
        m_nBlockStart = start;
        m_bWrapped = false;

        uint8_t *part1 = nullptr, *part2 = nullptr;
        uint32_t length1 = 0, length2 = 0;
        if (!out.Lock(start, &part1, &length1, &part2, &length2)) return;
        uint32_t first = std::min(size, length1);
        std::memcpy(part1, data, first);
        uint32_t position = start + first;
        if (part2 && size >= length1) {
            // The block continues at the start of the ring.
            m_bWrapped = true;
            uint32_t rest = std::min(size - length1, length2);
            std::memcpy(part2, data + length1, rest);
            position = rest;
        }
        m_nWritePos = position % m_nRing;
        if (!out.Unlock()) {
            SoundTrace("Error (module sound): unlock failed\n");
            return;
        }
    }

    if (!m_bCleared) WaitUntilPlayed(out);

    int zero = 0;
    m_nPending.compare_exchange_strong(zero, 1);
    zero = 0;
    m_nPlaying.compare_exchange_strong(zero, 1);
    if (!out.IsPlaying()) out.Play();
    m_bCleared = false;
    m_bWritten = true;
}

void cplayer::WaitUntilPlayed(ISoundOutput& out) {
    if (m_nPending.load() == 0) return;
    for (;;) {
        uint32_t play = 0, write = 0;
        out.GetCursors(&play, &write);
        // The device has not reached the block start while its write cursor
        // lies less than half a ring behind it (the distance is taken round
        // the ring, so a block that wrapped is waited for like any other).
        uint32_t behind = RingDistance(write, m_nBlockStart.load(), m_nRing);
        if (behind == 0 || behind > m_nRing / 2 || !out.IsPlaying()) break;
        Sleep(5);
        if (m_nPending.load() == 0) return;
    }
    m_nPending = 0;
}

void cplayer::WaitForRoom(ISoundOutput& out, uint32_t size) {
    // Pieces are at most an eighth of the ring and a write returns once the
    // device reaches its block, so this waits only for a device that lags.
    // A ring that runs dry meanwhile is cleared by the monitor, which ends
    // the wait.
    while (!m_bCleared && m_nPlaying.load() == 1 && out.IsPlaying()) {
        uint32_t play = 0, write = 0;
        out.GetCursors(&play, &write);
        uint32_t queued = RingDistance(play, m_nWritePos.load(), m_nRing);
        if (queued + size < m_nRing) return;
        Sleep(5);
    }
}

void cplayer::ClearHeld(ISoundOutput& out) {
    ++m_nClears;
    m_nPending = 0;
    m_nPlaying = 0;
    m_nWritePos = 0;
    m_nBlockStart = 0;
    m_bCleared = true;

    uint32_t play = 0, write = 0;
    out.GetCursors(&play, &write);
    out.Stop();
    out.GetCursors(&play, &write);

    uint8_t *part1 = nullptr, *part2 = nullptr;
    uint32_t length1 = 0, length2 = 0;
    if (!out.Lock(0, &part1, &length1, &part2, &length2)) {
        SoundTrace("Error (module sound): Clearing failed\n");
        return;
    }
    // Silence is 0x80 for 8-bit samples and 0 for 16-bit ones.
    std::memset(part1, SilenceByte(), length1);
    if (part2) std::memset(part2, SilenceByte(), length2);
    if (!out.Unlock()) {
        SoundTrace("ERROR: (module sound): Unlock failed\n");
        return;
    }
    out.SetPosition(0);
    m_nPending = 0;
    out.GetCursors(&play, &write);
    out.Stop();
    out.GetCursors(&play, &write);
}

// Whether the device has taken everything queued: its play cursor has moved
// beyond the write position. Distances are measured from the latest block's
// start round the ring, so a block that wrapped needs no special case; a
// cursor still behind the block start (taking the previous block) lies
// almost a whole ring ahead of it and does not count.
bool cplayer::RanDry(ISoundOutput& out) {
    uint32_t play = 0, write = 0;
    out.GetCursors(&play, &write);
    const uint32_t start = m_nBlockStart.load();
    const uint32_t queued = RingDistance(start, m_nWritePos.load(), m_nRing);
    const uint32_t taken = RingDistance(start, play, m_nRing);
    return taken > queued && taken <= m_nRing / 2;
}

void cplayer::Monitor() {
    ISoundOutput& out = *_lpdsbuf[0];
    while (!m_bStop) {
        if (m_nPlaying.load() == 1) {
            if (m_bStop) break;
            if (m_bWritten && RanDry(out)) {
                std::lock_guard<std::mutex> hold(m_clearLock);
                // Checked again under the lock: a write may have queued more meanwhile.
                if (m_bWritten && m_nPlaying.load() == 1 && RanDry(out)) {
                    m_bWrapped = false;
                    ClearHeld(out);
                    m_nPending = 0;
                    m_nPlaying = 0;
                }
            }
            Sleep(3);
        }
        if (m_bStop) break;
        Sleep(10);
    }
}

void cplayer::play() {
    for (auto& buffer : _lpdsbuf)
        if (buffer) buffer->Play();
}

bool cplayer::is_playing(int index) {
    if (index == -1) {
        for (auto& buffer : _lpdsbuf)
            if (buffer && buffer->IsPlaying()) return true;
        return false;
    }
    if (index < 0 || index >= BUFFERS_COUNT || !_lpdsbuf[index]) return false;
    return _lpdsbuf[index]->IsPlaying();
}

void cplayer::set_volume(int32_t volume) {
    for (auto& buffer : _lpdsbuf)
        if (buffer) buffer->SetVolume(volume);
}

uint32_t cplayer::bytes_to_ms(uint32_t bytes) const {
    if (m_format.avgBytesPerSec == 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(bytes) * 1000 / m_format.avgBytesPerSec);
}

}  // namespace ktr
