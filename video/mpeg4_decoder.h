#pragma once
// MPEG-4 decoding with the Xvid library, which is loaded at run time so that
// a machine without it can still export (its MPEG-4 pictures stay blank).
// CXvidLibrary owns the loaded library; CMpeg4Decoder is one decoder (one per
// video slot, since each camera's frames depend on its own earlier frames).
#include <cstddef>
#include <cstdint>
#include <string>

namespace ktr {

// Xvid entry points: int fn(void* handle, int opt, void* param1, void* param2).
using XvidEntry = int (*)(void*, int, void*, void*);

constexpr const char* kXvidLibrary = "libxvidcore.so.4";
constexpr int kXvidApiVersion = 0x00010003;
constexpr uint32_t kTextXvidMissing = 191;  // "Unable to load the Xvid library"

class CXvidLibrary {
public:
    explicit CXvidLibrary(std::string name = kXvidLibrary) : m_strName(std::move(name)) {}
    ~CXvidLibrary() { Unload(); }
    CXvidLibrary(const CXvidLibrary&) = delete;
    CXvidLibrary& operator=(const CXvidLibrary&) = delete;

    // Another library file name (a missing one stands for a machine without
    // Xvid); unloads what was loaded.
    void SetName(std::string name);
    // Loads the library and resolves its two entry points; true when both
    // are there (at once when already loaded).
    bool Load();
    bool Loaded() const { return m_pDecore != nullptr; }
    // The library's global set-up, done once per export before decoders are
    // made. Negative on failure (then no decoder is made).
    int Init() const;

    XvidEntry Decore() const { return m_pDecore; }

private:
    void Unload();

    std::string m_strName;
    void* m_hLibrary = nullptr;
    XvidEntry m_pGlobal = nullptr;
    XvidEntry m_pDecore = nullptr;
};

// Whether an MPEG-4 part 2 frame is a key frame: its first picture (start
// code 00 00 01 B6) is intra coded. (The camera preview starts decoding at
// one; the MKV export marks them.)
bool IsMpeg4KeyFrame(const uint8_t* frame, size_t length);

// Whether an MPEG-4 part 2 frame carries a video object layer header (start
// code 00 00 01 20 to 2F): a decoder needs one before any picture, for the
// picture size and the coding tools of the stream.
bool HasMpeg4VideoObjectLayer(const uint8_t* frame, size_t length);

// One decoder turning MPEG-4 frames into 24-bit BGR pictures, bottom row
// first, rows of width x 3 bytes.
class CMpeg4Decoder {
public:
    CMpeg4Decoder() = default;
    ~CMpeg4Decoder() { Destroy(); }
    CMpeg4Decoder(const CMpeg4Decoder&) = delete;
    CMpeg4Decoder& operator=(const CMpeg4Decoder&) = delete;

    // Makes a decoder for pictures of width x height. False when the library
    // refuses (the slot then stays blank).
    bool Create(const CXvidLibrary& library, int width, int height);
    void Destroy();
    bool Valid() const { return m_hDecoder != nullptr; }

    // Decodes one frame into `picture` (height rows of width x 3 bytes,
    // `stride` bytes apart; 0 means width x 3), or, when picture is null,
    // only into the decoder's own state (the frames a later one depends on
    // but that are not shown). True when a picture was written. A failed
    // frame leaves the picture as it was. A stream that declares a picture
    // larger than the decoder's size is not decoded any more: the decoder
    // would write past the picture.
    bool Decode(const uint8_t* frame, size_t length, uint8_t* picture, int stride = 0);

private:
    XvidEntry m_pDecore = nullptr;
    void* m_hDecoder = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bOversize = false;
};

}  // namespace ktr
