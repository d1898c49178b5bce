#pragma once
// Channel tables, kind codes, option strings, display labels and the
// channel selection kept for saving.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktr {

// Channel numbers are one byte: 0..255.
constexpr size_t kChannelSpace = 256;

enum ChannelKind : int {
    kKindUnknown = 0,
    kKindVideo = 1,
    kKindAudio = 2,
    kKindText = 4,
    kKindImage = 8,
    kKindBinary = 16,
};

struct ChannelEntry {
    int number = 0;
    int kind = 0;
    std::string format;
    std::string title;
    std::string options;
    bool operator==(const ChannelEntry&) const = default;
};

using ChannelTable = std::vector<ChannelEntry>;

// First entry whose number matches, or nullptr.
const ChannelEntry* FindChannel(const ChannelTable& table, int number);


// Option strings: plain, case-sensitive substring search, first occurrence.
bool HasOption(std::string_view options, std::string_view name);
// Reads the integer after `name` (e.g. "-rate=") as %d would: leading white
// space skipped, optional sign, digits. nullopt when the name is absent or no
// digits follow.
std::optional<int> OptionValue(std::string_view options, std::string_view name);

// KOI8-R letters 0xC0..0xFF to the Windows-1251 code of the same letter;
// every other byte unchanged.
unsigned char Koi8ToCp1251Byte(unsigned char c);
std::string Koi8ToCp1251(std::string_view bytes);
// Windows-1251 bytes to UTF-8.
std::string Cp1251ToUtf8(std::string_view bytes);
// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// What the channel labels and listings show: KOI8-R mapping, then
// Windows-1251 decoded to UTF-8.
std::string DisplayText(std::string_view raw);

// UTF-8 text from a recording made safe for a terminal: control characters
// (C0, DEL and the C1 range) are written as \xNN (\u00NN for C1), so a
// recording cannot move the cursor, change colours or retitle the window.
std::string TerminalText(std::string_view utf8);

// The check-box label of a channel, as Windows-1251 bytes:
// title (cut to 20 + "...") + " (" + format (cut likewise) + ")", cut to 35 + "...".
std::string ChannelLabel(const ChannelEntry& entry);

// The selection of channels for a save: chosen numbers in the order they were
// chosen, -1 for free slots, and the parallel kinds array.
class CChannelSelection {
public:
    void Reset(const ChannelTable& configuration);
    void Select(int number, int kind);
    void Deselect(int number);
    bool IsSelected(int number) const;
    bool AnySelected() const;
    int KindOfSelected(int number) const;
    // Whether a new configuration met during a save still fits the selection.
    bool Fits(const ChannelTable& newTable) const;

    const std::vector<int>& Slots() const { return m_aSelection; }
    const std::vector<int>& Kinds() const { return m_aKinds; }
    // Selected numbers in slot order, without the -1 holes.
    std::vector<int> Chosen() const;

private:
    std::vector<int> m_aSelection;
    std::vector<int> m_aKinds;
};

bool FitsSelection(const std::vector<int>& selection, const ChannelTable& newTable);

}  // namespace ktr
