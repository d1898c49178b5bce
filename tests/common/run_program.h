#pragma once
// Runs a program of the build (or any command) through the shell, as a user
// would, and returns its exit status and what it wrote to stdout and stderr.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "ktrgen_fixture.h"

namespace ktr::test {

struct ProgramResult {
    int status;
    std::string out;
};

// A whole shell command line; what it writes to stdout is returned (add
// 2>&1 to the command to join stderr).
inline ProgramResult RunShell(const std::string& cmd) {
    ProgramResult r{0, {}};
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return {-1, "cannot run " + cmd};
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
    int st = ::pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// `program` (quoted) followed by `args` as written, stderr joined to stdout.
inline ProgramResult RunProgram(const std::string& program, const std::string& args) {
    return RunShell(ShellQuote(program) + " " + args + " 2>&1");
}

}  // namespace ktr::test
