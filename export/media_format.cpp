/*
 * Holds one process-wide factory and asks it for a writer by extension; a null answer becomes an
 * object that carries the reason to the save's check.
 */
#include "export/media_format.h"

#include <mutex>

namespace ktr {

namespace {

std::mutex g_factoryMutex;
// Built on first call, so a registration during another file's static initialisation finds it
// constructed; use the reference only under g_factoryMutex.
MediaFormatFactory& Factory() {
    static MediaFormatFactory factory;
    return factory;
}

// Stands for a format whose writer could not be made: Save refuses it
// before anything is written.
class CUnavailableFormat : public IOutputFormat {
public:
    explicit CUnavailableFormat(std::string why) : m_strWhy(std::move(why)) {}
    FormatCheck Check(const CStreamHeader&, const CChannelSelection&) override {
        FormatCheck c;
        c.why = m_strWhy;
        return c;
    }
    IoFailure Open(const std::string&, CreateMode) override { return IoFailure::kFailed; }
    IoFailure Begin(const FormatBegin&) override { return IoFailure::kFailed; }
    // Open never succeeds here, so there is nothing to close or report.
    IoFailure Finish() override { return IoFailure::kNone; }
    IoFailure Time(const CTimeRecord&, const StoredRecord&) override { return IoFailure::kFailed; }
    IoFailure Data(const CDataRecord&, int, const StoredRecord&) override { return IoFailure::kFailed; }

private:
    std::string m_strWhy;
};

}  // namespace

void SetMediaFormatFactory(MediaFormatFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    Factory() = std::move(factory);
}

std::unique_ptr<IOutputFormat> CreateMediaFormat(std::string_view extension, const FormatEnvironment& environment) {
    MediaFormatFactory factory;
    {
        // Copied under the lock and called outside it: a factory that registers another would
        // otherwise deadlock on this non-recursive mutex.
        std::lock_guard lock(g_factoryMutex);
        factory = Factory();
    }
    std::string why;
    if (factory) {
        if (auto format = factory(extension, environment, why)) return format;
    }
    // Covers both no factory and a factory that returned null without a reason.
    if (why.empty()) why = "the codec libraries are not part of this program";
    return std::make_unique<CUnavailableFormat>("Cannot save as ." + std::string(extension) + ": " + why);
}

}  // namespace ktr
