// switchpad: the "Mode panel" control plug-in. It only describes itself; the
// panel's behaviour is the viewer's.
#include <mutex>

#include "plugins/plugin_descriptor.h"

namespace {

orv_plugin g_descriptor;
std::mutex g_descriptorLock;

}  // namespace

extern "C" ORV_EXPORT orv_plugin* get_ctl_plugin(void) {
    std::lock_guard<std::mutex> hold(g_descriptorLock);
    ktr::FillPluginDescriptor(g_descriptor, "Mode panel", "Mode panel control plug-in for Orv", 3088,
                              ORV_PLUGIN_CONTROL);
    return &g_descriptor;
}

extern "C" ORV_EXPORT orv_plugin* get_orv_plugin(void) { return get_ctl_plugin(); }
