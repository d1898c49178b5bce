/*
 * Supplies English kind and month names without a text source, and builds the display forms of
 * kind codes and times. KindName and FormatTime work out a text id and fetch the word through the
 * ITextLookup they are given, so the language is the caller's choice.
 */
#include "resources/text_lookup.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "resources/text_ids.h"
#include "stream/channel.h"

namespace ktr {

std::string CDefaultTextLookup::Lookup(int id) const {
    static const char* const kKinds[] = {"Video", "Audio", "Text", "Image", "Binary", "Unknown"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The array order must match the ids: 149 - 147 = 2 gives "Text".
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
        // No text id is negative, so KindName can tell an unlisted code by its sign and print the
        // number instead.
        default: return -1;
    }
}

std::string KindName(int kind, const ITextLookup& texts) {
    int id = KindTextId(kind);
    if (id < 0) return std::to_string(kind);
    return texts.Lookup(id);
}

// Seconds since 1970 in UTC, negative ones included: 0 gives "00:00 (1 Jan 1970)" and -1 gives
// "23:59 (31 Dec 1969)".
std::string FormatTime(int32_t time, const ITextLookup& texts) {
    time_t t = time;
    struct tm tmv {};
    if (!gmtime_r(&t, &tmv)) return {};
    // Every configuration of a listing gets one, so the digits are written
    // by hand rather than by four formatted prints.
    const auto number = [](std::string& out, int value, bool twoDigits) {
        char digits[16];
        // An int takes at most 11 characters, so the buffer cannot run short and the error code
        // needs no test. No terminator is written, hence the append by range.
        auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        if (twoDigits && end - digits == 1) out += '0';
        out.append(digits, end);
    };
    std::string out;
    out.reserve(24);
    number(out, tmv.tm_hour, true);
    out += ':';
    number(out, tmv.tm_min, true);
    out += " (";
    number(out, tmv.tm_mday, false);
    out += ' ';
    // tm_mon runs from 0 to 11, which lands on ids 214 to 225.
    out += texts.Lookup(kTextMonthFirst + tmv.tm_mon);
    out += ' ';
    number(out, tmv.tm_year + 1900, false);
    out += ')';
    return out;
}

}  // namespace ktr
