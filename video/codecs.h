#pragma once
// The video compressors an AVI export can use: the uncompressed "DIB "
// handler and the encoders of the installed FFmpeg libraries that suit AVI.
#include <string>
#include <string_view>
#include <vector>

namespace ktr {

// Name of the uncompressed handler (24-bit BGR bitmaps as they are).
inline constexpr const char* kAviCodecDib = "DIB ";

struct AviCodecInfo {
    std::string name;         // the handler ("DIB ") or the FFmpeg encoder name
    std::string description;  // one line for a list or a dialog
};

// Every compressor this build can use, the uncompressed one first. An
// encoder appears only when the FFmpeg libraries in use provide it.
std::vector<AviCodecInfo> AviCodecs();

// The canonical name of a compressor given by the user: case does not
// matter, and "DIB" (without the trailing blank), "raw" and "uncompressed"
// name the uncompressed handler. Empty when the name is not usable here.
std::string ResolveAviCodec(std::string_view name);

// The name shown and typed on the command line ("DIB " shows as "DIB").
std::string AviCodecDisplayName(std::string_view name);

}  // namespace ktr
