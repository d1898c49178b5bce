#pragma once
// The AVI export's writer: joins the fragments of video frames, decodes
// MPEG-4 frames with the Xvid library (loaded at run time) into 24-bit BGR
// pictures, stretches 512x288 pictures to 512x384, collects pictures and
// sound chunks between time records, and at every time record turns them
// into 25-per-second AVI frames (one picture, or a 2x2 mosaic of up to four)
// and PCM sound.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "export/sound_decode.h"
#include "export/video_export.h"
#include "stream/channel.h"
#include "stream/records.h"
#include "stream/stream_pass.h"
#include "video/avi_writer.h"
#include "video/frame_schedule.h"

namespace ktr {

// Codec numbers of video channels, from the format string.
enum VideoCodec : int { kCodecNone = 0, kCodecYuv420 = 1, kCodecDa1v = 2, kCodecWr1v = 3, kCodecMpeg4 = 4 };

// Xvid entry points: int fn(void* handle, int opt, void* param1, void* param2).
using XvidEntry = int (*)(void*, int, void*, void*);

constexpr const char* kXvidLibrary = "libxvidcore.so.4";
constexpr int kXvidApiVersion = 0x00010003;
constexpr size_t kReassemblySize = 600000;
// A frame whose fragments pass this size is dropped.
constexpr size_t kReassemblyLimit = 16u << 20;
// Largest accepted picture side; larger option values refuse the export.
constexpr int kMaxPictureSide = 4096;
constexpr uint32_t kTextXvidMissing = 191;  // "Unable to load xvid dll"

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

// One collected picture: 24-bit BGR, bottom row first, rows of width x 3 bytes.
struct CFrameItem {
    std::vector<uint8_t> data;
    uint32_t size = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t duration = 0;  // ms of sound given to the picture (sound-timed export)
};

class CFrameList {
public:
    int Add(CFrameItem item) {
        m_items.push_back(std::move(item));
        return static_cast<int>(m_items.size()) - 1;
    }
    size_t Size() const { return m_items.size(); }
    bool Empty() const { return m_items.empty(); }
    CFrameItem& operator[](size_t i) { return m_items[i]; }
    const CFrameItem& operator[](size_t i) const { return m_items[i]; }
    void RemoveAll() { m_items.clear(); }
    std::vector<CFrameItem>& Items() { return m_items; }

private:
    std::vector<CFrameItem> m_items;
};

// What the AVI begin needs from the save.
struct AviBeginParams {
    std::string path;
    std::vector<int> selection;  // channel numbers, -1 for free slots
    std::vector<int> kinds;      // kind of each slot
    ChannelTable channels;       // the current configuration's channel table
    int32_t lastTime = 0;        // time of the pass's last time record
    AviCompressOptions compression;  // the compressor ("DIB " when empty)
    AviCodecChooser chooser;         // the codec dialog, when one is shown
};

class CVideoWriter : public IVideoExport {
public:
    CVideoWriter();
    ~CVideoWriter() override;
    CVideoWriter(const CVideoWriter&) = delete;
    CVideoWriter& operator=(const CVideoWriter&) = delete;

    // Loads the Xvid library and resolves its two entry points. False when
    // either fails (the caller shows text 191 and goes on: MPEG-4 channels
    // then give blank pictures).
    bool LoadDecoderLibrary();
    bool DecoderLoaded() const { return m_pDecore != nullptr; }
    // Test seam: another library file name (a missing one simulates a
    // machine without Xvid).
    void SetDecoderLibraryName(std::string name);

    // Why the selection cannot be exported (an empty text when it can): a
    // video channel without a usable "-width="/"-height=" pair.
    static std::string CheckSelection(const std::vector<int>& selection, const std::vector<int>& kinds,
                                      const ChannelTable& channels);

    // Begins an export (modes 5 and 6). False when the AVI output could not be
    // made (file not created, compressor refused or cancelled): the export
    // then goes on without output and ends with the encoding error. A
    // selection CheckSelection refuses is refused here too (false, with
    // RefusalText() set, and no file written).
    bool AviBegin(const AviBeginParams& params);
    // Ends the export: finishes the AVI file and frees the decoders.
    // 0, or the text id of a write failure (174, 175).
    int AviEnd();

    // IVideoExport: the split context's begin and finish of an AVI output.
    bool DecoderAvailable() override { return LoadDecoderLibrary(); }
    // 0, or 174 when the file cannot be created (the export then stays closed
    // and ends with the encoding error). A compressor that cannot be set up
    // gives 0 and the encoding error at the end, like a cancelled choice.
    int Begin(const VideoExportParams& params) override;
    void BeginCancelled() override;
    int Finish() override { return AviEnd(); }
    bool EncodingError() const override { return m_bError; }
    std::string CheckSelection(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        return CheckSelection(selection.Slots(), selection.Kinds(), configuration.channels);
    }

    // IVideoSink: the pass's time and data steps.
    int VideoTime(const CTimeRecord& t) override;
    int VideoData(const CDataRecord& d, int kind) override;
    void VideoHeader() override { m_sound.Restart(); }

    // One data record of a selected channel. True when a picture or a sound
    // chunk was collected (or a record of another kind was complete).
    bool DataStep(const CDataRecord& d, int kind);

    const std::string& RefusalText() const { return m_strRefusal; }
    // Where cancel requests are read (the frame loop of a long interval stops).
    void SetCancelFlag(const std::atomic<int>* cancel) { m_pCancel = cancel; }

    // State readers for tests and the progress of a save.
    int PictureWidth() const { return m_nPictureWidth; }
    int PictureHeight() const { return m_nPictureHeight; }
    int VideoCount() const { return m_nVideoCount; }
    bool Stretch() const { return m_bStretch; }
    bool SoundTimed() const { return m_bSoundTimed; }
    int Codec() const { return m_nCodec; }
    uint32_t TotalSound() const { return m_nTotalSound; }
    int LastSlot() const { return m_nLastSlot; }
    int LastPicture() const { return m_nLastPicture; }
    const CFrameList& Pictures(int slot) const { return m_aPictures[static_cast<size_t>(slot)]; }
    const std::vector<std::vector<uint8_t>>& SoundChunks() const { return m_aSoundChunks; }
    const CBitmap24& Bitmap() const { return m_bitmap; }
    AviOutput* Output() const { return m_pAvi; }
    int LastDecoderResult() const { return m_nLastResult; }
    // Frames written since the begin (including frames that failed).
    uint64_t FramesWritten() const { return m_nFramesWritten; }

    // Decoder set-up and teardown (part of the begin and the end).
    void DecoderSetup(int width, int height, int codec);
    void DecoderTeardown();

private:
    struct Reassembly {
        std::vector<uint8_t> buffer;
        size_t fill = 0;
        bool dropped = false;
    };
    // The complete frame of the record, or false while fragments are pending.
    bool JoinFragments(const CDataRecord& d, const uint8_t*& frame, size_t& length);
    void DecodeInto(int slot, const uint8_t* frame, size_t length);
    void ComposeBitmap(const std::array<size_t, kVideoSlots>& current);
    void ClearInterval();
    void UnloadDecoderLibrary();
    int WriteResult() const;

    // Decoder library.
    void* m_hLibrary = nullptr;
    std::string m_strLibrary = kXvidLibrary;
    XvidEntry m_pGlobal = nullptr;
    XvidEntry m_pDecore = nullptr;
    int m_nLastResult = 0;

    AviOutput* m_pAvi = nullptr;
    bool m_bError = false;
    bool m_bOpenFailed = false;
    std::string m_strRefusal;
    int m_nCodec = kCodecNone;
    int m_nTimeIndex = 0;
    std::array<int32_t, 2> m_aLastTimes{};
    bool m_bSoundPresent = false;
    bool m_bSoundTimed = false;
    bool m_bStretch = false;
    uint32_t m_nTotalSound = 0;
    uint32_t m_nLastSoundDuration = 0;
    CSoundDecoder m_sound;  // the sound channel's frames as they are written
    int m_nPictureWidth = 0;
    int m_nPictureHeight = 0;
    int m_nVideoCount = 0;
    int m_nLastPicture = -1;
    int m_nLastSlot = -1;

    int m_nDecoderWidth = 0;
    int m_nDecoderHeight = 0;
    size_t m_nFrameBytes = 0;
    std::array<std::vector<uint8_t>, kVideoSlots> m_aDecoderOutput;
    std::array<void*, kVideoSlots> m_aDecoderHandle{};
    // Slots whose stream declared a picture larger than the decoder size are
    // not decoded any more (the decoder would write past its output buffer).
    std::array<bool, kVideoSlots> m_aSlotOversize{};
    std::unordered_map<int, Reassembly> m_reassembly;  // per channel

    CBitmap24 m_bitmap;
    AviSoundFormat m_soundFormat{};
    std::vector<std::vector<uint8_t>> m_aSoundChunks;
    std::array<CFrameList, kVideoSlots> m_aPictures;
    // Picture buffers of past intervals, reused so that a picture costs no
    // fresh memory (at most as many as one interval held).
    std::vector<std::vector<uint8_t>> m_aFreeBuffers;
    const std::atomic<int>* m_pCancel = nullptr;
    uint64_t m_nFramesWritten = 0;
};

// Registers CVideoWriter as the AVI export of every split context (called
// once at program start by the programs that save).
void RegisterVideoExport();

}  // namespace ktr
