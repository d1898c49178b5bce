/*
 * Keeps one process-wide factory behind a mutex and makes export objects from it.
 */
#include "export/video_export.h"

#include <mutex>

namespace ktr {

namespace {
std::mutex g_factoryMutex;
VideoExportFactory& Factory() {
    static VideoExportFactory factory;
    return factory;
}
}  // namespace

void SetVideoExportFactory(VideoExportFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    Factory() = std::move(factory);
}

std::unique_ptr<IVideoExport> CreateVideoExport() {
    VideoExportFactory factory;
    {
        // Copied under the lock but called after its release, so a factory may use these functions
        // without deadlock.
        std::lock_guard lock(g_factoryMutex);
        factory = Factory();
    }
    return factory ? factory() : nullptr;
}

}  // namespace ktr
