// Program side of the timeline picture module.
#include <mutex>

#include "plot/plot_module.h"
#include "stream/module_loader.h"

namespace ktr {

// Loading is tried once per process, and concurrent first callers wait for it. A failure is kept
// too: later calls return nullptr with the same text. On success `error` is left untouched.
const PlotModuleApi* LoadPlotModule(std::string& error) {
    static std::once_flag once;
    static const PlotModuleApi* api = nullptr;
    static std::string why;
    std::call_once(once, [] {
        auto entry = reinterpret_cast<const PlotModuleApi* (*)()>(LoadModuleEntry(kPlotModuleFile, kPlotModuleEntry, why));
        if (!entry) return;
        api = entry();
        // The version is compared before the table leaves this function, so callers never get one
        // with another version number.
        if (!api || api->version != kPlotModuleVersion) {
            api = nullptr;
            why = std::string(kPlotModuleFile) + ": not a picture module of this build";
        }
    });
    if (!api) error = why;
    return api;
}

}  // namespace ktr
