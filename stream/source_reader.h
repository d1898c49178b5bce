#pragma once
// The one loop that reads a KTR source. CSourceReader owns the source's file
// descriptor, reads it in large blocks straight into the parser's staging
// area, hands the parser one piece at a time, counts the bytes handed over,
// honours pause and cancel once per piece, and passes every parsed record to
// a record handler. The stream pass, merge, the index pass and orvhost's play
// are such handlers.
//
//     CSourceReader reader;
//     if (reader.Open(path) != IoFailure::kNone) ...;
//     CStreamParser parser;
//     ReadEnd end = reader.Pump(parser, handler, {.readSize = kPassReadSize, .pieceSize = kPassBlockSize});
//
// A handler may stop the loop at any record; the next Pump then parses the
// records still buffered before it reads again (a run ends at a stop and is
// resumed).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "stream/io_failure.h"
#include "stream/stream_parser.h"
#include "stream/unique_fd.h"

namespace ktr {

class CPassControl;

// What a handler says after a piece or a record.
enum class ReadStep : int { kGoOn = 0, kStop = 1 };

class IRecordHandler {
public:
    virtual ~IRecordHandler() = default;
    // A piece of `bytes` bytes is about to be parsed (0 when a stopped run
    // resumes on the bytes already buffered). kStop cancels: the piece is
    // dropped as if it had been read and not parsed.
    virtual ReadStep OnPiece(size_t /*bytes*/) { return ReadStep::kGoOn; }
    // A record was parsed (CStreamParser::kHeader, kTime or kData); the
    // parser's fields describe it. kStop ends the loop after this record.
    virtual ReadStep OnRecord(int event, const CStreamParser& parser) = 0;
    // A damaged stretch was skipped (the parser's DamageOffset, DamageLength
    // and DamageChannel say which); the record after it comes next.
    virtual ReadStep OnDamage(const CStreamParser& /*parser*/) { return ReadStep::kGoOn; }
    // The parser's bytes are about to move (a new read): a handler that
    // keeps pointers into them lets go of them here.
    virtual void BeforeRead() {}
};

// A handler made of two functions (a small tool's loop).
class CRecordCallback : public IRecordHandler {
public:
    using OnRecordFn = std::function<ReadStep(int, const CStreamParser&)>;
    using OnPieceFn = std::function<ReadStep()>;
    CRecordCallback(OnRecordFn onRecord, OnPieceFn onPiece = {})
        : m_onRecord(std::move(onRecord)), m_onPiece(std::move(onPiece)) {}
    ReadStep OnPiece(size_t) override { return m_onPiece ? m_onPiece() : ReadStep::kGoOn; }
    ReadStep OnRecord(int event, const CStreamParser& parser) override { return m_onRecord(event, parser); }

private:
    OnRecordFn m_onRecord;
    OnPieceFn m_onPiece;
};

// How Pump ended.
enum class ReadEnd : int {
    kStopped = 0,     // the handler stopped at a record
    kEndOfFile = 1,
    kCancelled = 2,   // the pass control or the handler cancelled at a piece
    kReadFailed = 3,  // a read failed (or the parser's buffer could not grow)
};

struct ReadSizes {
    size_t readSize;   // bytes asked of the kernel at a time
    size_t pieceSize;  // bytes made visible to the parser at a time
};

// Which sources Open accepts besides regular files.
enum class SourceKinds : int {
    kAnyButFolder = 0,  // pipes and devices too (read in order)
    kRegularOnly = 1,
};

class CSourceReader {
public:
    // Opens path for reading (kReadFailed when it cannot be opened or is a
    // folder, or not a regular file when only those are accepted), and tells
    // the kernel that it is read in order. A failure carries the path and
    // the errno (errno says it too): EISDIR for a folder, EINVAL for a
    // source of a kind not accepted.
    IoFailure Open(const std::string& path, SourceKinds kinds = SourceKinds::kAnyButFolder);
    void Close();
    bool IsOpen() const { return m_fd.Valid(); }
    const std::string& Path() const { return m_strPath; }
    // Length of a regular source, 0 for a pipe or device.
    int64_t Length() const { return m_nLength; }
    bool Regular() const { return m_bRegular; }
    // The errno of the last failure to open or read (EISDIR for a folder).
    int SystemError() const { return m_nErrno; }
    // The last read failure as a failure value (kReadFailed, errno, path).
    IoFailure ReadFailure() const { return {IoFailure::kReadFailed, m_nErrno, m_strPath}; }
    // The descriptor for a kernel copy of source bytes (-1 when the source
    // has no offsets).
    int CopyFd() const { return m_bRegular ? m_fd.Get() : -1; }

    // Source offset of the first byte not yet handed to the parser.
    int64_t Position() const { return m_nReadPos; }
    // Offset in the source of the record the parser returned last.
    int64_t RecordOffset(const CStreamParser& parser) const { return parser.RecordOffsetIn(m_nReadPos); }
    // The next read starts at `position`; the parser is reset, so that bytes
    // buffered from the old position do not run on into the new one.
    void SeekTo(int64_t position, CStreamParser& parser);
    // The next read starts at `position`, and the parser keeps the
    // configuration it read last: a handler that has read a header record
    // can read the records of a later stretch under it without the
    // stretch between (bytes buffered from the old position are dropped).
    void SkipTo(int64_t position, CStreamParser& parser);
    // Forgets a stopped run: the next Pump reads before it parses.
    void ClearResume() { m_bResume = false; }
    bool Resuming() const { return m_bResume; }

    // The reading loop (see the top of this file). `control`, when given, is
    // asked once per piece whether to wait (pause) or end (cancel).
    ReadEnd Pump(CStreamParser& parser, IRecordHandler& handler, ReadSizes sizes, CPassControl* control = nullptr);

private:
    static ReadStep Dispatch(IRecordHandler& handler, int event, const CStreamParser& parser);
    // Reads up to `length` bytes at the reading position; -1 on an error.
    ssize_t Read(uint8_t* into, size_t length);

    CUniqueFd m_fd;
    std::string m_strPath;
    int64_t m_nLength = 0;
    bool m_bRegular = false;
    int m_nErrno = 0;
    // Source offset of the first byte not yet handed to the parser; bytes
    // read beyond it wait in the parser's staging area. A parser reset drops
    // them, and the next read starts here again.
    int64_t m_nReadPos = 0;
    // A handler stopped inside the parsed bytes: parse them before reading.
    bool m_bResume = false;
};

}  // namespace ktr
