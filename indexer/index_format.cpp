#include "indexer/index_format.h"

namespace ktr {

void ID3Entry::Encode(uint8_t out[kID3EntrySize]) const {
    auto put16 = [&](size_t at, uint32_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    out[0] = mark;
    out[1] = pairCount;
    put16(2, static_cast<uint32_t>((startOffset >> 32) & 0xFFFF));
    put32(4, static_cast<uint32_t>(time));
    put32(8, static_cast<uint32_t>(startOffset & 0xFFFFFFFFu));
    for (size_t i = 0; i < pairs.size(); ++i) out[12 + i] = pairs[i];
}

ID3Entry ID3Entry::Decode(const uint8_t in[kID3EntrySize]) {
    auto get16 = [&](size_t at) { return static_cast<uint32_t>(in[at]) | (static_cast<uint32_t>(in[at + 1]) << 8); };
    auto get32 = [&](size_t at) { return get16(at) | (get16(at + 2) << 16); };
    ID3Entry e;
    e.mark = in[0];
    e.pairCount = in[1];
    e.time = static_cast<int32_t>(get32(4));
    e.startOffset = (static_cast<uint64_t>(get16(2)) << 32) | get32(8);
    for (size_t i = 0; i < e.pairs.size(); ++i) e.pairs[i] = in[12 + i];
    return e;
}

std::string IndexPath(const std::string& streamPath, const char* extension) {
    size_t dot = streamPath.rfind('.');
    std::string path = dot == std::string::npos ? std::string() : streamPath.substr(0, dot);
    path += extension;
    return path;
}

}  // namespace ktr
