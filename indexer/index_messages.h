#pragma once
// The indexer's message texts. The settings file orv.cfg names the language
// (the first value of its top-level node "language"); the language file
// lang.cfg holds the texts under language / indexer / messages / key. Both
// files lie in the folder "../cfg" beside the host program's executable (the
// build tree, an unpacked folder); a host installed in <prefix>/bin, which
// has no such folder, finds them in <prefix>/share/ktr/cfg.
#include <string>
#include <string_view>

#include "config/config.h"

namespace ktr {

// Message keys.
inline constexpr const char* kMsgNotKtrFile = "not_ktr_file";
inline constexpr const char* kMsgNotKtrFileCaption = "not_ktr_file_caption";

// Reads folder/lang.cfg into `lang` and folder/orv.cfg into `main`. A file
// that cannot be opened leaves its tree empty and is not reported; one that
// goes past a bound of the reader leaves it empty too, and is reported on
// stderr with the bound.
void LoadIndexerConfig(const std::string& folder, CConfig& lang, CConfig& main);

// The configuration folder of the running program: its executable's folder
// followed by "/../cfg", or by "/../share/ktr/cfg" when only that one exists.
std::string IndexerConfigFolder();

// The text of message `key`: the key itself when no language is configured
// or the language file lacks that language, an empty text when the language
// is there but the key is not. Like every query of the trees it may add
// empty nodes, so two lookups on the same trees must never overlap.
std::string LookupMessage(CConfigNode& main, CConfigNode& lang, std::string_view key);

}  // namespace ktr
