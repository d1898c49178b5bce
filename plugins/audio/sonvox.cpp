// sonvox: the "Audio" media plug-in. Plays an audio channel (PCM or IMA
// ADPCM) through SDL2 as the viewer feeds it.
#include <mutex>

#include "plugins/audio/csonvox.h"
#include "plugins/audio/sdl_output.h"
#include "plugins/orv_plugin.h"

namespace {

using ktr::csonvox;

const int32_t kKinds[] = {ORV_KIND_AUDIO, ORV_KIND_UNKNOWN, ORV_KINDS_END};

int32_t ModuleStart() { return 0; }
void ModuleNothing() {}

void* Create(const orv_channel_desc* channel) {
    try {
        return csonvox::create(channel, &ktr::OpenSdlOutput);
    } catch (...) {
        return nullptr;
    }
}

int32_t Query(void*) { return ORV_NOT_SUPPORTED; }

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

extern "C" ORV_EXPORT orv_media_plugin* get_med_plugin(void) {
    std::lock_guard<std::mutex> hold(g_descriptorLock);
    // Every field is set on every call, to the same values, so a reader
    // never sees a field change.
    g_descriptor.base.name = "Audio";
    g_descriptor.base.description = "Audio media plug-in for Orv";
    g_descriptor.base.version = 1;
    g_descriptor.base.number = 48;
    g_descriptor.base.plugin_class = ORV_PLUGIN_MEDIA;
    g_descriptor.base.module_start = &ModuleStart;
    g_descriptor.base.module_entry1 = &ModuleNothing;
    g_descriptor.base.module_entry2 = &ModuleNothing;
    for (auto& word : g_descriptor.reserved) word = 0;
    g_descriptor.kinds = kKinds;
    g_descriptor.create = &Create;
    g_descriptor.query = &Query;
    g_descriptor.destroy = &Destroy;
    g_descriptor.eat = &Eat;
    g_descriptor.mark = &Mark;
    return &g_descriptor;
}

extern "C" ORV_EXPORT orv_plugin* get_orv_plugin(void) { return &get_med_plugin()->base; }
