#pragma once
// The ring played through an SDL2 audio device.
#include <memory>

#include "plugins/audio/sound_ring.h"

namespace ktr {

// Opens the default SDL audio device for 8- or 16-bit PCM at `rate` with
// one or two channels; null when SDL has no usable device or the format is
// not one of those. SDL's audio callback takes the bytes from the ring.
std::unique_ptr<ISoundOutput> OpenSdlOutput(int rate, int bits, int channels);

}  // namespace ktr
