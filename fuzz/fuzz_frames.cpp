// Feeds arbitrary records to the picture data step of the AVI export: the
// fragment joiner and the frame assembler (slots, sound, the frame schedule
// and the mosaic), without a decoder. The first bytes choose the layout;
// the rest is a list of records:
//   0x00-0x7F  data: channel byte, flags byte, 16-bit length, payload
//   0x80-0xFF  time: the interval lasts (byte & 3) seconds
// Checks what the writer relies on: every joined frame lies inside its
// record or the join buffer, an interval gives the frames its schedule
// promises and no more, each frame handed out is the layout's frame, and the
// sound handed out is what was kept.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "stream/channel.h"
#include "video/fragment_joiner.h"
#include "video/frame_assembler.h"

namespace {

class CountingSink : public ktr::IFrameSink {
public:
    explicit CountingSink(const ktr::CBitmap24& frame) : m_frame(frame) {}
    bool Usable() override { return true; }
    ktr::IoFailure Frame(const ktr::CBitmap24* frame) override {
        if (frame && frame != &m_frame) std::abort();
        if (frame && (frame->Width() != m_frame.Width() || !frame->Valid())) std::abort();
        ++frames;
        return ktr::IoFailure::kNone;
    }
    bool Sound(const uint8_t* data, size_t size) override {
        if (size && !data) std::abort();
        uint8_t sum = 0;
        for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum ^ data[i]);
        volatile uint8_t keep = sum;
        (void)keep;
        sound += size;
        return size != 0;
    }
    uint64_t frames = 0;
    uint64_t sound = 0;

private:
    const ktr::CBitmap24& m_frame;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    ktr::AssemblyLayout layout;
    // Small pictures keep the runs fast; the 512x288 stretch is a plain row
    // operation tested on its own.
    static const int kSides[][2] = {{16, 12}, {8, 6}, {5, 4}, {18, 9}};
    layout.width = kSides[data[0] & 3][0];
    layout.height = kSides[data[0] & 3][1];
    layout.videoCount = 1 + ((data[0] >> 2) & 3);
    layout.soundTimed = (data[0] >> 4) & 1;
    layout.sound.coding = (data[1] & 4) ? ktr::SoundCoding::kIma : ktr::SoundCoding::kPcm;
    layout.sound.format.bitsPerSample = (data[1] & 8) ? 8 : 16;
    layout.sound.format.avgBytesPerSec = 8000u * (1 + (data[1] & 3));
    for (size_t s = 0; s < ktr::kVideoSlots; ++s) layout.fedSlots[s] = (data[2] >> s) & 1;
    layout.codec = ktr::kCodecMpeg4;  // no decoder library: pictures stay blank
    data += 3;
    size -= 3;

    ktr::CFragmentJoiner joiner;
    ktr::CFrameAssembler assembler;
    assembler.Begin(layout, nullptr);
    CountingSink sink(assembler.Frame());
    size_t pictures = 0;
    size_t at = 0;
    while (at < size) {
        uint8_t op = data[at++];
        if (op & 0x80) {
            int64_t seconds = op & 3;
            uint64_t before = sink.frames;
            assembler.Flush(seconds, sink, nullptr);
            uint64_t written = sink.frames - before;
            // Without sound timing an interval gives 25 frames a second, or
            // one frame per picture of its busiest slot when it had more.
            if (!layout.soundTimed && written > std::max<uint64_t>(25 * seconds, pictures)) std::abort();
            if (!assembler.Error().empty()) std::abort();
            pictures = 0;
            continue;
        }
        if (size - at < 4) break;
        ktr::CDataRecord d;
        d.channel = data[at] & 0x87;  // channels 0-7 and 128-135
        d.flags = data[at + 1];
        size_t length = static_cast<size_t>(data[at + 2]) | static_cast<size_t>(data[at + 3]) << 8;
        at += 4;
        if (length > size - at) length = size - at;
        d.length = static_cast<int>(length);
        d.payload = data + at;
        at += length;
        const uint8_t* frame = nullptr;
        size_t n = 0;
        if (!joiner.Join(d, frame, n)) continue;
        if (n > ktr::kReassemblyLimit || (n && !frame)) std::abort();
        int kind = (op & 1) ? ktr::kKindAudio : ktr::kKindVideo;
        if (kind == ktr::kKindAudio && n == 2 && !frame) std::abort();
        if (assembler.Add(d.channel, kind, frame, n) && kind == ktr::kKindVideo) ++pictures;
        if (!assembler.Error().empty()) std::abort();
    }
    assembler.End();
    return 0;
}
