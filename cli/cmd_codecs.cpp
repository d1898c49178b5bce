// ktr codecs: the AVI video compressors this build can use, one per line:
// the name to pass to `ktr save --codec`, then a description.
#include <cstdio>

#include "cli/commands.h"
#include "video/codecs.h"

namespace ktr::cli {

void RegisterCodecs(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("codecs", "List the AVI video compressors usable with save --codec");
    cmd->callback([&exitCode] {
        for (const auto& c : AviCodecs())
            std::printf("%-10s %s\n", AviCodecDisplayName(c.name).c_str(), c.description.c_str());
        exitCode = 0;
    });
}

}  // namespace ktr::cli
