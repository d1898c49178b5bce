// Entry of the loadable AVI export module (libktrvideo.so).
#include "video/video_module.h"

#include "stream/stream_pass.h"
#include "video/media_formats.h"
#include "video/video_writer.h"

namespace {

ktr::IVideoExport* Create(const std::atomic<int>* cancel) {
    auto* writer = new ktr::CVideoWriter();
    writer->SetCancelFlag(cancel);
    return writer;
}

std::vector<ktr::AviCodecInfo> Codecs() { return ktr::AviCodecs(); }
std::string Resolve(std::string_view name) { return ktr::ResolveAviCodec(name); }
std::string DisplayName(std::string_view name) { return ktr::AviCodecDisplayName(name); }
ktr::IOutputFormat* CreateFormat(std::string_view extension, const ktr::FormatEnvironment& environment,
                                 std::string& why) {
    return ktr::CreateMediaFormatWriter(extension, environment, why).release();
}

const ktr::VideoModuleApi kApi = {ktr::kVideoModuleVersion, Create, Codecs, Resolve, DisplayName, CreateFormat,
                                   ktr::SetOutputRedirect};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ktr::VideoModuleApi* ktr_video_module() { return &kApi; }
