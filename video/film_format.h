#pragma once
// Every selected channel of a recording in one film file: each video
// channel a video track, each sound channel a sound track (IMA ADPCM
// decoded, silence requests expanded), each text channel a subtitle track.
//   - MKV: the MPEG-4 frames copied as the camera made them (fragments
//     joined as for AVI), the sound as PCM, the texts as SubRip;
//   - MP4 (what a browser plays): the pictures decoded and made again as
//     H.264, the sound as AAC, the texts as mov_text.
// A compressor chosen through the environment (asked at Check, when a video
// channel is selected) makes the pictures again in either container.
// The
// channel titles name the tracks, the configuration's name is the title and
// the time the save starts at is the creation time.
//
// Timestamps follow the time records, so that the tracks stay in step
// across gaps in the recording:
//   - the time record the save starts at is 0; a time record is at its
//     distance from it (a clock that steps back holds the time);
//   - the pictures a video channel sends between two time records are spread
//     evenly over the time between them (the frame rule of the AVI export
//     without sound), each at least 1 ms after the one before; those after
//     the last time record over kLastIntervalMs (subtitles.h);
//   - sound runs on by its samples; when it falls more than kSoundSlackMs
//     behind a time record (the recorder stopped), it goes on at that time
//     record;
//   - a text is shown from the last time record before it (subtitles.h),
//     at most until the end of the film.
#include <memory>
#include <string>

#include "export/output_format.h"
#include "export/subtitles.h"

namespace ktr {

// Sound this far behind a time record has stopped (time records hold whole
// seconds, so less says nothing).
constexpr int64_t kSoundSlackMs = 1000;

enum class FilmKind { kMkv, kMp4 };

std::unique_ptr<IOutputFormat> CreateFilmFormat(FilmKind kind, const FormatEnvironment& environment = {});

}  // namespace ktr
