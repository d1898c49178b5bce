// Built with -m32 by scripts/test.d/abi32.sh: loads the 32-bit lettrix and
// switchpad modules and talks to them through raw 32-bit words at the
// documented byte offsets, as a 32-bit viewer does, without the header's
// structs. Exit code 0 when every check holds.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plugins/orv_plugin.h"

// Every pointer and function address exchanged with the modules travels as one 4-byte word, so a
// 64-bit build would cut addresses short in Addr. main runs one routine per module; each loads it,
// fetches its descriptor through the exports, then reads fields and calls entries by byte offset
// through Word and As.
static_assert(sizeof(void*) == 4, "this check is built for 32-bit pointers");

namespace {

int g_failures = 0;

// Records a failure and carries on, so one run reports several mismatches. Callers must still
// return by themselves before using a pointer that failed its check.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "abi32: FAILED: %s\n", what);
        ++g_failures;
    }
}

// Copies with memcpy because the base may be a plain byte array, which promises neither alignment
// nor a uint32_t object.
uint32_t Word(const void* base, int offset) {
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(base) + offset, 4);
    return w;
}

void Put(void* base, int offset, uint32_t w) { std::memcpy(static_cast<uint8_t*>(base) + offset, &w, 4); }

// Turns a word into a data or function pointer by copying its bits. T must be no larger than a
// pointer, since sizeof value bytes are read from p.
template <typename T>
T As(uint32_t w) {
    T value;
    uintptr_t p = w;
    std::memcpy(&value, &p, sizeof value);
    return value;
}

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void* Open(const char* path) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. The handle is
    // never closed, so descriptor and entry addresses stay valid until exit.
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) std::fprintf(stderr, "abi32: %s\n", dlerror());
    return h;
}

void CheckLettrix(const char* path) {
    void* h = Open(path);
    Check(h != nullptr, "lettrix loads");
    if (!h) return;
    using Get = void* (*)();
    auto getOrv = reinterpret_cast<Get>(dlsym(h, "get_orv_plugin"));
    auto getMed = reinterpret_cast<Get>(dlsym(h, "get_med_plugin"));
    // The export that must be absent counts as much as the two that must be present.
    Check(getOrv && getMed && !dlsym(h, "get_ctl_plugin"), "lettrix exports");
    if (!getOrv || !getMed) return;
    const void* d = getMed();
    Check(getOrv() == d, "both exports return the same descriptor");
    Check(std::strcmp(As<const char*>(Word(d, 0)), "Text") == 0, "name at 0");
    Check(std::strcmp(As<const char*>(Word(d, 4)), "Text media plug-in for Orv") == 0, "description at 4");
    Check(Word(d, 8) == 1, "constant 1 at 8");
    Check(Word(d, 12) == 46, "number 46 at 12");
    Check(Word(d, 16) == 2, "class 2 at 16");
    Check(As<int32_t (*)()>(Word(d, 20))() == 0, "entry at 20 returns 0");
    As<void (*)()>(Word(d, 24))();
    As<void (*)()>(Word(d, 28))();
    Check(Word(d, 32) == 0 && Word(d, 36) == 0 && Word(d, 40) == 0, "zero words at 32, 36, 40");
    // The word at 44 is the address of the list, not its first element.
    const int32_t* kinds = As<const int32_t*>(Word(d, 44));
    Check(kinds[0] == 4 && kinds[1] == 0xDEAD, "kinds at 44: 4, 0xDEAD");

    // A channel description of 13 words, filled at the documented offsets.
    char text[256];
    // The filler shows which bytes the module wrote: a zero must come from it, a dot was left
    // alone.
    std::memset(text, '.', sizeof text);
    const char* options = "-koi8";
    uint8_t channel[52] = {};
    Put(channel, 8, 0x08080808);
    Put(channel, 12, 4);
    Put(channel, 16, 0x16161616);
    Put(channel, 28, Addr(options));
    Put(channel, 40, Addr(text));
    Put(channel, 44, Addr(&channel));
    void* instance = As<void* (*)(const void*)>(Word(d, 48))(channel);
    Check(instance != nullptr, "create at 48");
    if (!instance) return;
    // The three values differ, so a swapped or shifted copy would be noticed.
    Check(Word(instance, 8) == 0x08080808 && Word(instance, 12) == 4 && Word(instance, 16) == 0x16161616,
          "instance header copies words 8, 12, 16");
    Check(As<int32_t (*)(void*)>(Word(d, 52))(instance) == -1, "entry at 52 returns -1");

    const uint8_t privet[] = {0xD0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4};
    uint8_t block[24] = {};
    Put(block, 0, Addr(privet));
    Put(block, 4, sizeof privet);
    Put(block, 8, 32);
    auto eat = As<int32_t (*)(void*, const void*)>(Word(d, 60));
    auto mark = As<int32_t (*)(void*, int32_t)>(Word(d, 64));
    Check(eat(instance, block) == 0, "eat at 60 returns 0");
    // Eight bytes are compared: six converted ones (0xD0 becomes 0xEF), the ending zero, and one
    // dot proving that nothing was written past it.
    Check(std::memcmp(text, "\xEF\xF0\xE8\xE2\xE5\xF2\0.", 8) == 0, "KOI8-R converted into the buffer, ended with a zero");
    for (int i = 0; i < 3; ++i) Check(mark(instance, i) == 0, "mark at 64 returns 0");
    Check(text[0] != 0, "three marks leave the buffer");
    mark(instance, 3);
    // Index 254 is the last of the 255 wiped bytes, and the dot at 255 shows the wipe stops there.
    Check(text[0] == 0 && text[254] == 0 && text[255] == '.', "the fourth mark wipes 255 bytes");
    // Destroyed before text and channel leave scope, as the instance was given their addresses.
    Check(As<int32_t (*)(void*)>(Word(d, 56))(instance) == 0, "destroy at 56 returns 0");
}

void CheckSwitchpad(const char* path) {
    void* h = Open(path);
    Check(h != nullptr, "switchpad loads");
    if (!h) return;
    using Get = void* (*)();
    auto getOrv = reinterpret_cast<Get>(dlsym(h, "get_orv_plugin"));
    auto getCtl = reinterpret_cast<Get>(dlsym(h, "get_ctl_plugin"));
    Check(getOrv && getCtl && !dlsym(h, "get_med_plugin"), "switchpad exports");
    if (!getOrv || !getCtl) return;
    const void* d = getCtl();
    Check(getOrv() == d, "both exports return the same descriptor");
    Check(std::strcmp(As<const char*>(Word(d, 0)), "Mode panel") == 0, "name at 0");
    Check(std::strcmp(As<const char*>(Word(d, 4)), "Mode panel control plug-in for Orv") == 0, "description at 4");
    Check(Word(d, 8) == 1 && Word(d, 12) == 3088 && Word(d, 16) == 8, "constant, number, class");
    Check(As<int32_t (*)()>(Word(d, 20))() == 0, "entry at 20 returns 0");
    As<void (*)()>(Word(d, 24))();
    As<void (*)()>(Word(d, 28))();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: abi32_check LETTRIX SWITCHPAD\n");
        return 2;
    }
    CheckLettrix(argv[1]);
    CheckSwitchpad(argv[2]);
    if (g_failures == 0) std::printf("abi32: lettrix and switchpad match the 32-bit layout\n");
    // Exit code 1 means a failed check, while 2 is kept for wrong arguments.
    return g_failures == 0 ? 0 : 1;
}
