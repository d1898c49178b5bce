/*
 * Sizes and frees a picture's pixel memory, keeping the dimensions and the buffer in step.
 */
#include "video/bitmap24.h"

namespace ktr {

void CBitmap24::Create(int width, int height) {
    if (width <= 0 || height <= 0) {
        m_nWidth = m_nHeight = m_nStride = 0;
        m_bits.clear();
        return;
    }
    m_nWidth = width;
    m_nHeight = height;
    // Rows are padded to 4 bytes: width 5 gives 15 + 3 = 18, masked to 16.
    m_nStride = StrideFor(width);
    m_bits.assign(static_cast<size_t>(m_nStride) * static_cast<size_t>(height), 0);
}

void CBitmap24::Clear() {
    m_nWidth = m_nHeight = m_nStride = 0;
    m_bits.clear();
    m_bits.shrink_to_fit();
}

}  // namespace ktr
