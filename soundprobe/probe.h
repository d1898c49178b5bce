#pragma once
// Whether sound can be played here: the SDL2 library loads and its audio
// subsystem starts with some driver. No device is opened.
namespace ktr {

// The SDL2 library's run-time name.
constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

// 0 when sound is supported, 1 when not or when the check fails in any way.
// Loads `library` by name; it stays loaded until the process ends.
int ProbeSound(const char* library);

}  // namespace ktr
