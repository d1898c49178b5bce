// sonvox: the "Audio" media plug-in. Plays an audio channel (PCM or IMA
// ADPCM) through SDL2 as the viewer feeds it.
#include <mutex>

#include "plugins/audio/csonvox.h"
#include "plugins/audio/sdl_output.h"
#include "plugins/plugin_descriptor.h"

namespace {

using ktr::csonvox;

// ORV_KIND_UNKNOWN is 0, so a zero cannot end this list; a reader has to stop at ORV_KINDS_END.
const int32_t kKinds[] = {ORV_KIND_AUDIO, ORV_KIND_UNKNOWN, ORV_KINDS_END};

// Nothing may be thrown across the C interface, so an exception during construction reaches the
// viewer as a null instance.
void* Create(const orv_channel_desc* channel) {
    try {
        return csonvox::create(channel, &ktr::OpenSdlOutput);
    } catch (...) {
        return nullptr;
    }
}

int32_t Destroy(void* instance) {
    try {
        return csonvox::destroy(static_cast<csonvox*>(instance));
    } catch (...) {
        return 0;
    }
}

int32_t Eat(void* instance, const orv_data_block* block) {
    if (!instance) return 0;
    try {
        return static_cast<csonvox*>(instance)->eat(block);
    } catch (...) {
        return 0;
    }
}

int32_t Mark(void* instance, int32_t value) {
    if (!instance) return 0;
    return static_cast<csonvox*>(instance)->mark(value);
}

orv_media_plugin g_descriptor;
std::mutex g_descriptorLock;

}  // namespace

// The lock covers only the filling. Callers read the descriptor after it is released, which relies
// on every call writing the same values.
extern "C" ORV_EXPORT orv_media_plugin* get_med_plugin(void) {
    std::lock_guard<std::mutex> hold(g_descriptorLock);
    ktr::FillMediaDescriptor(g_descriptor, "Audio", "Audio media plug-in for Orv", 48,
                             {kKinds, &Create, &Destroy, &Eat, &Mark});
    return &g_descriptor;
}

// The base is the first member, so this is the same address that get_med_plugin returns.
extern "C" ORV_EXPORT orv_plugin* get_orv_plugin(void) { return &get_med_plugin()->base; }
