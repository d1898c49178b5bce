// orvhost: a small host for the viewer plug-ins, standing in for the viewer.
#include <algorithm>

#include "cli/completion.h"
#include "tools/orvhost/commands.h"

namespace orvhost {

namespace {
std::vector<std::pair<std::string, RegisterFn>>& Registry() {
    static std::vector<std::pair<std::string, RegisterFn>> commands;
    return commands;
}
}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, RegisterFn fn) {
    auto& commands = Registry();
    commands.emplace_back(name, fn);
    std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

const std::vector<std::pair<std::string, RegisterFn>>& Commands() { return Registry(); }

}  // namespace orvhost

int main(int argc, char** argv) {
    CLI::App app{"orvhost: loads the Orv viewer plug-ins and drives them like the viewer"};
    app.require_subcommand(1);
    int exitCode = 0;
    for (const auto& [name, registerFn] : orvhost::Commands()) registerFn(app, exitCode);
    // Hidden, for the build: the shell completions are written from the commands above.
    if (auto rc = ktr::cli::CompletionOption(app, "orvhost", argc, argv)) return *rc;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    return exitCode;
}
