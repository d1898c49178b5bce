#include "video/frame_assembler.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "export/wave_writer.h"
#include "stream/channel.h"

namespace ktr {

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

// ---------------------------------------------------------------------------
// CIntervalStore

namespace {

// Offsets of bytes kept in the file carry this bit.
constexpr uint64_t kInFile = uint64_t{1} << 63;

int OpenUnnamed(const std::string& folder) {
    std::string dir = folder.empty() ? "." : folder;
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a named one, removed at once.
    std::string tmpl = dir + "/.ktr-frames-XXXXXX";
    fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) unlink(tmpl.c_str());
    return fd;
}

}  // namespace

CIntervalStore::~CIntervalStore() { Release(); }

bool CIntervalStore::Append(const uint8_t* data, size_t n, uint64_t& offset) {
    if (m_memory.size() + n <= kMemory) {
        offset = m_memory.size();
        m_memory.insert(m_memory.end(), data, data + n);
        return true;
    }
    if (!m_file.Valid()) {
        m_file.Reset(OpenUnnamed(m_strFolder));
        if (!m_file.Valid()) {
            const char* tmp = getenv("TMPDIR");
            m_file.Reset(OpenUnnamed(tmp && *tmp ? tmp : "/tmp"));
        }
        if (!m_file.Valid()) {
            m_strError = std::string("no room for the pictures of one second: no scratch file (") +
                         std::strerror(errno) + ")";
            return false;
        }
    }
    offset = kInFile | m_nFileSize;
    size_t done = 0;
    while (done < n) {
        ssize_t w = pwrite(m_file.Get(), data + done, n - done, static_cast<off_t>(m_nFileSize + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            m_strError = std::string("no room for the pictures of one second: scratch file not written (") +
                         std::strerror(w < 0 ? errno : ENOSPC) + ")";
            return false;
        }
        done += static_cast<size_t>(w);
    }
    m_nFileSize += n;
    return true;
}

const uint8_t* CIntervalStore::Read(uint64_t offset, size_t n) {
    if (!(offset & kInFile)) return offset + n <= m_memory.size() ? m_memory.data() + offset : nullptr;
    uint64_t at = offset & ~kInFile;
    if (!m_file.Valid() || at + n > m_nFileSize) return nullptr;
    if (m_readBuffer.size() < n) m_readBuffer.resize(n);
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(m_file.Get(), m_readBuffer.data() + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            m_strError = std::string("scratch file of the pictures not read back (") +
                         std::strerror(r < 0 ? errno : EIO) + ")";
            return nullptr;
        }
        done += static_cast<size_t>(r);
    }
    return m_readBuffer.data();
}

void CIntervalStore::Clear() {
    m_memory.clear();
    if (m_file.Valid() && m_nFileSize > 0 && ftruncate(m_file.Get(), 0) != 0)
        m_file.Reset();  // a fresh file next time
    m_nFileSize = 0;
}

void CIntervalStore::Release() {
    Clear();
    m_memory.shrink_to_fit();
    m_readBuffer.clear();
    m_readBuffer.shrink_to_fit();
    m_file.Reset();
}

// ---------------------------------------------------------------------------
// CFrameAssembler

void CFrameAssembler::Begin(const AssemblyLayout& layout, const CXvidLibrary* library) {
    End();
    m_layout = layout;
    m_decoder = CSoundDecoder(layout.sound);
    m_bStretch = layout.width == 512 && layout.height == 288;
    m_nPictureHeight = m_bStretch ? 384 : layout.height;
    // The decoder writes its output in blocks of 2x2 pixels: a picture of an
    // odd side goes through a picture of its own, whose row ends the next
    // row overwrites, and is copied from there.
    m_bInPlace = !m_bStretch && layout.width % 2 == 0 && layout.height % 2 == 0;
    m_nPictureBytes =
        static_cast<size_t>(std::max(layout.width, 0)) * static_cast<size_t>(std::max(layout.height, 0)) * 3;
    if (layout.videoCount == 1)
        m_frame.Create(layout.width, m_nPictureHeight);
    else if (layout.videoCount >= 2 && layout.videoCount <= 4)
        m_frame.Create(2 * layout.width, 2 * m_nPictureHeight);
    m_store.SetSpillFolder(layout.spillFolder);

    if (layout.codec != kCodecMpeg4 || !library || !library->Loaded() || m_nPictureBytes == 0) return;
    if (library->Init() < 0) return;
    // Each decoder is made at its slot's first picture that holds bytes: a
    // decoder of large pictures holds several of them, and a channel that
    // sends nothing needs none.
    m_pLibrary = library;
    for (size_t s = 0; s < kVideoSlots; ++s) m_slots[s].decodes = layout.fedSlots[s];
}

void CFrameAssembler::End() {
    ClearInterval();
    for (auto& slot : m_slots) {
        slot.decoder.Destroy();
        slot.decodes = false;
        slot.decoded_picture = {};
        slot.stretched = {};
    }
    m_sound.shrink_to_fit();
    m_store.Release();
    m_frame.Clear();
    m_nPictureBytes = 0;
    m_pLibrary = nullptr;
    m_nLastSoundDuration = 0;
    m_nSoundBytes = 0;
    m_nFramesPlanned = 0;
    m_strError.clear();
}

bool CFrameAssembler::Add(int channel, int kind, const uint8_t* frame, size_t length) {
    if (m_nFrames >= kMaxIntervalFrames) {
        m_strError = "more than " + std::to_string(kMaxIntervalFrames) +
                     " pictures and sound chunks between two time records: the recording is damaged";
        return false;
    }
    if (kind == kKindVideo) {
        if (m_nPictureBytes == 0 || m_layout.width <= 0 || m_nPictureHeight <= 0) return false;  // no export
        int s = SlotFromChannel(channel);
        Slot& slot = m_slots[static_cast<size_t>(s)];
        if (!m_bInPlace && slot.decoded_picture.size() != m_nPictureBytes)
            slot.decoded_picture.assign(m_nPictureBytes, 0);
        Picture p;
        p.duration = m_layout.soundTimed ? m_nLastSoundDuration : 0;
        // Only what a decoder will read is kept: other codecs' pictures are blank.
        if (slot.decodes && length <= UINT32_MAX) {
            if (!m_store.Append(frame, length, p.offset)) {
                m_strError = m_store.Error();
                return false;
            }
            p.length = static_cast<uint32_t>(length);
            p.coded = true;
        }
        slot.pictures.push_back(p);
        ++m_nFrames;
        m_nLastSlot = s;
        return true;
    }
    if (kind == kKindAudio) {
        // A 2-byte frame holds a little-endian count of silent bytes; other
        // frames are decoded (also when dropped, so the decoder's state
        // follows the recording).
        bool silence = length == 2;
        uint64_t bytes = m_decoder.DecodedLength(frame, length);
        if (!silence) {
            std::span<const uint8_t> pcm = m_decoder.Decode(frame, length);
            frame = pcm.data();
            length = pcm.size();
        }
        uint32_t avg = m_layout.sound.format.avgBytesPerSec;
        uint32_t duration = avg ? static_cast<uint32_t>(bytes * 1000 / avg) : 0;
        m_nLastSoundDuration = duration;
        // The sound is written whole, also before the interval's first
        // picture; it times the picture shown before it.
        if (m_nLastSlot != -1) {
            auto& pictures = m_slots[static_cast<size_t>(m_nLastSlot)].pictures;
            if (!pictures.empty()) pictures.back().duration = duration;
        }
        m_nSoundBytes += bytes;
        SoundChunk c;
        c.length = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
        c.silent = silence;
        if (!silence && !m_store.Append(frame, length, c.offset)) {
            m_strError = m_store.Error();
            return false;
        }
        m_sound.push_back(c);
        ++m_nFrames;
        return true;
    }
    return true;
}

bool CFrameAssembler::DecodeUpTo(Slot& slot, size_t index, uint8_t* place) {
    bool changed = false;
    for (; slot.decoded <= index && slot.decoded < slot.pictures.size(); ++slot.decoded) {
        const Picture& p = slot.pictures[slot.decoded];
        changed = true;
        // An empty frame changes nothing in a decoder.
        if (!p.coded || p.length == 0) continue;
        if (!slot.decoder.Valid() &&
            (!m_pLibrary || !slot.decoder.Create(*m_pLibrary, m_layout.width, m_layout.height))) {
            slot.decodes = false;  // the library refused: the slot stays blank
            continue;
        }
        const uint8_t* bits = m_store.Read(p.offset, p.length);
        if (!bits) {
            m_strError = m_store.Error();
            continue;  // the slot keeps its picture
        }
        if (!m_bInPlace)
            slot.decoder.Decode(bits, p.length, slot.decoded_picture.data());
        else
            slot.decoder.Decode(bits, p.length, slot.decoded == index ? place : nullptr, m_frame.Stride());
    }
    return changed;
}

uint8_t* CFrameAssembler::Place(size_t s) {
    if (!m_frame.Valid()) return nullptr;
    if (m_layout.videoCount < 2) {
        // One picture: the first slot that had pictures in the interval.
        for (size_t first = 0; first < kVideoSlots; ++first)
            if (!m_slots[first].pictures.empty()) return first == s ? m_frame.Row(0) : nullptr;
        return nullptr;
    }
    // 2x2 mosaic: slot 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    // The frame stores the bottom row first, so slots 2 and 3 fill its first rows.
    const size_t rowBytes = static_cast<size_t>(m_layout.width) * 3;
    return m_frame.Row(s < 2 ? m_nPictureHeight : 0) + ((s % 2) ? rowBytes : 0);
}

void CFrameAssembler::Compose() {
    // Pictures decoded in place are there already.
    if (!m_frame.Valid() || m_bInPlace) return;
    const size_t rowBytes = static_cast<size_t>(m_layout.width) * 3;
    if (m_layout.videoCount < 2) {
        // One picture: the first slot that had pictures in the interval.
        for (const Slot& slot : m_slots) {
            if (slot.pictures.empty()) continue;
            const auto& p = m_bStretch ? slot.stretched : slot.decoded_picture;
            int rows = std::min(m_nPictureHeight, m_frame.Height());
            size_t n = std::min<size_t>(rowBytes, static_cast<size_t>(m_frame.Width()) * 3);
            for (int r = 0; r < rows; ++r) std::memcpy(m_frame.Row(r), p.data() + r * rowBytes, n);
            return;
        }
        return;
    }
    // 2x2 mosaic: slot 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    // The frame stores the bottom row first, so slots 2 and 3 fill its first
    // rows. A slot without pictures in the interval keeps its quarter.
    for (size_t s = 0; s < kVideoSlots; ++s) {
        const Slot& slot = m_slots[s];
        if (slot.pictures.empty()) continue;
        const auto& p = m_bStretch ? slot.stretched : slot.decoded_picture;
        int rowBase = s < 2 ? m_nPictureHeight : 0;
        size_t colByte = (s % 2) ? rowBytes : 0;
        for (int r = 0; r < m_nPictureHeight; ++r)
            std::memcpy(m_frame.Row(rowBase + r) + colByte, p.data() + r * rowBytes, rowBytes);
    }
}

IoFailure CFrameAssembler::Flush(int64_t elapsedSeconds, IFrameSink& sink, const std::atomic<int>* cancel) {
    std::array<std::vector<uint32_t>, kVideoSlots> durations;
    for (size_t s = 0; s < kVideoSlots; ++s) {
        const auto& pictures = m_slots[s].pictures;
        durations[s].reserve(pictures.size());
        for (const Picture& p : pictures) durations[s].push_back(p.duration);
    }
    // Sound-timed, the frames follow the whole sound written so far: the
    // interval gets the frames that bring the film to the sound's length
    // (none while pictures that needed a frame each ran ahead of it).
    uint32_t soundFrames = 0;
    if (uint32_t avg = m_layout.sound.format.avgBytesPerSec; m_layout.soundTimed && avg != 0) {
        uint64_t due = m_nSoundBytes * (1000 / kAviPeriod) / avg;
        soundFrames = static_cast<uint32_t>(std::min<uint64_t>(due > m_nFramesPlanned ? due - m_nFramesPlanned : 0,
                                                               UINT32_MAX));
    }
    FramePlan plan = PlanFrames(m_layout.soundTimed, elapsedSeconds, soundFrames, durations);
    m_nFramesPlanned += plan.count;

    std::array<size_t, kVideoSlots> current{};
    std::array<size_t, kVideoSlots> nextSwitch{};
    bool dirty = true;
    IoFailure result = IoFailure::kNone;
    for (uint32_t i = 0; i < plan.count; ++i) {
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        for (size_t s = 0; s < kVideoSlots; ++s) {
            const auto& sw = plan.switches[s];
            if (nextSwitch[s] < sw.size() && sw[nextSwitch[s]] == i) {
                ++nextSwitch[s];
                ++current[s];
                dirty = true;
            }
        }
        if (dirty && sink.Usable()) {
            // Each slot's current picture is decoded only now, in its turn.
            for (size_t s = 0; s < kVideoSlots; ++s) {
                Slot& slot = m_slots[s];
                if (slot.pictures.empty() || !DecodeUpTo(slot, current[s], Place(s)) || !m_bStretch) continue;
                if (slot.stretched.size() != m_nPictureBytes / 3 * 4) slot.stretched.resize(m_nPictureBytes / 3 * 4);
                StretchRows3To4(slot.decoded_picture.data(), slot.stretched.data(),
                                static_cast<size_t>(m_layout.width) * 3, m_layout.height);
            }
            Compose();
            dirty = false;
        }
        result = sink.Frame(m_frame.Valid() ? &m_frame : nullptr);
        if (result != IoFailure::kNone) break;
    }
    if (result == IoFailure::kNone) {
        // Silence is written from a buffer of the silent value that is never
        // kept (at most 65,535 bytes a chunk).
        static const std::vector<uint8_t> zeros(65536, 0), offsets(65536, 0x80);
        const auto& silent = m_decoder.SilenceByte() == 0 ? zeros : offsets;
        for (const SoundChunk& c : m_sound) {
            const uint8_t* data = c.silent ? silent.data() : m_store.Read(c.offset, c.length);
            if (!data) {
                m_strError = m_store.Error();
                break;
            }
            if (!sink.Sound(data, c.length)) break;
        }
    }
    // Pictures not shown still pass through their decoder, whose next
    // pictures depend on them.
    for (Slot& slot : m_slots)
        if (!slot.pictures.empty()) DecodeUpTo(slot, slot.pictures.size() - 1, nullptr);
    ClearInterval();
    return result;
}

void CFrameAssembler::ClearInterval() {
    for (auto& slot : m_slots) {
        slot.pictures.clear();
        slot.decoded = 0;
    }
    m_sound.clear();
    m_nFrames = 0;
    m_store.Clear();
    m_nLastSlot = -1;
}

}  // namespace ktr
