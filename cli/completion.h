#pragma once
// What the shell completions and the man pages of the command-line programs
// say about their commands, written from the command definitions themselves
// so that no option or output format is listed by hand a second time. The
// build runs these through hidden options and installs what they print.
//
// A value name set with ->type_name() says what is completed: FILE (any
// file), DIR (folders), KTR (recordings). Positional arguments are
// recordings unless their type name says otherwise.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ktr::cli {

// The completion script of `program` for `shell` (bash, zsh or fish) on
// stdout; 2 for an unknown shell. An output name (ktr save -o) is completed
// with files ending in one of `outputExtensions`.
int PrintCompletion(const CLI::App& app, const std::string& program, const std::string& shell,
                    const std::vector<std::string>& outputExtensions = {});

// The commands and their options as scdoc text, for the man page.
void PrintManCommands(const CLI::App& app, const std::string& program,
                      const std::vector<std::string>& outputExtensions = {});

// The hidden options of the build, `PROGRAM --completion SHELL` and
// `PROGRAM --man-commands`: their exit code when argv is one of them.
std::optional<int> CompletionOption(const CLI::App& app, const std::string& program, int argc, char** argv,
                                    const std::vector<std::string>& outputExtensions = {});

}  // namespace ktr::cli
