#pragma once
// The formats that need the codec libraries (AVI, films, FLAC, Ogg) as a
// loadable module. Programs that save AVI only now and
// then (the command-line tool) do not link the video libraries: they load
// this module the first time such a save or the compressor list is needed,
// so that every other command starts without mapping the codec libraries.
//
// The module exports one C function, ktr_video_module(), which returns the
// table below. Module and program are built from the same tree with the same
// compiler, so C++ types may cross the boundary; the module is never unloaded.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "export/output_format.h"
#include "video/codecs.h"

namespace ktr {

struct VideoModuleApi {
    int version;  // kVideoModuleVersion of the module's build
    std::vector<AviCodecInfo> (*codecs)();
    std::string (*resolveCodec)(std::string_view name);
    std::string (*codecDisplayName)(std::string_view name);
    // The writer of a format that needs the codec libraries (FLAC, Ogg, AVI,
    // MKV, MP4), or null with `why` set; its long steps stop when *cancel
    // becomes non-zero.
    IOutputFormat* (*createFormat)(MediaWriter writer, const FormatEnvironment& environment,
                                   const std::atomic<int>* cancel, std::string& why);
    // The module makes its outputs through its own copy of the output file
    // code: a redirect (stream/output_file.h) is installed there too.
    void (*setOutputRedirect)(IOutputRedirect* redirect);
};

inline constexpr int kVideoModuleVersion = 5;
inline constexpr const char* kVideoModuleEntry = "ktr_video_module";
inline constexpr const char* kVideoModuleFile = "libktrvideo.so";

// Program side (ktr_video_loader): loads the module once, from beside the
// executable or from ../lib/ktr/ (the installed layout). nullptr when it
// cannot be loaded; the reason is kept for VideoModuleError().
const VideoModuleApi* LoadVideoModule();
const std::string& VideoModuleError();

// Registers the factory of the formats that need the codec libraries
// (export/media_format.h), loading the module on first use; a save to those
// formats without the module is refused as with no video library at all.
void RegisterVideoModuleFormats();

// The compressor functions of video/codecs.h through the module; without it
// no compressor is known (VideoModuleError() says why).
std::vector<AviCodecInfo> ModuleAviCodecs();
std::string ModuleResolveAviCodec(std::string_view name);
std::string ModuleAviCodecDisplayName(std::string_view name);

}  // namespace ktr
