#pragma once
// MPEG-4 part 2 frames of a moving test pattern, encoded with libavcodec, for
// tests and benchmarks that need real bitstreams for the Xvid decoder.
#include <cstdint>
#include <string>
#include <vector>

namespace ktr::test {

// `count` frames of width x height, one packet each (the first carries the
// stream headers). The picture has a bright box moving right, a marker in the
// top left corner and gradients, so a flipped or shifted picture is obvious.
std::vector<std::vector<uint8_t>> EncodeMpeg4Pattern(int width, int height, int count, int seed = 0);

// Writes the packets one after the other (an elementary stream).
bool WriteElementaryStream(const std::string& path, const std::vector<std::vector<uint8_t>>& packets);

}  // namespace ktr::test
