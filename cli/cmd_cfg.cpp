// ktr cfg FILE [--get PATH]: what the programs see in a settings or language
// file — the tree in the canonical text form, or one value of it.
#include <cstdio>
#include <new>

#include "cli/commands.h"
#include "cli/texts.h"
#include "resources/text_ids.h"
#include "config/config.h"

namespace ktr::cli {

namespace {


struct CfgOptions {
    std::string file;
    std::string path;
    bool get = false;
};

int RunCfg(const CfgOptions& o) {
    const ITextLookup& texts = CliTexts();
    std::string out;
    try {
        CConfig config;
        if (!ReadConfigFile(o.file, config)) {
            std::fprintf(stderr, "ktr: %s: %s\n", o.file.c_str(), texts.Lookup(kTextUnableToOpen).c_str());
            return 1;
        }
        out = o.get ? config.FirstValue(o.path) + "\n" : config.ToText();
    } catch (const std::bad_alloc&) {
        // References can multiply a file's values beyond what memory holds.
        std::fprintf(stderr, "ktr: %s: out of memory while reading the file\n", o.file.c_str());
        return 1;
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "ktr: %s\n", texts.Lookup(kTextWritingFailed).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

void RegisterCfg(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<CfgOptions>();
    CLI::App* cmd = app.add_subcommand(
        "cfg", "Read a settings or language file and print the tree the programs see, in canonical form");
    cmd->add_option("FILE", options->file, "file in the configuration language")->required();
    CLI::Option* get = cmd->add_option(
        "--get", options->path, "print only the first value of the node at this slash-separated PATH");
    cmd->callback([options, get, &exitCode] {
        options->get = get->count() > 0;
        exitCode = RunCfg(*options);
    });
}

}  // namespace ktr::cli
