#pragma once
// One command of ktr over many recordings: `ktr save A.ktr B.ktr DIR -r -j 4
// -o 'OUT/{stem}.wav' -c audio`. The batch is a layer above the single-file
// commands: it expands the inputs, works out each one's arguments (output
// name, channel numbers), skips those that cannot take the selection or the
// range, runs ktr itself once per recording, N at once, and prints a
// summary. A failure does not stop the others; the exit code is 1 when any
// recording failed.
//
// A command takes part by registering a CBatchCommand (save and index do so
// in batch.cpp); its single-file form must take the recording as its one
// positional argument.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ktr::cli {

// One recording of a batch and what its run is given.
struct CBatchItem {
    std::string input;                 // the recording
    std::string output;                // the output name from the pattern ("" when none is given)
    std::vector<std::string> args;     // extra arguments of its run, added by Prepare
    std::string skipped;               // why it is not run ("" when it is)
};

// The options of the command line that Prepare may look at, by long name
// ("channels", "start", ...): the last value given; a flag given has the
// value "".
using BatchOptions = std::function<std::optional<std::string>(const std::string& name)>;

struct CBatchCommand {
    std::string name;          // the subcommand
    std::string verb;          // the result of a good run in the summary ("saved", "indexed")
    std::string outputOption;  // long name of the option naming an output file ("" for none); with
                               // many inputs its value is a pattern with {stem}, {name} or {dir}
    bool outputRequired = false;
    // Options the batch consumes (long names) instead of passing them on;
    // the output option and jobs/recursive are consumed always.
    std::vector<std::string> consumed;
    // The runs' stdout is their result (a report): each run's is shown whole
    // when it ends, and the summary goes to stderr.
    bool showOutput = false;
    // The result of a run that ended with exit code 1 and said nothing on stderr.
    std::string failedVerb = "failed";
    // Fills item.args or item.skipped; returns a usage error text to stop the
    // whole batch before anything runs (e.g. a selector that cannot be read).
    std::function<std::string(CBatchItem& item, const BatchOptions& options)> prepare;
    // The files a good run wrote, for the summary's byte count.
    std::function<std::vector<std::string>(const CBatchItem& item)> outputs;
};

void RegisterBatchCommand(CBatchCommand command);
// True for a command that takes many recordings.
bool IsBatchCommand(const std::string& name);

// Adds -j/--jobs and -r/--recursive to every registered command present on `app`.
void AddBatchOptions(CLI::App& app);

// When the command line asks a registered command for more than one
// recording (several inputs, a folder, -r, -j, a template in -o), runs the
// batch and returns its exit code; otherwise nullopt and the caller parses
// the command line as usual.
std::optional<int> RunBatchIfMany(CLI::App& app, int argc, char** argv);

}  // namespace ktr::cli
