#pragma once
// A moving test pattern and its MPEG-4 part 2 encoding. A recording plays a
// short loop of encoded frames over and over: each frame is encoded once, the
// first time it is needed, and its packet is kept for the following rounds.
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ktrgen {

// One pixel of the pattern of variant v (0..3) at frame t, in BT.601 YUV.
struct Yuv {
    uint8_t y, u, v;
};
Yuv PatternPixel(int variant, int width, int height, int fps, int64_t t, int x, int y);

// A 24-bit bottom-up BMP file of the pattern at frame t, scaled to w x h.
std::vector<uint8_t> PatternBmp(int variant, int width, int height, int fps, int64_t t, int w, int h);

class CVideoLoop {
public:
    CVideoLoop() = default;
    ~CVideoLoop();
    CVideoLoop(const CVideoLoop&) = delete;
    CVideoLoop& operator=(const CVideoLoop&) = delete;

    // A loop of loopFrames frames with a key frame every fps frames.
    bool Open(int variant, int width, int height, int fps, int quality, int loopFrames, std::string& error);
    // The encoded frame i of the loop (0 <= i < loopFrames); null on failure.
    const std::vector<uint8_t>* Frame(int i, std::string& error);
    int LoopFrames() const { return m_nLoopFrames; }

private:
    void Close();
    int m_nVariant = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFps = 0;
    int m_nLoopFrames = 0;
    std::vector<std::vector<uint8_t>> m_aFrames;  // encoded so far, in order
    AVCodecContext* m_pCodec = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
};

}  // namespace ktrgen
