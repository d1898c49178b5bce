// orvhost plugins: loads the three plug-in modules and lists their descriptors.
#include <cstdio>
#include <string>

#include "tools/orvhost/commands.h"
#include "tools/orvhost/plugin_loader.h"

namespace orvhost {

namespace {

const char* ClassName(int32_t c) {
    return c == ORV_PLUGIN_MEDIA ? "media" : c == ORV_PLUGIN_CONTROL ? "control" : "unknown";
}

// A module that fails to load is reported and skipped; the others are still listed, and the result
// stays 1.
int ListPlugins(const std::string& dir) {
    int result = 0;
    bool first = true;
    for (const char* file : {kSonvoxModule, kLettrixModule, kSwitchpadModule}) {
        // The slash makes dlopen take this as a path; a bare file name would go through the
        // loader's search instead.
        std::string path = dir + "/" + file;
        // Lives for one round only: the descriptor and its strings belong to the module and must
        // not be used after it is unloaded.
        CPluginModule module;
        if (!module.Load(path)) {
            std::fprintf(stderr, "orvhost: %s\n", module.Error().c_str());
            result = 1;
            continue;
        }
        const orv_plugin* d = module.Descriptor();
        // A blank line goes between listed modules only, so a failed first module leaves none at
        // the top.
        if (!first) std::printf("\n");
        first = false;
        std::printf("%s\n", file);
        // A null string must not reach printf's %s, so it prints as empty.
        std::printf("  name         %s\n", d->name ? d->name : "");
        std::printf("  description  %s\n", d->description ? d->description : "");
        std::printf("  constant     %d\n", d->version);
        std::printf("  number       %d\n", d->number);
        std::printf("  class        %d (%s)\n", d->plugin_class, ClassName(d->plugin_class));
        if (const orv_media_plugin* m = module.Media()) {
            std::printf("  kinds       ");
            int n = 0;
            // Stops at the end marker, or after 32 kinds if the list has none.
            for (const int32_t* k = m->kinds; k && *k != ORV_KINDS_END && n < 32; ++k, ++n) std::printf(" %d", *k);
            std::printf("\n");
        }
        std::printf("  exports     ");
        for (const char* e : {"get_orv_plugin", "get_med_plugin", "get_ctl_plugin"})
            if (module.Exports(e)) std::printf(" %s", e);
        std::printf("\n");
    }
    return result;
}

void RegisterPlugins(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("plugins", "List the descriptors of the three plug-ins");
    auto dir = std::make_shared<std::string>(DefaultPluginDir());
    cmd->add_option("--plugin-dir", *dir, "Folder holding sonvox.so, lettrix.so and switchpad.so")->type_name("DIR");
    cmd->callback([dir, &exitCode] { exitCode = ListPlugins(*dir); });
}

}  // namespace

ORVHOST_COMMAND(plugins, &RegisterPlugins);

}  // namespace orvhost
