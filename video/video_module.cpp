// Entry of the loadable codec module (libktrvideo.so).
#include "video/video_module.h"

#include "video/media_formats.h"

namespace {

std::vector<ktr::AviCodecInfo> Codecs() { return ktr::AviCodecs(); }
std::string Resolve(std::string_view name) { return ktr::ResolveAviCodec(name); }
std::string DisplayName(std::string_view name) { return ktr::AviCodecDisplayName(name); }
ktr::IOutputFormat* CreateFormat(ktr::MediaWriter writer, const ktr::FormatEnvironment& environment,
                                 const std::atomic<int>* cancel, std::string& why) {
    // Ownership leaves as a raw pointer; the loader's factory wraps it in a unique_ptr again.
    return ktr::CreateMediaFormatWriter(writer, environment, cancel, why).release();
}

// Filled by position, so the order must match VideoModuleApi's fields; the loader compares only
// the version.
const ktr::VideoModuleApi kApi = {ktr::kVideoModuleVersion, Codecs, Resolve, DisplayName, CreateFormat,
                                   ktr::SetOutputRedirect};

}  // namespace

// C linkage keeps the name unmangled, as the loader looks it up by the string kVideoModuleEntry.
extern "C" __attribute__((visibility("default"))) const ktr::VideoModuleApi* ktr_video_module() { return &kApi; }
