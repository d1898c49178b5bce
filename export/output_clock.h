#pragma once
// Where the time records of a recording fall on the time line of a timed
// output (films, FLAC, Ogg, subtitles, WAV with --keep-time):
//   - the time record the output starts at is 0;
//   - a later time is at its distance from the one before (a gap in the
//     recording is a jump in the output);
//   - a time record that repeats the one before (a KTR part begins with the
//     time record in force, so a merge of parts holds such repeats) is the
//     same second going on: the same place;
//   - a clock set back is a discontinuity of zero length: the output goes
//     on where the second before it ended, one second after that second's
//     place, and later times count from there.
// So the places only ever grow. Each set back is noted in a warning that
// names it (shown after the save).
//
//     COutputClock clock;
//     clock.Start(first.time);            // 0 ms
//     int64_t ms = clock.Place(t.time);   // for every time record after it
#include <cstdint>
#include <string>
#include <vector>

#include "stream/pcm_format.h"

namespace ktr {

// A time record stands for one second of the recording.
constexpr int64_t kSecondMs = 1000;

class COutputClock {
public:
    // `origin`: the time record that is 0 in the output.
    void Start(int32_t origin);
    bool Started() const { return m_bStarted; }
    // The place (ms) of a time record; starts the clock at it when it has
    // not started yet.
    int64_t Place(int32_t time);
    // The place of the last time record.
    int64_t NowMs() const { return m_nNowMs; }
    // How the last time record followed the one before.
    enum class Step { kNextSecond, kSameSecond, kGap, kSetBack };
    Step LastStep() const { return m_step; }
    // One sentence per set back, in order.
    const std::vector<std::string>& Warnings() const { return m_aWarnings; }

private:
    bool m_bStarted = false;
    int32_t m_nLast = 0;
    int64_t m_nNowMs = 0;
    Step m_step = Step::kNextSecond;
    std::vector<std::string> m_aWarnings;
};

// Sound this far behind a time record has stopped (time records hold whole
// seconds, so less says nothing): a sound output that keeps time goes on at
// the time record.
constexpr int64_t kSoundSlackMs = 1000;
// The longest stretch of silence one gap is filled with (12 hours): a clock
// that jumps years ahead must not fill the disk.
constexpr int64_t kMaxSilenceMs = 12 * 3600 * kSecondMs;

// The bytes of silence a sound output that keeps time puts before a time
// record at `placeMs`, when `written` bytes of PCM in `format` are written
// so far: none unless the sound is more than kSoundSlackMs behind, else up
// to the record's place (at most kMaxSilenceMs), a sample frame begun
// completed first.
int64_t SilenceBytes(int64_t placeMs, int64_t written, const PcmFormat& format);
// The byte that is silence in `format` (unsigned 8-bit sound is silent at
// its middle value).
inline uint8_t SilenceByte(const PcmFormat& format) { return format.bitsPerSample == 8 ? 0x80 : 0; }

// "00:01:05.000": a place in an output.
std::string PlaceText(int64_t ms);

}  // namespace ktr
