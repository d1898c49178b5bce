// The timeline picture as a module for programs without Qt of their own:
// `ktr scan --plot` loads it on demand. It draws off-screen: when the host has
// no application object, one is made on the offscreen platform, so no display
// is needed.
#include <QGuiApplication>

#include "plot/plot_module.h"
#include "plot/timeline.h"

namespace ktr {

namespace {

// The toolkit's notes (a missing runtime folder and the like) are not the
// command's output; failures come back through `error`.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    qInstallMessageHandler(Quiet);
    static int argc = 3;
    static char name[] = "ktr";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    // Kept for the life of the process, like the module itself.
    new QGuiApplication(argc, argv);
}

bool Write(const ScanResult& scan, const std::string& path, std::string& error) {
    EnsureApplication();
    return WriteTimeline(scan, path, error);
}

constexpr PlotModuleApi kApi = {kPlotModuleVersion, &Write};

}  // namespace

}  // namespace ktr

extern "C" __attribute__((visibility("default"))) const ktr::PlotModuleApi* ktr_plot_module() { return &ktr::kApi; }
