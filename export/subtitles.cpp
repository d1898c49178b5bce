/*
 * Turns raw text payloads into timed UTF-8 cues and writes cues as SubRip or WebVTT. A cue builder
 * takes Begin first, then time records and texts in stream order, and Finish last. Texts are
 * converted to clean lines and queued with a provisional end, which a later text, a time record or
 * Finish settles. Cues leave for the sink from the front of that queue only, so they arrive in
 * start order. The file writer formats one cue at a time and knows nothing of the builder.
 */
#include "export/subtitles.h"

#include <algorithm>
#include <cstdio>

namespace ktr {

namespace {

// KOI8-R bytes 0x80..0xFF as Unicode: box drawing, signs, and the Cyrillic
// letters (0xA3 ё, 0xB3 Ё among them).
constexpr char16_t kKoi8rHigh[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

// Three bytes are the longest form written, enough for every value in the table above, as all lie
// below 0x10000.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Example: U+0451 gives 0xD1 0x91.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Example: U+2500 gives 0xE2 0x94 0x80.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string Koi8rToUtf8(std::string_view bytes) {
    std::string out;
    // Two bytes fit a Cyrillic letter; box drawing takes three, and the string then grows by
    // itself.
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        // Plain char may be signed, and a negative value would pass the test below 0x80 instead of
        // reaching the table.
        auto c = static_cast<unsigned char>(ch);
        AppendUtf8(out, c < 0x80 ? char32_t{c} : char32_t{kKoi8rHigh[c - 0x80]});
    }
    return out;
}

std::string TextPayloadToUtf8(const uint8_t* payload, size_t length, bool koi8) {
    std::string_view raw(reinterpret_cast<const char*>(payload), length);
    // Without a NUL, find gives npos and substr keeps the whole payload.
    raw = raw.substr(0, raw.find('\0'));
    std::string text = koi8 ? Koi8rToUtf8(raw) : IsValidUtf8(raw) ? std::string(raw) : Cp1251ToUtf8(raw);
    // One line per line of text; "\r\n", "\r" and "\n" all end a line, and an
    // empty line would end a SubRip or WebVTT cue early.
    std::string out;
    size_t at = 0;
    // The "<=" allows a last pass with an empty line at the end of the text; it is dropped below,
    // and at then passes the size and ends the loop.
    while (at <= text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        // A timing line inside a cue would start a new cue in a SubRip reader.
        for (size_t arrow = line.find("-->"); arrow != std::string::npos; arrow = line.find("-->", arrow + 4))
            line.insert(arrow + 2, 1, ' ');
        // Between "\r" and "\n" of one line end lies an empty line, so dropping empty lines also
        // makes "\r\n" count once.
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        at = end + 1;
    }
    return out;
}

void CCueBuilder::Begin(const ChannelTable& configuration, const std::vector<int>& textChannels, Sink sink) {
    m_sink = std::move(sink);
    m_nNowMs = 0;
    m_bTitles = textChannels.size() > 1;
    m_channels.clear();
    m_pending.clear();
    // Creates a default entry per selected channel. This must come before Configuration, which
    // updates existing entries only; Text ignores channels without one.
    for (int n : textChannels) m_channels[n];
    Configuration(configuration);
}

// A channel absent from the new configuration keeps its former code page and title.
void CCueBuilder::Configuration(const ChannelTable& configuration) {
    for (auto& [number, state] : m_channels) {
        if (const ChannelEntry* e = FindChannel(configuration, number)) {
            state.koi8 = HasOption(e->options, "koi8");
            state.title = DisplayText(e->title);
        }
    }
}

void CCueBuilder::Time(int64_t placeMs) {
    // The clock never runs backwards here, so no cue can end before it starts.
    m_nNowMs = std::max(m_nNowMs, placeMs);
    for (Pending& p : m_pending) {
        if (!p.ended && p.cue.endMs <= m_nNowMs) p.ended = true;
    }
    EmitEnded();
}

// Payloads of unselected channels and texts with nothing left after cleaning change nothing: the
// channel's open cue stays on.
void CCueBuilder::Text(int channel, const uint8_t* payload, size_t length) {
    auto it = m_channels.find(channel);
    if (it == m_channels.end()) return;
    std::string text = TextPayloadToUtf8(payload, length, it->second.koi8);
    if (text.empty()) return;
    if (m_bTitles) text = "[" + it->second.title + "] " + text;
    // The channel's open cue: joined when it started at the same time, ended otherwise.
    for (auto p = m_pending.rbegin(); p != m_pending.rend(); ++p) {
        // A channel has at most one cue not yet ended, because a new one is queued only after the
        // former is closed; the search can stop at the first match.
        if (p->cue.channel != channel || p->ended) continue;
        if (p->cue.startMs == m_nNowMs) {
            p->cue.text += '\n' + text;
            return;
        }
        p->cue.endMs = std::min(p->cue.endMs, m_nNowMs);
        p->ended = true;
        break;
    }
    Pending p;
    p.cue.startMs = m_nNowMs;
    // Provisional end: a text at 5000 ms gets 9000, and another on the channel at 7000 cuts it to
    // 7000.
    p.cue.endMs = m_nNowMs + kCueSeconds * 1000;
    p.cue.channel = channel;
    p.cue.text = std::move(text);
    m_pending.push_back(std::move(p));
    EmitEnded();
}

void CCueBuilder::Finish(int64_t endMs) {
    for (Pending& p : m_pending) {
        // Keeps each cue at least 1 ms long. For a cue from 5000 to 9000, an output end of 6000
        // gives 6000, and an output end of 5000 gives 5001.
        p.cue.endMs = std::max(p.cue.startMs + 1, std::min(p.cue.endMs, endMs));
        p.ended = true;
    }
    EmitEnded();
}

// Stops at the first cue still open, even if later ones have ended: they wait behind it so that
// start order holds across channels.
void CCueBuilder::EmitEnded() {
    while (!m_pending.empty() && m_pending.front().ended) {
        // Calling an empty std::function throws, so without a sink the cue is just dropped.
        if (m_sink) m_sink(m_pending.front().cue);
        m_pending.pop_front();
    }
}

// Negative times count as 0. Example: 3723004 ms is "01:02:03,004" in SubRip.
std::string CueTime(int64_t ms, SubtitleFormat format) {
    if (ms < 0) ms = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  format == SubtitleFormat::kSrt ? ',' : '.', static_cast<long long>(ms % 1000));
    return buf;
}

namespace {
// WebVTT cue text is markup: the three characters that start markup or an
// entity are written as entities ("-->" then cannot occur either).
std::string EscapeVtt(const std::string& text) {
    // Built in one pass into a new string, so the "&" of an entity just written is not escaped
    // again.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}
}  // namespace

bool CSubtitleFile::Begin() {
    // Six letters and two line ends: the blank line closes the WebVTT header before the first cue.
    if (m_format == SubtitleFormat::kVtt) return m_file.Write("WEBVTT\n\n", 8);
    return true;
}

bool CSubtitleFile::Write(const Cue& cue) {
    std::string s;
    // SubRip cues are numbered from 1; WebVTT cues go without a number.
    if (m_format == SubtitleFormat::kSrt) s = std::to_string(++m_nIndex) + "\n";
    s += CueTime(cue.startMs, m_format) + " --> " + CueTime(cue.endMs, m_format) + "\n";
    // The blank line ends the cue, which is why the text itself must hold no empty line.
    s += (m_format == SubtitleFormat::kVtt ? EscapeVtt(cue.text) : cue.text) + "\n\n";
    return m_file.Write(s.data(), s.size());
}

}  // namespace ktr
