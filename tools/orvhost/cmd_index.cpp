// orvhost index FILE: stands in for the viewer's call of Katalox. Loads the
// katalox library with dlopen, shows a small window as the viewer would, and
// calls Indexing with the stream path and that window; prints the result.
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "indexer/katalox.h"
#include "tools/orvhost/commands.h"

namespace orvhost {

namespace {

struct IndexOptions {
    std::string file;
    std::string library;
};

const char* Meaning(int result) {
    switch (result) {
        case kIndexingComplete: return "index complete, nothing done";
        case kIndexingCancelled: return "cancelled";
        case kIndexingDone: return "done";
        case kIndexingFailed: return "failed";
        default: return "dialog result";
    }
}

// The library: as given, else beside an installed orvhost (<prefix>/lib),
// else the one of the build tree, else by name through the loader's search.
std::string KataloxPath(const std::string& given) {
    if (!given.empty()) return given;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto installed = exe.parent_path() / ".." / "lib" / "libkatalox.so";
        if (std::filesystem::exists(installed, ec)) return installed.string();
    }
#ifdef ORVHOST_KATALOX
    if (std::filesystem::exists(ORVHOST_KATALOX, ec)) return ORVHOST_KATALOX;
#endif
    return "libkatalox.so";
}

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

int RunIndex(const IndexOptions& o) {
    if (!HasDisplay()) {
        std::fprintf(stderr, "orvhost: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");
        return 1;
    }
    std::string path = KataloxPath(o.library);
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "orvhost: %s\n", ::dlerror());
        return 1;
    }
    auto indexing = reinterpret_cast<IndexingFunction>(::dlsym(lib, "Indexing"));
    if (!indexing) {
        std::fprintf(stderr, "orvhost: %s has no Indexing\n", path.c_str());
        ::dlclose(lib);
        return 1;
    }
    int result;
    {
        static int argc = 1;
        static char name[] = "orvhost";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        // The viewer's window: parent of the progress dialog and owner of
        // Katalox's message boxes.
        QMainWindow viewer;
        viewer.setWindowTitle(QStringLiteral("orvhost"));
        viewer.setCentralWidget(new QLabel(QString::fromLocal8Bit(o.file.c_str())));
        viewer.resize(480, 120);
        viewer.show();
        result = indexing(o.file.c_str(), &viewer, nullptr, nullptr);
    }
    ::dlclose(lib);
    std::printf("%d (%s)\n", result, Meaning(result));
    return result == kIndexingDone || result == kIndexingComplete ? 0 : 1;
}

void RegisterIndex(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<IndexOptions>();
    CLI::App* cmd = app.add_subcommand("index", "Load the katalox library and call Indexing on a recording");
    cmd->add_option("FILE", options->file, "KTR recording")->required();
    cmd->add_option("--katalox", options->library, "path of libkatalox.so (default: beside orvhost)")->type_name("FILE");
    cmd->callback([options, &exitCode] { exitCode = RunIndex(*options); });
}

}  // namespace

ORVHOST_COMMAND(index, RegisterIndex);

}  // namespace orvhost
