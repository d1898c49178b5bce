#pragma once
// The compiled-in string tables of Lanyx: ids 144..225 in English, German and
// Russian, UTF-8.
#include <optional>
#include <string_view>

namespace ktr {

enum class ETextLanguage { English, German, Russian };

constexpr int kFirstTextId = 144;
constexpr int kLastTextId = 225;

// The text of `id` in the table of `language`, or null when that table has
// no such string. Ids from 1000 on are the window's newer texts
// (window_texts.h).
const char* StringTableText(ETextLanguage language, int id);

// "en", "de", "ru", also as locale names ("de_DE.UTF-8", "ru_RU@euro");
// nothing for other names.
std::optional<ETextLanguage> ParseTextLanguage(std::string_view name);

// The table the locale asks for: the first of LANGUAGE (a ":"-separated
// list, of which the first known language counts), LC_ALL, LC_MESSAGES and
// LANG that is set and not empty; Russian for "ru", German for "de",
// English otherwise.
ETextLanguage LanguageFromEnvironment();

}  // namespace ktr
