#pragma once
// Every selected channel of a recording in one film file: each video
// channel a video track, each sound channel a sound track (IMA ADPCM
// decoded, silence requests expanded), each text channel a subtitle track.
//   - MKV: the MPEG-4 frames copied as the camera made them (fragments
//     joined as for AVI), the sound as PCM, the texts as SubRip;
//   - MP4 (what a browser plays): the pictures decoded and made again as
//     H.264, the sound as AAC, the texts as mov_text.
// A compressor chosen through the environment (asked at Check, when a video
// channel is selected) makes the pictures again in either container. What
// tells the two containers apart is the data of their FilmSpec. The
// channel titles name the tracks, the configuration's name is the title and
// the time the save starts at is the creation time.
//
// Timestamps follow the time records (export/output_clock.h), so that the
// tracks stay in step across gaps and clock jumps in the recording:
//   - the time record the save starts at is 0; a later one is at its
//     distance from the one before (a gap is a jump in every track); a clock
//     set back goes on without a pause, one second after the second before
//     (a warning names it), so timestamps always grow;
//   - the pictures a video channel sends after a time record belong to that
//     second: they follow each other at the channel's frame rate from the
//     record's place on, never stretched over a gap (the rate is the
//     pictures of the second, or, before a gap or a set back, at least those
//     of the channel's last whole second), each at least 1 ms after the one
//     before; those after the last time record fill kLastIntervalMs
//     (subtitles.h);
//   - sound runs on by its samples; when it falls more than kSoundSlackMs
//     behind a time record (the recorder stopped), it goes on at that time
//     record;
//   - a text is shown from the last time record before it (subtitles.h),
//     at most until the end of the film.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "export/output_clock.h"
#include "export/output_format.h"
#include "export/subtitles.h"

namespace ktr {

// How a film container is written: one row each for MKV and MP4.
struct FilmSpec {
    const char* extension;     // as the compressor choice and the table name it ("mkv")
    const char* name;          // as the messages name it ("MKV")
    const char* muxer;         // libavformat's name of the container
    const char* muxerOptions;  // "key=value:key=value" given to the muxer, or ""
    // The encoder that makes the pictures again when no compressor is
    // chosen; "": they are copied as the camera made them.
    const char* videoEncoder;
    bool evenSides;  // the default pictures need an even width and height (H.264 of 4:2:0)
    // The sound encoder, and its bit rate per channel (0: its own); null:
    // PCM of the decoded sound's bits.
    const char* soundEncoder;
    int64_t soundBitsPerChannel;
    // Texts as mov_text (each sample its length first, the track described
    // by the encoder's style defaults); false: as SubRip.
    bool movText;
    bool handlerNames;  // each titled track's title is also its handler name
    // What a refusal of a compressor the container cannot hold suggests
    // instead ("see `ktr codecs`").
    const char* otherCompressorHint;
};

extern const FilmSpec kMkvFilm;
extern const FilmSpec kMp4Film;

// The film of a format's extension ("mkv"), or null for one that is no film.
const FilmSpec* FindFilmSpec(std::string_view extension);

std::unique_ptr<IOutputFormat> CreateFilmFormat(const FilmSpec& spec, const FormatEnvironment& environment = {});

}  // namespace ktr
