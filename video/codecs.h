#pragma once
// The video compressors an AVI export can use: the uncompressed "DIB "
// handler and the encoders of the installed FFmpeg libraries that suit AVI.
#include <string>
#include <string_view>
#include <vector>

namespace ktr {

struct FilmSpec;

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

// Films (film_format.h) re-encode their pictures with the same
// compressors; the uncompressed one is FFmpeg's "rawvideo" there.
// The FFmpeg encoder that makes a film's pictures for compressor `name` (a
// name ResolveAviCodec returned).
std::string FilmEncoder(std::string_view name);
// Whether the film container can hold the pictures of compressor `name`,
// as its muxer says (avformat_query_codec).
bool FilmHoldsCodec(const FilmSpec& film, std::string_view name);
// The compressors of AviCodecs() that the film container can hold.
std::vector<AviCodecInfo> FilmCodecs(const FilmSpec& film);
// The compressor for the film given by the user: the canonical name in
// `resolved`, or a sentence saying why it cannot be used (unknown here, or
// one the container cannot hold). An empty name is the film's default and
// resolves to empty.
std::string FilmCodecRefusal(const FilmSpec& film, std::string_view name, std::string& resolved);

}  // namespace ktr
