// Compressed sound of one sound channel: FLAC (lossless) and Ogg Vorbis. The
// channel is decoded as for WAV (sound_decode.h) and encoded by the video
// library's sound writer (media_format.h), as the AVI export is.
#include "export/media_format.h"
#include "export/output_format.h"

namespace ktr {

extern const FormatInfo kFlacFormat;
const FormatInfo kFlacFormat{
    "flac", "Lossless sound", kTxtFormatFlac, "FLAC", "FLAC sound (lossless) of one selected audio channel", false, &SuitsWav,
    kTextNotAudioChannel,
    [](const FormatEnvironment& env) { return CreateMediaFormat("flac", env); },
};

extern const FormatInfo kOggFormat;
const FormatInfo kOggFormat{
    "ogg", "Compressed sound", kTxtFormatOgg, "Ogg", "Ogg Vorbis sound (compressed) of one selected audio channel", false, &SuitsWav,
    kTextNotAudioChannel,
    [](const FormatEnvironment& env) { return CreateMediaFormat("ogg", env); },
};

}  // namespace ktr
