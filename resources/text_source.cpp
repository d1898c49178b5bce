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
    m_document = CConfig();
    m_bUtf8 = true;
    std::ifstream file(path, std::ios::binary);
    if (!file) return 1;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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
    return text;
}

std::string CTextSource::Text() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strText;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < length) return false;
        auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < lo || second > hi) return false;
        for (std::size_t k = 2; k < length; ++k) {
            auto b = static_cast<unsigned char>(bytes[i + k]);
            if (b < 0x80 || b > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace ktr
