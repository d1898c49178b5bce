#pragma once
// Lanyx's source of user-visible texts by string id: the optional language
// file "def.slf" first, the compiled-in string table of the language second.
#include <atomic>
#include <mutex>
#include <string>

#include "config/config.h"
#include "resources/string_table.h"
#include "stream/channel.h"  // IsValidUtf8
#include "resources/text_lookup.h"

namespace ktr {

class CTextSource : public ITextLookup {
public:
    // The language file's name, opened in the current directory.
    static constexpr const char* kLanguageFile = "def.slf";

    // Texts from the table that the locale asks for, until one is forced.
    CTextSource();
    explicit CTextSource(ETextLanguage language);

    // Reads "def.slf" from the current directory into the language
    // document, replacing what an earlier Load read. Returns 0 when the file
    // was read, 1 when it cannot be opened or goes past a bound of the
    // configuration reader (reported on stderr with the bound); the document
    // then stays empty and every text comes from the string table.
    int Load();
    int Load(const std::string& path);

    // Value 0 of the entry "_<id>" of the language document; when that is
    // empty, the string-table text; an id the table lacks gives an empty
    // text. Always UTF-8: a language file that is not valid UTF-8 is read as
    // Windows-1251. The result is also kept as Text() until the next lookup.
    // Safe to call from several threads at once (the reading pass looks
    // month names up on its worker thread).
    std::string Lookup(int id) const override;
    std::string Text() const;

    void SetLanguage(ETextLanguage language) { m_language = language; }
    ETextLanguage Language() const { return m_language; }
    // Whether the language file was taken as UTF-8 (else Windows-1251).
    bool LanguageFileIsUtf8() const { return m_bUtf8; }
    const CConfig& Document() const { return m_document; }

private:
    std::atomic<ETextLanguage> m_language;
    CConfig m_document;
    bool m_bUtf8 = true;
    mutable std::mutex m_textMutex;
    mutable std::string m_strText;
};

}  // namespace ktr
