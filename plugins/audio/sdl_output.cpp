#include "plugins/audio/sdl_output.h"

#include <SDL.h>

#include "plugins/audio/sound_trace.h"

namespace ktr {

namespace {

// Device buffer of about 10 ms: the write cursor leads the play cursor by
// this much, and a run-dry ring is noticed within it.
Uint16 DeviceSamples(int rate) {
    Uint16 samples = 64;
    while (samples < 4096 && samples < rate / 100) samples = static_cast<Uint16>(samples * 2);
    return samples;
}

class CSdlOutput : public ISoundOutput {
public:
    CSdlOutput() = default;
    ~CSdlOutput() override {
        // Closing waits for a running callback, so the ring outlives every use of it.
        if (m_device) SDL_CloseAudioDevice(m_device);
        if (m_bInitialized) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open(int rate, int bits, int channels) {
        if (rate <= 0 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2)) {
            SoundTrace("Error (module sound): SetFormat failed\n");
            return false;
        }
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            SoundTrace("Error (module sound): DirectSoundCreate8 failed\n");
            return false;
        }
        m_bInitialized = true;
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(channels);
        want.samples = DeviceSamples(rate);
        want.callback = &CSdlOutput::Callback;
        want.userdata = this;
        SDL_AudioSpec got{};
        // No changes allowed: SDL converts to what the hardware wants, the
        // ring keeps the channel's own format.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
        if (m_device == 0) {
            SoundTrace("Error (module sound): DirectSoundCreate8 failed\n");
            return false;
        }
        m_ring = std::make_unique<CSoundRing>(kRingSize, bits, got.size);
        // The device runs from now on; the callback hands out silence while
        // the ring is stopped.
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

    bool Lock(uint32_t offset, uint8_t** part1, uint32_t* length1, uint8_t** part2,
              uint32_t* length2) override {
        return m_ring->Lock(offset, part1, length1, part2, length2);
    }
    bool Unlock() override { return m_ring->Unlock(); }
    void GetCursors(uint32_t* play, uint32_t* write) override { m_ring->GetCursors(play, write); }
    void Play() override { m_ring->Play(); }
    void Stop() override { m_ring->Stop(); }
    bool IsPlaying() override { return m_ring->IsPlaying(); }
    void SetPosition(uint32_t offset) override { m_ring->SetPosition(offset); }
    void SetVolume(int32_t volume) override { m_ring->SetVolume(volume); }
    uint32_t Size() const override { return m_ring->Size(); }

private:
    static void SDLCALL Callback(void* userdata, Uint8* stream, int length) {
        auto* self = static_cast<CSdlOutput*>(userdata);
        if (!self->m_ring) {
            SDL_memset(stream, 0, static_cast<size_t>(length));
            return;
        }
        self->m_ring->Take(stream, static_cast<uint32_t>(length));
    }

    SDL_AudioDeviceID m_device = 0;
    bool m_bInitialized = false;
    std::unique_ptr<CSoundRing> m_ring;
};

}  // namespace

std::unique_ptr<ISoundOutput> OpenSdlOutput(int rate, int bits, int channels) {
    auto output = std::make_unique<CSdlOutput>();
    if (!output->Open(rate, bits, channels)) return nullptr;
    return output;
}

}  // namespace ktr
