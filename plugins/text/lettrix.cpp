// lettrix: the "Text" media plug-in. Copies a text channel into the viewer's
// text buffer.
#include <mutex>

#include "plugins/plugin_descriptor.h"
#include "plugins/text/ctextconv.h"

namespace {

using ktr::ctextconv;

// ORV_KINDS_END closes the list, so a further kind goes before it.
const int32_t kKinds[] = {ORV_KIND_TEXT, ORV_KINDS_END};

void* Create(const orv_channel_desc* channel) { return ctextconv::create(channel); }
int32_t Destroy(void* instance) { return ctextconv::destroy(static_cast<ctextconv*>(instance)); }

// A null instance gives 0 without touching the block; Mark treats null the same way.
int32_t Eat(void* instance, const orv_data_block* block) {
    return instance ? static_cast<ctextconv*>(instance)->eat(block) : 0;
}

int32_t Mark(void* instance, int32_t value) {
    return instance ? static_cast<ctextconv*>(instance)->mark(value) : 0;
}

orv_media_plugin g_descriptor;
std::mutex g_descriptorLock;

}  // namespace

extern "C" ORV_EXPORT orv_media_plugin* get_med_plugin(void) {
    // Each call refills the one shared descriptor, so the lock keeps two fills from overlapping.
    std::lock_guard<std::mutex> hold(g_descriptorLock);
    ktr::FillMediaDescriptor(g_descriptor, "Text", "Text media plug-in for Orv", 46,
                             {kKinds, &Create, &Destroy, &Eat, &Mark});
    return &g_descriptor;
}

// Goes through get_med_plugin so that the descriptor is filled before its base is handed out.
extern "C" ORV_EXPORT orv_plugin* get_orv_plugin(void) { return &get_med_plugin()->base; }
