// lettrix: the "Text" media plug-in. Copies a text channel into the viewer's
// text buffer.
#include <mutex>

#include "plugins/orv_plugin.h"
#include "plugins/text/ctextconv.h"

namespace {

using ktr::ctextconv;

const int32_t kKinds[] = {ORV_KIND_TEXT, ORV_KINDS_END};

int32_t ModuleStart() { return 0; }
void ModuleNothing() {}

void* Create(const orv_channel_desc* channel) { return ctextconv::create(channel); }
int32_t Query(void*) { return ORV_NOT_SUPPORTED; }
int32_t Destroy(void* instance) { return ctextconv::destroy(static_cast<ctextconv*>(instance)); }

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
    std::lock_guard<std::mutex> hold(g_descriptorLock);
    // Every field is set on every call, to the same values, so a reader
    // never sees a field change.
    g_descriptor.base.name = "Text";
    g_descriptor.base.description = "Text media plug-in for Orv";
    g_descriptor.base.version = 1;
    g_descriptor.base.number = 46;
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
