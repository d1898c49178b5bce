// Program side of the codec module: finds and loads libktrvideo.so on first
// use and routes the format factory and the compressor list through it.
#include <mutex>

#include "export/media_format.h"
#include "stream/module_loader.h"
#include "stream/stream_pass.h"
#include "video/video_module.h"

namespace ktr {

namespace {

// Filled once by Load under the once flag and not changed afterwards, so both fields can be read
// without a lock after LoadVideoModule. A null api means that the load failed.
struct ModuleState {
    std::once_flag once;
    const VideoModuleApi* api = nullptr;
    std::string error;
};

ModuleState& State() {
    static ModuleState state;
    return state;
}

void Load(ModuleState& s) {
    auto entry = reinterpret_cast<const VideoModuleApi* (*)()>(LoadModuleEntry(kVideoModuleFile, kVideoModuleEntry, s.error));
    if (!entry) return;
    const VideoModuleApi* api = entry();
    // The version is compared before any function of the table is called, since a table of another
    // version may have other members or signatures.
    if (!api || api->version != kVideoModuleVersion) {
        s.error = std::string(kVideoModuleFile) + ": not a video module of this build";
        return;
    }
    s.api = api;  // the module stays loaded for the life of the process
}

}  // namespace

const VideoModuleApi* LoadVideoModule() {
    ModuleState& s = State();
    // A failed load returns normally and so counts as done: later calls get null again without
    // another attempt.
    std::call_once(s.once, [&s] { Load(s); });
    return s.api;
}

const std::string& VideoModuleError() {
    // Runs the load if nothing has yet, so that the reason is settled before it is read.
    LoadVideoModule();
    return State().error;
}

void RegisterVideoModuleFormats() {
    SetMediaFormatFactory([](MediaWriter writer, const FormatEnvironment& environment,
                             std::string& why) -> std::unique_ptr<IOutputFormat> {
        const VideoModuleApi* api = LoadVideoModule();
        if (!api) {
            why = "the codec module cannot be loaded (" + VideoModuleError() + ")";
            return nullptr;
        }
        // The module's pass code is its own copy: it reads this program's cancel flag.
        return std::unique_ptr<IOutputFormat>(api->createFormat(writer, environment, PassControl().CancelFlag(), why));
    });
}

std::vector<AviCodecInfo> ModuleAviCodecs() {
    if (const VideoModuleApi* api = LoadVideoModule()) return api->codecs();
    return {};
}

std::string ModuleResolveAviCodec(std::string_view name) {
    if (const VideoModuleApi* api = LoadVideoModule()) return api->resolveCodec(name);
    return {};
}

// Without the module the name itself is returned, so that there is still something to show.
std::string ModuleAviCodecDisplayName(std::string_view name) {
    if (const VideoModuleApi* api = LoadVideoModule()) return api->codecDisplayName(name);
    return std::string(name);
}

}  // namespace ktr
