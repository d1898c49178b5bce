// ktr info FILE [--json]: every configuration of a recording, found by running
// configuration passes from the start to the end of the file, with its last
// time and duration.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/texts.h"
#include "stream/utc_text.h"
#include "indexer/scan.h"
#include "resources/text_ids.h"
#include "stream/queue_sink.h"
#include "stream/stream_pass.h"

namespace ktr::cli {

namespace {

// Lists a recording in two stages: a loop of passes first collects the headers, then each header's
// last time is looked up, and the result is printed as JSON or plain text. The pass reports
// through the sink, and its result is read only once the pass has been joined. Headers and spans
// are parallel vectors sharing one index, which is also the configuration number shown. Nothing
// goes to stdout until all reading is over, so a cancelled or failed run leaves it empty.
struct InfoOptions {
    std::string file;
    bool json = false;
    bool quiet = false;
};

int RunInfo(const InfoOptions& o) {
    const ITextLookup& texts = CliTexts();
    CQueueSink sink;
    CStreamPass pass(sink);
    if (pass.OpenSource(o.file) != IoFailure::kNone) {
        std::fprintf(stderr, "ktr: %s: %s\n", o.file.c_str(), texts.Lookup(kTextUnableToRead).c_str());
        return 1;
    }
    PassControl().Clear();
    CProgressLine progress("reading", o.quiet || pass.SourceLength() < (64 << 20));
    // The first kScanMaxListedConfigurations configurations are listed; the
    // others are only counted by the pass, so that neither memory nor the
    // time spent on each grows with the file.
    std::vector<CStreamHeader> configurations;
    const auto take = [&] {
        for (const MetConfiguration& h : pass.TakeMetConfigurations()) configurations.push_back(h.Header());
    };
    // One run goes past every configuration, keeping the listed ones.
    pass.Start({.kind = PassKind::kConfiguration,
                .progress = true,
                .resume = false,
                .goOn = PassGoOn::kEvery,
                .keepMet = kScanMaxListedConfigurations});
    int result = 0;
    for (;;) {
        PassMessage m = sink.TakeNotify([&](int pct) { progress.Set(pct); });
        if (m.code == kPassConfigurationMet) {
            take();
            continue;
        }
        pass.Join();
        take();
        if (m.code == kPassCancelled) {
            progress.Done();
            std::fprintf(stderr, "ktr: cancelled\n");
            return 1;
        }
        if (m.code == kPassIoFailed) result = 1;
        break;
    }
    progress.Done();
    const uint64_t notListed = pass.Result().metNotKept;
    const int64_t afterListed = pass.Result().firstNotKeptOffset;  // the first configuration not listed
    if (configurations.empty() || result != 0) {
        std::fprintf(stderr, "ktr: %s: %s\n", o.file.c_str(), texts.Lookup(kTextUnableToRead).c_str());
        return 1;
    }
    // Each configuration runs to the next one's header record or to the end
    // of the file; its last time is found by reading back from there.
    struct Span {
        bool known = false;
        int32_t last = 0;
        int64_t duration = 0;
    };
    std::vector<Span> spans(configurations.size());
    // A pipe (or a device) has been read once and cannot be read back: its
    // last times stay unknown rather than waiting for a second writer.
    struct stat st {};
    const bool readBack = ::stat(o.file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    for (size_t i = 0; readBack && i < configurations.size(); ++i) {
        const bool lastOne = i + 1 == configurations.size() && !notListed;
        const int64_t end = i + 1 < configurations.size() ? configurations[i + 1].offset
                            : notListed                   ? afterListed
                                                          : pass.SourceLength();
        Span& s = spans[i];
        s.known = LastTimeOfConfiguration(o.file, configurations[i].offset, end, lastOne, configurations[i].channels,
                                          s.last);
        s.duration = s.known && s.last >= configurations[i].firstTime
                         ? static_cast<int64_t>(s.last) - configurations[i].firstTime + 1
                         : 0;
    }
    if (o.json) {
        nlohmann::ordered_json doc;
        doc["file"] = o.file;
        doc["size"] = pass.SourceLength();
        auto& list = doc["configurations"] = nlohmann::ordered_json::array();
        for (size_t i = 0; i < configurations.size(); ++i) {
            const auto& h = configurations[i];
            nlohmann::ordered_json c;
            c["index"] = i;
            c["offset"] = h.offset;
            c["name"] = DisplayText(h.name);
            c["first_time"] = h.firstTime;
            c["time_text"] = FormatTime(h.firstTime, texts);
            c["last_time"] = spans[i].known ? nlohmann::ordered_json(spans[i].last) : nlohmann::ordered_json(nullptr);
            c["duration"] = spans[i].known ? nlohmann::ordered_json(spans[i].duration) : nlohmann::ordered_json(nullptr);
            auto& chans = c["channels"] = nlohmann::ordered_json::array();
            for (const auto& e : h.channels) {
                chans.push_back({{"number", e.number},
                                 {"kind", e.kind},
                                 {"kind_name", KindName(e.kind, texts)},
                                 {"format", DisplayText(e.format)},
                                 {"title", DisplayText(e.title)},
                                 {"options", DisplayText(e.options)}});
            }
            list.push_back(std::move(c));
        }
        if (notListed) doc["configurations_not_listed"] = notListed;
        std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    const uint64_t total = configurations.size() + notListed;
    std::cout << TerminalText(o.file) << ": " << pass.SourceLength() << " bytes, " << total
              << (total == 1 ? " configuration\n" : " configurations\n");
    for (size_t i = 0; i < configurations.size(); ++i) {
        const auto& h = configurations[i];
        // The texts come from the recording: control characters are shown escaped.
        auto shown = [](const std::string& raw) { return TerminalText(DisplayText(raw)); };
        std::cout << "\nconfiguration " << i << " at offset " << h.offset << ": \"" << shown(h.name) << "\"\n";
        std::cout << "  first time: " << h.firstTime << "  " << FormatTime(h.firstTime, texts) << "\n";
        if (spans[i].known)
            std::cout << "  last time: " << spans[i].last << "  " << UtcText(spans[i].last, "%Y-%m-%d %H:%M:%S UTC") << "  duration "
                      << spans[i].duration << " s\n";
        else
            std::cout << "  last time: unknown\n";
        std::cout << "  channels: " << h.channels.size() << "\n";
        for (const auto& e : h.channels) {
            std::cout << "  " << e.number << "\t" << e.kind << " " << KindName(e.kind, texts) << "\t"
                      << shown(e.format) << "\t\"" << shown(e.title) << "\"\t" << shown(e.options) << "\n";
        }
    }
    if (notListed) std::cout << "\n" << notListed << " more configurations, not listed\n";
    return 0;
}

}  // namespace

void RegisterInfo(CLI::App& app, int& exitCode) {
    // The parser writes into these fields after this function has returned; the callback's copy of
    // the pointer keeps them alive.
    auto o = std::make_shared<InfoOptions>();
    auto* cmd = app.add_subcommand("info", "List the configurations of a recording and their channels");
    cmd->add_option("FILE", o->file, "KTR recording")->required();
    cmd->add_flag("--json", o->json, "One JSON document on stdout");
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar");
    // exitCode is held by reference, so the caller's variable must outlive the parse.
    cmd->callback([o, &exitCode] { exitCode = RunInfo(*o); });
}

}  // namespace ktr::cli
