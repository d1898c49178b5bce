/*
 * Turns the raw bytes of text channels into timed cues and writes cues as SubRip or WebVTT text.
 * In the builder, Time moves a clock, Text opens a cue at that clock, and a cue reaches the sink
 * once its end is settled. Begin comes first because it sets the channels and the sink; Finish
 * comes last because cues may still be waiting.
 */
#include "export/subtitles.h"

#include <algorithm>
#include <cstdio>

namespace ktr {

std::string TextPayloadToUtf8(const uint8_t* payload, size_t length, bool koi8) {
    std::string_view raw(reinterpret_cast<const char*>(payload), length);
    raw = raw.substr(0, raw.find('\0'));
    std::string bytes = koi8 ? Koi8ToCp1251(raw) : std::string(raw);
    std::string text = Cp1251ToUtf8(bytes);
    // One line per line of text; "\r\n", "\r" and "\n" all end a line, and an
    // empty line would end a SubRip or WebVTT cue early.
    std::string out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        // When no line end was found, end is text.size(), so this steps past it and stops the
        // loop. Between "\r" and "\n" the line is empty and gets dropped.
        at = end + 1;
    }
    return out;
}

void CCueBuilder::Begin(const ChannelTable& configuration, const std::vector<int>& textChannels, int32_t origin,
                        Sink sink) {
    m_sink = std::move(sink);
    m_nOrigin = origin;
    m_nNowMs = 0;
    m_bTitles = textChannels.size() > 1;
    m_channels.clear();
    m_pending.clear();
    // Creates an entry with default state, so a channel the configuration lacks is still accepted
    // by Text, as Windows-1251 with an empty title.
    for (int n : textChannels) m_channels[n];
    Configuration(configuration);
}

void CCueBuilder::Configuration(const ChannelTable& configuration) {
    for (auto& [number, state] : m_channels) {
        // A channel missing from a later configuration keeps its previous options and title.
        if (const ChannelEntry* e = FindChannel(configuration, number)) {
            state.koi8 = HasOption(e->options, "koi8");
            state.title = DisplayText(e->title);
        }
    }
}

void CCueBuilder::Time(int32_t time) {
    // Widened before the arithmetic, as seconds times 1000 can overflow 32 bits. Origin 100 and
    // time 103 give 3000.
    int64_t ms = (static_cast<int64_t>(time) - m_nOrigin) * 1000;
    // A clock that steps back does not move the texts back in the output.
    m_nNowMs = std::max(m_nNowMs, ms);
    for (Pending& p : m_pending) {
        if (!p.ended && p.cue.endMs <= m_nNowMs) p.ended = true;
    }
    EmitEnded();
}

void CCueBuilder::Text(int channel, const uint8_t* payload, size_t length) {
    auto it = m_channels.find(channel);
    if (it == m_channels.end()) return;
    std::string text = TextPayloadToUtf8(payload, length, it->second.koi8);
    if (text.empty()) return;
    if (m_bTitles) text = "[" + it->second.title + "] " + text;
    // The channel's open cue: joined when it started at the same time, ended otherwise.
    for (auto p = m_pending.rbegin(); p != m_pending.rend(); ++p) {
        if (p->cue.channel != channel || p->ended) continue;
        if (p->cue.startMs == m_nNowMs) {
            p->cue.text += '\n' + text;
            return;
        }
        // A cue opened at 3000 would run to 7000; a new text at 5000 cuts it to 5000. Each channel
        // thus has at most one open cue.
        p->cue.endMs = std::min(p->cue.endMs, m_nNowMs);
        p->ended = true;
        break;
    }
    Pending p;
    p.cue.startMs = m_nNowMs;
    p.cue.endMs = m_nNowMs + kCueSeconds * 1000;
    p.cue.channel = channel;
    p.cue.text = std::move(text);
    m_pending.push_back(std::move(p));
    EmitEnded();
}

void CCueBuilder::Finish(int64_t endMs) {
    for (Pending& p : m_pending) {
        // Keeps every cue at least 1 ms long: one starting at 5000 with endMs 5000 ends at 5001.
        p.cue.endMs = std::max(p.cue.startMs + 1, std::min(p.cue.endMs, endMs));
        p.ended = true;
    }
    EmitEnded();
}

void CCueBuilder::EmitEnded() {
    // Stops at the first open cue, so an ended one behind it waits and the sink receives cues in
    // start order.
    while (!m_pending.empty() && m_pending.front().ended) {
        if (m_sink) m_sink(m_pending.front().cue);
        m_pending.pop_front();
    }
}

std::string CueTime(int64_t ms, SubtitleFormat format) {
    if (ms < 0) ms = 0;
    char buf[48];
    // 3723045 ms becomes 01:02:03,045 for SubRip.
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  format == SubtitleFormat::kSrt ? ',' : '.', static_cast<long long>(ms % 1000));
    return buf;
}

namespace {
// WebVTT cue text is markup: the three characters that start markup or an
// entity are written as entities ("-->" then cannot occur either).
std::string EscapeVtt(const std::string& text) {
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
    if (m_format == SubtitleFormat::kVtt) return m_file.Write("WEBVTT\n\n", 8);
    return true;
}

bool CSubtitleFile::Write(const Cue& cue) {
    std::string s;
    if (m_format == SubtitleFormat::kSrt) s = std::to_string(++m_nIndex) + "\n";
    s += CueTime(cue.startMs, m_format) + " --> " + CueTime(cue.endMs, m_format) + "\n";
    // The blank line closes the cue, which is why cue text must not contain one.
    s += (m_format == SubtitleFormat::kVtt ? EscapeVtt(cue.text) : cue.text) + "\n\n";
    return m_file.Write(s.data(), s.size());
}

}  // namespace ktr
