#include "video/codecs.h"

#include <algorithm>
#include <cctype>

#include "video/codec_table.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ktr {

namespace {

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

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

}  // namespace ktr
