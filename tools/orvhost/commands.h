#pragma once
// orvhost's commands. Each command lives in its own file cmd_NAME.cpp and
// registers itself with ORVHOST_COMMAND; main() adds every registered
// command to the application, so a new command is one new file.
#include <CLI/CLI.hpp>

namespace orvhost {

// Adds the command's subcommand to `app`; its callback stores the exit code
// in `exitCode` (0 success, 1 failure).
using RegisterFn = void (*)(CLI::App& app, int& exitCode);

struct CommandRegistrar {
    CommandRegistrar(const char* name, RegisterFn fn);
};

// Registered commands in name order.
const std::vector<std::pair<std::string, RegisterFn>>& Commands();

}  // namespace orvhost

#define ORVHOST_COMMAND(name, fn) \
    static const ::orvhost::CommandRegistrar orvhost_command_registrar_##name(#name, fn)
