#pragma once
// The descriptor fields every plug-in sets alike: the viewer's three module
// entries, version 1, and for a media plug-in the zero words and the query
// that supports nothing. An export fills its descriptor on every call, to
// the same values, so a reader never sees a field change.
#include "plugins/orv_plugin.h"

namespace ktr {

inline int32_t PluginModuleStart() { return 0; }
inline void PluginModuleNothing() {}
inline int32_t PluginQuery(void*) { return ORV_NOT_SUPPORTED; }

inline void FillPluginDescriptor(orv_plugin& d, const char* name, const char* description, int32_t number,
                                 int32_t pluginClass) {
    d.name = name;
    d.description = description;
    d.version = 1;
    d.number = number;
    d.plugin_class = pluginClass;
    d.module_start = &PluginModuleStart;
    d.module_entry1 = &PluginModuleNothing;
    d.module_entry2 = &PluginModuleNothing;
}

// The operations of a media plug-in's instances.
struct MediaOperations {
    const int32_t* kinds;
    orv_create_fn create;
    orv_destroy_fn destroy;
    orv_eat_fn eat;
    orv_mark_fn mark;
};

inline void FillMediaDescriptor(orv_media_plugin& d, const char* name, const char* description, int32_t number,
                                const MediaOperations& ops) {
    FillPluginDescriptor(d.base, name, description, number, ORV_PLUGIN_MEDIA);
    for (auto& word : d.reserved) word = 0;
    d.kinds = ops.kinds;
    d.create = ops.create;
    d.query = &PluginQuery;
    d.destroy = ops.destroy;
    d.eat = ops.eat;
    d.mark = ops.mark;
}

}  // namespace ktr
