// Compressed sound of one sound channel: FLAC (lossless) and Ogg Vorbis. The
// channel is decoded as for WAV (sound_decode.h) and encoded by the video
// library's sound writer (media_format.h), as the AVI export is.
#include "export/media_format.h"
#include "export/output_format.h"

namespace ktr {

extern const FormatInfo kFlacFormat;
const FormatInfo kFlacFormat{
    .extension = "flac",
    .filterLabel = "Lossless sound",
    .helpName = "FLAC",
    .description = "FLAC sound (lossless) of one selected audio channel",
    .splits = false,
    .accepts = &SuitsWav,
    .refusal = kTextNotAudioChannel,
    .create = [](const FormatEnvironment& env) { return CreateMediaFormat("flac", env); },
};

extern const FormatInfo kOggFormat;
const FormatInfo kOggFormat{
    .extension = "ogg",
    .filterLabel = "Compressed sound",
    .helpName = "Ogg",
    .description = "Ogg Vorbis sound (compressed) of one selected audio channel",
    .splits = false,
    .accepts = &SuitsWav,
    .refusal = kTextNotAudioChannel,
    .create = [](const FormatEnvironment& env) { return CreateMediaFormat("ogg", env); },
};

}  // namespace ktr
