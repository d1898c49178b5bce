/*
 * Checks whether a channel's options describe sound that can be written, and turns its payloads
 * into PCM bytes. DescribeSoundChannel builds the format or a refusal sentence; a CSoundDecoder
 * made from that channel then applies it to each payload. IMA is expanded to 16-bit samples, PCM
 * passes through, and a payload of exactly two bytes asks for silence.
 */
#include "export/sound_decode.h"

#include <algorithm>
#include <optional>

namespace ktr {

namespace {

constexpr size_t kSilenceRequest = 2;

SoundChannelCheck Refuse(const ChannelEntry& e, const std::string& why) {
    SoundChannelCheck c;
    c.refusal = "Channel " + std::to_string(e.number) + " (" + DisplayText(e.title) + ", " + DisplayText(e.format) +
                ") cannot be written as sound: its options \"" + DisplayText(e.options) + "\" " + why + ".";
    return c;
}

}  // namespace

bool IsImaFormat(std::string_view format) { return format.find("ima") != std::string_view::npos; }

SoundChannelCheck DescribeSoundChannel(const ChannelEntry& e) {
    const bool ima = IsImaFormat(e.format);
    const std::string_view o = e.options;
    if (!HasOption(o, "-rate=")) return Refuse(e, "do not give the sample rate (-rate=)");
    if (!HasOption(o, "-bits=")) return Refuse(e, "do not give the bits per sample (-bits=)");
    if (!HasOption(o, "-mono") && !HasOption(o, "-stereo"))
        return Refuse(e, "say neither -mono nor -stereo");
    std::optional<int> rate = OptionValue(o, "-rate=");
    if (!rate || *rate <= 0 || *rate > kMaxSoundRate)
        return Refuse(e, "give no sample rate between 1 and " + std::to_string(kMaxSoundRate) + " (-rate=)");
    std::optional<int> bits = OptionValue(o, "-bits=");
    // IMA needs the option to be present, but its value is ignored because the decoded samples are
    // 16 bits wide.
    if (!ima && (!bits || (*bits != 8 && *bits != 16 && *bits != 24 && *bits != 32)))
        return Refuse(e, "give bits per sample other than 8, 16, 24 or 32 (-bits=)");

    SoundChannelCheck c;
    c.ok = true;
    c.channel.coding = ima ? SoundCoding::kIma : SoundCoding::kPcm;
    PcmFormat& f = c.channel.format;
    f.formatTag = 1;
    f.channels = HasOption(o, "-mono") ? 1 : 2;  // "-mono" is looked for first
    f.samplesPerSec = static_cast<uint32_t>(*rate);
    f.bitsPerSample = static_cast<uint16_t>(ima ? 16 : *bits);
    // Bytes for one sample of all channels: 16-bit stereo gives 2 * 16 / 8 = 4.
    f.blockAlign = static_cast<uint16_t>(f.channels * f.bitsPerSample / 8);
    f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
    return c;
}

CSoundDecoder::CSoundDecoder(const SoundChannel& channel) : m_channel(channel) {}

uint8_t CSoundDecoder::SilenceByte() const {
    // Eight-bit PCM is unsigned with its midpoint at 0x80; wider samples are signed and rest at 0.
    return m_channel.format.bitsPerSample == 8 ? uint8_t{0x80} : uint8_t{0};
}

uint64_t CSoundDecoder::DecodedLength(const uint8_t* payload, size_t length) const {
    // The two bytes are a little-endian count of silence bytes: 0x00 0x10 gives 4096. Otherwise an
    // IMA byte holds two 4-bit codes, each giving a 2-byte sample, hence the factor 4.
    if (length == kSilenceRequest) return static_cast<uint64_t>(payload[0] | (payload[1] << 8));
    return m_channel.coding == SoundCoding::kIma ? 4 * static_cast<uint64_t>(length) : length;
}

std::span<const uint8_t> CSoundDecoder::Decode(const uint8_t* payload, size_t length) {
    if (length == kSilenceRequest) {
        m_buffer.assign(static_cast<size_t>(payload[0] | (payload[1] << 8)), SilenceByte());
        return m_buffer;
    }
    // The span is the caller's own payload here and m_buffer elsewhere, which a later Decode may
    // overwrite, so use it before either changes.
    if (m_channel.coding == SoundCoding::kPcm) return {payload, length};
    m_buffer.resize(4 * length);
    DecodeIma(payload, length, m_buffer.data(), m_ima);
    return m_buffer;
}

}  // namespace ktr
