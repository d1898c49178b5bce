#pragma once
// Texts by string id, and the display forms of recording values that need
// them (kind names, month names). The stream layer hands out the values (a
// kind code, a time in seconds); the layer that shows them turns them into
// texts through this interface, on its own thread.
#include <cstdint>
#include <string>

namespace ktr {

class ITextLookup {
public:
    virtual ~ITextLookup() = default;
    // Returns the UTF-8 text of string id `id`, or an empty string.
    virtual std::string Lookup(int id) const = 0;
};

// Built-in English texts for the kind names and month names
// (resources/text_ids.h); used where no text source is given.
class CDefaultTextLookup : public ITextLookup {
public:
    std::string Lookup(int id) const override;
};

// Text id of a kind's display name (kTextKindVideo..kTextKindUnknown), or -1 for codes outside the six.
int KindTextId(int kind);
// Display name of a kind through the text source; other codes as their decimal number.
std::string KindName(int kind, const ITextLookup& texts);

// "%s:%s (%s %s %s)": UTC hour and minute, day, short month name, year.
std::string FormatTime(int32_t time, const ITextLookup& texts);

}  // namespace ktr
