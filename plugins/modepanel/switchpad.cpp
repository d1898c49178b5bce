// switchpad: the "Mode panel" control plug-in. It only describes itself; the
// panel's behaviour is the viewer's.
#include <mutex>

#include "plugins/orv_plugin.h"

namespace {

int32_t ModuleStart() { return 0; }
void ModuleNothing() {}

orv_plugin g_descriptor;
std::mutex g_descriptorLock;

}  // namespace

extern "C" ORV_EXPORT orv_plugin* get_ctl_plugin(void) {
    std::lock_guard<std::mutex> hold(g_descriptorLock);
    g_descriptor.name = "Mode panel";
    g_descriptor.description = "Mode panel control plug-in for Orv";
    g_descriptor.version = 1;
    g_descriptor.number = 3088;
    g_descriptor.plugin_class = ORV_PLUGIN_CONTROL;
    g_descriptor.module_start = &ModuleStart;
    g_descriptor.module_entry1 = &ModuleNothing;
    g_descriptor.module_entry2 = &ModuleNothing;
    return &g_descriptor;
}

extern "C" ORV_EXPORT orv_plugin* get_orv_plugin(void) { return get_ctl_plugin(); }
