#pragma once
// Scratch files for the fuzz targets that work on files: one folder per
// process, in memory where there is a tmpfs, since every run writes its files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ktr::fuzz {

// The process's scratch folder; `tag` names it ("/dev/shm/ktr_fuzz_TAG_XXXXXX").
inline const std::string& Scratch(const char* tag) {
    static const std::string dir = [tag] {
        std::string pattern = std::string("/dev/shm/ktr_fuzz_") + tag + "_XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

// Writes `size` bytes to `path`; any failure ends the run (it is the harness's, not the input's).
inline void Put(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace ktr::fuzz
