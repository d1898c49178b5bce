#include "soundprobe/probe.h"

#include <dlfcn.h>

#include <cstdint>

namespace ktr {

namespace {

// The few SDL2 entry points the probe calls, resolved by name.
constexpr uint32_t kSdlInitAudio = 0x00000010u;  // SDL_INIT_AUDIO
using InitSubSystemFn = int (*)(uint32_t);
using QuitSubSystemFn = void (*)(uint32_t);
using GetNumAudioDriversFn = int (*)();
using GetCurrentAudioDriverFn = const char* (*)();

template <typename Fn>
Fn Resolve(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

int ProbeSound(const char* library) {
    void* sdl = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!sdl) return 1;
    try {
        auto numDrivers = Resolve<GetNumAudioDriversFn>(sdl, "SDL_GetNumAudioDrivers");
        auto initSubSystem = Resolve<InitSubSystemFn>(sdl, "SDL_InitSubSystem");
        auto quitSubSystem = Resolve<QuitSubSystemFn>(sdl, "SDL_QuitSubSystem");
        auto currentDriver = Resolve<GetCurrentAudioDriverFn>(sdl, "SDL_GetCurrentAudioDriver");
        if (!numDrivers || !initSubSystem || !quitSubSystem || !currentDriver) return 1;
        if (numDrivers() < 1) return 1;
        // Starting the audio subsystem picks the first driver that works
        // here; it opens no device.
        if (initSubSystem(kSdlInitAudio) != 0) return 1;
        const bool driver = currentDriver() != nullptr;
        quitSubSystem(kSdlInitAudio);
        return driver ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

}  // namespace ktr
