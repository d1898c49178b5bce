// ktr codecs: the video compressors this build can use (for AVI, and to make
// a film's pictures again), one per line: the name to pass to
// `ktr save --codec`, then a description.
#include <cstdio>

#include "cli/commands.h"
#include "video/video_module.h"

namespace ktr::cli {

void RegisterCodecs(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("codecs", "List the video compressors usable with save --codec (AVI, MKV, MP4)");
    cmd->callback([&exitCode] {
        if (!LoadVideoModule()) {
            std::fprintf(stderr, "ktr: the AVI export is not available: %s\n", VideoModuleError().c_str());
            exitCode = 1;
            return;
        }
        for (const auto& c : ModuleAviCodecs())
            std::printf("%-10s %s\n", ModuleAviCodecDisplayName(c.name).c_str(), c.description.c_str());
        exitCode = 0;
    });
}

}  // namespace ktr::cli
