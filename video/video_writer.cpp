#include "video/video_writer.h"

#include <dlfcn.h>
#include <xvid.h>

#include <algorithm>
#include <cstring>

#include "export/wave_writer.h"

namespace ktr {

namespace {

// Output colour space of the decoder: 24-bit BGR, bottom row first.
constexpr int kXvidBgrFlipped = static_cast<int>(XVID_CSP_BGR | XVID_CSP_VFLIP);
static_assert(static_cast<uint32_t>(kXvidBgrFlipped) == 0x80000200u);
// Zero bytes after a frame handed to the decoder, which reads whole words.
constexpr size_t kBitstreamPadding = 64;

}  // namespace

bool ParseVideoOptions(std::string_view options, int& width, int& height) {
    auto w = OptionValue(options, "-width=");
    if (!w) return false;
    width = *w;
    auto h = OptionValue(options, "-height=");
    if (!h) return false;
    height = *h;
    return true;
}

int CodecFromFormat(std::string_view format) {
    if (format.find("mp4v") != std::string_view::npos) return kCodecMpeg4;
    if (format.find("yuv420") != std::string_view::npos) return kCodecYuv420;
    if (format.find("da1v") != std::string_view::npos) return kCodecDa1v;
    if (format.find("wr1v") != std::string_view::npos) return kCodecWr1v;
    return kCodecNone;
}

int SlotFromChannel(int channel) {
    if (channel >= 0 && channel <= 3) return channel;
    if (channel >= 128 && channel <= 131) return channel - 128;
    return 0;
}

bool ParseSoundOptions(std::string_view options, AviSoundFormat& f) {
    f.extraSize = 0;
    if (!ParseAudioOptions(options, f)) return false;
    // Values a sound stream cannot have count as incomplete options.
    auto bits = OptionValue(options, "-bits=");
    auto rate = OptionValue(options, "-rate=");
    return bits && *bits > 0 && rate && *rate > 0 && f.blockAlign > 0;
}

void StretchRows3To4(const uint8_t* src, uint8_t* dst, size_t rowBytes, int rows) {
    // Floor mean of bytes eight at a time: (a & b) + ((a ^ b) >> 1) per byte.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    auto mean = [rowBytes](const uint8_t* a, const uint8_t* b, uint8_t* out) {
        size_t i = 0;
        for (; i + 8 <= rowBytes; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            uint64_t m = (x & y) + (((x ^ y) >> 1) & kLow7);
            std::memcpy(out + i, &m, 8);
        }
        for (; i < rowBytes; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
    };
    for (int g = 0; g + 3 <= rows; g += 3) {
        const uint8_t* r0 = src + static_cast<size_t>(g) * rowBytes;
        const uint8_t* r1 = r0 + rowBytes;
        const uint8_t* r2 = r1 + rowBytes;
        uint8_t* o = dst + static_cast<size_t>(g / 3) * 4 * rowBytes;
        std::memcpy(o, r0, rowBytes);
        mean(r0, r1, o + rowBytes);
        mean(r1, r2, o + 2 * rowBytes);
        std::memcpy(o + 3 * rowBytes, r2, rowBytes);
    }
}

CVideoWriter::CVideoWriter() : m_pCancel(&PassControl().cancel) {}

CVideoWriter::~CVideoWriter() {
    AviEnd();
    UnloadDecoderLibrary();
}

void CVideoWriter::SetDecoderLibraryName(std::string name) {
    UnloadDecoderLibrary();
    m_strLibrary = std::move(name);
}

void CVideoWriter::UnloadDecoderLibrary() {
    if (m_hLibrary) dlclose(m_hLibrary);
    m_hLibrary = nullptr;
    m_pGlobal = nullptr;
    m_pDecore = nullptr;
}

bool CVideoWriter::LoadDecoderLibrary() {
    if (m_hLibrary && m_pGlobal && m_pDecore) return true;
    UnloadDecoderLibrary();
    m_hLibrary = dlopen(m_strLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hLibrary) return false;
    m_pGlobal = reinterpret_cast<XvidEntry>(dlsym(m_hLibrary, "xvid_global"));
    if (!m_pGlobal) {
        UnloadDecoderLibrary();
        return false;
    }
    m_pDecore = reinterpret_cast<XvidEntry>(dlsym(m_hLibrary, "xvid_decore"));
    if (!m_pDecore) {
        UnloadDecoderLibrary();
        return false;
    }
    return true;
}

std::string CVideoWriter::CheckSelection(const std::vector<int>& selection, const std::vector<int>& kinds,
                                         const ChannelTable& channels) {
    (void)kinds;
    for (int number : selection) {
        if (number == -1) continue;
        for (const auto& e : channels) {
            if (e.number != number) continue;
            if (e.kind == kKindAudio) {
                SoundChannelCheck sound = DescribeSoundChannel(e);
                if (!sound.ok) return sound.refusal;
            }
            if (e.kind != kKindVideo) continue;
            int w = 0, h = 0;
            std::string label = "video channel " + std::to_string(number);
            if (!ParseVideoOptions(e.options, w, h))
                return label + " has no picture size in its options (-width= and -height= are needed)";
            if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide)
                return label + " has an unusable picture size " + std::to_string(w) + "x" + std::to_string(h) +
                       " (1 to " + std::to_string(kMaxPictureSide) + " pixels per side)";
        }
    }
    return {};
}

void CVideoWriter::DecoderSetup(int width, int height, int codec) {
    m_nDecoderWidth = width;
    m_nDecoderHeight = height;
    m_nCodec = codec;
    m_nLastPicture = -1;
    m_nLastSlot = -1;
    m_nFrameBytes = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 3;
    for (auto& b : m_aDecoderOutput) b.assign(m_nFrameBytes, 0);  // blank until a picture is decoded
    m_aDecoderHandle.fill(nullptr);
    m_aSlotOversize.fill(false);
    if (codec != kCodecMpeg4 || !m_pGlobal || !m_pDecore || m_nFrameBytes == 0) return;

    xvid_gbl_init_t init{};
    init.version = kXvidApiVersion;
    init.cpu_flags = 0;
    m_nLastResult = m_pGlobal(nullptr, XVID_GBL_INIT, &init, nullptr);
    if (m_nLastResult < 0) return;
    for (int s = 0; s < kVideoSlots; ++s) {
        xvid_dec_create_t create{};
        create.version = kXvidApiVersion;
        create.width = width;
        create.height = height;
        m_nLastResult = m_pDecore(nullptr, XVID_DEC_CREATE, &create, nullptr);
        if (m_nLastResult < 0) return;  // later slots get no decoder
        m_aDecoderHandle[static_cast<size_t>(s)] = create.handle;
    }
}

void CVideoWriter::DecoderTeardown() {
    if (m_nCodec == kCodecMpeg4 && m_pDecore) {
        for (auto& h : m_aDecoderHandle) {
            if (h) m_pDecore(h, XVID_DEC_DESTROY, nullptr, nullptr);
            h = nullptr;
        }
    }
    m_aDecoderHandle.fill(nullptr);
    for (auto& b : m_aDecoderOutput) {
        b.clear();
        b.shrink_to_fit();
    }
    m_nFrameBytes = 0;
}

bool CVideoWriter::JoinFragments(const CDataRecord& d, const uint8_t*& frame, size_t& length) {
    uint8_t pos = d.flags & kFragmentMask;
    size_t n = d.length > 0 ? static_cast<size_t>(d.length) : 0;
    if (pos == kFragmentWhole) {
        frame = d.payload;
        length = n;
        return true;
    }
    // Each channel joins its fragments in its own buffer, so channels whose
    // fragments interleave do not spoil each other's frames.
    Reassembly& r = m_reassembly[d.channel];
    if (r.buffer.size() < kReassemblySize) r.buffer.resize(kReassemblySize);
    if (pos == kFragmentFirst) {
        r.fill = 0;
        r.dropped = false;
    }
    if (!r.dropped) {
        if (r.fill + n > kReassemblyLimit) {
            // Too large to be a frame: drop it up to the next first fragment.
            r.dropped = true;
            r.fill = 0;
        } else {
            if (r.fill + n > r.buffer.size()) r.buffer.resize(std::max(r.buffer.size() * 2, r.fill + n));
            if (n) std::memcpy(r.buffer.data() + r.fill, d.payload, n);
            r.fill += n;
        }
    }
    if (pos != kFragmentLast) return false;
    if (r.dropped) {
        r.dropped = false;
        return false;
    }
    frame = r.buffer.data();
    length = r.fill;
    return true;
}

void CVideoWriter::DecodeInto(int slot, const uint8_t* frame, size_t length) {
    auto s = static_cast<size_t>(slot);
    void* handle = m_aDecoderHandle[s];
    if (!m_pDecore || !handle || m_aSlotOversize[s] || m_aDecoderOutput[s].size() != m_nFrameBytes) return;
    if (length > static_cast<size_t>(INT32_MAX) - kBitstreamPadding) return;
    // The decoder may read a little past the frame: hand it a padded copy.
    static thread_local std::vector<uint8_t> bits;
    if (bits.size() < length + kBitstreamPadding) bits.resize(length + kBitstreamPadding);
    std::memcpy(bits.data(), frame, length);
    std::memset(bits.data() + length, 0, kBitstreamPadding);

    xvid_dec_frame_t dec{};
    dec.version = kXvidApiVersion;
    dec.general = 0;
    dec.bitstream = bits.data();
    dec.length = static_cast<int>(length);
    dec.output.csp = kXvidBgrFlipped;
    dec.output.plane[0] = m_aDecoderOutput[s].data();
    dec.output.stride[0] = m_nDecoderWidth * 3;
    // The stream's own description of its picture size comes first; a
    // picture larger than the output buffer is never decoded.
    for (int step = 0; step < 8 && dec.length > 0; ++step) {
        xvid_dec_stats_t stats{};
        stats.version = kXvidApiVersion;
        m_nLastResult = m_pDecore(handle, XVID_DEC_DECODE, &dec, &stats);
        if (m_nLastResult < 0) return;  // the slot keeps its previous picture
        if (stats.type != XVID_TYPE_VOL) return;
        if (stats.data.vol.width > m_nDecoderWidth || stats.data.vol.height > m_nDecoderHeight) {
            m_aSlotOversize[s] = true;
            return;
        }
        if (m_nLastResult == 0) return;
        dec.bitstream = static_cast<uint8_t*>(dec.bitstream) + m_nLastResult;
        dec.length -= m_nLastResult;
    }
}

bool CVideoWriter::DataStep(const CDataRecord& d, int kind) {
    const uint8_t* frame = nullptr;
    size_t length = 0;
    if (!JoinFragments(d, frame, length)) return false;

    if (kind == kKindVideo) {
        int slot = SlotFromChannel(d.channel);
        auto s = static_cast<size_t>(slot);
        if (m_nFrameBytes == 0 || m_nPictureWidth <= 0 || m_nPictureHeight <= 0) return false;  // no export
        if (m_nCodec == kCodecMpeg4) DecodeInto(slot, frame, length);
        CFrameItem item;
        item.width = static_cast<uint32_t>(m_nPictureWidth);
        item.height = static_cast<uint32_t>(m_nPictureHeight);
        item.size = item.width * item.height * 3;
        const auto& out = m_aDecoderOutput[s];
        if (!m_aFreeBuffers.empty()) {
            item.data = std::move(m_aFreeBuffers.back());
            m_aFreeBuffers.pop_back();
        }
        if (m_bStretch) {
            item.data.resize(item.size);
            StretchRows3To4(out.data(), item.data.data(), static_cast<size_t>(m_nDecoderWidth) * 3,
                            m_nDecoderHeight);
        } else {
            item.data.assign(out.begin(), out.end());
        }
        item.duration = m_bSoundTimed ? m_nLastSoundDuration : 0;
        m_nLastPicture = m_aPictures[s].Add(std::move(item));
        m_nLastSlot = slot;
        return true;
    }
    if (kind == kKindAudio) {
        // What the frame stands for once decoded: IMA ADPCM gives 16-bit
        // samples, a 2-byte frame a count of silent bytes. The decoder runs
        // for every frame, dropped or not, so its state follows the recording.
        std::span<const uint8_t> sound = m_sound.Decode(frame, length);
        uint64_t bytes = sound.size();
        uint32_t avg = m_soundFormat.avgBytesPerSec;
        uint32_t duration = avg ? static_cast<uint32_t>(bytes * 1000 / avg) : 0;
        m_nLastSoundDuration = duration;
        if (m_nLastSlot == -1) return false;  // no picture since the last time record: dropped
        auto& list = m_aPictures[static_cast<size_t>(m_nLastSlot)];
        if (m_nLastPicture >= 0 && static_cast<size_t>(m_nLastPicture) < list.Size())
            list[static_cast<size_t>(m_nLastPicture)].duration = duration;
        m_nTotalSound += duration;
        m_aSoundChunks.emplace_back(sound.begin(), sound.end());
        return true;
    }
    return true;
}

int CVideoWriter::VideoData(const CDataRecord& d, int kind) {
    if (!m_pAvi) return 0;
    DataStep(d, kind);
    return 0;
}

void CVideoWriter::ComposeBitmap(const std::array<size_t, kVideoSlots>& current) {
    if (!m_bitmap.Valid()) return;
    const size_t rowBytes = static_cast<size_t>(m_nPictureWidth) * 3;
    if (m_nVideoCount < 2) {
        for (int s = 0; s < kVideoSlots; ++s) {
            const auto& list = m_aPictures[static_cast<size_t>(s)];
            if (list.Empty()) continue;
            const CFrameItem& p = list[current[static_cast<size_t>(s)]];
            int rows = std::min<int>(static_cast<int>(p.height), m_bitmap.Height());
            size_t n = std::min<size_t>(rowBytes, static_cast<size_t>(m_bitmap.Width()) * 3);
            for (int r = 0; r < rows; ++r) std::memcpy(m_bitmap.Row(r), p.data.data() + r * rowBytes, n);
            return;
        }
        return;
    }
    // 2x2 mosaic: slot 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    // The bitmap stores the bottom row first, so slots 2 and 3 fill its first rows.
    for (int s = 0; s < kVideoSlots; ++s) {
        const auto& list = m_aPictures[static_cast<size_t>(s)];
        if (list.Empty()) continue;
        const CFrameItem& p = list[current[static_cast<size_t>(s)]];
        int rowBase = s < 2 ? m_nPictureHeight : 0;
        size_t colByte = (s % 2) ? rowBytes : 0;
        for (int r = 0; r < m_nPictureHeight && r < static_cast<int>(p.height); ++r)
            std::memcpy(m_bitmap.Row(rowBase + r) + colByte, p.data.data() + r * rowBytes, rowBytes);
    }
}

int CVideoWriter::WriteResult() const {
    if (!m_pAvi) return 0;
    switch (AviFileError(m_pAvi)) {
        case WriteError::kDiskFull: return kTextDiskFull;
        case WriteError::kFailed: return kTextWritingFailed;
        default: return 0;
    }
}

int CVideoWriter::VideoTime(const CTimeRecord& t) {
    // An export whose file was never opened (compressor choice cancelled,
    // file not created) has nothing to schedule: its last time is not set.
    if (!m_pAvi) return 0;
    int64_t elapsed = static_cast<int64_t>(t.time) - m_aLastTimes[static_cast<size_t>(m_nTimeIndex)];
    m_nTimeIndex = 1 - m_nTimeIndex;
    m_aLastTimes[static_cast<size_t>(m_nTimeIndex)] = t.time;

    std::array<std::vector<uint32_t>, kVideoSlots> durations;
    for (int s = 0; s < kVideoSlots; ++s) {
        const auto& list = m_aPictures[static_cast<size_t>(s)];
        auto& d = durations[static_cast<size_t>(s)];
        d.reserve(list.Size());
        for (size_t i = 0; i < list.Size(); ++i) d.push_back(list[i].duration);
    }
    FramePlan plan = PlanFrames(m_bSoundTimed, elapsed, m_nTotalSound, durations);

    std::array<size_t, kVideoSlots> current{};
    std::array<size_t, kVideoSlots> nextSwitch{};
    bool dirty = true;
    int result = 0;
    for (uint32_t i = 0; i < plan.count; ++i) {
        if (m_pCancel && m_pCancel->load(std::memory_order_relaxed)) break;
        for (size_t s = 0; s < kVideoSlots; ++s) {
            const auto& sw = plan.switches[s];
            if (nextSwitch[s] < sw.size() && sw[nextSwitch[s]] == i) {
                ++nextSwitch[s];
                ++current[s];
                dirty = true;
            }
        }
        bool usable = m_pAvi && !AviFailed(m_pAvi);
        if (dirty && usable) {
            ComposeBitmap(current);
            dirty = false;
        }
        int32_t rc = AviAddFrame(m_pAvi, m_bitmap.Valid() ? &m_bitmap : nullptr);
        ++m_nFramesWritten;
        if (rc != kAviOk) {
            m_bError = true;
            result = WriteResult();
            if (result != 0) break;  // the file cannot be written: the save stops
        }
    }
    if (result == 0) {
        for (const auto& chunk : m_aSoundChunks)
            if (AviAddAudio(m_pAvi, chunk.data(), chunk.size()) != kAviOk) break;
        result = WriteResult();
    }
    ClearInterval();
    return result;
}

void CVideoWriter::ClearInterval() {
    for (auto& l : m_aPictures) {
        for (auto& item : l.Items())
            if (item.data.size() == static_cast<size_t>(item.size)) m_aFreeBuffers.push_back(std::move(item.data));
        l.RemoveAll();
    }
    m_aSoundChunks.clear();
    m_nLastPicture = -1;
    m_nLastSlot = -1;
    m_nTotalSound = 0;
}

bool CVideoWriter::AviBegin(const AviBeginParams& p) {
    AviEnd();  // an export left open is finished first
    m_bOpenFailed = false;
    m_strRefusal = CheckSelection(p.selection, p.kinds, p.channels);
    if (!m_strRefusal.empty()) return false;

    m_bError = false;
    m_nFramesWritten = 0;
    m_nTimeIndex = 0;
    m_aLastTimes = {p.lastTime, 0};
    int width = 0, height = 0, codec = kCodecNone;
    m_nVideoCount = 0;
    m_soundFormat = AviSoundFormat{};
    m_bSoundPresent = false;
    for (int number : p.selection) {
        if (number == -1) continue;
        for (const auto& e : p.channels) {
            if (e.number != number) continue;
            if (e.kind == kKindVideo) {
                ParseVideoOptions(e.options, width, height);
                codec = CodecFromFormat(e.format);
                ++m_nVideoCount;
            } else if (e.kind == kKindAudio) {
                SoundChannelCheck sound = DescribeSoundChannel(e);
                m_bSoundPresent = sound.ok;
                if (sound.ok) {
                    static_cast<PcmFormat&>(m_soundFormat) = sound.channel.format;
                    m_sound = CSoundDecoder(sound.channel);
                }
            }
        }
    }
    m_bStretch = width == 512 && height == 288;
    m_nPictureWidth = width;
    m_nPictureHeight = m_bStretch ? 384 : height;
    m_nTotalSound = 0;
    m_nLastSoundDuration = 0;
    m_bSoundTimed = m_bSoundPresent;
    if (m_nVideoCount == 1)
        m_bitmap.Create(m_nPictureWidth, m_nPictureHeight);
    else if (m_nVideoCount >= 2 && m_nVideoCount <= 4)
        m_bitmap.Create(2 * m_nPictureWidth, 2 * m_nPictureHeight);
    else
        m_bitmap.Clear();
    ClearInterval();
    m_reassembly.clear();
    DecoderSetup(width, height, codec);

    m_pAvi = AviOpen(p.path, kAviPeriod, m_bSoundPresent ? &m_soundFormat : nullptr);
    m_bOpenFailed = m_pAvi == nullptr;
    int32_t r = AviSetVideoCompression(m_pAvi, m_bitmap.Valid() ? &m_bitmap : nullptr, &p.compression,
                                       p.chooser ? &p.chooser : nullptr);
    if (r < 0) {
        AviEnd();
        // Every later frame fails; the save reports the encoding error at its end.
        m_bError = true;
        return false;
    }
    return true;
}

int CVideoWriter::Begin(const VideoExportParams& params) {
    AviBeginParams p;
    p.path = params.path;
    if (params.selection) {
        p.selection = params.selection->Slots();
        p.kinds = params.selection->Kinds();
    }
    if (params.configuration) p.channels = params.configuration->channels;
    p.lastTime = params.lastTime.time;
    p.compression.codec = params.codec;
    if (AviBegin(p)) return 0;
    if (!m_strRefusal.empty()) {
        m_bError = true;
        return kTextWritingFailed;
    }
    // The file could not be created: nothing is written at all.
    return m_bOpenFailed ? kTextWritingFailed : 0;
}

void CVideoWriter::BeginCancelled() {
    AviEnd();
    m_strRefusal.clear();
    m_bError = true;
}

void RegisterVideoExport() {
    SetVideoExportFactory([] { return std::make_unique<CVideoWriter>(); });
}

int CVideoWriter::AviEnd() {
    int result = 0;
    if (m_pAvi) {
        WriteError we = WriteError::kNone;
        if (AviClose(m_pAvi, &we) != kAviOk) {
            if (we == WriteError::kDiskFull)
                result = kTextDiskFull;
            else if (we == WriteError::kFailed)
                result = kTextWritingFailed;
            else
                m_bError = true;  // the encoder failed on the last pictures
        }
        m_pAvi = nullptr;
    }
    DecoderTeardown();
    m_bitmap.Clear();
    ClearInterval();
    m_aFreeBuffers.clear();
    m_aFreeBuffers.shrink_to_fit();
    m_reassembly.clear();
    return result;
}

}  // namespace ktr
