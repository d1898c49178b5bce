#pragma once
// One sound channel as a FLAC (lossless) or Ogg Vorbis file: the channel's
// records decoded as every sound output decodes them (export/sound_decode.h),
// then encoded with libavcodec.
#include <memory>
#include <string>

#include "export/sound_decode.h"
#include "stream/records.h"
#include "video/sound_encoder.h"

namespace ktr {

enum class SoundFileKind { kFlac, kOgg };

// Libvorbis quality (0..10): about 128 kbit/s at 44.1 kHz stereo.
constexpr int kVorbisQuality = 4;

// Why the channel cannot be written as a sound file of this kind (its options
// describe no sound, or more bits than the format holds); empty when it can.
std::string SoundFileRefusal(SoundFileKind kind, const ChannelEntry& channel);

class CSoundFileWriter {
public:
    // Creates path for the channel. Empty on success, else a sentence saying
    // why nothing could be written (options that describe no sound, a format
    // the encoder does not take, a file that cannot be created). `state`: a
    // decoder that has followed the channel so far (a save that waited for its
    // start time), taken over so that IMA ADPCM decodes on from where it is.
    // `fd`: the file at path already created by the save, written on instead
    // of creating path (closed here in any case).
    std::string Begin(const std::string& path, SoundFileKind kind, const ChannelEntry& channel,
                      const CSoundDecoder* state = nullptr, int fd = -1);
    // A header record: the channel's decoder starts again.
    void Header() { m_decoder.Restart(); }
    // A payload of the channel.
    bool Data(const uint8_t* payload, size_t length);
    // Ends the file: the first write error since Begin, if any.
    IoFailure Finish();
    // The file's first error so far (a full disk apart from other failures).
    IoFailure Error() const { return m_pOut ? m_pOut->FileError() : IoFailure::kNone; }
    // After a Finish that met a write error: "path: the system's reason".
    const std::string& FileFailureText() const { return m_strFileFailure; }

private:
    CSoundDecoder m_decoder;
    std::unique_ptr<CContainerOutput> m_pOut;
    CSoundEncoder m_encoder;
    bool m_bOpen = false;
    std::string m_strFileFailure;
};

}  // namespace ktr
