#pragma once
// Scratch files for the fuzz targets that work on files: one folder per
// process in /dev/shm, since every run writes its files; removed at exit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace ktr::fuzz {

// The scratch folder's path, kept where the end of the process can still
// read it (a std::string may be destroyed before the exit handler runs).
inline char g_scratchPath[256];

// Removes the scratch folder when the process ends normally; after a crash
// it stays, with the files of the input that crashed.
inline void RemoveScratch() {
    if (g_scratchPath[0]) std::filesystem::remove_all(g_scratchPath);
}

// The process's scratch folder; `tag` names it ("/dev/shm/ktr_fuzz_TAG_XXXXXX").
inline const std::string& Scratch(const char* tag) {
    static const std::string dir = [tag] {
        std::string pattern = std::string("/dev/shm/ktr_fuzz_") + tag + "_XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (!made || std::strlen(made) >= sizeof g_scratchPath) std::abort();
        std::strcpy(g_scratchPath, made);
        std::atexit(RemoveScratch);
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
