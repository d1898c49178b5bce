// The window's newer texts in the three languages (see window_texts.h).
#include "resources/window_texts.h"

#include "resources/string_table.h"

namespace ktr {

namespace {

// One window text in its three languages. The rows are filled by position, so the order of these
// members is the order of the values inside each pair of braces; exchanging de and ru here would
// compile and show each language's texts to users of the other. The rows hold only a number and
// pointers to literals, which lets the table be a compile-time constant. A further language takes
// a new member, a new string in each row and a new case in WindowTextFor.
struct WindowTextRow {
    // Repeats what the row's position already says, which is index plus kFirstWindowText.
    // WindowTextFor does not search by this number; it goes straight to the row by index and then
    // uses the number to confirm that it has the right one. A new row therefore belongs at the
    // place its id gives it, not simply next to related texts.
    int id;
    // Also the text for a language value that the switch in WindowTextFor does not name. Markers
    // such as %1 and {name} are part of the stored string and are returned unfilled. The three
    // strings of a row carry the same markers, so whichever language is picked can take the same
    // values. When a marker is added or dropped in one string, the other two need the same change.
    const char* en;
    // Sentence order is free to differ from the English, because the markers are numbered rather
    // than taken in turn. The ampersand that marks a menu letter is placed separately in each
    // language: "&Open..." marks the O, while "Ö&ffnen..." marks the first f. Letters such as Ö
    // take two bytes in UTF-8, so the length of the string in bytes is not its number of
    // characters.
    const char* de;
    // As the last member, this is the one left null when a row has a string too few, which the
    // compiler accepts. A comma dropped between the English and German strings has that effect:
    // the two join as en, the Russian text moves into de, and ru is null. The count of rows stays
    // right, so the assertion below does not notice. A Russian lookup of that row would then
    // return null, which CTextSource::Lookup turns into an empty text.
    const char* ru;
};

// In id order, one row per id.
constexpr WindowTextRow kRows[] = {
    {kTxtMenuFile, "&File", "&Datei", "&Файл"},
    {kTxtMenuOpen, "&Open...", "Ö&ffnen...", "&Открыть..."},
    {kTxtMenuRecent, "Open &Recent", "&Zuletzt geöffnet", "&Недавние файлы"},
    {kTxtMenuSave, "&Save...", "&Speichern...", "&Сохранить..."},
    {kTxtMenuMerge, "&Merge...", "&Zusammenfügen...", "О&бъединить..."},
    {kTxtMenuQuit, "&Quit", "&Beenden", "&Выход"},
    {kTxtMenuSettings, "S&ettings", "&Einstellungen", "&Настройки"},
    {kTxtMenuMode, "Recording &mode...", "Aufnahme&modus...", "&Режим записи..."},
    {kTxtMenuLanguage, "&Language", "&Sprache", "&Язык"},
    {kTxtMenuHelp, "&Help", "&Hilfe", "&Справка"},
    {kTxtMenuAbout, "&About Lanyx", "Ü&ber Lanyx", "&О программе Lanyx"},
    {kTxtAboutText, "Lanyx %1\n\nOpens KTR recordings, saves chosen channels (whole, cut to a time range or split "
                    "into parts) and merges recordings.",
     "Lanyx %1\n\nÖffnet KTR-Aufnahmen, speichert gewählte Kanäle (ganz, auf einen Zeitraum beschnitten oder in Teile "
     "geteilt) und fügt Aufnahmen zusammen.",
     "Lanyx %1\n\nОткрывает записи KTR, сохраняет выбранные каналы (целиком, за промежуток времени или частями) и "
     "объединяет записи."},
    {kTxtRecentClear, "&Clear list", "Liste &leeren", "&Очистить список"},
    {kTxtRecentNone, "(none)", "(keine)", "(нет)"},
    {kTxtSelectAll, "Select &all", "&Alle wählen", "Выбрать &все"},
    {kTxtSelectNone, "Select &none", "&Keinen wählen", "&Снять выбор"},
    {kTxtSummary, "Configurations: %1, channels: %2, duration: %3", "Konfigurationen: %1, Kanäle: %2, Dauer: %3",
     "Конфигураций: %1, каналов: %2, длительность: %3"},
    {kTxtChannelTip, "Channel %1: %2\nKind: %3\nFormat: %4\nOptions: %5", "Kanal %1: %2\nArt: %3\nFormat: %4\nOptionen: %5",
     "Канал %1: %2\nТип: %3\nФормат: %4\nПараметры: %5"},
    {kTxtPointTip, "Configuration \"%1\", %2 channels, from %3", "Konfiguration „%1“, %2 Kanäle, ab %3",
     "Конфигурация «%1», каналов: %2, с %3"},
    {kTxtFilesWritten, "Files written:", "Geschriebene Dateien:", "Записанные файлы:"},
    {kTxtKept, "Kept on disk:", "Auf der Platte behalten:", "Сохранено на диске:"},
    {kTxtDeletePartial, "Delete the incomplete output?", "Die unvollständige Ausgabe löschen?",
     "Удалить незавершённый результат?"},
    {kTxtResume, "Resume", "Fortsetzen", "Продолжить"},
    {kTxtProgressFile, "File: %1", "Datei: %1", "Файл: %1"},
    {kTxtProgressBytes, "Written: %1", "Geschrieben: %1", "Записано: %1"},
    {kTxtProgressRemaining, "Time remaining: %1", "Restzeit: %1", "Осталось: %1"},
    {kTxtSizeNotPositive, "The size limit must be a positive number of bytes.",
     "Die Größengrenze muss eine positive Anzahl Bytes sein.", "Предел размера должен быть положительным числом байт."},
    {kTxtSizeNotNumber, "\"%1\" is not a size. Type a number, optionally followed by K, M or G.",
     "„%1“ ist keine Größe. Geben Sie eine Zahl ein, wahlweise gefolgt von K, M oder G.",
     "«%1» — не размер. Введите число, при желании с буквой K, M или G."},
    {kTxtUnknownExtension, "Unknown output file type. Use a name ending in %1.",
     "Unbekannter Ausgabedateityp. Verwenden Sie einen Namen mit der Endung %1.",
     "Неизвестный тип выходного файла. Имя должно оканчиваться на %1."},
    {kTxtOggUnsupported, "Conversion to this format is not supported yet",
     "Die Umwandlung in dieses Format wird noch nicht unterstützt",
     "Конвертация в этот формат временно не поддерживается"},
    {kTxtEncodingError, "Encoding error. Try another codec.", "Kodierfehler. Versuchen Sie einen anderen Codec.",
     "Ошибка кодирования. Попробуйте другой кодек."},
    {kTxtWavTooLarge,
     "The sound data passed 4 GiB, more than a WAV file's size fields can hold. Both size fields were set to "
     "0xFFFFFFFF; players then read the sound to the end of the file.",
     "Die Tondaten überschreiten 4 GiB, mehr als die Größenfelder einer WAV-Datei fassen. Beide Felder wurden auf "
     "0xFFFFFFFF gesetzt; Abspielprogramme lesen den Ton dann bis zum Dateiende.",
     "Звук превысил 4 ГиБ — больше, чем вмещают поля размера WAV-файла. Оба поля установлены в 0xFFFFFFFF; "
     "проигрыватели читают звук до конца файла."},
    {kTxtDialogNotCreated, "Dialog box could not be created!", "Das Dialogfeld konnte nicht erstellt werden!",
     "Не удалось создать диалоговое окно!"},
    {kTxtStreamFiles, "Stream files", "Datenstromdateien", "Файлы потоков"},
    {kTxtKtrFiles, "KTR files", "KTR-Dateien", "Файлы KTR"},
    {kTxtMergeOrderTitle, "Merge order", "Reihenfolge beim Zusammenfügen", "Порядок объединения"},
    {kTxtMergeOrderHint,
     "The files are joined from top to bottom, sorted by their first time. Drag a file or use Up and Down to change "
     "the order.",
     "Die Dateien werden von oben nach unten zusammengefügt, nach ihrer ersten Zeit sortiert. Ziehen Sie eine Datei "
     "oder verwenden Sie Auf und Ab, um die Reihenfolge zu ändern.",
     "Файлы объединяются сверху вниз, по порядку их начального времени. Перетащите файл или нажмите «Вверх» и "
     "«Вниз», чтобы изменить порядок."},
    {kTxtUp, "&Up", "A&uf", "&Вверх"},
    {kTxtDown, "&Down", "A&b", "В&низ"},
    {kTxtTimeBackwards, "Time goes backwards: %1 starts before %2.",
     "Die Zeit läuft rückwärts: %1 beginnt vor %2.", "Время идёт назад: %1 начинается раньше, чем %2."},
    {kTxtMerging, "Merging...", "Zusammenfügen...", "Объединение..."},
    {kTxtChannelList, "Channels", "Kanäle", "Каналы"},
    {kTxtScrollChannels, "Scroll the channels", "Kanäle blättern", "Прокрутка каналов"},
    {kTxtStatusIcon, "Status", "Status", "Состояние"},
    {kTxtNoTime, "no time record", "kein Zeitdatensatz", "нет записи времени"},
    {kTxtNothingWritten, "Nothing was written.", "Es wurde nichts geschrieben.", "Ничего не записано."},
    {kTxtTipOpen, "Open a KTR recording (Ctrl+O)", "Eine KTR-Aufnahme öffnen (Strg+O)", "Открыть запись KTR (Ctrl+O)"},
    {kTxtTipSave, "Save the ticked channels into the output file (Ctrl+S)",
     "Die angekreuzten Kanäle in die Ausgabedatei speichern (Strg+S)",
     "Сохранить отмеченные каналы в выходной файл (Ctrl+S)"},
    {kTxtTipMode, "Time range and size limit of the next saves", "Zeitraum und Größengrenze der nächsten Speicherungen",
     "Промежуток времени и предел размера для следующих сохранений"},
    {kTxtTipMerge, "Join several KTR files into one", "Mehrere KTR-Dateien zu einer zusammenfügen",
     "Объединить несколько файлов KTR в один"},
    {kTxtTipQuit, "Close the program (Ctrl+Q)", "Das Programm schließen (Strg+Q)", "Закрыть программу (Ctrl+Q)"},
    {kTxtTipPoints, "Choose a configuration to read it again and save from its start",
     "Eine Konfiguration wählen, um sie neu zu lesen und ab ihrem Beginn zu speichern",
     "Выберите конфигурацию, чтобы перечитать её и сохранять с её начала"},
    {kTxtTipSource, "Path of the recording to open; Enter opens it",
     "Pfad der zu öffnenden Aufnahme; Eingabe öffnet sie", "Путь к записи; Enter открывает её"},
    {kTxtTipOutput, "Path of the output file; its extension chooses the format; Enter saves",
     "Pfad der Ausgabedatei; die Endung bestimmt das Format; Eingabe speichert",
     "Путь к выходному файлу; расширение задаёт формат; Enter сохраняет"},
    {kTxtMergeOutputTitle, "Merge into", "Zusammenfügen in", "Объединить в"},
    {kTxtConfigurationsUnknown, "counting...", "wird gezählt...", "подсчёт..."},
    {kTxtTimelineReading, "Reading the timeline... %1%", "Zeitleiste wird gelesen... %1%", "Чтение шкалы времени... %1%"},
    {kTxtTimelineFailed, "The timeline could not be read.", "Die Zeitleiste konnte nicht gelesen werden.",
     "Не удалось прочитать шкалу времени."},
    {kTxtTimelineNothing, "nothing recorded", "nichts aufgenommen", "ничего не записано"},
    {kTxtTimelineLevel, "channel %1: level %2", "Kanal %1: Pegel %2", "канал %1: уровень %2"},
    {kTxtTimelineMark, "section mark", "Abschnittsmarke", "метка раздела"},
    {kTxtTimelineBands, "configurations", "Konfigurationen", "конфигурации"},
    {kTxtTimelineMarks, "section marks", "Abschnittsmarken", "метки разделов"},
    {kTxtTimelineTip,
     "Drag to set the time range of the recording mode; click a configuration to read it",
     "Ziehen setzt den Zeitraum des Aufnahmemodus; ein Klick auf eine Konfiguration liest sie",
     "Протяните мышью, чтобы задать промежуток режима записи; щелчок по конфигурации читает её"},
    {kTxtTimeline, "Timeline", "Zeitleiste", "Шкала времени"},
    {kTxtCameraPreview, "Camera at the cursor", "Kamera am Mauszeiger", "Камера под указателем"},
    {kTxtMenuSaveOthers, "Save the same from &other recordings...", "Dasselbe aus &anderen Aufnahmen speichern...",
     "Сохранить то же из &других записей..."},
    {kTxtBatchTitle, "Save the same from other recordings", "Dasselbe aus anderen Aufnahmen speichern",
     "Сохранить то же из других записей"},
    {kTxtBatchWhat, "Channels: %1\nTime range: %2\nSize limit: %3", "Kanäle: %1\nZeitraum: %2\nGrößengrenze: %3",
     "Каналы: %1\nПромежуток времени: %2\nПредел размера: %3"},
    {kTxtBatchWholeRange, "the whole recording", "die ganze Aufnahme", "вся запись"},
    {kTxtBatchNoLimit, "none", "keine", "нет"},
    {kTxtBatchRecordings, "&Recordings:", "&Aufnahmen:", "&Записи:"},
    {kTxtBatchAdd, "&Add...", "&Hinzufügen...", "&Добавить..."},
    {kTxtBatchRemove, "Re&move", "&Entfernen", "&Убрать"},
    {kTxtBatchMatch, "Find the &channels by:", "&Kanäle finden nach:", "Искать &каналы по:"},
    {kTxtBatchByNumber, "number", "Nummer", "номеру"},
    {kTxtBatchByTitle, "kind and title", "Art und Titel", "типу и названию"},
    {kTxtBatchFolder, "Output &folder:", "Ausgabe&ordner:", "&Папка для результатов:"},
    {kTxtBatchBrowse, "&Browse...", "&Durchsuchen...", "&Обзор..."},
    {kTxtBatchName, "&Name:", "&Name:", "&Имя:"},
    {kTxtBatchNameTip, "{stem} is the recording's name without its extension, {name} its whole name",
     "{stem} ist der Name der Aufnahme ohne Endung, {name} ihr ganzer Name",
     "{stem} — имя записи без расширения, {name} — полное имя"},
    {kTxtBatchOverwrite, "O&verwrite existing files", "Vorhandene Dateien ü&berschreiben",
     "Пере&записывать существующие файлы"},
    {kTxtBatchStart, "&Save", "&Speichern", "&Сохранить"},
    {kTxtBatchProgress, "Recording %1 of %2: %3", "Aufnahme %1 von %2: %3", "Запись %1 из %2: %3"},
    {kTxtBatchSummaryTitle, "Saved from other recordings", "Aus anderen Aufnahmen gespeichert",
     "Сохранено из других записей"},
    {kTxtBatchFile, "File", "Datei", "Файл"},
    {kTxtBatchResult, "Result", "Ergebnis", "Результат"},
    {kTxtBatchBytes, "Bytes", "Bytes", "Байт"},
    {kTxtBatchCounts, "%1 recordings: %2 saved, %3 skipped, %4 failed",
     "%1 Aufnahmen: %2 gespeichert, %3 übersprungen, %4 fehlgeschlagen",
     "Записей: %1; сохранено: %2, пропущено: %3, с ошибкой: %4"},
    {kTxtBatchSaved, "saved", "gespeichert", "сохранено"},
    {kTxtBatchNoChannel, "skipped: no channel like %1", "übersprungen: kein Kanal wie %1", "пропущено: нет канала как %1"},
    {kTxtBatchEndsBefore, "skipped: the time range ends before the recording begins",
     "übersprungen: der Zeitraum endet vor dem Beginn der Aufnahme",
     "пропущено: промежуток времени кончается раньше начала записи"},
    {kTxtBatchStartsAfter, "skipped: the time range begins after the recording ends",
     "übersprungen: der Zeitraum beginnt nach dem Ende der Aufnahme",
     "пропущено: промежуток времени начинается после конца записи"},
    {kTxtBatchFailed, "failed: %1", "fehlgeschlagen: %1", "ошибка: %1"},
    {kTxtBatchCancelled, "cancelled; the output keeps what was written",
     "abgebrochen; die Ausgabe behält, was geschrieben wurde", "прервано; записанное сохранено"},
    {kTxtBatchNotRun, "not run (cancelled)", "nicht ausgeführt (abgebrochen)", "не выполнено (прервано)"},
    {kTxtBatchNoInputs, "Add the recordings to save from.", "Fügen Sie die Aufnahmen hinzu, aus denen gespeichert wird.",
     "Добавьте записи, из которых сохранять."},
    {kTxtBatchSameOutput, "%1 and %2 would both be saved as %3. Use {name} or another folder.",
     "%1 und %2 würden beide als %3 gespeichert. Verwenden Sie {name} oder einen anderen Ordner.",
     "%1 и %2 были бы сохранены в один файл %3. Используйте {name} или другую папку."},
    {kTxtBatchFormat, "F&ormat:", "F&ormat:", "Ф&ормат:"},
    {kTxtBatchRange, "%1 to %2", "%1 bis %2", "с %1 по %2"},
    {kTxtBatchExists, "the output exists (tick Overwrite to replace it)",
     "die Ausgabe existiert (zum Ersetzen Überschreiben ankreuzen)",
     "результат уже существует (отметьте «Перезаписывать», чтобы заменить)"},
    {kTxtFormatFlac, "Lossless sound", "Verlustfreier Ton", "Звук без потерь"},
    {kTxtFormatMkv, "Matroska films", "Matroska-Filme", "Фильмы Matroska"},
    {kTxtFormatMp4, "MP4 films", "MP4-Filme", "Фильмы MP4"},
    {kTxtFormatSrt, "SubRip subtitles", "SubRip-Untertitel", "Субтитры SubRip"},
    {kTxtFormatVtt, "WebVTT subtitles", "WebVTT-Untertitel", "Субтитры WebVTT"},
    {kTxtCodecCopy, "Keep the camera's MPEG-4 pictures as they are (default: fast, lossless)",
     "MPEG-4-Bilder der Kamera unverändert übernehmen (Standard: schnell, verlustfrei)",
     "Оставить MPEG-4 кадры камеры как есть (по умолчанию: быстро, без потерь)"},
    {kTxtCodecH264, "H.264, plays in a browser (default)", "H.264, im Browser abspielbar (Standard)",
     "H.264, воспроизводится в браузере (по умолчанию)"},
    {kTxtWriteManifest, "Write a &manifest (source, request and SHA-256 of every output)",
     "&Manifest schreiben (Quelle, Auftrag und SHA-256 jeder Ausgabe)",
     "Записать &манифест (источник, запрос и SHA-256 каждого результата)"},
    {kTxtScope, "Save writes: %1 · %2 · %3 · %4 · %5", "Speichern schreibt: %1 · %2 · %3 · %4 · %5",
     "Будет сохранено: %1 · %2 · %3 · %4 · %5"},
    {kTxtScopeNothing, "Save writes nothing yet: open a recording.",
     "Speichern schreibt noch nichts: Öffnen Sie eine Aufnahme.", "Сохранять пока нечего: откройте запись."},
    {kTxtScopeWhole, "whole recording from the point", "ganze Aufnahme ab dem Punkt", "вся запись от точки"},
    {kTxtScopeFrom, "from %1 to the end", "von %1 bis zum Ende", "с %1 до конца"},
    {kTxtScopeChannels, "%1 of %2 channels ticked", "%1 von %2 Kanälen angekreuzt", "отмечено каналов: %1 из %2"},
    {kTxtScopeFormatUnknown, "format from the file name", "Format aus dem Dateinamen", "формат по имени файла"},
    {kTxtPointFoundBySave, "found by a save", "von einer Speicherung gefunden", "найдена при сохранении"},
    {kTxtRangeEndsBeforeStart, "The time range ends before it begins: it holds no record, and nothing was saved.",
     "Der Zeitraum endet, bevor er beginnt: er enthält keinen Datensatz, es wurde nichts gespeichert.",
     "Промежуток времени кончается раньше, чем начинается: в нём нет записей, ничего не сохранено."},
    {kTxtRangeEndsBeforeFirst,
     "The time range ends before the chosen configuration begins: it holds no record, and nothing was saved.",
     "Der Zeitraum endet vor dem Beginn der gewählten Konfiguration: er enthält keinen Datensatz, es wurde nichts "
     "gespeichert.",
     "Промежуток времени кончается раньше начала выбранной конфигурации: в нём нет записей, ничего не сохранено."},
    {kTxtRangeStartsAfterLast,
     "The time range begins after the recording ends: it holds no record, and nothing was saved.",
     "Der Zeitraum beginnt nach dem Ende der Aufnahme: er enthält keinen Datensatz, es wurde nichts gespeichert.",
     "Промежуток времени начинается после конца записи: в нём нет записей, ничего не сохранено."},
    {kTxtFinishing, "Finishing…", "Wird abgeschlossen…", "Завершение…"},
};

// Ties the number of rows to the id range while compiling. For ids 1000 to 1002 it would demand
// 1002 - 1000 + 1 = 3 rows. Adding a text thus takes both a row and a larger kLastWindowText;
// either one alone stops the build. The array takes its length from its rows, so without this
// check a short table would let a valid id read past the end. The check sees only the count: two
// rows in exchanged places, or one id used twice while another is left out, still pass and are
// caught at lookup.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kLastWindowText - kFirstWindowText + 1);

}  // namespace

// Finds the text by direct indexing, so the cost does not grow with the table. StringTableText
// calls it for ids from kFirstWindowText on, which is how CTextSource::Lookup reaches these texts
// when the language file has no entry for the id. The pointer refers to a literal that lives for
// the whole run, and the caller neither frees nor changes it. Null means that the id has no usable
// row; CTextSource::Lookup then gives an empty string.
const char* WindowTextFor(ETextLanguage language, int id) {
    // Both bounds are tested before the subtraction is used as an index. An id one below the first
    // would give index -1, and an id one above the last would give the position just past the
    // final row. StringTableText already keeps lower ids away, so the lower bound matters to
    // callers that come here directly.
    if (id < kFirstWindowText || id > kLastWindowText) return nullptr;
    // With ids counted from 1000, id 1003 reads row 3, the fourth in the table, which is the entry
    // for kTxtMenuSave; German then gives "&Speichern...". The row is bound by reference, so
    // nothing is copied.
    const WindowTextRow& row = kRows[id - kFirstWindowText];
    // Favours no text over a wrong one. If the rows for 1005 and 1006 changed places, a lookup of
    // 1005 would find 1006 here, and both ids would answer null while the rest kept working. A row
    // put in the wrong place further away shifts all rows between its old and new position, and
    // each of those ids would then answer null too.
    if (row.id != id) return nullptr;  // a row out of order: the test of every id finds it
    // Has no default, so compilers that check switches over enumerations can warn when
    // ETextLanguage gains a value that is not handled here. Until a case is added, such a language
    // shows English. StringTableText has a switch of the same shape for the older texts, and the
    // two need to change together, or one language would appear mixed with another in the same
    // window.
    switch (language) {
        case ETextLanguage::German: return row.de;
        case ETextLanguage::Russian: return row.ru;
        // Leaves the switch instead of returning, so that English and unlisted values share the
        // one return below and no path runs off the end of the function.
        case ETextLanguage::English: break;
    }
    // The fall-back to English depends on the language value alone, not on the row. A German or
    // Russian string that is null or empty is returned as it stands by the cases above and is not
    // replaced by the English one, so a text still to be translated needs the English words
    // written into its column.
    return row.en;
}

}  // namespace ktr
