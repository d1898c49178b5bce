#include "video/sound_file.h"

#include <filesystem>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ktr {

std::string SoundFileRefusal(SoundFileKind kind, const ChannelEntry& channel) {
    SoundChannelCheck check = DescribeSoundChannel(channel);
    if (!check.ok) return check.refusal;
    // FLAC holds up to 24 bits a sample in this FFmpeg; more would be cut.
    if (kind == SoundFileKind::kFlac && check.channel.format.bitsPerSample > 24)
        return "Channel " + std::to_string(channel.number) + " holds 32-bit sound; FLAC holds at most 24 bits a sample.";
    return {};
}

std::string CSoundFileWriter::Begin(const std::string& path, SoundFileKind kind, const ChannelEntry& channel,
                                    const CSoundDecoder* state, int fd) {
    m_strFileFailure.clear();
    if (std::string why = SoundFileRefusal(kind, channel); !why.empty()) {
        if (fd >= 0) ::close(fd);
        return why;
    }
    SoundChannelCheck check = DescribeSoundChannel(channel);
    const bool flac = kind == SoundFileKind::kFlac;
    m_decoder = state ? *state : CSoundDecoder(check.channel);
    m_pOut = fd >= 0 ? CContainerOutput::Adopt(fd, path, flac ? "flac" : "ogg")
                     : CContainerOutput::Open(path, flac ? "flac" : "ogg");
    if (!m_pOut) return "Cannot write " + path + ": the file cannot be created.";
    const std::string title = DisplayText(channel.title);
    std::string why = m_encoder.Open(*m_pOut, flac ? "flac" : "libvorbis", check.channel.format, title,
                                     flac ? 0 : kVorbisQuality);
    if (why.empty()) {
        av_dict_set(&m_pOut->Format()->metadata, "title", title.c_str(), 0);
        if (m_pOut->WriteHeader(nullptr) < 0) why = "the file's header could not be written";
    }
    if (!why.empty()) {
        m_pOut->Finish();
        m_pOut.reset();
        std::error_code ec;
        std::filesystem::remove(path, ec);  // nothing of the sound reached it
        return "Cannot write " + path + ": " + why + ".";
    }
    m_bOpen = true;
    return {};
}

bool CSoundFileWriter::Data(const uint8_t* payload, size_t length) {
    if (!m_bOpen) return false;
    return m_encoder.Write(m_decoder.Decode(payload, length));
}

IoFailure CSoundFileWriter::Finish() {
    if (!m_bOpen) return IoFailure::kNone;
    m_bOpen = false;
    bool ok = m_encoder.Finish();
    bool trailerFailed = false;
    IoFailure e = m_pOut->Finish(&trailerFailed);
    m_strFileFailure = m_pOut->FailureText();
    m_pOut.reset();
    if (e == IoFailure::kNone && (!ok || trailerFailed)) e = IoFailure::kFailed;
    return e;
}

}  // namespace ktr
