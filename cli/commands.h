#pragma once
// Each subcommand of `ktr` registers itself on the application. The callback
// it installs stores the exit code in `exitCode`.
#include <CLI/CLI.hpp>

namespace ktr::cli {

void RegisterInfo(CLI::App& app, int& exitCode);
void RegisterCfg(CLI::App& app, int& exitCode);
void RegisterSave(CLI::App& app, int& exitCode);
void RegisterMerge(CLI::App& app, int& exitCode);
void RegisterIndex(CLI::App& app, int& exitCode);
void RegisterCodecs(CLI::App& app, int& exitCode);
void RegisterScan(CLI::App& app, int& exitCode);
void RegisterVerify(CLI::App& app, int& exitCode);
void RegisterKeygen(CLI::App& app, int& exitCode);

}  // namespace ktr::cli
