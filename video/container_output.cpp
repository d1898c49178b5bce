/*
 * Runs an FFmpeg muxer over a COutputFile: the muxer's output goes through an I/O context whose
 * callbacks write and seek in m_file. The order of use is Open or Adopt, AddTrack, WriteHeader,
 * the packets, then Finish or Abandon. After a packet is accepted, MarkWhole flushes and marks the
 * file once something has got past the header. For MP4 and MOV a second, read-only descriptor lets
 * the muxer read its own output back to put the index first.
 */
#include "video/container_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "export/failure_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ktr {

namespace {

constexpr int kIoBufferSize = 1 << 16;

}  // namespace

// The muxer only learns EIO; the real cause stays in m_file. The end is kept as a maximum because
// muxers seek back to patch earlier fields: rewriting 4 bytes at offset 4 of a 1000-byte file
// leaves it at 1000.
int CContainerOutput::IoWrite(void* opaque, uint8_t* buf, int size) {
    auto* out = static_cast<CContainerOutput*>(opaque);
    if (!out->m_file.Write(buf, static_cast<size_t>(size))) return AVERROR(EIO);
    out->m_nFileEnd = std::max(out->m_nFileEnd, out->m_file.Tell());
    return size;
}

int64_t CContainerOutput::IoSeek(void* opaque, int64_t offset, int whence) {
    auto* out = static_cast<CContainerOutput*>(opaque);
    // A size query answers without moving the position. The force flag is only a hint and is
    // masked off so that the switch sees the plain origin.
    if (whence & AVSEEK_SIZE) return out->m_nFileEnd;
    whence &= ~AVSEEK_FORCE;
    int64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = out->m_file.Tell() + offset; break;
        case SEEK_END: target = out->m_nFileEnd + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0 || !out->m_file.Seek(target)) return AVERROR(EIO);
    return target;
}

namespace {
struct ReadBack {
    int fd;
    int64_t* at;
};
}  // namespace

// Opens a separate descriptor for reading, with its own access mode. Failure is tolerated:
// m_nReadFd stays negative, and the index is then left at the end of the file.
void CContainerOutput::OpenReadBack(int fd, const std::string& path) {
    if (fd >= 0) {
        // The descriptor's own file, not whatever its name leads to now.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        m_nReadFd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (m_nReadFd < 0 && !path.empty()) m_nReadFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// Serves the muxer when it opens the output a second time to read it; requests to write are
// refused.
int CContainerOutput::IoOpenForReading(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    auto* out = static_cast<CContainerOutput*>(s->opaque);
    if (!out || out->m_nReadFd < 0 || (flags & AVIO_FLAG_WRITE)) return AVERROR(ENOSYS);
    // What the muxer wrote may still wait in the file's buffers.
    avio_flush(out->m_pIo);
    // Two buffers lie between the muxer and the descriptor. Both must be emptied, or the reader
    // would miss the latest bytes.
    if (!out->m_file.Flush()) return AVERROR(EIO);
    out->m_nReadAt = 0;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return AVERROR(ENOMEM);
    auto read = [](void* opaque, uint8_t* buf, int size) -> int {
        auto* o = static_cast<CContainerOutput*>(opaque);
        ssize_t n;
        // pread uses the position kept in m_nReadAt, so seeking in the reader needs no system
        // call.
        do n = ::pread(o->m_nReadFd, buf, static_cast<size_t>(size), o->m_nReadAt);
        while (n < 0 && errno == EINTR);
        if (n < 0) return AVERROR(errno);
        // A read callback must report the end as AVERROR_EOF, not as zero bytes.
        if (n == 0) return AVERROR_EOF;
        o->m_nReadAt += n;
        return static_cast<int>(n);
    };
    auto seek = [](void* opaque, int64_t offset, int whence) -> int64_t {
        auto* o = static_cast<CContainerOutput*>(opaque);
        if (whence & AVSEEK_SIZE) return o->m_nFileEnd;
        whence &= ~AVSEEK_FORCE;
        int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? o->m_nReadAt + offset
                                                   : whence == SEEK_END ? o->m_nFileEnd + offset : -1;
        if (target < 0) return AVERROR(EINVAL);
        o->m_nReadAt = target;
        return target;
    };
    *pb = avio_alloc_context(buffer, kIoBufferSize, 0, out, read, nullptr, seek);
    if (!*pb) {
        // Until the context exists nothing else owns the buffer, so it is freed here.
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    return 0;
}

// avio_context_free does not free the buffer. It is taken from the context because libavformat may
// have replaced the one first allocated. The descriptor stays open until the destructor.
int CContainerOutput::IoCloseReading(AVFormatContext*, AVIOContext* pb) {
    if (pb) {
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
    return 0;
}

std::unique_ptr<CContainerOutput> CContainerOutput::Open(const std::string& path, const char* format, EmptyFile empty,
                                                         CreateMode mode, int* error) {
    std::unique_ptr<CContainerOutput> out(new CContainerOutput());
    if (out->m_file.Open(path, mode) != IoFailure::kNone) {
        if (error) *error = out->m_file.SystemError();
        return nullptr;
    }
    out->OpenReadBack(-1, path);
    if (!out->Prepare(format, empty)) return nullptr;
    return out;
}

std::unique_ptr<CContainerOutput> CContainerOutput::Adopt(int fd, const std::string& path, const char* format,
                                                          EmptyFile empty, int* error) {
    std::unique_ptr<CContainerOutput> out(new CContainerOutput());
    // The reading descriptor is made before m_file takes over fd. The empty path rules out falling
    // back to the file's name.
    out->OpenReadBack(fd, {});
    if (out->m_file.Adopt(fd, path) != IoFailure::kNone) {
        if (error) *error = out->m_file.SystemError();
        return nullptr;
    }
    if (!out->Prepare(format, empty)) {
        if (error) *error = ENOMEM;
        return nullptr;
    }
    return out;
}

bool CContainerOutput::Prepare(const char* format, EmptyFile empty) {
    // Only FFmpeg's default level is lowered; a level set elsewhere in the program is kept.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    if (avformat_alloc_output_context2(&m_pFormat, nullptr, format, nullptr) < 0 || !m_pFormat) return false;
    m_pFormat->flags |= AVFMT_FLAG_BITEXACT;  // no library version in the file
    // An MP4 file holds its index (the moov box) after the pictures; until
    // the trailer has written it there is no film to read.
    const char* name = m_pFormat->oformat->name;
    m_bIndexAtEnd = std::strcmp(name, "mp4") == 0 || std::strcmp(name, "mov") == 0;
    m_bRemoveEmpty = empty == EmptyFile::kRemove;
    // Without its index an MP4 is useless, so a failed one is removed whatever it holds; other
    // formats are removed only when nothing whole arrived.
    m_file.SetFailedFile(m_bIndexAtEnd ? COutputFile::FailedFile::kRemove : COutputFile::FailedFile::kRemoveWhenEmpty);
    if (m_bIndexAtEnd && m_nReadFd >= 0) {
        // The index goes first (movflags=+faststart, asked for in WriteHeader);
        // the muxer reads the pictures back through these.
        m_pFormat->opaque = this;
        m_pFormat->io_open = IoOpenForReading;
        m_pFormat->io_close2 = IoCloseReading;
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return false;
    m_pIo = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, IoWrite, IoSeek);
    if (!m_pIo) {
        av_free(buffer);
        return false;
    }
    // Large writes (whole pictures) go straight to the file, not through the
    // I/O buffer.
    m_pIo->direct = 1;
    m_pFormat->pb = m_pIo;
    // Tells libavformat that the I/O context belongs to this class, which frees it in the
    // destructor.
    m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

// The share of the bytes handed over that has reached the file: a header of 5000 and packets of
// 95000 with 50000 written give 0.5. The container's own framing is written too and could push the
// ratio past 1, hence the cap. With nothing handed over the answer is 1.
double CContainerOutput::Completed() const {
    const int64_t header = m_nHeaderEnd != INT64_MAX ? m_nHeaderEnd : 0;  // until the header is written
    const int64_t handed = header + m_nPacketBytes;
    if (handed <= 0) return 1.0;
    return std::min(1.0, static_cast<double>(m_file.BytesWritten()) / static_cast<double>(handed));
}

void CContainerOutput::MarkWhole() {
    if (!m_pIo) return;
    avio_flush(m_pIo);
    // Tell only counts what has left the I/O buffer, so the flush comes first. A packet still
    // queued for interleaving does not move the position past the header and sets no mark.
    if (m_pIo->error >= 0 && m_file.Tell() > m_nHeaderEnd) m_file.MarkWhole();
}

IoFailure CContainerOutput::Failure() const {
    if (m_bEmpty) {
        IoFailure failure = IoFailure::kFailed;
        failure.detail = m_file.Path() + ": nothing to write (not one picture, sound or text packet); " +
                         (m_file.PreviousKept() ? "the file there was left as it was" : "no file was made");
        return failure;
    }
    IoFailure failure = m_file.Error();
    // Only a file error with an errno is described; a failure without one gives kNone here.
    if (failure == IoFailure::kNone || failure.systemError == 0) return {};
    if (m_file.Removed()) {
        // A file it was to replace is still there, as it was.
        const std::string what = m_file.PreviousKept() ? " was left as it was (the new file was removed)"
                                                       : " was removed";
        failure.detail = m_bIndexAtEnd
                             ? m_file.Path() + what + ": an MP4 film cannot be played without the index written at its end."
                             : m_file.Path() + what + ": not one whole picture or sound packet reached it.";
    }
    return failure;
}

std::string CContainerOutput::FailureText() const { return FailureDetail(Failure()); }

CContainerOutput::~CContainerOutput() {
    // Without Finish the file is closed with no trailer written.
    if (!m_bFinished) m_file.Close();
    if (m_nReadFd >= 0) ::close(m_nReadFd);
    if (m_pPacket) av_packet_free(&m_pPacket);
    if (m_pFormat) avformat_free_context(m_pFormat);
    if (m_pIo) {
        av_freep(&m_pIo->buffer);
        avio_context_free(&m_pIo);
    }
}

AVStream* CContainerOutput::AddTrack() {
    if (m_bHeaderWritten) return nullptr;
    return avformat_new_stream(m_pFormat, nullptr);
}

int CContainerOutput::TrackCount() const { return static_cast<int>(m_pFormat->nb_streams); }

int CContainerOutput::WriteHeader(AVDictionary** options) {
    // Set before the attempt, so tracks are refused even after a header that failed.
    m_bHeaderWritten = true;
    // Asked for only when the output can be read back. The plus sign and the append flag add to
    // any movflags the caller passed.
    if (m_bIndexAtEnd && m_nReadFd >= 0 && options) av_dict_set(options, "movflags", "+faststart", AV_DICT_APPEND);
    int ret = avformat_write_header(m_pFormat, options);
    // A header alone is no film (an MKV reader stops at its end): the first
    // mark comes with the first packet that reaches the file.
    if (ret >= 0) {
        // The flush brings the whole header into the file, so that Tell gives the offset where it
        // ends.
        avio_flush(m_pIo);
        m_nHeaderEnd = m_file.Tell();
    }
    return ret;
}

// The packet points at the caller's memory without owning it, so `data` need only last until the
// return, and the pointer is cleared afterwards. Positions are converted from `unit` to the
// track's time base: 24000 in units of 1/48000 is 500 in a base of 1/1000.
int CContainerOutput::WriteBorrowed(const AVStream* track, const uint8_t* data, int size, AVRational unit,
                                    int64_t position, int64_t count, bool key) {
    if (!m_pPacket && !(m_pPacket = av_packet_alloc())) return AVERROR(ENOMEM);
    AVPacket* p = m_pPacket;
    p->data = const_cast<uint8_t*>(data);
    p->size = size;
    p->stream_index = track->index;
    p->pts = p->dts = av_rescale_q(position, unit, track->time_base);
    p->duration = av_rescale_q(count, unit, track->time_base);
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    int ret = av_write_frame(m_pFormat, p);
    if (ret >= 0) {
        ++m_nPackets;
        m_nPacketBytes += size;
        MarkWhole();
    }
    p->data = nullptr;
    p->size = 0;
    return ret;
}

int CContainerOutput::WritePacket(AVPacket* packet) {
    const int size = packet->size;
    int ret = av_write_frame(m_pFormat, packet);
    if (ret >= 0) {
        ++m_nPackets;
        m_nPacketBytes += size;
        MarkWhole();
    }
    // av_write_frame leaves the packet with its caller, so it is released here on success and
    // failure alike, and can be filled again.
    av_packet_unref(packet);
    return ret;
}

int CContainerOutput::WriteInterleaved(AVPacket* packet) {
    // Read beforehand, because av_interleaved_write_frame takes over the packet's contents and
    // leaves it blank.
    const int size = packet->size;
    int ret = av_interleaved_write_frame(m_pFormat, packet);
    if (ret >= 0) {
        ++m_nPackets;
        m_nPacketBytes += size;
        MarkWhole();
    }
    av_packet_unref(packet);
    return ret;
}

bool CContainerOutput::IoFailed() const {
    // Errors can sit in the file or only in the I/O context, for example after a refused seek.
    return m_file.Error() != IoFailure::kNone || (m_pFormat && m_pFormat->pb && m_pFormat->pb->error < 0);
}

IoFailure CContainerOutput::Finish(bool* trailerFailed) {
    if (trailerFailed) *trailerFailed = false;
    // A second call writes nothing and only reports the file's error.
    if (m_bFinished) return m_file.Error();
    m_bFinished = true;
    // Not one packet: a header (and a trailer) alone is no film and no sound
    // that a reader opens. The file goes; one it was to replace stays.
    if (m_bRemoveEmpty && m_nPackets == 0 && !IoFailed()) {
        m_file.Discard();
        m_bEmpty = true;
        return IoFailure::kFailed;
    }
    // The trailer needs a written header, and is skipped once the output has failed.
    if (m_bHeaderWritten && !IoFailed() && av_write_trailer(m_pFormat) < 0 && trailerFailed) *trailerFailed = true;
    if (m_pIo) avio_flush(m_pIo);
    IoFailure we = m_file.Close();
    if (we == IoFailure::kNone && m_pIo && m_pIo->error < 0) we = IoFailure::kFailed;
    return we;
}

CContainerOutput::Abandoned CContainerOutput::Abandon() {
    // Keeps the destructor from closing the discarded file and a later Finish from writing a
    // trailer.
    m_bFinished = true;
    m_file.Discard();
    return {m_file.Path(), m_file.PreviousKept() ? "the file there was left as it was" : "no file was made"};
}

}  // namespace ktr
