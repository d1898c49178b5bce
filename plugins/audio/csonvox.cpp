/*
 * Turns the data blocks of an audio channel into sound. The mode and the player are settled once
 * at creation; each block then becomes PCM, decoded IMA or silence and goes to the player, whose
 * blocking write paces the caller. Decoder state carries over from block to block until a mark
 * resets it, so blocks must arrive in stream order. The byte counts behind the returned playing
 * times are shared by all instances, not kept per channel.
 */
#include "plugins/audio/csonvox.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "plugins/audio/sound_trace.h"
#include "stream/channel.h"

namespace ktr {

namespace {

// Bytes queued by the latest eat, per mode, for every instance of the module.
std::atomic<uint32_t> g_aQueued[3];

std::string_view View(const char* s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

SonvoxOptions ParseSonvoxOptions(const char* options) {
    SonvoxOptions o;
    std::string_view s = View(options);
    if (auto rate = OptionValue(s, "-rate=")) o.rate = *rate;
    // Read as a 16-bit value, as "%hd" stores it.
    if (auto bits = OptionValue(s, "-bits=")) o.bits = static_cast<int16_t>(*bits);
    if (HasOption(s, "-stereo")) o.channels = 2;
    o.mute = HasOption(s, "-nosnd");
    return o;
}

SonvoxMode SonvoxModeFromFormat(const char* format) {
    std::string_view s = View(format);
    // Tested first, so a name containing both words selects IMA.
    if (HasOption(s, "ima")) return kSonvoxIma;
    if (HasOption(s, "audio")) return kSonvoxPcm;
    return kSonvoxNone;
}

csonvox* csonvox::create(const orv_channel_desc* channel, SoundOutputFactory open) {
    static_assert(std::is_standard_layout_v<csonvox>);
    static_assert(offsetof(csonvox, m_header) == 0, "the instance header begins the instance");
    csonvox* self = new (std::nothrow) csonvox;
    if (!self) return nullptr;
    std::memset(&self->m_header, 0, sizeof self->m_header);
    // From here on an early return leaves the mode or the player unset, and eat then returns 0
    // without queuing anything.
    if (!channel) return self;
    self->m_header.words[3] = channel->kind;
    self->m_header.words[4] = channel->word16;
    self->m_pState = channel->play_state;
    if (channel->kind != ORV_KIND_AUDIO) return self;
    self->m_nMode = SonvoxModeFromFormat(channel->format);
    SonvoxOptions o = ParseSonvoxOptions(channel->options);
    try {
        self->m_pPlayer = new cplayer(open, o.rate, o.bits, o.channels);
    } catch (...) {
        // Out of memory or no thread for the monitor: the instance presents nothing.
        self->m_pPlayer = nullptr;
        SoundTrace("Error (module sound): no player\n");
        return self;
    }
    // A muted instance still queues and paces exactly as an audible one.
    self->m_pPlayer->set_volume(o.mute ? -10000 : 0);
    return self;
}

csonvox::~csonvox() {
    delete m_pPlayer;
    delete[] m_pScratch;
}

int32_t csonvox::destroy(csonvox* instance) {
    delete instance;
    return 0;
}

// Growing discards the old contents and invalidates pointers from earlier calls; a failed
// allocation keeps the old buffer. Size 0 is raised to 1 so that null always means failure.
uint8_t* csonvox::Scratch(uint32_t size) {
    if (size == 0) size = 1;
    if (size > m_nScratch) {
        uint8_t* grown = new (std::nothrow) uint8_t[size];
        if (!grown) return nullptr;
        delete[] m_pScratch;
        m_pScratch = grown;
        m_nScratch = size;
    }
    return m_pScratch;
}

int32_t csonvox::eat(const orv_data_block* block) {
    if (SoundTraceEnabled()) {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        char stamp[32] = "";
        if (gmtime_r(&now, &utc) && asctime_r(&utc, stamp)) stamp[std::strcspn(stamp, "\n")] = '\0';
        SoundTrace("%s csonvox::eat", stamp);
    }
    if (m_nMode == kSonvoxNone || !m_pPlayer || !block) return 0;

    uint32_t n = 0;
    const uint8_t* queue = nullptr;
    const uint32_t length = block->payload ? block->length : 0;
    const uint8_t* payload = block->payload;
    // Without a state block no channel is selected.
    const bool listener =
        m_pState && static_cast<int64_t>(block->channel) == static_cast<int64_t>(m_pState->selector) + 15;
    const uint8_t silence = m_pPlayer->SilenceByte();

    if (listener && length > 2) {
        const bool heard = block->value_a == block->value_b && m_pState->heard != 0;
        if (m_nMode == kSonvoxPcm) {
            n = length;
            queue = payload;
        } else {
            // Decoded even when not heard, so the decoder state keeps step.
            n = 4 * length;
            queue = Scratch(n);
            if (!queue) return 0;
            DecodeIma(payload, length, m_pScratch, m_ima);
        }
        if (!heard) {
            // After IMA decoding this is the same buffer at the same size, so silence overwrites
            // the samples while the decoder state stays advanced.
            uint8_t* quiet = Scratch(n);
            if (!quiet) return 0;
            std::memset(quiet, silence, n);
            queue = quiet;
        }
    } else if (listener && length == 2) {
        // A request for silence: little-endian count of bytes.
        n = payload[0] + 256u * payload[1];
        uint8_t* quiet = Scratch(n);
        if (!quiet) return 0;
        std::memset(quiet, silence, n);
        queue = quiet;
    }

    if (n > 0) {
        m_pPlayer->write(queue, n, 0, 16);
        if (!m_pPlayer->is_playing(0)) m_pPlayer->play();
    }
    // Runs even when nothing was queued, so a block for an unselected channel stores 0 and the
    // next call in this mode returns 0. With the default format, 24000 bytes per second, a
    // previous count of 2400 gives 100 ms.
    const uint32_t previous = g_aQueued[m_nMode].exchange(n);
    return static_cast<int32_t>(m_pPlayer->bytes_to_ms(previous));
}

int32_t csonvox::mark(int32_t /*value*/) {
    m_ima = ImaState{};
    return 0;
}

uint32_t csonvox::QueuedBytes(SonvoxMode mode) {
    return mode >= 0 && mode < 3 ? g_aQueued[mode].load() : 0;
}

void csonvox::ResetQueuedBytes() {
    for (auto& q : g_aQueued) q = 0;
}

}  // namespace ktr
