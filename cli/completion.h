#pragma once
// What the shell completions and the man page of ktr say about its commands,
// written from the command definitions themselves so that no option or
// output format is listed by hand a second time. The build runs these
// through hidden options (see main.cpp) and installs what they print.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace ktr::cli {

struct OutputFormat {
    const char* extension;  // without the dot, as the output name ends
    const char* description;
};

// The output formats `ktr save` writes, in the order the help lists them.
const std::vector<OutputFormat>& OutputFormats();

// "ktr", "txt", ... one per line, each followed by a tab and its description.
void PrintOutputFormats();

// The completion script for `shell` (bash, zsh or fish) on stdout; 2 for an
// unknown shell.
int PrintCompletion(const CLI::App& app, const std::string& shell);

// The commands and their options as scdoc text, for the man page.
void PrintManCommands(const CLI::App& app);

}  // namespace ktr::cli
