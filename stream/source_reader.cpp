/*
 * Feeds a file or pipe to a CStreamParser and hands each event it finds to a handler. Pump reads a
 * large block into the parser's staging space, then releases it piece by piece, so pauses and
 * cancels are checked between pieces. m_nReadPos is the offset of the first byte not yet released,
 * not of the last byte fetched. m_bResume tells the next Pump that the parser may still hold
 * events from before a stop; Open, Close and both seeks clear it.
 */
#include "stream/source_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "stream/stream_pass.h"

namespace ktr {

IoFailure CSourceReader::Open(const std::string& path, SourceKinds kinds) {
    Close();
    m_nErrno = 0;
    // The descriptor stays local until every check has passed, so a failed Open leaves the reader
    // closed.
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        m_nErrno = errno;
        return {IoFailure::kReadFailed, m_nErrno, path};
    }
    if (S_ISDIR(st.st_mode) || (kinds == SourceKinds::kRegularOnly && !S_ISREG(st.st_mode))) {
        // No system call failed here, so errno is set by hand to agree with m_nErrno.
        m_nErrno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        errno = m_nErrno;
        return {IoFailure::kReadFailed, m_nErrno, path};
    }
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    m_fd = std::move(fd);
    m_strPath = path;
    m_bRegular = S_ISREG(st.st_mode);
    m_nLength = m_bRegular ? st.st_size : 0;
    m_nReadPos = 0;
    m_bResume = false;
    return IoFailure::kNone;
}

void CSourceReader::Close() {
    m_fd.Reset();
    m_bResume = false;
}

void CSourceReader::SeekTo(int64_t position, CStreamParser& parser) {
    m_nReadPos = position;
    parser.Reset();
    m_bResume = false;
}

void CSourceReader::SkipTo(int64_t position, CStreamParser& parser) {
    m_nReadPos = position;
    parser.DropUnread();
    m_bResume = false;
}

// Leaves m_nReadPos alone, as Pump advances it. A closed reader gives 0, which Pump takes for the
// end of the file.
ssize_t CSourceReader::Read(uint8_t* into, size_t length) {
    if (!m_fd.Valid()) return 0;
    for (;;) {
        ssize_t got = ::pread(m_fd.Get(), into, length, static_cast<off_t>(m_nReadPos));
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        // A pipe or terminal has no offsets: it is read in order anyway.
        if (errno == ESPIPE) {
            do {
                got = ::read(m_fd.Get(), into, length);
            } while (got < 0 && errno == EINTR);
            return got;
        }
        return -1;
    }
}

ReadStep CSourceReader::Dispatch(IRecordHandler& handler, int event, const CStreamParser& parser) {
    return event == CStreamParser::kDamage ? handler.OnDamage(parser) : handler.OnRecord(event, parser);
}

// Both sizes must be above zero: an empty read would pass for the end of the file, and an empty
// piece would never use up the staged bytes.
ReadEnd CSourceReader::Pump(CStreamParser& parser, IRecordHandler& handler, ReadSizes sizes, CPassControl* control) {
    for (;;) {
        size_t piece = 0;
        if (!m_bResume) {
            if (parser.Staged() == 0) {
                handler.BeforeRead();
                uint8_t* room = parser.StageSpace(sizes.readSize, true);
                if (!room) {
                    m_nErrno = ENOMEM;
                    return ReadEnd::kReadFailed;
                }
                ssize_t got = Read(room, sizes.readSize);
                if (got < 0) {
                    m_nErrno = errno;
                    return ReadEnd::kReadFailed;
                }
                if (got == 0) {
                    // What waited to see the bytes after it is judged now.
                    parser.EndInput();
                    for (int ev = parser.Next(); ev != CStreamParser::kNeedMore; ev = parser.Next()) {
                        if (Dispatch(handler, ev, parser) == ReadStep::kStop) {
                            m_bResume = true;
                            return ReadEnd::kStopped;
                        }
                    }
                    return ReadEnd::kEndOfFile;
                }
                parser.CommitStaged(static_cast<size_t>(got));
            }
            // With 1000 bytes staged and a pieceSize of 400, the pieces are 400, 400 and 200; only
            // then is the next block read, 1000 bytes further on.
            piece = std::min(parser.Staged(), sizes.pieceSize);
            m_nReadPos += static_cast<int64_t>(piece);
        }
        // After a stop this is called with a piece of 0, so a cancel can still come before the
        // remaining events.
        bool cancel = handler.OnPiece(piece) == ReadStep::kStop;
        if (!cancel && control) cancel = control->CheckPauseAndCancel();
        if (cancel) {
            // The piece counts as read, as if it had been read on its own.
            parser.DiscardStaged(piece);
            return ReadEnd::kCancelled;
        }
        parser.Release(piece);
        m_bResume = false;
        for (int ev = parser.Next(); ev != CStreamParser::kNeedMore; ev = parser.Next()) {
            if (Dispatch(handler, ev, parser) == ReadStep::kStop) {
                m_bResume = true;
                return ReadEnd::kStopped;
            }
        }
    }
}

}  // namespace ktr
