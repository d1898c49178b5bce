#pragma once
// The AVI export and the other formats that need the codec libraries as a
// loadable module. Programs that save AVI only now and
// then (the command-line tool) do not link the video libraries: they load
// this module the first time an AVI export or the compressor list is needed,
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
#include "export/video_export.h"
#include "video/codecs.h"

namespace ktr {

struct VideoModuleApi {
    int version;  // kVideoModuleVersion of the module's build
    // A new AVI export whose compressor set-up stops when *cancel becomes non-zero.
    IVideoExport* (*create)(const std::atomic<int>* cancel);
    std::vector<AviCodecInfo> (*codecs)();
    std::string (*resolveCodec)(std::string_view name);
    std::string (*codecDisplayName)(std::string_view name);
    // The writer of a format that needs the codec libraries (FLAC, Ogg, MKV,
    // MP4), or null with `why` set.
    IOutputFormat* (*createFormat)(std::string_view extension, const FormatEnvironment& environment, std::string& why);
    // The module makes its outputs through its own copy of the output file
    // code: a redirect (stream/output_file.h) is installed there too.
    void (*setOutputRedirect)(IOutputRedirect* redirect);
};

inline constexpr int kVideoModuleVersion = 4;
inline constexpr const char* kVideoModuleEntry = "ktr_video_module";
inline constexpr const char* kVideoModuleFile = "libktrvideo.so";

// Program side (ktr_video_loader): loads the module once, from beside the
// executable or from ../lib/ktr/ (the installed layout). nullptr when it
// cannot be loaded; the reason is kept for VideoModuleError().
const VideoModuleApi* LoadVideoModule();
const std::string& VideoModuleError();

// Registers an AVI export factory and the factory of the formats that need
// the codec libraries (export/media_format.h), both loading the module on
// first use; a save to those formats without the module is refused as with
// no video library at all.
void RegisterVideoModuleExport();

// The compressor functions of video/codecs.h through the module; without it
// no compressor is known (VideoModuleError() says why).
std::vector<AviCodecInfo> ModuleAviCodecs();
std::string ModuleResolveAviCodec(std::string_view name);
std::string ModuleAviCodecDisplayName(std::string_view name);

}  // namespace ktr
