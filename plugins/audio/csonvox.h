#pragma once
// The audio media instance: for an audio channel, decodes each data frame
// (PCM or IMA ADPCM, or a request for silence) and queues it on its player.
// Only the channel that the viewer's selector names is heard; frames the
// viewer marks as not to be heard become silence of the same length, so the
// timing of the sound stays continuous.
#include <cstdint>
#include <type_traits>

#include "plugins/audio/cplayer.h"
#include "stream/ima_adpcm.h"
#include "plugins/orv_plugin.h"

namespace ktr {

enum SonvoxMode : int32_t { kSonvoxNone = 0, kSonvoxPcm = 1, kSonvoxIma = 2 };

struct SonvoxOptions {
    int rate = 12000;
    int bits = 16;
    int channels = 1;
    bool mute = false;
};

// Options of an audio channel: "-rate=" (%d), "-bits=" (%hd), "-stereo",
// "-nosnd"; a key without a number after it keeps the default.
SonvoxOptions ParseSonvoxOptions(const char* options);
// "ima" anywhere in the format name: IMA ADPCM; else "audio": PCM; else none.
SonvoxMode SonvoxModeFromFormat(const char* format);

class csonvox {
public:
    // A new instance, or null when its memory cannot be had. A channel that
    // is not audio gives an inert instance; `open` opens the sound device.
    static csonvox* create(const orv_channel_desc* channel, SoundOutputFactory open);
    static int32_t destroy(csonvox* instance);

    // Queues one data block; returns the playing time in milliseconds of the
    // bytes queued by the previous `eat` in the same mode anywhere in the module.
    int32_t eat(const orv_data_block* block);
    // Restarts the decoder; the value is not used.
    int32_t mark(int32_t value);

    // Bytes queued by the latest `eat` in a mode, shared by every instance of the module.
    static uint32_t QueuedBytes(SonvoxMode mode);
    static void ResetQueuedBytes();

    SonvoxMode Mode() const { return m_nMode; }
    cplayer* Player() const { return m_pPlayer; }
    const ImaState& Decoder() const { return m_ima; }

    const orv_instance_header& Header() const { return m_header; }

private:
    csonvox() = default;
    ~csonvox();
    uint8_t* Scratch(uint32_t size);

    // The instance header comes first: the viewer reads it at the instance pointer.
    orv_instance_header m_header;
    // Plain pointers, freed by the destructor: the instance must stay of
    // standard layout (the viewer reads the header at the instance pointer),
    // which a unique_ptr member is not under every compiler's library.
    cplayer* m_pPlayer = nullptr;
    ImaState m_ima;
    SonvoxMode m_nMode = kSonvoxNone;
    const orv_play_state* m_pState = nullptr;
    uint8_t* m_pScratch = nullptr;  // decoded samples or silence, grown as needed
    uint32_t m_nScratch = 0;
};

}  // namespace ktr
