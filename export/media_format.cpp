/*
 * Holds one shared factory for codec writers and asks it for a writer each time a format needs
 * one. With no factory, or when it returns null, the caller gets an object whose Check carries the
 * explanation and whose writing steps fail. One mutex guards registration and lookup.
 */
#include "export/media_format.h"

#include <mutex>

namespace ktr {

namespace {

std::mutex g_factoryMutex;
MediaFormatFactory& Factory() {
    // Built on first use, so a registration made during static initialization in another source
    // file finds it constructed.
    static MediaFormatFactory factory;
    return factory;
}

// Stands for a format whose writer could not be made: Save ends before
// anything is written, with the warning when there is one, else with the
// reason.
class CUnavailableFormat : public IOutputFormat {
public:
    CUnavailableFormat(TextId warning, std::string why) : m_warning(warning), m_strWhy(std::move(why)) {}
    FormatCheck Check(const CStreamHeader&, const CChannelSelection&) override {
        FormatCheck c;
        c.warning = m_warning;
        // A warning wins: the reason is then left out, so only one of the two is reported.
        c.unavailable = m_warning != kTextNone;
        if (!c.unavailable) c.why = m_strWhy;
        return c;
    }
    IoFailure Open(const std::string&, CreateMode) override { return IoFailure::kFailed; }
    IoFailure Begin(const FormatBegin&) override { return IoFailure::kFailed; }
    IoFailure Finish() override { return IoFailure::kNone; }
    IoFailure Time(const CTimeRecord&, const StoredRecord&) override { return IoFailure::kFailed; }
    IoFailure Data(const CDataRecord&, int, const StoredRecord&) override { return IoFailure::kFailed; }

private:
    TextId m_warning;
    std::string m_strWhy;
};

}  // namespace

void SetMediaFormatFactory(MediaFormatFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    Factory() = std::move(factory);
}

std::unique_ptr<IOutputFormat> CreateMediaFormat(const FormatInfo& format, const FormatEnvironment& environment) {
    MediaFormatFactory factory;
    {
        // Only the copy is made under the lock; the factory runs outside it, so it could register
        // another without deadlocking.
        std::lock_guard lock(g_factoryMutex);
        factory = Factory();
    }
    std::string why;
    if (factory) {
        if (auto writer = factory(format.media, environment, why)) return writer;
    }
    if (why.empty()) why = "the codec libraries are not part of this program";
    return std::make_unique<CUnavailableFormat>(format.missingWarning,
                                                "Cannot save as ." + std::string(format.extension) + ": " + why);
}

}  // namespace ktr
