#pragma once
// What a sound channel's data records stand for, for every output that
// writes sound (WAV, the AVI sound track, FLAC, Ogg, the audio tracks of
// MKV and MP4):
//
//   - a payload of exactly 2 bytes is a request for silence: a little-endian
//     count of silent output bytes (0x80 for 8-bit PCM, 0 otherwise);
//   - an IMA ADPCM channel (format name containing "ima") is decoded, two
//     16-bit samples per byte, high nibble first, whatever "-bits=" says; the
//     decoder state carries from record to record and starts again at every
//     header record, as the recordings' encoder does;
//   - any other payload is PCM as the options describe it, passed on as it is.
//
// A channel whose options do not describe playable sound is refused before
// anything is written: DescribeSoundChannel says why.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stream/channel.h"
#include "stream/ima_adpcm.h"
#include "stream/pcm_format.h"

namespace ktr {

enum class SoundCoding : uint8_t { kPcm, kIma };

// The sound a channel's records decode to.
struct SoundChannel {
    SoundCoding coding = SoundCoding::kPcm;
    PcmFormat format;  // of the decoded bytes; IMA ADPCM decodes to 16-bit
};

// The result of reading a channel description: a channel, or the sentence
// that tells the user why it cannot be written as sound.
struct SoundChannelCheck {
    bool ok = false;
    SoundChannel channel;
    std::string refusal;
};

// Whether a format name names IMA ADPCM (the rule the audio plug-in applies).
bool IsImaFormat(std::string_view format);

// Reads "-rate=", "-bits=" and "-mono"/"-stereo" of a sound channel. Refused:
// any of them missing, a rate that is not a positive number (or above
// kMaxSoundRate), bits other than 8, 16, 24 or 32 (checked for PCM only).
SoundChannelCheck DescribeSoundChannel(const ChannelEntry& entry);

// Higher rates are refused: no recorder samples that fast, and the byte rate
// of the format block must fit its 32 bits.
constexpr int kMaxSoundRate = 1000000;

class CSoundDecoder {
public:
    explicit CSoundDecoder(const SoundChannel& channel = {});

    const SoundChannel& Channel() const { return m_channel; }
    const PcmFormat& Format() const { return m_channel.format; }

    // A header record: the IMA decoder starts again (predictor 0, index 0).
    void Restart() { m_ima = ImaState{}; }

    // The bytes a payload stands for. They stay valid until the next call;
    // PCM payloads are returned in place.
    std::span<const uint8_t> Decode(const uint8_t* payload, size_t length);

    // How many decoded bytes a payload stands for, without decoding it.
    uint64_t DecodedLength(const uint8_t* payload, size_t length) const;

    // The byte a silent stretch is made of in the decoded format.
    uint8_t SilenceByte() const;

private:
    SoundChannel m_channel;
    ImaState m_ima;
    std::vector<uint8_t> m_buffer;
};

}  // namespace ktr
