#pragma once
// AVI file operations on FFmpeg's AVI muxer: open a file, make its video
// stream with a chosen compressor, add pictures and PCM sound, close it.
// Every operation returns 0 or a negative AVI error code; after the first
// failure the output is latched as failed and every later call refuses.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stream/output_file.h"
#include "stream/pcm_format.h"

namespace ktr {

// AVI error codes (the values callers and messages rely on).
constexpr int32_t MakeAviErr(int n) { return static_cast<int32_t>(0x80044000u | static_cast<uint32_t>(n)); }
constexpr int32_t kAviOk = 0;
constexpr int32_t kAviErrUnsupported = MakeAviErr(101);   // 0x80044065
constexpr int32_t kAviErrBadFormat = MakeAviErr(102);     // 0x80044066
constexpr int32_t kAviErrMemory = MakeAviErr(103);        // 0x80044067
constexpr int32_t kAviErrInternal = MakeAviErr(104);      // 0x80044068
constexpr int32_t kAviErrBadParam = MakeAviErr(106);      // 0x8004406A
constexpr int32_t kAviErrBadHandle = MakeAviErr(108);     // 0x8004406C
constexpr int32_t kAviErrFileWrite = MakeAviErr(110);     // 0x8004406E
constexpr int32_t kAviErrFileOpen = MakeAviErr(111);      // 0x8004406F
constexpr int32_t kAviErrCompressor = MakeAviErr(112);    // 0x80044070
constexpr int32_t kAviErrNoCompressor = MakeAviErr(113);  // 0x80044071
constexpr int32_t kAviErrCantCompress = MakeAviErr(117);  // 0x80044075
constexpr int32_t kAviErrUserAbort = MakeAviErr(198);     // 0x800440C6
constexpr int32_t kAviErrError = MakeAviErr(199);         // 0x800440C7

// Milliseconds per AVI frame (25 frames per second).
constexpr int kAviPeriod = 40;

// The sound format of an AVI file: the 16-byte PCM format block followed by
// a 16-bit extra size (always 0), little-endian as stored in the file.
struct AviSoundFormat : PcmFormat {
    uint16_t extraSize = 0;
};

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

// The compressor choice that replaces the compression dialog: a codec name
// from AviCodecs() ("DIB " or an encoder name).
struct AviCompressOptions {
    std::string codec;
};

// Asks the user for a compressor (the codec dialog). Returns false when the
// user cancels; otherwise fills `options`.
using AviCodecChooser = std::function<bool(AviCompressOptions& options)>;

struct AviOutput;

// Opens path for writing (created or truncated). `sound` is the export's
// sound format or null for a file without sound. Null on failure.
AviOutput* AviOpen(const std::string& path, int period, const AviSoundFormat* sound);
// Writes what is pending, finishes the file and frees the record. 0, or
// kAviErrBadHandle for null, or kAviErrFileWrite when the file could not be
// completed (the record is freed all the same; `error` then tells the cause).
int32_t AviClose(AviOutput* avi, WriteError* error = nullptr);
// Makes the video stream for pictures like `bitmap`, compressed with the
// given options, or with the user's choice when `chooser` is set (a cancel
// gives kAviErrUserAbort). With neither, the uncompressed "DIB " handler.
int32_t AviSetVideoCompression(AviOutput* avi, const CBitmap24* bitmap, const AviCompressOptions* options,
                               const AviCodecChooser* chooser);
// Appends one picture as the next frame (a key frame).
int32_t AviAddFrame(AviOutput* avi, const CBitmap24* bitmap);
// Appends PCM sound; bytes must be a whole number of samples.
int32_t AviAddAudio(AviOutput* avi, const void* data, size_t bytes);

// State readers for the writer and its tests.
bool AviFailed(const AviOutput* avi);
uint32_t AviFrameCount(const AviOutput* avi);
uint32_t AviSampleCount(const AviOutput* avi);
// The first file error met (a full disk apart from other failures).
WriteError AviFileError(const AviOutput* avi);
// Test seam: the file write that would pass `bytes` in total fails with errno `err`.
void AviSetFailAfter(AviOutput* avi, int64_t bytes, int err);

}  // namespace ktr
