#pragma once
// AVI files on FFmpeg's AVI muxer: open a file, make its video stream with a
// chosen compressor, add pictures and PCM sound, close it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stream/output_file.h"
#include "video/bitmap24.h"
#include "stream/pcm_format.h"

namespace ktr {

// Milliseconds per AVI frame (25 frames per second).
constexpr int kAviPeriod = 40;

// The sound format of an AVI file: the 16-byte PCM format block followed by
// a 16-bit extra size (always 0), little-endian as stored in the file.
struct AviSoundFormat : PcmFormat {
    uint16_t extraSize = 0;
};

// The compressor choice that replaces the compression dialog: a codec name
// from AviCodecs() ("DIB " or an encoder name).
struct AviCompressOptions {
    std::string codec;
};

// Asks the user for a compressor (the codec dialog). Returns false when the
// user cancels; otherwise fills `options`.
using AviCodecChooser = std::function<bool(AviCompressOptions& options)>;

// An AVI file: its video stream with a chosen compressor, pictures and PCM
// sound, over a CContainerOutput. Every operation returns kNone when it was
// done, kCancelled when the user cancelled the compressor choice, and
// kFailed otherwise (the call's arguments, the encoder or the file);
// FileError() tells whether the file itself could not be written. A failure
// of the encoder or the file latches the file as failed, and every later call
// refuses. Destroying the object without Close frees everything and leaves
// the file as far as it was written.
class CAviFile {
public:
    // Opens path for writing (created or truncated), or writes on `fd`, the
    // file at path already created (closed here in any case). `sound` is the
    // export's sound format or null for a file without sound. Null on
    // failure (`error` set to the errno when it is known).
    static std::unique_ptr<CAviFile> Open(const std::string& path, int period, const AviSoundFormat* sound,
                                          int fd = -1, int* error = nullptr);
    ~CAviFile();
    CAviFile(const CAviFile&) = delete;
    CAviFile& operator=(const CAviFile&) = delete;

    // Writes what is pending and finishes the file. kNone, or kFailed when
    // the file could not be completed (FileError() then tells the cause) or
    // the encoder failed on its last pictures (FileError() is kNone).
    IoFailure Close();
    // Makes the video stream for pictures like `bitmap`, compressed with the
    // given options, or with the user's choice when `chooser` is set (a cancel
    // gives kCancelled). With neither, the uncompressed "DIB " handler.
    IoFailure SetVideoCompression(const CBitmap24* bitmap, const AviCompressOptions* options,
                                const AviCodecChooser* chooser);
    // Appends one picture as the next frame (a key frame).
    IoFailure AddFrame(const CBitmap24* bitmap);
    // Appends PCM sound; bytes must be a whole number of sample blocks.
    IoFailure AddAudio(const void* data, size_t bytes);

    bool Failed() const { return m_bFailed; }
    // The first file error met (a full disk apart from other failures),
    // also the one Close met; kNone while the file could be written.
    IoFailure FileError() const;
    // After a file error: its kind, errno and path (and, after Close, a
    // detail saying that the failed file was removed); else kNone.
    IoFailure FileFailure() const;
    // Test seam: the file write that would pass `bytes` in total fails with errno `err`.
    void SetFailAfter(int64_t bytes, int err);

private:
    struct Impl;
    struct Steps;
    explicit CAviFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
    bool m_bFailed = false;
    IoFailure m_closeFailure = IoFailure::kNone;  // what Close met finishing the file
};

}  // namespace ktr
