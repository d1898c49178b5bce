#pragma once
// The seam between the format table and the formats that need the codec
// libraries (FLAC, Ogg Vorbis, MKV, MP4). Their writers live in the video
// library, which the command-line tool loads only when a save needs it; the
// video library registers a factory at program start (or when its module is
// loaded), and the table's rows for those formats ask it for their writer:
//
//     ktr::SetMediaFormatFactory(...);   // video/media_formats.cpp
//     auto format = ktr::CreateMediaFormat("flac", environment);
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "export/output_format.h"

namespace ktr {

// The writer of a format by its extension, or null with `why` set (the
// codec libraries cannot be loaded, or the format is unknown to them). The
// environment is what the writer may ask of the program (the compressor).
using MediaFormatFactory = std::function<std::unique_ptr<IOutputFormat>(
    std::string_view extension, const FormatEnvironment& environment, std::string& why)>;

void SetMediaFormatFactory(MediaFormatFactory factory);

// The writer of the format; never null. Without a registered factory, or
// when it cannot make the writer, a stand-in whose Check refuses the save
// with the reason, so that nothing is created.
std::unique_ptr<IOutputFormat> CreateMediaFormat(std::string_view extension, const FormatEnvironment& environment);

}  // namespace ktr
