#include "cli/texts.h"

namespace ktr::cli {

namespace {
// The program's text source, loaded once: "def.slf" from the current
// directory first, then the string table of the locale's language.
CTextSource& Source() {
    static CTextSource source;
    static const bool loaded = (source.Load(), true);
    (void)loaded;
    return source;
}
}  // namespace

const ITextLookup& CliTexts() {
    return Source();
}

void SetCliLanguage(ETextLanguage language) {
    Source().SetLanguage(language);
}

}  // namespace ktr::cli
