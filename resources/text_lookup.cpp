#include "resources/text_lookup.h"

#include <cstdio>
#include <ctime>

#include "resources/text_ids.h"
#include "stream/channel.h"

namespace ktr {

std::string CDefaultTextLookup::Lookup(int id) const {
    static const char* const kKinds[] = {"Video", "Audio", "Text", "Image", "Binary", "Unknown"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (id >= kTextKindVideo && id <= kTextKindUnknown) return kKinds[id - kTextKindVideo];
    if (id >= kTextMonthFirst && id <= kTextMonthLast) return kMonths[id - kTextMonthFirst];
    return {};
}

int KindTextId(int kind) {
    switch (kind) {
        case kKindUnknown: return kTextKindUnknown;
        case kKindVideo: return kTextKindVideo;
        case kKindAudio: return kTextKindAudio;
        case kKindText: return kTextKindText;
        case kKindImage: return kTextKindImage;
        case kKindBinary: return kTextKindBinary;
        default: return -1;
    }
}

std::string KindName(int kind, const ITextLookup& texts) {
    int id = KindTextId(kind);
    if (id < 0) return std::to_string(kind);
    return texts.Lookup(id);
}

std::string FormatTime(int32_t time, const ITextLookup& texts) {
    time_t t = time;
    struct tm tmv {};
    if (!gmtime_r(&t, &tmv)) return {};
    char hh[8], mm[8], day[8], year[16];
    std::snprintf(hh, sizeof hh, "%02d", tmv.tm_hour);
    std::snprintf(mm, sizeof mm, "%02d", tmv.tm_min);
    std::snprintf(day, sizeof day, "%d", tmv.tm_mday);
    std::snprintf(year, sizeof year, "%d", tmv.tm_year + 1900);
    std::string month = texts.Lookup(kTextMonthFirst + tmv.tm_mon);
    return std::string(hh) + ":" + mm + " (" + day + " " + month + " " + year + ")";
}

}  // namespace ktr
