/*
 * Holds the numbered user-visible texts in three parallel arrays and decides which of them
 * applies. An id becomes an array index by subtracting the first id, so the position of a string
 * in its table is what ties it to its number. Ids in the window's range are handed on to the row
 * table of WindowTextFor. The language comes either from a name given to ParseTextLanguage or from
 * the environment, whose names go through that same parser. The tables are constant, so lookups
 * share no changing state and need no set-up call.
 */
#include "resources/string_table.h"

#include <cstdlib>
#include <string>

#include "resources/window_texts.h"

namespace ktr {

namespace {

// Both ends count, so this is 225 - 144 + 1 = 82 strings per table. The fixed length makes one
// string too many a compile error, but one too few compiles and leaves a null at the end. A comma
// dropped between two strings does the same: the two join into one, and each later text moves down
// by one id.
constexpr int kCount = kLastTextId - kFirstTextId + 1;
using Table = const char* const[kCount];

// English.
Table kEnglish = {
    /*144*/ "Status line",
    /*145*/ "Enter the name of the stream to split",
    /*146*/ "Enter the name of the output stream",
    /*147*/ "Video",
    /*148*/ "Audio",
    /*149*/ "Text",
    /*150*/ "Image",
    /*151*/ "Binary",
    /*152*/ "Unknown",
    /*153*/ "File not found",
    /*154*/ "Too many files open!",
    /*155*/ "Access denied",
    /*156*/ "Error opening file",
    /*157*/ "Reading...",
    /*158*/ "No channels are selected for saving",
    /*159*/ "Error",
    /*160*/ "The file already exists, overwrite?",
    /*161*/ "Save",
    /*162*/ "Saving...",
    /*163*/ "Cancelling saving...",
    /*164*/ "Cancelling reading...",
    /*165*/ "The stream has been saved successfully",
    /*166*/ "Notification",
    /*167*/ "Saving was interrupted by the user",
    /*168*/ "Stream processing is not yet completed",
    /*169*/ "The source file is selected.\n\nPlease select a different file.",
    /*170*/ "Significant changes in the channel numbering were detected.\nProcessing was aborted.",
    /*171*/ "File was read successfully",
    /*172*/ "File reading was interrupted by the user",
    /*173*/ "Unable to read file",
    /*174*/ "Writing failed",
    /*175*/ "Writing failed: insufficient disk space",
    /*176*/ "Welcome to the program!",
    /*177*/ "Processing paused",
    /*178*/ "Processing resumed",
    /*179*/ "Unable to open file",
    /*180*/ "Unable to open empty file",
    /*181*/ "Processing...",
    /*182*/ "KTR splitter",
    /*183*/ "Open",
    /*184*/ "Save",
    /*185*/ "File name to load",
    /*186*/ "File name to save",
    /*187*/ ("KTR recordings (*.ktr)|*.ktr|Text files (*.txt)|*.txt|PCM sound (*.wav)|*.wav|"
            "Compressed sound (*.ogg)|*.ogg|Video files (*.avi)|*.avi||"),
    /*188*/ "Selected channels cannot be saved as text file",
    /*189*/ "Selected channels cannot be saved as audio file",
    /*190*/ "Selected channels cannot be saved as video file",
    /*191*/ "Unable to load the Xvid library",
    /*192*/ "Your system doesn't support the codec",
    /*193*/ "Merge",
    /*194*/ "Configuration recovery points",
    /*195*/ "Quit",
    /*196*/ "Pause",
    /*197*/ "Cancel",
    /*198*/ "Mode",
    /*199*/ "Split by size, in bytes",
    /*200*/ "Split by time",
    /*201*/ "Start:",
    /*202*/ "End:",
    /*203*/ "Apply",
    /*204*/ "Default",
    /*205*/ "Cancel",
    /*206*/ "Hint:\nk - kilobytes\tm - megabytes",
    /*207*/ "Recording mode settings",
    /*208*/ "day",
    /*209*/ "month",
    /*210*/ "year",
    /*211*/ "hour",
    /*212*/ "minute",
    /*213*/ "second",
    /*214*/ "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

// Has to follow the order of kEnglish string by string, because the same index is used for each
// table; the numbers in the comments are not checked by the compiler. The filter text 187 has the
// same patterns in the same order in the three tables, and only the labels between the bars are
// translated. Its parentheses mark two adjacent literals that are meant to join into one entry.
Table kGerman = {
    /*144*/ "Statuszeile",
    /*145*/ "Namen des zu teilenden Datenstroms eingeben",
    /*146*/ "Namen des Ausgabedatenstroms eingeben",
    /*147*/ "Video",
    /*148*/ "Audio",
    /*149*/ "Text",
    /*150*/ "Bild",
    /*151*/ "Binär",
    /*152*/ "Unbekannt",
    /*153*/ "Datei nicht gefunden",
    /*154*/ "Zu viele Dateien geöffnet!",
    /*155*/ "Zugriff verweigert",
    /*156*/ "Fehler beim Öffnen der Datei",
    /*157*/ "Lesevorgang...",
    /*158*/ "Keine Kanäle zum Speichern ausgewählt",
    /*159*/ "Fehler",
    /*160*/ "Die Datei existiert bereits. Überschreiben?",
    /*161*/ "Speichern",
    /*162*/ "Speichervorgang...",
    /*163*/ "Speichervorgang wird abgebrochen...",
    /*164*/ "Lesevorgang wird abgebrochen...",
    /*165*/ "Datenstrom erfolgreich gespeichert",
    /*166*/ "Hinweis",
    /*167*/ "Speichervorgang vom Benutzer abgebrochen",
    /*168*/ "Die Verarbeitung des Datenstroms ist noch nicht abgeschlossen",
    /*169*/ "Die Quelldatei ist ausgewählt.\n\nBitte wählen Sie eine andere Datei.",
    /*170*/ "Wesentliche Änderungen in der Kanalnummerierung festgestellt.\nSchreibvorgang beendet.",
    /*171*/ "Datei erfolgreich gelesen",
    /*172*/ "Lesevorgang vom Benutzer abgebrochen",
    /*173*/ "Lesevorgang misslungen",
    /*174*/ "Schreibvorgang misslungen",
    /*175*/ "Schreibvorgang misslungen: nicht genügend Speicherplatz",
    /*176*/ "Willkommen im Programm!",
    /*177*/ "Verarbeitung angehalten",
    /*178*/ "Verarbeitung fortgesetzt",
    /*179*/ "Datei kann nicht geöffnet werden",
    /*180*/ "Leere Datei kann nicht geöffnet werden",
    /*181*/ "Verarbeitung...",
    /*182*/ "KTR-Datenstrom-Spalter",
    /*183*/ "Öffnen",
    /*184*/ "Speichern",
    /*185*/ "Name der zu ladenden Datei",
    /*186*/ "Name der zu speichernden Datei",
    /*187*/ ("KTR-Aufnahmen (*.ktr)|*.ktr|Textdateien (*.txt)|*.txt|PCM-Ton (*.wav)|*.wav|"
            "Komprimierter Ton (*.ogg)|*.ogg|Videodateien (*.avi)|*.avi||"),
    /*188*/ "Die gewählten Kanäle können nicht als Textdatei gespeichert werden",
    /*189*/ "Die gewählten Kanäle können nicht als Audiodatei gespeichert werden",
    /*190*/ "Die gewählten Kanäle können nicht als Videodatei gespeichert werden",
    /*191*/ "xvid-Bibliothek kann nicht geladen werden",
    /*192*/ "Ihr System unterstützt diesen Codec nicht",
    /*193*/ "Zusammenfügen",
    /*194*/ "Wiederherstellungspunkte der Konfiguration",
    /*195*/ "Beenden",
    /*196*/ "Pause",
    /*197*/ "Abbrechen",
    /*198*/ "Modus",
    /*199*/ "Nach Größe teilen, in Bytes",
    /*200*/ "Nach Zeit teilen",
    /*201*/ "Anfang:",
    /*202*/ "Ende:",
    /*203*/ "Übernehmen",
    /*204*/ "Standard",
    /*205*/ "Abbrechen",
    /*206*/ "Hinweis:\nk - Kilobyte\tm - Megabyte",
    /*207*/ "Aufnahmemodus einstellen",
    /*208*/ "Tag",
    /*209*/ "Monat",
    /*210*/ "Jahr",
    /*211*/ "Stunde",
    /*212*/ "Minute",
    /*213*/ "Sekunde",
    /*214*/ "Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez",
};

// Follows the same order and length as the other two tables. The month names from 214 on are in
// the form that stands after a day number, such as "мая" for May, which suits FormatTime, where
// the month comes directly after the day.
Table kRussian = {
    /*144*/ "Строка состояния",
    /*145*/ "Введите имя разделяемого потока",
    /*146*/ "Введите имя выходного потока",
    /*147*/ "Видео",
    /*148*/ "Аудио",
    /*149*/ "Текст",
    /*150*/ "Снимок",
    /*151*/ "Бинарный",
    /*152*/ "Неизвестный",
    /*153*/ "Файл не найден",
    /*154*/ "Открыто слишком много файлов!",
    /*155*/ "Доступ запрещён",
    /*156*/ "Ошибка при открытии файла",
    /*157*/ "Чтение...",
    /*158*/ "Нет выбранных каналов для сохранения",
    /*159*/ "Ошибка",
    /*160*/ "Файл уже существует. Перезаписать?",
    /*161*/ "Сохранить",
    /*162*/ "Сохранение...",
    /*163*/ "Отмена сохранения...",
    /*164*/ "Отмена чтения...",
    /*165*/ "Поток успешно сохранён",
    /*166*/ "Уведомление",
    /*167*/ "Сохранение прервано пользователем",
    /*168*/ "Обработка потока ещё не завершена",
    /*169*/ "Выбран исходный файл.\n\nВыберите другой файл.",
    /*170*/ "Найдены значительные изменения в нумерации каналов.\nСохранение файла остановлено.",
    /*171*/ "Файл успешно прочитан",
    /*172*/ "Чтение файла прервано пользователем",
    /*173*/ "Не удалось прочитать файл",
    /*174*/ "Ошибка записи",
    /*175*/ "Ошибка записи: недостаточно места на диске",
    /*176*/ "Добро пожаловать в программу!",
    /*177*/ "Обработка приостановлена",
    /*178*/ "Обработка возобновлена",
    /*179*/ "Не удалось открыть файл",
    /*180*/ "Не удалось открыть пустой файл",
    /*181*/ "Обработка...",
    /*182*/ "Деление потоков",
    /*183*/ "Открыть",
    /*184*/ "Сохранить",
    /*185*/ "Имя загружаемого файла",
    /*186*/ "Имя сохраняемого файла",
    /*187*/ ("Записи KTR (*.ktr)|*.ktr|Текстовые файлы (*.txt)|*.txt|Звук PCM (*.wav)|*.wav|"
            "Сжатый звук (*.ogg)|*.ogg|Видеофайлы (*.avi)|*.avi||"),
    /*188*/ "Выбранные каналы нельзя сохранить как текстовый файл",
    /*189*/ "Выбранные каналы нельзя сохранить как звуковой файл",
    /*190*/ "Выбранные каналы нельзя сохранить как видеофайл",
    /*191*/ "Не удалось загрузить библиотеку xvid",
    /*192*/ "Ваша система не поддерживает этот кодек",
    /*193*/ "Объединить",
    /*194*/ "Точки восстановления конфигурации",
    /*195*/ "Выход",
    /*196*/ "Пауза",
    /*197*/ "Отмена",
    /*198*/ "Режим",
    /*199*/ "Делить по размеру, в байтах",
    /*200*/ "Делить по времени",
    /*201*/ "Начало:",
    /*202*/ "Конец:",
    /*203*/ "Применить",
    /*204*/ "По умолчанию",
    /*205*/ "Отмена",
    /*206*/ "Подсказка:\nk - килобайты\tm - мегабайты",
    /*207*/ "Настройка режима записи",
    /*208*/ "день",
    /*209*/ "мес.",
    /*210*/ "год",
    /*211*/ "час",
    /*212*/ "мин.",
    /*213*/ "сек.",
    /*214*/ "янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя", "дек",
};

// Lower-cased language part of a locale name: "de" of "de_AT.UTF-8@euro".
std::string LanguagePart(std::string_view name) {
    // With no separator in the name, end is npos and substr takes the whole name, so "ru" stays
    // "ru". The hyphen also admits names written like "de-AT". An empty name, or one that begins
    // with a separator, gives an empty part, which matches no language.
    std::size_t end = name.find_first_of("_.@-");
    std::string part(name.substr(0, end));
    // Only A to Z are changed, by arithmetic rather than std::tolower, so the result does not
    // depend on the C locale in force. Bytes outside ASCII pass through as they are.
    for (char& c : part)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return part;
}

}  // namespace

// Returns a pointer to a string literal, which stays valid for the whole run and must not be
// freed. Callers have to test for null, the answer for an id outside both ranges. For German and
// 154 the index is 154 - 144 = 10, which is "Zu viele Dateien geöffnet!".
const char* StringTableText(ETextLanguage language, int id) {
    // Must come before the range test below, which would answer null for these ids because they
    // lie above kLastTextId.
    if (id >= kFirstWindowText) return WindowTextFor(language, id);
    // Keeps the index within 0..81 for the three array reads that follow. It also rejects the gap
    // between the last table id and the first window id, and 0, the value of kTextNone.
    if (id < kFirstTextId || id > kLastTextId) return nullptr;
    switch (language) {
        case ETextLanguage::German: return kGerman[id - kFirstTextId];
        case ETextLanguage::Russian: return kRussian[id - kFirstTextId];
        case ETextLanguage::English: break;
    }
    // Reached for English and for a value that is none of the enumerators, so the function returns
    // a text for each id that passed the range test.
    return kEnglish[id - kFirstTextId];
}

// Compares the whole language part, so "DE-at" is German, while "deu" and "german" are unknown.
// The locale names "C" and "POSIX" are unknown as well; LanguageFromEnvironment turns that into
// English.
std::optional<ETextLanguage> ParseTextLanguage(std::string_view name) {
    std::string part = LanguagePart(name);
    if (part == "ru") return ETextLanguage::Russian;
    if (part == "de") return ETextLanguage::German;
    if (part == "en") return ETextLanguage::English;
    return std::nullopt;
}

// The first variable with a value settles the matter, even when it names no known language:
// LANGUAGE="fr" with LANG="de_DE.UTF-8" gives English, not German. Within a list the search does
// go on, so LANGUAGE="fr:ru_RU:de" gives Russian.
ETextLanguage LanguageFromEnvironment() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to an empty string counts as unset, so the next one is asked.
        if (!value || !*value) continue;
        std::string_view list(value);
        // LANGUAGE is a list of preferences; the locale variables hold one name.
        while (!list.empty()) {
            std::size_t colon = list.find(':');
            // Without a colon substr takes all that is left, which handles the last item and a
            // plain locale name alike. Empty items, as in "fr::ru", parse to nothing and are
            // passed over.
            if (auto language = ParseTextLanguage(list.substr(0, colon))) return *language;
            // Has to stop here: npos + 1 wraps to 0, so remove_prefix would drop nothing and the
            // loop would read the same item for ever.
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
        return ETextLanguage::English;
    }
    return ETextLanguage::English;
}

}  // namespace ktr
