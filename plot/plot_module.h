#pragma once
// The timeline picture as a loadable module. The command-line tool draws a
// picture only when asked (`ktr scan --plot`), so it does not link the
// toolkit: it loads this module then. Lanyx links the drawing itself
// (plot/timeline.h).
//
// The module exports one C function, ktr_plot_module(), which returns the
// table below. Module and program are built from the same tree with the same
// compiler, so C++ types may cross the boundary; the module is never unloaded.
#include <string>

#include "indexer/scan.h"

namespace ktr {

struct PlotModuleApi {
    int version;  // kPlotModuleVersion of the module's build
    // Draws the timeline of `scan` into `path` (".png" or ".svg"); false with
    // `error` set when it cannot be written.
    bool (*write)(const ScanResult& scan, const std::string& path, std::string& error);
};

inline constexpr int kPlotModuleVersion = 1;
inline constexpr const char* kPlotModuleEntry = "ktr_plot_module";
inline constexpr const char* kPlotModuleFile = "libktrplot.so";

// Program side (ktr_plot_loader): loads the module once, from beside the
// executable or from ../lib/ktr/. nullptr when it cannot be loaded; `error`
// then says why.
const PlotModuleApi* LoadPlotModule(std::string& error);

}  // namespace ktr
