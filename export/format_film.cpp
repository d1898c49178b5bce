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
    .extension = "mkv",
    .filterLabel = "Matroska films",
    .filterText = kTxtFormatMkv,
    .helpName = "MKV",
    .description = "MKV film of the selected video, audio and text channels (video copied, or made again with "
                   "--codec; sound as PCM, texts as subtitles)",
    .splits = false,
    .accepts = &SuitsFilm,
    .refusal = kTextNotVideoChannels,
    .create = [](const FormatEnvironment& env) { return CreateMediaFormat(kMkvFormat, env); },
    .takesCodec = true,
    .uncompressedText = kTxtCodecUncompressedFilm,
    .media = MediaWriter::kMkv,
};

extern const FormatInfo kMp4Format;
const FormatInfo kMp4Format{
    .extension = "mp4",
    .filterLabel = "MP4 films",
    .filterText = kTxtFormatMp4,
    .helpName = "MP4",
    .description = "MP4 film of the selected video, audio and text channels (H.264 or the --codec compressor, AAC "
                   "and subtitles; plays in a browser)",
    .splits = false,
    .accepts = &SuitsFilm,
    .refusal = kTextNotVideoChannels,
    .create = [](const FormatEnvironment& env) { return CreateMediaFormat(kMp4Format, env); },
    .takesCodec = true,
    .uncompressedText = kTxtCodecUncompressedFilm,
    .media = MediaWriter::kMp4,
};

}  // namespace ktr
