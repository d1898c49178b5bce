#pragma once
// The writers of the formats that need the codec libraries (FLAC, Ogg
// Vorbis, AVI, MKV, MP4), made for the rows of the format table that name
// them, through the factory of export/media_format.h.
#include <atomic>
#include <memory>
#include <string>

#include "export/output_format.h"

namespace ktr {

// The writer, or null with `why` set for one this library does not write.
// The films and the AVI ask `environment` for their compressor; the AVI's
// long frame steps stop when *cancel becomes non-zero.
std::unique_ptr<IOutputFormat> CreateMediaFormatWriter(MediaWriter writer, const FormatEnvironment& environment,
                                                       const std::atomic<int>* cancel, std::string& why);

// Registers CreateMediaFormatWriter as the factory of every split context,
// with the pass's cancel flag (called once at program start by the programs
// that link the video library; the module loader does the same through the
// module).
void RegisterMediaFormats();

}  // namespace ktr
