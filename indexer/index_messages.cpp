/*
 * Locates the configuration folder, fills the settings and language trees from it, and resolves a
 * message key by using the settings tree's language value as the first step of a path in the
 * language tree.
 */
#include "indexer/index_messages.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "indexer/trace_log.h"

namespace ktr {

void LoadIndexerConfig(const std::string& folder, CConfig& lang, CConfig& main) {
    for (auto [name, tree] : {std::pair<const char*, CConfig*>{"/lang.cfg", &lang}, {"/orv.cfg", &main}}) {
        const std::string path = folder + name;
        ConfigLimit refused = ConfigLimit::kNone;
        if (!ReadConfigFile(path, *tree, &refused) && refused != ConfigLimit::kNone)
            std::fprintf(stderr, "%s: not read: it builds %s\n", path.c_str(), ConfigLimitText(refused).c_str());
    }
}

std::string IndexerConfigFolder() {
    std::string exe = ExecutableFolder();
    std::string beside = exe + "/../cfg";
    std::error_code ec;
    // With `ec` a failed lookup counts as no folder instead of throwing; `beside` is then still
    // the answer unless the layout is an installed one.
    if (!std::filesystem::is_directory(beside, ec) && IsInstalledLayout(exe)) return exe + "/" + kInstalledConfigFolder;
    return beside;
}

std::string LookupMessage(CConfigNode& main, CConfigNode& lang, std::string_view key) {
    std::string language = main.Child("language").Value(0);
    if (language.empty() || !lang.HasChild(language)) return std::string(key);
    // Language "en" and key "not_ktr_file" give "en/indexer/messages/not_ktr_file".
    std::string path = language;
    path += "/indexer/messages/";
    path += key;
    return lang.Child(path).Value(0);
}

}  // namespace ktr
