#pragma once
// The pictures of an AVI export: the joined frames of the selected channels
// are kept (as the camera's packets, not as pictures) from one time record to
// the next; at the time record the frame schedule says how many output
// frames the interval gets and when each video slot moves on, and only then
// is each slot's next picture decoded, stretched (512x288 to 512x384) and
// placed in the output frame (one picture, or a 2x2 mosaic of up to four).
// A picture that is not stretched is decoded straight into its place in the
// output frame, and the pictures a shown one depends on only into the
// decoder's own state; only the small stretched pictures (and pictures of an
// odd side) pass through a picture of their slot. So memory holds the pictures of one output frame
// (and the decoders' reference pictures) whatever the interval holds;
// packets beyond a few MiB wait in an unnamed file beside the output.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/sound_decode.h"
#include "stream/io_failure.h"
#include "stream/unique_fd.h"
#include "video/avi_writer.h"
#include "video/frame_schedule.h"
#include "video/mpeg4_decoder.h"

namespace ktr {

// Codec numbers of video channels, from the format string.
enum VideoCodec : int { kCodecNone = 0, kCodecYuv420 = 1, kCodecDa1v = 2, kCodecWr1v = 3, kCodecMpeg4 = 4 };

// Largest accepted picture side; larger option values refuse the export.
constexpr int kMaxPictureSide = 4096;

// "-width=N" and then "-height=M" in an option string. False when either is
// missing (width is set when only the height is missing).
bool ParseVideoOptions(std::string_view options, int& width, int& height);
// First match, in order: "mp4v" 4, "yuv420" 1, "da1v" 2, "wr1v" 3; else 0.
int CodecFromFormat(std::string_view format);
// Video slot of a channel: 0..3 as they are, 128..131 minus 128, others 0.
int SlotFromChannel(int channel);
// The AVI sound format from a sound channel's options (ParseAudioOptions of
// the WAV export). False when incomplete, or when the values cannot describe
// a sound stream (no bits, no rate).
bool ParseSoundOptions(std::string_view options, AviSoundFormat& format);

// Stretches rows of width x 3 bytes in groups of three (r0, r1, r2) into four
// rows (r0, mean(r0,r1), mean(r1,r2), r2); mean(a,b) = (a + b) >> 1.
// `rows` must be a multiple of 3; dst holds rows * 4 / 3 rows.
void StretchRows3To4(const uint8_t* src, uint8_t* dst, size_t rowBytes, int rows);

// Bytes kept between two time records: in memory up to kMemory, the rest in
// an unnamed file (in the given folder, else the temporary folder).
class CIntervalStore {
public:
    static constexpr size_t kMemory = 8u << 20;
    CIntervalStore() = default;
    ~CIntervalStore();
    CIntervalStore(const CIntervalStore&) = delete;
    CIntervalStore& operator=(const CIntervalStore&) = delete;

    void SetSpillFolder(std::string folder) { m_strFolder = std::move(folder); }
    // Keeps n bytes; their place in `offset`. False when they cannot be kept
    // (the unnamed file cannot be made or written): Error() says why.
    bool Append(const uint8_t* data, size_t n, uint64_t& offset);
    // The n bytes kept at `offset`, valid until the next Read; null on a read failure.
    const uint8_t* Read(uint64_t offset, size_t n);
    // Forgets everything kept (the file is emptied, memory kept for reuse).
    void Clear();
    // Frees memory and closes the file.
    void Release();
    const std::string& Error() const { return m_strError; }

private:
    std::string m_strFolder;
    std::vector<uint8_t> m_memory;
    CUniqueFd m_file;  // the scratch file, opened at the first spill
    uint64_t m_nFileSize = 0;
    std::vector<uint8_t> m_readBuffer;
    std::string m_strError;
};

// Where the assembled frames and the interval's sound go.
class IFrameSink {
public:
    virtual ~IFrameSink() = default;
    // Whether frames can still be written; pictures are placed only then.
    virtual bool Usable() = 0;
    // The next output frame (null when the export has no picture). kNone to
    // go on; a failure ends the interval's frames and is returned.
    virtual IoFailure Frame(const CBitmap24* frame) = 0;
    // A chunk of the interval's sound; false ends the interval's sound.
    virtual bool Sound(const uint8_t* data, size_t size) = 0;
};

// What an export's channels make of the pictures.
struct AssemblyLayout {
    int width = 0;   // decoded picture size (the video channels' options)
    int height = 0;
    int codec = kCodecNone;  // MPEG-4 is decoded; other codecs give blank pictures
    int videoCount = 0;      // selected video channels; 2 to 4 make a mosaic
    std::array<bool, kVideoSlots> fedSlots{};  // slots fed by a selected video channel
    bool soundTimed = false;                // a sound channel times the pictures
    SoundChannel sound;                     // what its frames decode to
    std::string spillFolder;                // where packets beyond memory wait
};

class CFrameAssembler {
public:
    // Frames (pictures and sound chunks) one interval may hold: a recording
    // has a time record every second, so only a damaged or crafted one comes
    // near; past it the export fails rather than let the bookkeeping grow.
    static constexpr size_t kMaxIntervalFrames = size_t{1} << 20;

    CFrameAssembler() = default;
    CFrameAssembler(const CFrameAssembler&) = delete;
    CFrameAssembler& operator=(const CFrameAssembler&) = delete;

    // Prepares an export: the output frame, and a decoder for each fed slot
    // when the codec is MPEG-4 and `library` is loaded (made when the slot's
    // first picture with bytes is decoded; a slot whose decoder the library
    // refuses stays blank). `library` must outlive the export.
    void Begin(const AssemblyLayout& layout, const CXvidLibrary* library);
    // Frees pictures, decoders and kept packets.
    void End();
    // A header record: the sound decoder starts again.
    void RestartSound() { m_decoder.Restart(); }

    // The output frame (invalid without video channels).
    const CBitmap24& Frame() const { return m_frame; }

    // One joined frame of a selected channel. A video frame becomes the
    // slot's next picture; a sound frame, decoded (IMA ADPCM to 16-bit; 2
    // bytes: a little-endian count of silent bytes), is the interval's next
    // sound and gives its duration to the latest picture of the interval, if
    // any. True when kept; false when dropped (video without a picture size)
    // or when it cannot be kept (Error() then says why).
    bool Add(int channel, int kind, const uint8_t* frame, size_t length);

    // The time step: the interval's frames (elapsedSeconds since the time
    // record before) and then its sound go to `sink`; the interval is then
    // forgotten. Returns the sink's first frame failure, or kNone. A set
    // cancel flag ends the frames early.
    IoFailure Flush(int64_t elapsedSeconds, IFrameSink& sink, const std::atomic<int>* cancel);

    // Pictures or sound are waiting for the next time step.
    bool Pending() const { return m_nFrames > 0; }

    // Why a frame could not be kept or read back (empty while all is well).
    const std::string& Error() const { return m_strError; }

private:
    struct Picture {
        uint64_t offset = 0;
        uint32_t length = 0;
        uint32_t duration = 0;  // ms of sound given to the picture (sound-timed export)
        bool coded = false;     // bytes kept for the decoder
    };
    struct SoundChunk {
        uint64_t offset = 0;
        uint32_t length = 0;
        bool silent = false;  // length bytes of the silent value, nothing kept
    };
    struct Slot {
        std::vector<Picture> pictures;  // of the interval
        size_t decoded = 0;             // pictures of the interval decoded so far
        bool decodes = false;  // MPEG-4 pictures are decoded (made at the first that holds bytes)
        CMpeg4Decoder decoder;
        // Unless decoded in place: the decoder output (blank until decoded),
        // and when stretching the shown picture.
        std::vector<uint8_t> decoded_picture;
        std::vector<uint8_t> stretched;
    };

    // Decodes the slot's pictures up to and including `index`: in place, the
    // one at `index` into `place` (its place in the output frame; null: not
    // shown) and the others only into the decoder; otherwise each into the
    // slot's picture.
    bool DecodeUpTo(Slot& slot, size_t index, uint8_t* place);
    // Where slot s's picture goes in the output frame when it is decoded in
    // place (null when it is not shown).
    uint8_t* Place(size_t s);
    void Compose();
    void ClearInterval();

    AssemblyLayout m_layout;
    int m_nPictureHeight = 0;  // after stretching
    bool m_bStretch = false;
    bool m_bInPlace = false;  // pictures are decoded straight into the output frame
    size_t m_nPictureBytes = 0;  // decoded picture
    std::array<Slot, kVideoSlots> m_slots;
    const CXvidLibrary* m_pLibrary = nullptr;  // the decoders' library, set up by Begin
    std::vector<SoundChunk> m_sound;
    size_t m_nFrames = 0;  // pictures and sound chunks of the interval
    CIntervalStore m_store;
    CBitmap24 m_frame;
    uint64_t m_nSoundBytes = 0;     // decoded sound of the export so far
    uint64_t m_nFramesPlanned = 0;  // frames of the export so far
    uint32_t m_nLastSoundDuration = 0;
    CSoundDecoder m_decoder;
    int m_nLastSlot = -1;
    std::string m_strError;
};

}  // namespace ktr
