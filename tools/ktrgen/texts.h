#pragma once
// Readable names, titles and text lines, in ASCII or (with koi8) in Russian
// encoded as KOI8-R.
#include <cstdint>
#include <string>

namespace ktrgen {

// UTF-8 text whose letters are ASCII or Cyrillic (U+0410..U+044F, U+0401,
// U+0451) to KOI8-R bytes; other characters become '?'.
std::string Utf8ToKoi8(const std::string& utf8);

enum class Title { Camera, Microphone, HallMicrophone, Radio, Notes, ShiftLog, Levels, Sections, Telemetry, Snapshots, Service };

// A channel title (n numbers the cameras) or the configuration name.
std::string ChannelTitle(Title t, int n, bool koi8);
std::string ConfigName(int n, bool koi8);

// Text line number index of the recording, stamped with the wall-clock time
// and naming the camera it refers to.
std::string TextLine(uint64_t seed, int64_t index, int64_t time, int camera, bool koi8);

}  // namespace ktrgen
