// AVI output of one to four video channels and at most one sound channel.
// The writer is the video library's (video/avi_format.h), made through the
// factory of media_format.h; this file is the format's row and its rule.
#include "export/media_format.h"
#include "export/output_format.h"

namespace ktr {

bool SuitsAvi(const CChannelSelection& s) {
    int video = 0, audio = 0;
    const auto& slots = s.Slots();
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == -1) continue;
        if (s.Kinds()[i] == kKindVideo)
            ++video;
        else if (s.Kinds()[i] == kKindAudio)
            ++audio;
        else
            return false;
    }
    return video >= 1 && video <= 4 && audio <= 1;
}

extern const FormatInfo kAviFormat;
const FormatInfo kAviFormat{
    .extension = "avi",
    .filterLabel = "Video files",
    .filterText = kTxtFormatAvi,
    .helpName = "AVI",
    .description = "AVI film of one video channel, with one audio channel at most (needs the AVI module)",
    .splits = false,
    .accepts = &SuitsAvi,
    .refusal = kTextNotVideoChannels,
    .create = [](const FormatEnvironment& env) { return CreateMediaFormat(kAviFormat, env); },
    .takesCodec = true,
    .uncompressedText = kTxtCodecUncompressedAvi,
    .media = MediaWriter::kAvi,
    .missingWarning = kTextVideoDecoderMissing,
    .moduleRefusal = "the AVI export is not available",
};

}  // namespace ktr
