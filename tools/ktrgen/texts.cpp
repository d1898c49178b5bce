/*
 * Builds readable names, titles and text lines from fixed word tables and the caller's arguments.
 * Russian wording is stored as UTF-8 and passes through Utf8ToKoi8 before it is returned, while
 * English wording is used as it stands. Variation in the text lines comes from a hash of seed and
 * index, not from a running generator, so lines can be made in any order with the same result.
 */
#include "tools/ktrgen/texts.h"

#include <array>
#include <cstdio>

#include "stream/channel.h"
#include "tools/ktrgen/audio_source.h"

namespace ktrgen {

namespace {

// Windows-1251 letter codes 0xC0..0xFF back to KOI8-R, the inverse of the
// reader's mapping.
std::array<uint8_t, 64> MakeCp1251ToKoi8() {
    std::array<uint8_t, 64> t{};
    // Slot i receives the KOI8-R byte whose Windows-1251 code is 0xC0 + i; the letter U+0410, for
    // example, is 0xE1 in KOI8-R and 0xC0 in Windows-1251, so t[0] = 0xE1. This relies on the
    // reader's mapping sending 0xC0..0xFF onto that same range, as the result is used as an index.
    for (int k = 0xC0; k <= 0xFF; ++k) t[ktr::Koi8ToCp1251Byte(static_cast<unsigned char>(k)) - 0xC0] = static_cast<uint8_t>(k);
    return t;
}

// The table sizes 6, 5 and 6 are repeated as the moduli in TextLine and have to change with them.
// English and Russian tables match entry by entry, so one index picks the same meaning in both.
const char* const kSubjectsEn[] = {"delivery van", "pedestrian", "cyclist", "guard", "white car", "forklift"};
const char* const kEventsEn[] = {"entering", "leaving", "stopped", "passing", "moving slowly"};
const char* const kPlacesEn[] = {"north gate", "main entrance", "car park", "loading bay", "east fence", "platform 2"};
const char* const kSubjectsRu[] = {"фургон", "пешеход", "велосипедист", "охранник", "белый автомобиль", "погрузчик"};
const char* const kEventsRu[] = {"въезд", "выезд", "остановка", "проход", "медленное движение"};
const char* const kPlacesRu[] = {"северные ворота", "главный вход", "стоянка", "погрузочная зона", "восточный забор",
                                 "платформа 2"};

}  // namespace

std::string Utf8ToKoi8(const std::string& utf8) {
    static const std::array<uint8_t, 64> kToKoi8 = MakeCp1251ToKoi8();
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Stays 0 for anything but a two-byte sequence. The other branch then steps over the
        // continuation bytes, so a longer character yields a single '?' and not one per byte.
        unsigned cp = 0;
        size_t len = 1;
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            len = 2;
        } else {
            while (i + len < utf8.size() && (static_cast<unsigned char>(utf8[i + len]) & 0xC0) == 0x80) ++len;
        }
        i += len;
        // Unicode and Windows-1251 list these 64 letters in the same order, so the offset from
        // U+0410 is the table index. Bytes 0xD0 0x90 decode to 0x410, index 0. U+0401 and U+0451
        // lie outside the run and need their own codes.
        if (cp >= 0x410 && cp <= 0x44F)
            out += static_cast<char>(kToKoi8[cp - 0x410]);
        else if (cp == 0x401)
            out += static_cast<char>(0xB3);
        else if (cp == 0x451)
            out += static_cast<char>(0xA3);
        else
            out += '?';
    }
    return out;
}

std::string ChannelTitle(Title t, int n, bool koi8) {
    const char* en = "";
    const char* ru = "";
    switch (t) {
        case Title::Camera: en = "Camera"; ru = "Камера"; break;
        case Title::Microphone: en = "Microphone"; ru = "Микрофон"; break;
        case Title::HallMicrophone: en = "Conference hall microphone"; ru = "Микрофон конференц-зала"; break;
        case Title::Radio: en = "Radio"; ru = "Радио"; break;
        case Title::Notes: en = "Operator notes"; ru = "Заметки оператора"; break;
        case Title::ShiftLog: en = "Shift log"; ru = "Журнал смены"; break;
        case Title::Levels: en = "Levels"; ru = "Уровни"; break;
        case Title::Sections: en = "Sections"; ru = "Разделы"; break;
        case Title::Telemetry: en = "Telemetry"; ru = "Телеметрия"; break;
        case Title::Snapshots: en = "Snapshots"; ru = "Снимки"; break;
        case Title::Service: en = "Service data"; ru = "Служебные данные"; break;
    }
    std::string s = koi8 ? Utf8ToKoi8(ru) : std::string(en);
    // Other titles ignore n.
    if (t == Title::Camera || t == Title::HallMicrophone) s += " " + std::to_string(n);
    return s;
}

std::string ConfigName(int n, bool koi8) {
    return (koi8 ? Utf8ToKoi8("Запись") : std::string("Recording")) + " " + std::to_string(n);
}

std::string TextLine(uint64_t seed, int64_t index, int64_t time, int camera, bool koi8) {
    uint64_t h = Hash64(seed, 0x7E47, static_cast<uint64_t>(index));
    // The second modulo keeps times before 1970 in range: -1 becomes 86399, printed as 23:59:59.
    int64_t day = ((time % 86400) + 86400) % 86400;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", static_cast<int>(day / 3600), static_cast<int>(day / 60 % 60),
                  static_cast<int>(day % 60));
    // Each pick starts at a different byte of the hash, so the three words vary separately.
    const size_t s = h % 6, e = (h >> 8) % 5, p = (h >> 16) % 6;
    std::string body = koi8 ? std::string("Камера ") + std::to_string(camera) + ": " + kSubjectsRu[s] + ", " +
                                  kEventsRu[e] + ", " + kPlacesRu[p] + " #" + std::to_string(index + 1)
                            : std::string("Camera ") + std::to_string(camera) + ": " + kSubjectsEn[s] + " " +
                                  kEventsEn[e] + ", " + kPlacesEn[p] + " #" + std::to_string(index + 1);
    return stamp + (koi8 ? Utf8ToKoi8(body) : body);
}

}  // namespace ktrgen
