#pragma once
// The text source `ktr` shows its messages and names through.
#include "resources/text_source.h"
#include "resources/text_lookup.h"

namespace ktr::cli {
const ITextLookup& CliTexts();
// Forces the string table (the --lang option); the locale picks it otherwise.
void SetCliLanguage(ETextLanguage language);
}
