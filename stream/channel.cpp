/*
 * Finds channels by number, reads option values, converts recorded text and keeps the channels
 * chosen for a save. KOI8-R letters are first remapped byte for byte to Windows-1251; ChannelLabel
 * cuts and returns that form, while DisplayText goes on to UTF-8. TerminalText expects text that
 * is already UTF-8. The selection needs Reset to size its slots before Select can store anything,
 * and FitsSelection later checks those slots against a new table.
 */
#include "stream/channel.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace ktr {

const ChannelEntry* FindChannel(const ChannelTable& table, int number) {
    for (const auto& e : table)
        if (e.number == number) return &e;
    return nullptr;
}

bool HasOption(std::string_view options, std::string_view name) {
    return options.find(name) != std::string_view::npos;
}

// The first occurrence of the name decides: if no digits follow it, the result is nullopt even
// when a later occurrence has a value. For "-rate=" in "-rate= -80x" the blank is skipped, the
// sign noted and 8 and 0 read, which gives -80.
std::optional<int> OptionValue(std::string_view options, std::string_view name) {
    size_t pos = options.find(name);
    if (pos == std::string_view::npos) return std::nullopt;
    size_t i = pos + name.size();
    while (i < options.size() && std::isspace(static_cast<unsigned char>(options[i]))) ++i;
    bool negative = false;
    if (i < options.size() && (options[i] == '+' || options[i] == '-')) {
        negative = options[i] == '-';
        ++i;
    }
    if (i >= options.size() || !std::isdigit(static_cast<unsigned char>(options[i]))) return std::nullopt;
    // %d on overflow is undefined; saturate instead of wrapping.
    long long value = 0;
    for (; i < options.size() && std::isdigit(static_cast<unsigned char>(options[i])); ++i) {
        value = value * 10 + (options[i] - '0');
        // The cap is INT_MAX + 1 so that -2147483648 survives the negation; a positive value at
        // the cap is brought down by the clamp below. Capping after each digit also keeps a long
        // run of digits from overflowing the long long.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    value = std::clamp<long long>(value, INT_MIN, INT_MAX);
    return static_cast<int>(value);
}

namespace {
// Windows-1251 code of each KOI8-R letter 0xC0..0xFF.
constexpr unsigned char kKoi8Letters[64] = {
    0xFE, 0xE0, 0xE1, 0xF6, 0xE4, 0xE5, 0xF4, 0xE3, 0xF5, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE,
    0xEF, 0xFF, 0xF0, 0xF1, 0xF2, 0xF3, 0xE6, 0xE2, 0xFC, 0xFB, 0xE7, 0xF8, 0xFD, 0xF9, 0xF7, 0xFA,
    0xDE, 0xC0, 0xC1, 0xD6, 0xC4, 0xC5, 0xD4, 0xC3, 0xD5, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE,
    0xCF, 0xDF, 0xD0, 0xD1, 0xD2, 0xD3, 0xC6, 0xC2, 0xDC, 0xDB, 0xC7, 0xD8, 0xDD, 0xD9, 0xD7, 0xDA,
};
}  // namespace

unsigned char Koi8ToCp1251Byte(unsigned char c) {
    return c >= 0xC0 ? kKoi8Letters[c - 0xC0] : c;
}

std::string Koi8ToCp1251(std::string_view bytes) {
    std::string out(bytes);
    for (auto& ch : out) ch = static_cast<char>(Koi8ToCp1251Byte(static_cast<unsigned char>(ch)));
    return out;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(bytes);
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
    std::string out;
    // A Windows-1251 character takes at most three bytes in UTF-8, so four per input byte leave
    // room to spare.
    out.resize(bytes.size() * 4 + 4);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // iconv advances both pointers and counts itself and stops at the byte it cannot convert;
        // stepping over that byte lets the next round resume behind it.
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
            // 0x98 has no character in Windows-1251: show it as U+FFFD.
            if (outLeft < 3) break;
            ++in;
            --inLeft;
            *dst++ = '\xEF'; *dst++ = '\xBF'; *dst++ = '\xBD';
            outLeft -= 3;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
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
            // The second byte alone rules out the bad forms: too low after E0 or F0 is overlong,
            // too high after ED is a surrogate, too high after F4 is beyond U+10FFFF. ED A0 80
            // would be U+D800 and fails because A0 exceeds 9F.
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

std::string DisplayText(std::string_view raw) { return Cp1251ToUtf8(Koi8ToCp1251(raw)); }

std::string TerminalText(std::string_view utf8) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            auto d = static_cast<unsigned char>(utf8[++i]);
            out += "\\u00";
            out += kHex[d >> 4];
            out += kHex[d & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {
std::string Shorten(std::string s, size_t limit) {
    if (s.size() > limit) {
        s.resize(limit);
        s += "...";
    }
    return s;
}
}  // namespace

// The cuts are made on single-byte text, so no character is split. A title and a format of 25
// bytes each shrink to 23, make 49 with the brackets, and the last cut leaves 35 + 3 = 38.
std::string ChannelLabel(const ChannelEntry& entry) {
    std::string t = Shorten(Koi8ToCp1251(entry.title), 20);
    std::string f = Shorten(Koi8ToCp1251(entry.format), 20);
    return Shorten(t + " (" + f + ")", 35);
}

void CChannelSelection::Reset(const ChannelTable& configuration) {
    m_aSelection.assign(configuration.size(), -1);
    m_aKinds.assign(configuration.size(), 0);
}

// The first free slot is taken, so a reused slot breaks the order of choosing: with 5, 7, 9 in
// three slots, dropping 5 and choosing 3 gives 3, 7, 9. A number already held keeps its kind, and
// with no free slot nothing changes.
void CChannelSelection::Select(int number, int kind) {
    if (IsSelected(number)) return;
    for (size_t i = 0; i < m_aSelection.size(); ++i) {
        if (m_aSelection[i] == -1) {
            m_aSelection[i] = number;
            m_aKinds[i] = kind;
            return;
        }
    }
}

void CChannelSelection::Deselect(int number) {
    auto it = std::find(m_aSelection.begin(), m_aSelection.end(), number);
    // The kind stays behind in m_aKinds, so an entry there means something only while its slot is
    // not -1.
    if (it != m_aSelection.end()) *it = -1;
}

bool CChannelSelection::IsSelected(int number) const {
    return std::find(m_aSelection.begin(), m_aSelection.end(), number) != m_aSelection.end();
}

bool CChannelSelection::AnySelected() const {
    return std::any_of(m_aSelection.begin(), m_aSelection.end(), [](int n) { return n != -1; });
}

int CChannelSelection::KindOfSelected(int number) const {
    auto it = std::find(m_aSelection.begin(), m_aSelection.end(), number);
    if (it == m_aSelection.end()) return 0;
    return m_aKinds[static_cast<size_t>(it - m_aSelection.begin())];
}

bool CChannelSelection::Fits(const ChannelTable& newTable) const { return FitsSelection(m_aSelection, newTable); }

std::vector<int> CChannelSelection::Chosen() const {
    std::vector<int> out;
    for (int n : m_aSelection)
        if (n != -1) out.push_back(n);
    return out;
}

// Only numbers are compared, not kinds or formats. A selection without slots fits any table, but
// slots that are all -1 do not fit an empty one.
bool FitsSelection(const std::vector<int>& selection, const ChannelTable& newTable) {
    if (selection.empty()) return true;
    if (newTable.empty()) return false;
    for (int n : selection) {
        if (n == -1) continue;
        if (!FindChannel(newTable, n)) return false;
    }
    return true;
}

}  // namespace ktr
