// ktr: the command-line face of the KTR engine.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/progress.h"
#include "cli/texts.h"
#include "export/batch_plan.h"
#include "export/output_format.h"
#ifdef KTR_CLI_HAS_VIDEO
#include "video/video_module.h"
#endif

#ifndef KTR_VERSION
#define KTR_VERSION "0.1.0"
#endif

int main(int argc, char** argv) {
    // Messages never print control characters raw; with --progress=json,
    // stderr carries JSON lines only. Set before anything (a usage error
    // included) can be written there.
    bool jsonLines = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") break;
        jsonLines |= a == "--progress=json" || (a == "--progress" && i + 1 < argc && std::string_view(argv[i + 1]) == "json");
    }
    ktr::cli::FilterStderr(jsonLines);
    CLI::App app{"ktr: read, save, split, merge and index KTR multi-channel recordings"};
    app.set_version_flag("--version", std::string("ktr ") + KTR_VERSION);
    app.require_subcommand(1);
    int exitCode = 0;
    // Messages and names come from the locale's string table unless --lang
    // forces one; the option may stand before or after the subcommand.
    app.add_option_function<std::string>(
           "--lang", [](const std::string& v) { ktr::cli::SetCliLanguage(*ktr::ParseTextLanguage(v)); },
           "Language of messages and names: en, de or ru (default: from the locale)")
        ->check(CLI::IsMember({"en", "de", "ru"}));
    app.add_option_function<std::string>(
           "--progress",
           [](const std::string& v) {
               ktr::cli::SetProgressMode(v == "json" ? ktr::cli::ProgressMode::kJson : ktr::cli::ProgressMode::kBar);
           },
           "Progress on stderr: bar (when stderr is a terminal) or json (one JSON line per update)")
        ->check(CLI::IsMember({"bar", "json"}));
    app.fallthrough();
#ifdef KTR_CLI_HAS_VIDEO
    ktr::RegisterVideoModuleFormats();
#endif
    ktr::cli::RegisterInfo(app, exitCode);
#ifdef KTR_CLI_HAS_CFG
    ktr::cli::RegisterCfg(app, exitCode);
#endif
#ifdef KTR_CLI_HAS_SAVE
    ktr::cli::RegisterSave(app, exitCode);
    ktr::cli::RegisterMerge(app, exitCode);
#endif
#ifdef KTR_CLI_HAS_INDEX
    ktr::cli::RegisterIndex(app, exitCode);
#endif
#ifdef KTR_CLI_HAS_SCAN
    ktr::cli::RegisterScan(app, exitCode);
#endif
#ifdef KTR_CLI_HAS_VERIFY
    ktr::cli::RegisterVerify(app, exitCode);
    ktr::cli::RegisterKeygen(app, exitCode);
#endif
#ifdef KTR_CLI_HAS_CODECS
    ktr::cli::RegisterCodecs(app, exitCode);
#endif
    // Several recordings, a folder or -j: one run of the command per recording.
    ktr::cli::AddBatchOptions(app);
    // Hidden, for the build (what the completions and the man page are written
    // from) and for the completion of -c (the channel numbers of a recording).
    // The output formats save writes, from the table the save reads (export/output_formats.cpp).
    std::vector<std::string> extensions;
    for (const ktr::FormatInfo* f : ktr::OutputFormats())
        if (f->create) extensions.emplace_back(f->extension);
    if (argc == 2 && std::string_view(argv[1]) == "--output-formats") {
        for (const ktr::FormatInfo* f : ktr::OutputFormats())
            if (f->create) std::printf("%s\t%s\n", f->extension, f->description);
        return 0;
    }
    if (auto rc = ktr::cli::CompletionOption(app, "ktr", argc, argv, extensions)) return *rc;
    if (argc == 3 && std::string_view(argv[1]) == "--channel-numbers") {
        // The first configuration only: read from the start up to its header,
        // whatever the size of the file, so that Tab answers at once.
        auto config = ktr::ReadConfiguration(argv[2], 0);
        if (!config) return 1;
        std::set<int> numbers;
        for (const auto& e : config->channels) numbers.insert(e.number);
        for (int n : numbers) std::printf("%d\n", n);
        return 0;
    }
    ktr::cli::InstallCancelOnInterrupt();
    if (auto rc = ktr::cli::RunBatchIfMany(app, argc, argv)) return *rc;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Through stdio, so that the messages' filter sees the usage error.
        std::ostringstream out, err;
        int rc = app.exit(e, out, err);
        std::fputs(out.str().c_str(), stdout);
        std::fputs(err.str().c_str(), stderr);
        // Help and version exit 0; every other parse error is a usage error.
        return rc == 0 ? 0 : 2;
    }
    // Results that did not all reach stdout (a full disk, a closed pipe) fail
    // the run: whoever reads them would otherwise take a cut list for the whole.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // A write before the last flush failed: its errno is gone by now.
        const std::string why = errno != 0 ? std::strerror(errno) : "not all results reached standard output";
        std::fprintf(stderr, "ktr: %s: %s\n", ktr::cli::CliTexts().Lookup(ktr::kTextWritingFailed).c_str(),
                     why.c_str());
        return 1;
    }
    return exitCode;
}
