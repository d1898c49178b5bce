#pragma once
// The writers of the formats that need the codec libraries (FLAC, Ogg
// Vorbis, MKV, MP4), made by extension for the format table through the
// factory of export/media_format.h.
#include <memory>
#include <string>
#include <string_view>

#include "export/output_format.h"

namespace ktr {

// The writer of a format, or null with `why` set for an extension this
// library does not write. The films ask `environment` for their compressor.
std::unique_ptr<IOutputFormat> CreateMediaFormatWriter(std::string_view extension,
                                                       const FormatEnvironment& environment, std::string& why);

// Registers CreateMediaFormatWriter as the factory of every split context
// (programs that link the video library; the module loader does the same
// through the module).
void RegisterMediaFormats();

}  // namespace ktr
