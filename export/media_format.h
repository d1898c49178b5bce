#pragma once
// The seam between the format table and the formats that need the codec
// libraries (FLAC, Ogg Vorbis, AVI, MKV, MP4). Their writers live in the
// video library, which the command-line tool loads only when a save needs
// it; the video library registers a factory at program start (or when its
// module is loaded), and the table's rows for those formats name their
// writer (FormatInfo::media) and ask the factory for it:
//
//     ktr::SetMediaFormatFactory(...);   // video/media_formats.cpp
//     auto format = ktr::CreateMediaFormat(kFlacFormat, environment);
#include <functional>
#include <memory>
#include <string>

#include "export/output_format.h"

namespace ktr {

// The writer a row names, or null with `why` set (the codec libraries
// cannot be loaded, or the writer is unknown to them). The environment is
// what the writer may ask of the program (the compressor).
using MediaFormatFactory = std::function<std::unique_ptr<IOutputFormat>(
    MediaWriter writer, const FormatEnvironment& environment, std::string& why)>;

void SetMediaFormatFactory(MediaFormatFactory factory);

// The writer of the row's format; never null. Without a registered factory,
// or when it cannot make the writer, a stand-in whose Check ends the save
// before anything is created: with the row's missing warning when it has
// one, else refusing it with the reason.
std::unique_ptr<IOutputFormat> CreateMediaFormat(const FormatInfo& format, const FormatEnvironment& environment);

}  // namespace ktr
