#pragma once
// ktr save as a function: the subcommand runs it, and `ktr verify` runs it
// again from a manifest's request to make the outputs anew.
#include <string>
#include <vector>

namespace ktr::cli {

struct SaveOptions {
    std::string file;
    std::string out;
    int point = 0;
    std::string channels;
    std::string start;
    std::string end;
    std::string split;
    std::string codec;
    bool splitGiven = false;
    // WAV: fill the recording's gaps with silence.
    bool keepTime = false;
    bool force = false;
    bool quiet = false;
    // Write OUT.manifest.json beside the outputs; sign it with this key file when given.
    bool manifest = false;
    std::string sign;
    // Print the success text (a re-derivation says nothing).
    bool announce = true;
};

// Runs the save; the exit code. `outputs` receives the files written (every part).
int RunSave(const SaveOptions& o, std::vector<std::string>* outputs = nullptr);

}  // namespace ktr::cli
