/*
 * Derives a PCM format from channel options, writes a WAV header with empty sizes and fills the
 * sizes in once the file's length is known. Prepare must succeed before WriteWaveHeader, since it
 * picks the sound channel and sets the decoder and format the header describes. The patch
 * functions need no writer object: they work from the file's length alone.
 */
#include "export/wave_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stream/little_endian.h"
#include "stream/unique_fd.h"

namespace ktr {

bool ParseAudioOptions(std::string_view options, PcmFormat& format) {
    format.bitsPerSample = 0;
    if (!HasOption(options, "-bits=")) return false;
    // An option that yields no number counts as 0 and parsing goes on, so true does not promise
    // nonzero fields.
    format.bitsPerSample = static_cast<uint16_t>(OptionValue(options, "-bits=").value_or(0));
    if (!HasOption(options, "-rate=")) return false;
    format.samplesPerSec = static_cast<uint32_t>(OptionValue(options, "-rate=").value_or(0));
    if (HasOption(options, "-mono"))
        format.channels = 1;
    else if (HasOption(options, "-stereo"))
        format.channels = 2;
    else
        return false;
    // Example: 2 channels of 16 bits give 4 bytes a block, and at 44100 blocks a second 176400
    // bytes a second.
    format.blockAlign = static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
    format.avgBytesPerSec = static_cast<uint32_t>(format.blockAlign) * format.samplesPerSec;
    // Format tag 1 is plain PCM.
    format.formatTag = 1;
    return true;
}

void EncodeFormat(const PcmFormat& f, uint8_t out[16]) {
    PutLe16(out, f.formatTag);
    PutLe16(out + 2, f.channels);
    PutLe32(out + 4, f.samplesPerSec);
    PutLe32(out + 8, f.avgBytesPerSec);
    PutLe16(out + 12, f.blockAlign);
    PutLe16(out + 14, f.bitsPerSample);
}

// Expects at least 44 bytes, as a shorter length would wrap in the unsigned fields. The largest
// length that fits is 4294967303, whose RIFF size is exactly 0xFFFFFFFF.
WaveSizes WaveSizesFor(int64_t fileLength) {
    WaveSizes s;
    if (fileLength - 8 > 0xFFFFFFFFll) {
        s.riff = s.data = 0xFFFFFFFFu;
        s.tooLarge = true;
        return s;
    }
    s.riff = static_cast<uint32_t>(fileLength - 8);
    s.data = static_cast<uint32_t>(fileLength - kWaveHeaderSize);
    return s;
}

bool WriteWaveHeaderBytes(COutputFile& file, const PcmFormat& format) {
    // Zero filling leaves the size fields at offsets 4 and 40 at 0 until the header is patched.
    uint8_t h[kWaveHeaderSize] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    // Length of the format block that follows.
    PutLe32(h + 16, 16);
    EncodeFormat(format, h + 20);
    std::memcpy(h + 36, "data", 4);
    return file.Write(h, sizeof h);
}

WavePatch PatchWaveHeader(const std::string& path) {
    IOutputRedirect* redirect = OutputRedirect();
    // Opened without O_TRUNC or O_CREAT: the sound already written stays, and a missing file is a
    // failure.
    CUniqueFd fd(redirect ? redirect->Reopen(path) : ::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.Valid()) return WavePatch::kFailed;
    WavePatch p = PatchWaveHeaderOf(fd.Get());
    // A write error may show only at close, so a failed close overrides the patch result.
    if (!fd.Close()) return WavePatch::kFailed;
    return p;
}

// Uses pwrite, which leaves the descriptor's file position alone. A short write counts as a
// failure, and kTooLarge is returned only after both fields were written.
WavePatch PatchWaveHeaderOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return WavePatch::kFailed;
    if (st.st_size < kWaveHeaderSize) return WavePatch::kNoHeader;
    WaveSizes s = WaveSizesFor(st.st_size);
    uint8_t b[4];
    PutLe32(b, s.riff);
    bool ok = ::pwrite(fd, b, 4, 4) == 4;
    PutLe32(b, s.data);
    ok = ok && ::pwrite(fd, b, 4, 40) == 4;
    if (!ok) return WavePatch::kFailed;
    return s.tooLarge ? WavePatch::kTooLarge : WavePatch::kPatched;
}

std::string SoundSelectionRefusal(const CStreamHeader& configuration, const CChannelSelection& selection) {
    for (int number : selection.Chosen()) {
        if (selection.KindOfSelected(number) != kKindAudio) continue;
        const ChannelEntry* e = FindChannel(configuration.channels, number);
        // A chosen channel missing from the configuration is passed over, not refused.
        if (!e) continue;
        SoundChannelCheck c = DescribeSoundChannel(*e);
        if (!c.ok) return c.refusal;
    }
    return {};
}

bool CWaveWriter::Prepare(const CStreamHeader& configuration, const std::vector<int>& selection) {
    // Cleared first, so a failed call after a successful one cannot leave the old format usable
    // for a header.
    m_bPrepared = false;
    int number = -1;
    for (int n : selection) {
        // An entry of -1 selects nothing. Only the first real number is tried; if it is
        // unsuitable, later ones are not considered.
        if (n != -1) {
            number = n;
            break;
        }
    }
    if (number == -1) return false;
    const ChannelEntry* e = FindChannel(configuration.channels, number);
    if (!e) return false;
    SoundChannelCheck c = DescribeSoundChannel(*e);
    if (!c.ok) return false;
    m_decoder = CSoundDecoder(c.channel);
    m_format = c.channel.format;
    m_bPrepared = true;
    return true;
}

bool CWaveWriter::WriteWaveHeader(COutputFile& file) {
    return m_bPrepared && WriteWaveHeaderBytes(file, m_format);
}

}  // namespace ktr
