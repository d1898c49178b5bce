#pragma once
// The AVI output of a save: one to four video channels (two to four make a
// mosaic) and at most one sound channel, through the AVI export
// (video_writer.h). The pictures are written uncompressed, or with the
// compressor the environment chooses when the output begins.
#include <atomic>
#include <memory>

#include "export/output_format.h"

namespace ktr {

// The AVI format; a long interval's frames stop when *cancel becomes
// non-zero (null: never).
std::unique_ptr<IOutputFormat> CreateAviFormat(const FormatEnvironment& environment, const std::atomic<int>* cancel);

}  // namespace ktr
