// Program side of the AVI export module: finds and loads libktrvideo.so on
// first use and routes the export factory and the compressor list through it.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "stream/stream_pass.h"
#include "video/video_module.h"

namespace ktr {

namespace {

struct ModuleState {
    std::once_flag once;
    const VideoModuleApi* api = nullptr;
    std::string error;
};

ModuleState& State() {
    static ModuleState state;
    return state;
}

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

void Load(ModuleState& s) {
    std::filesystem::path dir = ExecutableDir();
    if (dir.empty()) {
        s.error = "the program's own folder is unknown";
        return;
    }
    // Beside the executable (build tree), then the installed layout.
    for (const std::filesystem::path& candidate :
         {dir / kVideoModuleFile, dir.parent_path() / "lib" / "ktr" / kVideoModuleFile}) {
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) continue;
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            s.error = why ? why : candidate.string() + ": cannot be loaded";
            return;
        }
        auto entry = reinterpret_cast<const VideoModuleApi* (*)()>(::dlsym(handle, kVideoModuleEntry));
        const VideoModuleApi* api = entry ? entry() : nullptr;
        if (!api || api->version != kVideoModuleVersion) {
            s.error = candidate.string() + ": not a video module of this build";
            return;
        }
        s.api = api;  // the module stays loaded for the life of the process
        return;
    }
    s.error = std::string(kVideoModuleFile) + " was found neither in " + dir.string() + " nor in " +
              (dir.parent_path() / "lib" / "ktr").string();
}

}  // namespace

const VideoModuleApi* LoadVideoModule() {
    ModuleState& s = State();
    std::call_once(s.once, [&s] { Load(s); });
    return s.api;
}

const std::string& VideoModuleError() {
    LoadVideoModule();
    return State().error;
}

void RegisterVideoModuleExport() {
    SetVideoExportFactory([]() -> std::unique_ptr<IVideoExport> {
        const VideoModuleApi* api = LoadVideoModule();
        if (!api) return nullptr;
        return std::unique_ptr<IVideoExport>(api->create(&PassControl().cancel));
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

std::string ModuleAviCodecDisplayName(std::string_view name) {
    if (const VideoModuleApi* api = LoadVideoModule()) return api->codecDisplayName(name);
    return std::string(name);
}

}  // namespace ktr
