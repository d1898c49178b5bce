#pragma once
// Finds and loads a module of this build that a program loads on first use
// (the AVI export, the timeline picture), so that the program's other work
// starts without the libraries the module maps.
#include <string>

namespace ktr {

// Loads `file` from beside the executable (the build tree) or from
// ../lib/ktr/ (the installed layout) and returns the address of its C
// function `entry`; nullptr with `error` set when either fails. The module is
// never unloaded.
void* LoadModuleEntry(const char* file, const char* entry, std::string& error);

}  // namespace ktr
