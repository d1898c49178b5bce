// A host without Qt: it loads the katalox library with dlopen and calls
// Indexing, which runs a Qt application of its own for each call. Exits 0
// when indexing a small recording returns 0 and a second call finds the index
// complete (2).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "indexer/katalox.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_host LIBRARY FOLDER\n");
        return 2;
    }
    void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto indexing = lib ? reinterpret_cast<IndexingFunction>(::dlsym(lib, "Indexing")) : nullptr;
    if (!indexing) {
        std::fprintf(stderr, "bare_host: %s\n", ::dlerror());
        return 1;
    }
    // A header record without channels, then two seconds with a data record each.
    const std::vector<unsigned char> stream = {
        0xA5, 0xA5, 0x05, 0xA5, 0x03, 0x00, 0x00, 0x00, 'a', 0x00, 0xA5,  // header "a"
        0x05, 0xA5, 0xA5, 0xA5, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // time 16
        0x02, 0x00, 0xC0, 0x01, 0x11, 0x22,                                      // data on 1
        0x05, 0xA5, 0xA5, 0xA5, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // time 17
        0x02, 0x00, 0xC0, 0x01, 0x33, 0x44,                                      // data on 1
    };
    std::string path = std::string(argv[2]) + "/bare.ktr";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(stream.data(), 1, stream.size(), f) != stream.size() || std::fclose(f) != 0) return 1;
    // Index files of an earlier run would make the first call find them complete.
    std::remove((std::string(argv[2]) + "/bare.id3").c_str());
    std::remove((std::string(argv[2]) + "/bare.hdr").c_str());
    int first = indexing(path.c_str(), nullptr, nullptr, nullptr);
    int second = indexing(path.c_str(), nullptr, nullptr, nullptr);
    std::printf("first %d, second %d\n", first, second);
    return first == kIndexingDone && second == kIndexingComplete ? 0 : 1;
}
