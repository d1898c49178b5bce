#pragma once
// A media file written through one of libavformat's muxers ("avi" today;
// "matroska" and "mp4" take the same road): the file, its tracks, the header
// written before the first packet, packets, and the trailer. The file goes
// through COutputFile, so a full disk is told apart from other failures.
// The object owns every libavformat resource; destroying it without Finish
// frees them and leaves the file as far as it was written.
//
// After every packet the muxer has taken, what it has emitted is flushed to
// the file and marked whole: a write that fails later
// (a full disk, a file-size limit) cuts the file back to the last such
// place. There an AVI file ends after a whole chunk and an MKV file after a
// whole cluster (the muxer emits a cluster only once it is complete), and
// both read as films of the pictures before it. An MP4 film cannot be read
// at all without its index, which the muxer can only make at the end, so a
// failed MP4 file is removed; so is any file of which not one packet after
// the header reached the disk (a header alone is no film).
//
// An MP4 film gets its index first (the moov box before the pictures), so
// that a browser starts playing it at once: at the end the muxer moves the
// pictures on by the index's size, reading them back through a second,
// read-only descriptor of the same file (opened when the file is made, so
// that it is the very file written, whatever happens to its name).
//
// A track's codec parameters (codec, tag, picture size or sound format,
// extradata of copied streams) and its time base are filled by the caller
// between AddTrack and the header. Packets copied from a recording (an MPEG-4
// frame joined by CFragmentJoiner, PCM sound) are written as they are with
// WriteBorrowed; an encoder's packets with WritePacket.
#include <cstdint>
#include <memory>
#include <string>

#include "stream/output_file.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVIOContext;
struct AVStream;
struct AVPacket;
struct AVDictionary;

namespace ktr {

// What Finish does with a file that took not one packet: a header (and a
// trailer) alone is no film and no sound a reader opens (kRemove), or is
// still a file its readers open (kKeep: an AVI).
enum class EmptyFile { kRemove, kKeep };

class CContainerOutput {
public:
    // Creates path for the muxer `format` (kNew: only when it does not exist;
    // kReplace truncates it). Null when the file cannot be created (`error`
    // then holds the errno) or the muxer is unknown.
    static std::unique_ptr<CContainerOutput> Open(const std::string& path, const char* format, EmptyFile empty,
                                                  CreateMode mode = CreateMode::kReplace, int* error = nullptr);
    // The same over `fd`, the file `path` created by the save and handed on
    // (COutputFile::Detach); the descriptor is closed here in any case.
    // Null (`error` set when the errno is known) on failure.
    static std::unique_ptr<CContainerOutput> Adopt(int fd, const std::string& path, const char* format,
                                                   EmptyFile empty, int* error = nullptr);
    ~CContainerOutput();
    CContainerOutput(const CContainerOutput&) = delete;
    CContainerOutput& operator=(const CContainerOutput&) = delete;

    // A new track; only before the header. Null when it cannot be made.
    AVStream* AddTrack();
    // The muxer, for what the tracks and the file describe (flags, metadata).
    AVFormatContext* Format() const { return m_pFormat; }
    int TrackCount() const;

    bool HeaderWritten() const { return m_bHeaderWritten; }
    // Writes the header with the muxer's options (consumed); the tracks are
    // fixed from here on. A libavformat result (negative on failure).
    int WriteHeader(AVDictionary** options);

    // A packet whose bytes stay the caller's: `count` units of `unit`
    // seconds from `position` on. A libavformat result.
    int WriteBorrowed(const AVStream* track, const uint8_t* data, int size, AVRational unit, int64_t position,
                      int64_t count, bool key);
    // A packet made by an encoder, its times in the track's time base; the
    // packet is unreferenced afterwards. A libavformat result.
    int WritePacket(AVPacket* packet);
    // The same through the muxer's interleaving queue, for files with tracks
    // whose packets are made at different paces (sound encoders, subtitles).
    int WriteInterleaved(AVPacket* packet);

    // Writes the trailer (when the header was written and the file is still
    // sound) and closes the file. A file that took not one packet (unless
    // opened with EmptyFile::kKeep) is removed instead, and kFailed returned: FailureText says so. The file's first error; `trailerFailed`
    // tells when the muxer refused the trailer.
    IoFailure Finish(bool* trailerFailed = nullptr);
    // Ends the output without a trailer and removes what was written (a file
    // it was to replace stays): what the caller found no reader can play.
    // Returns "PATH: " and, after the caller's reason, what is left there.
    struct Abandoned {
        std::string path;
        const char* left;
    };
    Abandoned Abandon();

    // The share (0..1) of what was handed to the muxer (the header and the
    // packets' bytes) that has reached the file: a muxer holds an open
    // cluster back, the file its write buffer.
    double Completed() const;

    // True when the file or the muxer's I/O has failed.
    bool IoFailed() const;
    // The first file error met (a full disk apart from other failures).
    IoFailure FileError() const { return m_file.Error(); }
    // The file error met (its kind, errno and path), and after Finish,
    // when the failed file was removed, a detail that says so and why; after
    // a Finish that removed a file without packets, kFailed with a detail
    // that says so. kNone without a file error the system gave a reason for.
    IoFailure Failure() const;
    // The failure as the user reads it (FailureDetail); empty without one.
    std::string FailureText() const;
    // The file's writes go to a writer thread (COutputFile::SetBackgroundWrites),
    // so that the muxer goes on while the previous megabytes are written.
    void SetBackgroundWrites(bool on) { m_file.SetBackgroundWrites(on); }
    // Test seam: the file write that would pass `bytes` in total fails with errno `err`.
    void SetFailAfter(int64_t bytes, int err) { m_file.SetFailAfter(bytes, err); }

private:
    CContainerOutput() = default;
    // The muxer and the I/O context over the open m_file.
    bool Prepare(const char* format, EmptyFile empty);
    // The muxer has emitted a whole chunk, cluster or page: its bytes go to
    // the file and the file is marked whole there.
    void MarkWhole();
    static int IoWrite(void* opaque, uint8_t* buf, int size);
    static int64_t IoSeek(void* opaque, int64_t offset, int whence);
    // The muxer's second look at the file (the index moved to the front):
    // a reading context over m_nReadFd, after every byte has reached the file.
    static int IoOpenForReading(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                                AVDictionary** options);
    static int IoCloseReading(AVFormatContext* s, AVIOContext* pb);
    // Opens the read-only descriptor of the file `fd` (or `path`) for the index move.
    void OpenReadBack(int fd, const std::string& path);

    COutputFile m_file;
    int64_t m_nFileEnd = 0;
    AVFormatContext* m_pFormat = nullptr;
    AVIOContext* m_pIo = nullptr;
    AVPacket* m_pPacket = nullptr;  // the borrowed packet
    bool m_bHeaderWritten = false;
    bool m_bFinished = false;
    int64_t m_nHeaderEnd = INT64_MAX;  // where the header ends, once written
    bool m_bIndexAtEnd = false;  // unreadable until the trailer is written (MP4)
    int m_nReadFd = -1;          // the same file, read-only (MP4: the index moved to the front)
    int64_t m_nReadAt = 0;       // where the next read back starts
    bool m_bRemoveEmpty = false;  // a file without packets is removed at Finish (EmptyFile::kRemove)
    int64_t m_nPackets = 0;       // packets the muxer has taken
    int64_t m_nPacketBytes = 0;   // their bytes
    bool m_bEmpty = false;        // Finish removed it: not one packet
};

}  // namespace ktr
