#include "cli/texts.h"

#include <string>

namespace ktr::cli {

namespace {
// Until the full text source is linked in, the English texts the tool needs.
class CCliTexts : public CDefaultTextLookup {
public:
    std::string Lookup(int id) const override {
        switch (id) {
            case 173: return "Unable to read file";
            case 174: return "Writing failed";
            case 175: return "Writing failed: insufficient disk space";
            default: return CDefaultTextLookup::Lookup(id);
        }
    }
};
}  // namespace

const ITextLookup& CliTexts() {
    static CCliTexts texts;
    return texts;
}

}  // namespace ktr::cli
