/*
 * Locates a module relative to the running executable's resolved path rather than the working
 * directory, and the first candidate that exists decides the result, even if loading it fails.
 */
#include "stream/module_loader.h"

#include <dlfcn.h>

#include <filesystem>

namespace ktr {

void* LoadModuleEntry(const char* file, const char* entry, std::string& error) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = "the program's own folder is unknown";
        return nullptr;
    }
    const std::filesystem::path dir = exe.parent_path();
    for (const std::filesystem::path& candidate : {dir / file, dir.parent_path() / "lib" / "ktr" / file}) {
        if (!std::filesystem::exists(candidate, ec)) continue;
        // RTLD_NOW makes unresolved functions fail here, where the error can be reported, instead
        // of at a later call.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            error = why ? why : candidate.string() + ": cannot be loaded";
            return nullptr;
        }
        void* address = ::dlsym(handle, entry);
        if (!address) error = candidate.string() + ": not a module of this build";
        // The handle stays open because closing it could unmap the returned address.
        return address;
    }
    error = std::string(file) + " was found neither in " + dir.string() + " nor in " +
            (dir.parent_path() / "lib" / "ktr").string();
    return nullptr;
}

}  // namespace ktr
