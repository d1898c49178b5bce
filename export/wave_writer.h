#pragma once
// PCM WAV output: the 16-byte PCM format block built from a channel's option
// string, the 44-byte RIFF header and its completion at the end of the export.
// The same format block describes the sound track of an AVI export, and
// CWaveWriter's chunk list buffers that sound between two time records.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/sound_decode.h"
#include "stream/channel.h"
#include "stream/output_file.h"
#include "stream/pcm_format.h"
#include "stream/records.h"
#include "stream/stream_pass.h"

namespace ktr {

// Fills `format` from "-bits=", "-rate=", "-mono"/"-stereo" (searched in that
// order); false as soon as one is missing, leaving the later fields as they were.
bool ParseAudioOptions(std::string_view options, PcmFormat& format);

// The 16 bytes of the format block as stored in a file.
void EncodeFormat(const PcmFormat& format, uint8_t out[16]);

constexpr int kWaveHeaderSize = 44;

// Result of completing a WAV header.
enum class WavePatch : int {
    kPatched = 0,   // both size fields hold the exact sizes
    kTooLarge = 1,  // the data passed what 32 bits hold: both fields are 0xFFFFFFFF
    kNoHeader = 2,  // the file is shorter than a header (nothing was begun): left as it is
    kFailed = 3,    // the file could not be opened or written
};

// The two size fields for a WAV file of `fileLength` bytes: RIFF size
// (length - 8) and data size (length - 44), or 0xFFFFFFFF in both when the
// RIFF size does not fit in 32 bits.
struct WaveSizes {
    uint32_t riff = 0;
    uint32_t data = 0;
    bool tooLarge = false;
};
WaveSizes WaveSizesFor(int64_t fileLength);

// Writes the 44-byte header with both sizes 0 into a file opened for writing.
bool WriteWaveHeaderBytes(COutputFile& file, const PcmFormat& format);
// Completes the header of the closed file at path from its length. Works on a
// file that ran out of space: the fields are rewritten in place.
WavePatch PatchWaveHeader(const std::string& path);
// The same on the open file `fd` (before it is closed).
WavePatch PatchWaveHeaderOf(int fd);

// Owned buffers appended at the tail (the AVI export's sound between two time records).
class CChunkList {
public:
    void Append(const uint8_t* data, size_t size) { m_chunks.emplace_back(data, data + size); }
    void Clear() { m_chunks.clear(); }
    bool Empty() const { return m_chunks.empty(); }
    const std::vector<std::vector<uint8_t>>& Chunks() const { return m_chunks; }

private:
    std::vector<std::vector<uint8_t>> m_chunks;
};

// Why the selected sound channels cannot be written as sound (the first
// refusal of DescribeSoundChannel), or empty when they can.
std::string SoundSelectionRefusal(const CStreamHeader& configuration, const CChannelSelection& selection);

class CWaveWriter {
public:
    // Before a WAV save runs: the first selected channel's description gives
    // the decoder of its payloads. False (and nothing prepared) when no
    // channel is selected, it is not in the configuration, or its options
    // describe no sound (the save refuses such a channel before it starts).
    bool Prepare(const CStreamHeader& configuration, const std::vector<int>& selection);
    // Begin output of a WAV save: the 44-byte header describing the decoded
    // sound; false when nothing was prepared or a write fails.
    bool WriteWaveHeader(COutputFile& file);

    // The bytes written for a payload of the channel: PCM as it is, IMA
    // ADPCM decoded, a silence request expanded.
    std::span<const uint8_t> SoundBytes(const uint8_t* payload, size_t length) {
        return m_decoder.Decode(payload, length);
    }
    // A header record: the decoder starts again.
    void SoundRestart() { m_decoder.Restart(); }

    PcmFormat m_format;  // what the header describes; zero until the first save
    bool m_bPrepared = false;
    CSoundDecoder m_decoder;
    CChunkList m_chunks;
};

}  // namespace ktr
