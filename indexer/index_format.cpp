#include "indexer/index_format.h"

#include "stream/little_endian.h"

namespace ktr {

void ID3Entry::Encode(uint8_t out[kID3EntrySize]) const {
    out[0] = mark;
    out[1] = pairCount;
    PutLe16(out + 2, static_cast<uint16_t>((startOffset >> 32) & 0xFFFF));
    PutLe32(out + 4, static_cast<uint32_t>(time));
    PutLe32(out + 8, static_cast<uint32_t>(startOffset & 0xFFFFFFFFu));
    for (size_t i = 0; i < pairs.size(); ++i) out[12 + i] = pairs[i];
}

ID3Entry ID3Entry::Decode(const uint8_t in[kID3EntrySize]) {
    ID3Entry e;
    e.mark = in[0];
    e.pairCount = in[1];
    e.time = static_cast<int32_t>(LoadLe32(in + 4));
    e.startOffset = (static_cast<uint64_t>(LoadLe16(in + 2)) << 32) | LoadLe32(in + 8);
    for (size_t i = 0; i < e.pairs.size(); ++i) e.pairs[i] = in[12 + i];
    return e;
}

std::string IndexPath(const std::string& streamPath, const char* extension) {
    // Only the file name is cut: a "." in a folder name is not an extension.
    size_t slash = streamPath.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = streamPath.rfind('.');
    std::string path = dot == std::string::npos || dot < nameStart ? streamPath : streamPath.substr(0, dot);
    path += extension;
    // A recording named like its own index ("cam.hdr") keeps no index of that
    // kind: writing it would truncate the recording.
    if (path == streamPath) return std::string();
    return path;
}

}  // namespace ktr
