#include "video/mpeg4_decoder.h"

#include <dlfcn.h>
#include <xvid.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ktr {

bool IsMpeg4KeyFrame(const uint8_t* frame, size_t length) {
    // The coding type is in the two bits after the picture start code: 0 is intra.
    for (size_t i = 0; i + 4 < length; ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB6)
            return (frame[i + 4] >> 6) == 0;
    return false;
}

bool HasMpeg4VideoObjectLayer(const uint8_t* frame, size_t length) {
    for (size_t i = 0; i + 3 < length; ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0xF0) == 0x20) return true;
    return false;
}

namespace {

// Output colour space of the decoder: 24-bit BGR, bottom row first.
constexpr int kXvidBgrFlipped = static_cast<int>(XVID_CSP_BGR | XVID_CSP_VFLIP);
static_assert(static_cast<uint32_t>(kXvidBgrFlipped) == 0x80000200u);
// Zero bytes after a frame handed to the decoder, which reads whole words.
constexpr size_t kBitstreamPadding = 64;

}  // namespace

void CXvidLibrary::SetName(std::string name) {
    Unload();
    m_strName = std::move(name);
}

void CXvidLibrary::Unload() {
    if (m_hLibrary) dlclose(m_hLibrary);
    m_hLibrary = nullptr;
    m_pGlobal = nullptr;
    m_pDecore = nullptr;
}

bool CXvidLibrary::Load() {
    if (m_hLibrary && m_pGlobal && m_pDecore) return true;
    Unload();
    m_hLibrary = dlopen(m_strName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hLibrary) return false;
    m_pGlobal = reinterpret_cast<XvidEntry>(dlsym(m_hLibrary, "xvid_global"));
    m_pDecore = reinterpret_cast<XvidEntry>(dlsym(m_hLibrary, "xvid_decore"));
    if (!m_pGlobal || !m_pDecore) {
        Unload();
        return false;
    }
    return true;
}

int CXvidLibrary::Init() const {
    if (!m_pGlobal) return -1;
    xvid_gbl_init_t init{};
    init.version = kXvidApiVersion;
    init.cpu_flags = 0;
    return m_pGlobal(nullptr, XVID_GBL_INIT, &init, nullptr);
}

bool CMpeg4Decoder::Create(const CXvidLibrary& library, int width, int height) {
    Destroy();
    if (!library.Decore() || width <= 0 || height <= 0) return false;
    xvid_dec_create_t create{};
    create.version = kXvidApiVersion;
    create.width = width;
    create.height = height;
    if (library.Decore()(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || !create.handle) return false;
    m_pDecore = library.Decore();
    m_hDecoder = create.handle;
    m_nWidth = width;
    m_nHeight = height;
    m_bOversize = false;
    return true;
}

void CMpeg4Decoder::Destroy() {
    if (m_hDecoder && m_pDecore) m_pDecore(m_hDecoder, XVID_DEC_DESTROY, nullptr, nullptr);
    m_hDecoder = nullptr;
    m_pDecore = nullptr;
}

bool CMpeg4Decoder::Decode(const uint8_t* frame, size_t length, uint8_t* picture, int stride) {
    if (!m_hDecoder || m_bOversize) return false;
    if (length > static_cast<size_t>(INT32_MAX) - kBitstreamPadding) return false;
    // The decoder may read a little past the frame: hand it a padded copy.
    static thread_local std::vector<uint8_t> bits;
    if (bits.size() < length + kBitstreamPadding) bits.resize(length + kBitstreamPadding);
    if (length) std::memcpy(bits.data(), frame, length);
    std::memset(bits.data() + length, 0, kBitstreamPadding);

    xvid_dec_frame_t dec{};
    dec.version = kXvidApiVersion;
    dec.general = 0;
    dec.bitstream = bits.data();
    dec.length = static_cast<int>(length);
    if (picture) {
        dec.output.csp = kXvidBgrFlipped;
        dec.output.plane[0] = picture;
        dec.output.stride[0] = stride > 0 ? stride : m_nWidth * 3;
    } else {
        dec.output.csp = XVID_CSP_NULL;
    }
    // The stream's own description of its picture size comes first; a
    // picture larger than the output buffer is never decoded.
    for (int step = 0; step < 8 && dec.length > 0; ++step) {
        xvid_dec_stats_t stats{};
        stats.version = kXvidApiVersion;
        int used = m_pDecore(m_hDecoder, XVID_DEC_DECODE, &dec, &stats);
        if (used < 0) return false;  // the picture stays as it was
        if (stats.type != XVID_TYPE_VOL) return picture && stats.type > 0;
        if (stats.data.vol.width > m_nWidth || stats.data.vol.height > m_nHeight) {
            m_bOversize = true;
            return false;
        }
        if (used == 0) return false;
        dec.bitstream = static_cast<uint8_t*>(dec.bitstream) + used;
        dec.length -= used;
    }
    return false;
}

}  // namespace ktr
