/*
 * Matches the compressor names a user types with the encoders that are really there. One static
 * table of encoder settings feeds it: AviCodecs keeps the entries FFmpeg can find, ResolveAviCodec
 * searches that list, and the film functions narrow it to what a container's muxer declares. Only
 * the resolving step forgives case and blanks, so the other functions need the canonical name it
 * returns.
 */
#include "video/codecs.h"

#include <algorithm>
#include <cctype>

#include "video/codec_table.h"
#include "video/film_format.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ktr {

namespace {

std::string Lower(std::string_view s) {
    std::string r(s);
    // tolower is undefined for negative values, hence the cast to unsigned char.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Text of nothing but blanks becomes empty. The handler name "DIB " ends in a blank, so both sides
// of a comparison are trimmed.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

const std::vector<AviEncoderSpec>& AviEncoderSpecs() {
    // Encoders that fit an AVI file and that players commonly know, with the
    // picture format and quality settings the export uses for each.
    static const std::vector<AviEncoderSpec> specs = {
        {"mpeg4", "MPEG-4 part 2 (XVID)", "XVID", AV_PIX_FMT_YUV420P, 3, false},
        {"mjpeg", "Motion JPEG (MJPG)", "MJPG", AV_PIX_FMT_YUVJ420P, 3, false},
        {"ffv1", "FFV1, lossless (FFV1)", "FFV1", AV_PIX_FMT_NONE, 0, true},
        {"huffyuv", "HuffYUV, lossless (HFYU)", "HFYU", AV_PIX_FMT_NONE, 0, true},
        {"libx264", "H.264 / AVC (H264)", "H264", AV_PIX_FMT_YUV420P, 0, false},
        {"msmpeg4v2", "MPEG-4 part 2, Microsoft variant 2 (MP42)", "MP42", AV_PIX_FMT_YUV420P, 3, false},
    };
    return specs;
}

// The match is exact. The pointer stays valid because the table is static, but a hit does not mean
// that FFmpeg has the encoder.
const AviEncoderSpec* FindAviEncoderSpec(std::string_view name) {
    for (const auto& s : AviEncoderSpecs())
        if (s.name == name) return &s;
    return nullptr;
}

std::vector<AviCodecInfo> AviCodecs() {
    std::vector<AviCodecInfo> list;
    list.push_back({kAviCodecDib, "Uncompressed 24-bit BGR (default)"});
    for (const auto& s : AviEncoderSpecs())
        if (avcodec_find_encoder_by_name(s.name)) list.push_back({s.name, s.description});
    return list;
}

// " RAW " becomes "raw" and gives "DIB ". Encoders match by name, not by tag: "XVID" finds
// nothing, while "MPEG4" gives "mpeg4" if that encoder is present.
std::string ResolveAviCodec(std::string_view name) {
    std::string key = Lower(Trim(name));
    if (key.empty() || key == "dib" || key == "raw" || key == "uncompressed") return kAviCodecDib;
    for (const auto& c : AviCodecs())
        if (Lower(Trim(c.name)) == key) return c.name;
    return {};
}

std::string AviCodecDisplayName(std::string_view name) {
    return name == kAviCodecDib ? std::string("DIB") : std::string(name);
}

std::string FilmEncoder(std::string_view name) {
    return name == kAviCodecDib ? std::string("rawvideo") : std::string(name);
}

bool FilmHoldsCodec(const FilmSpec& film, std::string_view name) {
    const AVOutputFormat* muxer = av_guess_format(film.muxer, nullptr, nullptr);
    const AVCodec* encoder = avcodec_find_encoder_by_name(FilmEncoder(name).c_str());
    // 1 is "can hold"; 0 is "cannot", a negative answer "does not know": only
    // what the muxer declares is offered.
    return muxer && encoder && avformat_query_codec(muxer, encoder->id, FF_COMPLIANCE_NORMAL) == 1;
}

std::vector<AviCodecInfo> FilmCodecs(const FilmSpec& film) {
    std::vector<AviCodecInfo> list;
    for (const auto& c : AviCodecs()) {
        if (!FilmHoldsCodec(film, c.name)) continue;
        // In a film the uncompressed pictures keep the decoder's own format.
        if (c.name == kAviCodecDib)
            list.push_back({c.name, "Uncompressed pictures (very large)"});
        else
            list.push_back(c);
    }
    return list;
}

// An empty return value means no objection; on a refusal `resolved` stays empty.
std::string FilmCodecRefusal(const FilmSpec& film, std::string_view name, std::string& resolved) {
    resolved.clear();
    // Must come before ResolveAviCodec, which would turn a blank name into the uncompressed
    // handler instead of the film's default.
    if (Trim(name).empty()) return {};
    std::string canonical = ResolveAviCodec(name);
    const std::string shown(Trim(name));
    if (canonical.empty()) return "\"" + shown + "\" is not a compressor of this build (see `ktr codecs`).";
    if (!FilmHoldsCodec(film, canonical))
        return std::string("An ") + film.name + " film cannot hold " + AviCodecDisplayName(canonical) +
               " pictures; choose another compressor (" + film.otherCompressorHint + ").";
    resolved = canonical;
    return {};
}

}  // namespace ktr
