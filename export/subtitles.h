#pragma once
// Texts with times: the data records of text channels become cues that a
// player shows over the pictures (.srt, .vtt, and the subtitle tracks of MKV
// and MP4).
//
// A text is shown from the time of the last time record before it, counted
// from the time record the save starts at, until the channel's next text or
// for kCueSeconds, whichever comes first, and not past the end of the output. Texts of one channel that share a
// time record are one cue, a line each. The bytes are Windows-1251 (the text
// plug-in's code page), KOI8-R first mapped to it where the channel's options
// say "koi8"; cues hold UTF-8.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stream/channel.h"
#include "stream/output_file.h"

namespace ktr {

constexpr int64_t kCueSeconds = 4;
// What follows the last time record is taken to last this long (a recording
// has a time record every second): the end of the output.
constexpr int64_t kLastIntervalMs = 1000;

struct Cue {
    int64_t startMs = 0;
    int64_t endMs = 0;
    int channel = -1;
    std::string text;  // UTF-8, lines separated by '\n', no empty line
};

// A payload of a text channel as UTF-8 lines: cut at the first NUL, line
// ends unified, empty lines and trailing blanks dropped.
std::string TextPayloadToUtf8(const uint8_t* payload, size_t length, bool koi8);

class CCueBuilder {
public:
    using Sink = std::function<void(const Cue&)>;

    // `textChannels`: the selected text channels; with more than one, each
    // cue starts with "[title] " so a reader can tell them apart. `origin`:
    // the time (seconds) that is 0 in the output.
    void Begin(const ChannelTable& configuration, const std::vector<int>& textChannels, int32_t origin, Sink sink);
    // A new configuration that the save follows: its options and titles count from here on.
    void Configuration(const ChannelTable& configuration);
    void Time(int32_t time);
    void Text(int channel, const uint8_t* payload, size_t length);
    // Hands over every cue still held, none shown past `endMs`.
    void Finish(int64_t endMs);

    // Milliseconds since the origin of the last time record (never decreasing).
    int64_t NowMs() const { return m_nNowMs; }

private:
    struct ChannelState {
        bool koi8 = false;
        std::string title;
    };
    struct Pending {
        Cue cue;
        bool ended = false;
    };
    void EmitEnded();

    Sink m_sink;
    int32_t m_nOrigin = 0;
    int64_t m_nNowMs = 0;
    bool m_bTitles = false;
    std::map<int, ChannelState> m_channels;
    // Cues in start order; the front goes out once its end is known.
    std::deque<Pending> m_pending;
};

enum class SubtitleFormat { kSrt, kVtt };

// "HH:MM:SS,mmm" (SubRip) or "HH:MM:SS.mmm" (WebVTT); hours grow past 99.
std::string CueTime(int64_t ms, SubtitleFormat format);

// A .srt or .vtt file written cue by cue.
class CSubtitleFile {
public:
    CSubtitleFile(COutputFile& file, SubtitleFormat format) : m_file(file), m_format(format) {}
    // The file's beginning ("WEBVTT" for WebVTT, nothing for SubRip).
    bool Begin();
    bool Write(const Cue& cue);

private:
    COutputFile& m_file;
    SubtitleFormat m_format;
    int m_nIndex = 0;
};

}  // namespace ktr
