#pragma once
// Internal: how the AVI writer sets up each encoder it offers.
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace ktr {

struct AviEncoderSpec {
    const char* name;         // FFmpeg encoder name
    const char* description;
    const char* fourcc;       // tag written into the AVI stream
    AVPixelFormat pixFmt;     // picture format given to the encoder; NONE = closest to BGR24
    int qscale;               // fixed quantiser (0 = the encoder's default rate control)
    bool lossless;
};

const std::vector<AviEncoderSpec>& AviEncoderSpecs();
const AviEncoderSpec* FindAviEncoderSpec(std::string_view name);

}  // namespace ktr
