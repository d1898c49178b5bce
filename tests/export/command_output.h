#pragma once
// What a shell command (an outside reader such as sox or ffprobe) prints on
// stdout, without the trailing newline and spaces.
#include <cstdio>
#include <string>

namespace ktr::test {

inline std::string CommandOutput(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace ktr::test
