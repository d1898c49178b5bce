#pragma once
// The text source `ktr` shows its messages and names through.
#include "stream/text_lookup.h"

namespace ktr::cli {
const ITextLookup& CliTexts();
}
