#pragma once
// The texts the stream spine shows (kind names, month names) come from the
// program's text source; the spine only knows this small interface.
#include <string>

namespace ktr {

class ITextLookup {
public:
    virtual ~ITextLookup() = default;
    // Returns the UTF-8 text of string id `id`, or an empty string.
    virtual std::string Lookup(int id) const = 0;
};

// Built-in English texts for the ids the spine uses (kind names and month
// names, resources/text_ids.h); used where no text source is given.
class CDefaultTextLookup : public ITextLookup {
public:
    std::string Lookup(int id) const override;
};

}  // namespace ktr
