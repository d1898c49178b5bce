#pragma once
// Texts with times: the data records of text channels become cues that a
// player shows over the pictures (.srt, .vtt, and the subtitle tracks of MKV
// and MP4).
//
// A text is shown from the place of the last time record before it on the
// output's time line (output_clock.h: a gap is a jump, a clock set back goes
// on without a pause), until the channel's next text or for kCueSeconds,
// whichever comes first, and not past the end of the output. Texts of one
// channel that share a time record are one cue, a line each; texts of
// different time records never share a cue. Cues hold UTF-8: a channel whose
// options say "koi8" is read as KOI8-R (the whole table), any other as UTF-8
// when its bytes are valid UTF-8, else as Windows-1251 (the text plug-in's
// code page). A line that would read as a cue's timing line ("-->") is
// written with a space inside the arrow ("-- >"), so that no reader takes it
// for the start of a cue.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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
// ends unified, empty lines and trailing blanks dropped, "-->" made "-- >".
std::string TextPayloadToUtf8(const uint8_t* payload, size_t length, bool koi8);
// KOI8-R (all 256 bytes) as UTF-8.
std::string Koi8rToUtf8(std::string_view bytes);

class CCueBuilder {
public:
    using Sink = std::function<void(const Cue&)>;

    // `textChannels`: the selected text channels; with more than one, each
    // cue starts with "[title] " so a reader can tell them apart. The output
    // starts at 0 ms.
    void Begin(const ChannelTable& configuration, const std::vector<int>& textChannels, Sink sink);
    // A new configuration that the save follows: its options and titles count from here on.
    void Configuration(const ChannelTable& configuration);
    // A time record at `placeMs` on the output's time line (COutputClock:
    // never decreasing).
    void Time(int64_t placeMs);
    void Text(int channel, const uint8_t* payload, size_t length);
    // Hands over every cue still held, none shown past `endMs`.
    void Finish(int64_t endMs);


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
