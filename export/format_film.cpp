// Films of every selected video, sound and text channel: MKV (pictures
// copied, sound as PCM) and MP4 (H.264 and AAC, what a browser plays); a
// chosen compressor makes the pictures again. The writer is the video
// library's (media_format.h).
#include "export/media_format.h"
#include "export/output_format.h"

namespace ktr {

bool SuitsFilm(const CChannelSelection& s) {
    const auto& slots = s.Slots();
    bool any = false;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == -1) continue;
        int kind = s.Kinds()[i];
        if (kind != kKindVideo && kind != kKindAudio && kind != kKindText) return false;
        any = true;
    }
    return any;
}

extern const FormatInfo kMkvFormat;
const FormatInfo kMkvFormat{
    "mkv", "Matroska films", kTxtFormatMkv, "MKV",
    "MKV film of the selected video, audio and text channels (video copied, or made again with --codec; sound as PCM, texts as subtitles)", false,
    &SuitsFilm, kTextNotVideoChannels,
    [](const FormatEnvironment& env) { return CreateMediaFormat("mkv", env); },
    nullptr, true,
};

extern const FormatInfo kMp4Format;
const FormatInfo kMp4Format{
    "mp4", "MP4 films", kTxtFormatMp4, "MP4",
    "MP4 film of the selected video, audio and text channels (H.264 or the --codec compressor, AAC and subtitles; plays in a browser)", false,
    &SuitsFilm, kTextNotVideoChannels,
    [](const FormatEnvironment& env) { return CreateMediaFormat("mp4", env); },
    nullptr, true,
};

}  // namespace ktr
