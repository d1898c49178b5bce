#pragma once
// A buffered output file whose first write error sticks and is reported with
// its cause (a full disk apart from other failures).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stream/io_failure.h"

struct stat;

namespace ktr {

// How Open treats a file that exists already. Every output follows one rule:
//  - kNew creates the file with O_EXCL: a file, link, pipe or device at the
//    name is refused (EEXIST), and no two saves both believe they made it;
//  - kReplace and kReplaceFile write a new file beside the name (".NAME.tmp-
//    XXXXXX" in the same folder) and rename it over the name when the output
//    is closed. A symbolic link at the name is replaced, never written
//    through; an existing file stays as it was until then, and for good when
//    the output is discarded or removed as unusable. A name that does not
//    exist is created in place (O_EXCL);
//  - the file given to Open as `never` (the recording) is refused (EEXIST),
//    at the name or through a link there;
//  - a pipe or a character device at the name is written as it is (not
//    reopened, not truncated) when the output streams (SetStreamable: KTR,
//    TXT, WAV), and refused otherwise (ESPIPE: the format must seek);
//  - a folder, a socket or a block device is refused.
enum class CreateMode : int {
    kReplace = 0,
    kNew = 1,
    kReplaceFile = 2,  // as kReplace (kept for the index files' callers)
};

// Where outputs are made instead of the file system while one is installed:
// `ktr verify` makes a save's outputs again in memory, to hash them, without
// writing a file. Every output file is made through COutputFile::Open, and a
// WAV header is patched through Reopen, so these two calls see them all.
class IOutputRedirect {
public:
    virtual ~IOutputRedirect() = default;
    // An open, writable, seekable descriptor standing for `path`, or -1 with errno set.
    virtual int Create(const std::string& path) = 0;
    // A new descriptor of what Create made for `path`, or -1 (ENOENT) when it made none.
    virtual int Reopen(const std::string& path) = 0;
};
// Installs `redirect` for the whole process (null removes it). Set it only
// while no save runs.
void SetOutputRedirect(IOutputRedirect* redirect);
IOutputRedirect* OutputRedirect();

// Follows what reaches the output files, while one is installed
// (SetOutputWatcher): a save's manifest hashes its outputs this way as they
// are written, instead of reading them again afterwards. Only files made by
// Open are followed (not adopted ones, not those of another shared object).
class IOutputWatch {
public:
    virtual ~IOutputWatch() = default;
    // `length` bytes reached the file at `offset`: written from memory, or
    // (`source` >= 0) copied by the kernel from `source` at `from`. Called
    // by the thread that wrote them, in the order they were written.
    virtual void Written(int64_t offset, size_t length, int source, int64_t from) = 0;
    // The file is about to change in a way that is not reported (a patch
    // at its close, a hand-over to another writer): what was seen of it
    // no longer tells its bytes.
    virtual void Unfollowed() = 0;
    // The file is closed; `kept`: it has its name and every write succeeded.
    virtual void Closed(bool kept) = 0;
};
class IOutputWatcher {
public:
    virtual ~IOutputWatcher() = default;
    // The watch of a file just made for `path` (open as `fd`), or null.
    virtual std::unique_ptr<IOutputWatch> Opened(const std::string& path, int fd) = 0;
};
// Installs `watcher` for the whole process (null removes it); files opened
// while it is installed report to it until they are closed.
void SetOutputWatcher(IOutputWatcher* watcher);
IOutputWatcher* OutputWatcher();

// A file by its device and inode (what fstat gives).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The identity of the file `path` names (links followed); false when there is none.
bool IdentityOf(const std::string& path, FileIdentity& identity);

// The same rule for an output that a library writes by its name (a picture):
// StageOutput makes a new empty file beside `path` for it to write (0, or an
// errno: EEXIST when `path` exists and `replace` is false or it is `never`,
// ESPIPE for a pipe or device, EISDIR for a folder); PublishOutput gives it
// the name (renamed over it with `replace`, else linked only while the name
// is free) and returns 0 or an errno; on failure the new file is gone.
int StageOutput(const std::string& path, bool replace, const FileIdentity* never, std::string& staged);
int PublishOutput(const std::string& staged, const std::string& path, bool replace);

// A write buffer of whole pages, mapped with its pages already present.
// Fresh memory costs a page fault at the first touch of every page (about
// 20 us each on a virtual machine), and the first fill of a save's buffers
// was the largest fixed cost of a small save; mapping them populated costs a
// small part of that. A released buffer goes back to a small pool of the
// process and is handed out again, as it is (not zeroed), to the next buffer
// of its size. Throws std::bad_alloc when the memory cannot be had.
class CPageBuffer {
public:
    CPageBuffer() = default;
    explicit CPageBuffer(size_t size);
    ~CPageBuffer() { Release(); }
    CPageBuffer(CPageBuffer&& other) noexcept
        : m_pData(std::exchange(other.m_pData, nullptr)), m_nSize(std::exchange(other.m_nSize, 0)) {}
    CPageBuffer& operator=(CPageBuffer&& other) noexcept {
        if (this != &other) {
            Release();
            m_pData = std::exchange(other.m_pData, nullptr);
            m_nSize = std::exchange(other.m_nSize, 0);
        }
        return *this;
    }
    CPageBuffer(const CPageBuffer&) = delete;
    CPageBuffer& operator=(const CPageBuffer&) = delete;

    uint8_t* data() { return m_pData; }
    const uint8_t* data() const { return m_pData; }
    size_t size() const { return m_nSize; }
    void swap(CPageBuffer& other) noexcept {
        std::swap(m_pData, other.m_pData);
        std::swap(m_nSize, other.m_nSize);
    }
    void Release();

private:
    uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
};

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Creates path by the rule of CreateMode. None on success, else the
    // failure with its errno and the path (also kept as OpenFailure() and
    // SystemError()). An open file is closed first.
    IoFailure Open(const std::string& path, CreateMode mode = CreateMode::kReplace, const FileIdentity* never = nullptr);
    // Whether the output may be a pipe or a character device (it is written
    // in one go from start to end). Stays set for later Opens.
    void SetStreamable(bool on) { m_bStreamable = on; }
    // Closes without publishing: what this object created goes (the new
    // file, or the one written beside the name, so that a file it was to
    // replace stays as it was); a pipe or device is just closed.
    void Discard();
    // Called by Close on the open file once its writes are done (after a
    // cut-back), before it is closed and renamed over its name: the
    // writer's last patch (the WAV sizes). Only for a seekable file; returns
    // 0 or an errno, which becomes the file's failure. Reset by Open.
    void SetBeforeClose(std::function<int(int fd)> patch) { m_beforeClose = std::move(patch); }
    // Takes over `fd`, a file open for writing at offset 0 that `path`
    // names (made by another COutputFile and handed on with Detach): the
    // file is published at Close, or removed, as its maker would have. None,
    // or the failure (EBADF when fd is not open) with the path.
    IoFailure Adopt(int fd, const std::string& path);
    // Writes what is buffered and hands the open descriptor on (to Adopt) in
    // `fd` instead of closing it; this object is closed afterwards. When
    // nothing is open or a write failed (the file is then closed), fd is -1
    // and the result is the write's failure, or kFailed alone.
    IoFailure Detach(int& fd);
    // Flushes and closes; returns the first error met since Open (with its
    // errno and the path). After a
    // failed write, a file whose writer marked its record ends is cut back to
    // the last mark wholly on disk, so it never ends inside a record.
    IoFailure Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_strPath; }

    // Each returns false once an error has occurred; nothing is written after it.
    bool Write(const void* data, size_t length);
    bool WriteU8(uint8_t v) { return Write(&v, 1); }
    bool WriteU16(uint16_t v);
    bool WriteU32(uint32_t v);
    // Writes out everything buffered (and waits for the writer thread); false on an error.
    bool Flush();
    // Position in the file counting buffered bytes.
    int64_t Tell() const { return m_nPosition; }
    // Bytes that have reached the file since Open (with background writes,
    // counted by the writer thread as it writes): how far a muxer's output
    // is on disk.
    int64_t BytesWritten() const { return m_nWrittenTotal.load(std::memory_order_relaxed); }
    bool Seek(int64_t position);
    // The first write error since Open, with its errno and the path; none
    // while every write succeeded.
    IoFailure Error() const;
    // The errno of the first failure since Open (of the open itself, or of a
    // write), 0 when there was none.
    int SystemError() const { return m_nErrno.load(); }
    // Why the last Open failed: kFailed with its errno and the path.
    IoFailure OpenFailure() const { return {IoFailure::kFailed, m_nErrno.load(), m_strPath}; }

    // The bytes written so far end with a whole record (a KTR record, a
    // text's payload, a WAV header): a failed write cuts the file back to
    // the last such place that reached the disk.
    void MarkWhole();

    // What Close does with a file whose write failed, besides cutting it
    // back: kRemove removes it (a film that cannot be read without the index
    // written at its end), kRemoveWhenEmpty removes it when not one whole
    // record of it reached the disk. The file is removed only while its
    // path still names it. Reset by Open.
    enum class FailedFile { kKeep, kRemoveWhenEmpty, kRemove };
    void SetFailedFile(FailedFile rule) { m_failedFile = rule; }
    // Close removed the failed file.
    bool Removed() const { return m_bRemoved; }
    // The removed (or discarded) output was to replace a file, which is
    // still there as it was.
    bool PreviousKept() const { return m_bPreviousKept; }

    // Background writes: full buffers go to a writer thread, so that the
    // caller reads and parses while the previous megabytes are written. An
    // error met there shows in Error() and in the next Write a little later
    // than it would without; Flush and Close wait for the thread, so they
    // report every error. Stays set for later Opens of this object.
    void SetBackgroundWrites(bool on);
    bool BackgroundWrites() const { return m_bBackground; }

    // Writes `length` bytes that are also stored at `offset` of the file open
    // as `source` (none when source or offset is negative: then it is Write).
    // With background writes on a seekable output, a long run of
    // such bytes (contiguous in the source and in memory) is copied by the
    // kernel from file to file, without passing through this process; short
    // runs and every other case are written from `data`. `data` must stay
    // valid until the next SettleCopy, Write, Seek, Flush or Close, and
    // `source` open until the next Flush or Close.
    bool WriteCopyOf(const void* data, size_t length, int source, int64_t offset);
    // Ends the run gathered by WriteCopyOf (before its bytes move in memory).
    void SettleCopy();

    // Test seam: the write that would pass `bytes` in total fails with errno `err`.
    void SetFailAfter(int64_t bytes, int err) { m_nFailAfter = bytes; m_nFailErrno = err; }

private:
    // The write buffer; false (ENOMEM) when there is no memory for it.
    bool MakeBuffer();
    // Resets the state of a freshly opened descriptor.
    void Start(int fd, const std::string& path);
    // Writes at `offset` (or at the file position when offset < 0).
    bool WriteRaw(const uint8_t* data, size_t length, int64_t offset);
    // Without background writes: writes at the file position, noting the marks in it.
    bool WriteSync(const uint8_t* data, size_t length);
    void SetError(int err);
    // Moves the marks up to `end` (a logical position) into `into`.
    void TakeMarks(int64_t end, std::vector<int64_t>& into);
    // A run of bytes holding `marks` was written up to file offset `reached`
    // (all of it, or up to a failure): notes the last whole place on disk.
    void NoteWritten(const std::vector<int64_t>& marks, int64_t reached, bool complete);
    // Background mode: queues the filled buffer and takes an empty one.
    void HandOff();
    // Background mode: queues the pending file-to-file copy.
    void QueueCopy();
    // Copies a range of `source` to `offset` of the output; on a kernel
    // that cannot copy between these files, reads and writes it.
    bool CopyRaw(int source, int64_t from, size_t length, int64_t offset);
    // Background mode: waits until every queued buffer has been written.
    void Drain();
    void StartWriter();
    void StopWriter();
    void WriterLoop();

    // A filled buffer, or (source >= 0) a range of a source file to copy.
    struct Chunk {
        CPageBuffer bytes;
        size_t length = 0;
        int64_t offset = -1;
        int source = -1;
        int64_t from = 0;
        const uint8_t* data = nullptr;  // the run's bytes while it is gathered
        std::vector<int64_t> marks;     // record ends inside it (logical = file offsets)
    };

    int m_fd = -1;
    bool m_bSeekable = true;
    std::string m_strPath;
    CPageBuffer m_buffer;
    size_t m_nBuffered = 0;
    int64_t m_nPosition = 0;      // logical position (file offset of the buffer start + buffered)
    int64_t m_nBufferOffset = 0;  // file offset of m_buffer[0] in background mode
    std::atomic<int64_t> m_nWrittenTotal{0};
    int64_t m_nFailAfter = -1;
    int m_nFailErrno = 0;
    std::atomic<IoFailureKind> m_error{IoFailure::kNone};
    std::atomic<int> m_nErrno{0};
    // Record ends (MarkWhole) not yet handed to a write, in order, and the
    // last one known to be on disk; where a failed file is cut back to.
    bool m_bMarked = false;
    std::vector<int64_t> m_marks;
    int64_t m_nWholeOnDisk = 0;
    // Set by a failed write; both are written by the thread that writes and
    // read by Close after it has ended.
    int64_t m_nCutAt = -1;
    std::vector<int64_t> m_syncMarks;
    // Where the next sequential write lands, and where the last write got to.
    int64_t m_nSyncAt = 0;
    int64_t m_nReached = 0;
    FailedFile m_failedFile = FailedFile::kKeep;
    bool m_bRemoved = false;
    bool m_bPreviousKept = false;
    // What Open made: the file written beside the name (renamed over it at
    // Close), or a file created at the name itself; neither for a pipe.
    std::string m_strStaged;
    bool m_bCreated = false;
    bool m_bStreamable = false;
    std::function<int(int fd)> m_beforeClose;
    // Removes what Open made (after the descriptor is closed), if it is still
    // the file `written` (device, inode).
    void RemoveMade(const struct stat& written);
    // Adopt: what Open made, found again from the descriptor (the object
    // that made it may live in another shared object): a file at `path`
    // itself, or one beside it under the name Open gives such files.
    void FindMade(int fd, const std::string& path);

    // Told of every write while the file is open (the manifest's hashing), or null.
    std::unique_ptr<IOutputWatch> m_watch;
    // Tells m_watch that `length` bytes reached `offset` (after a successful write).
    void Watched(int64_t offset, size_t length, int source = -1, int64_t from = 0) {
        if (m_watch) m_watch->Written(offset, length, source, from);
    }
    // Starts the watch of a file just made (when a watcher is installed).
    void Watch(const std::string& path, int fd);
    // Ends the watch of the open file; `kept` as IOutputWatch::Closed.
    void EndWatch(bool kept);

    bool m_bBackground = false;
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Chunk> m_queue;                 // filled buffers, oldest first
    std::vector<CPageBuffer> m_free;  // empty buffers
    bool m_bWriting = false;                   // the writer holds a chunk
    bool m_bStop = false;
    size_t m_nQueuedCopy = 0;                  // bytes of the queued copies
    bool m_bCopyFallback = false;              // the kernel refused a file-to-file copy
    Chunk m_copy;                              // the copy being gathered (length 0: none)
};

}  // namespace ktr
