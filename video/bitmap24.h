#pragma once
// The output frame of a video export.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktr {

// A 24-bit picture laid out like a bottom-up DIB: the bottom row first, each
// row padded to a multiple of 4 bytes (Stride()).
class CBitmap24 {
public:
    CBitmap24() = default;
    CBitmap24(int width, int height) { Create(width, height); }
    void Create(int width, int height);
    void Clear();
    bool Valid() const { return m_nWidth > 0 && m_nHeight > 0; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int Stride() const { return m_nStride; }
    // Bytes of pixel memory: stride x height (the header's image size).
    size_t ImageSize() const { return m_bits.size(); }
    uint8_t* Bits() { return m_bits.data(); }
    const uint8_t* Bits() const { return m_bits.data(); }
    // Row r counted from the bottom of the picture.
    uint8_t* Row(int r) { return m_bits.data() + static_cast<size_t>(r) * static_cast<size_t>(m_nStride); }
    const uint8_t* Row(int r) const {
        return m_bits.data() + static_cast<size_t>(r) * static_cast<size_t>(m_nStride);
    }
    // Horizontal resolution field of the bitmap header.
    static constexpr int kXPelsPerMeter = 10000;

    static int StrideFor(int width) { return (width * 3 + 3) & ~3; }

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nStride = 0;
    std::vector<uint8_t> m_bits;
};

}  // namespace ktr
