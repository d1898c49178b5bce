/*
 * Answers text lookups from an optional language file and falls back to the compiled-in tables.
 * Load fills the document and its encoding flag, which Lookup reads without a lock, so a Load must
 * not overlap lookups on other threads; the mutex covers only the last text.
 */
#include "resources/text_source.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "stream/channel.h"

namespace ktr {

CTextSource::CTextSource() : CTextSource(LanguageFromEnvironment()) {}

CTextSource::CTextSource(ETextLanguage language) : m_language(language) {}

int CTextSource::Load() {
    return Load(kLanguageFile);
}

int CTextSource::Load(const std::string& path) {
    // Cleared before the file is opened, so a failed open does not leave the texts of an earlier
    // Load.
    m_document = CConfig();
    m_bUtf8 = true;
    std::ifstream file(path, std::ios::binary);
    if (!file) return 1;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Judged once for the whole file: a single invalid sequence makes every entry Windows-1251.
    m_bUtf8 = IsValidUtf8(bytes);
    if (ConfigLimit refused = ReadConfigText(bytes, m_document); refused != ConfigLimit::kNone) {
        // The built-in tables serve instead; the user learns why.
        std::fprintf(stderr, "%s: not read: it builds %s\n", path.c_str(), ConfigLimitText(refused).c_str());
        return 1;
    }
    return 0;
}

std::string CTextSource::Lookup(int id) const {
    std::string text = m_document.FirstValue("_" + std::to_string(id));
    if (!text.empty()) {
        if (!m_bUtf8) text = Cp1251ToUtf8(text);
    } else if (const char* table = StringTableText(m_language, id)) {
        text = table;
    }
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strText = text;
    // Returns the local copy, since another thread may already have replaced m_strText.
    return text;
}

std::string CTextSource::Text() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strText;
}

}  // namespace ktr
