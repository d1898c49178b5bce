#include "stream/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include <sanitizer/asan_interface.h>

#include "stream/little_endian.h"

namespace ktr {

namespace {
constexpr size_t kBufferSize = 1 << 20;
// Buffers in flight in background mode besides the one being filled.
constexpr size_t kSpareBuffers = 2;
// Runs shorter than this are written from memory: a file-to-file copy costs
// a system call and page-cache set-up that short runs do not repay.
constexpr size_t kMinCopy = 256 << 10;
// A copy is queued when it reaches this size, so the writer starts on it
// while the rest of the run is read; queued copies are bounded by the second.
constexpr size_t kCopyPiece = 4 << 20;
constexpr size_t kMaxQueuedCopy = 16 << 20;
}  // namespace

namespace {

// Buffers given back stay mapped, a few of them, for the next buffer of the
// same size: populating a mapping zeroes every page, so a process that opens
// file after file (an index pass writes two, a merge or a save in the
// background takes three, a batch runs one after another) pays for it once.
class CPagePool {
public:
    uint8_t* Take(size_t size) {
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_count; ++i) {
            if (m_kept[i].size != size) continue;
            uint8_t* p = m_kept[i].data;
            m_kept[i] = m_kept[--m_count];
            ASAN_UNPOISON_MEMORY_REGION(p, size);
            return p;
        }
        return nullptr;
    }
    // False when the pool is full: the caller unmaps the buffer.
    bool Keep(uint8_t* data, size_t size) {
        std::lock_guard lock(m_mutex);
        if (m_count == m_kept.size()) return false;
        // Under AddressSanitizer a kept buffer is out of bounds, as an unmapped one would be.
        ASAN_POISON_MEMORY_REGION(data, size);
        m_kept[m_count++] = {data, size};
        return true;
    }

private:
    struct Kept {
        uint8_t* data = nullptr;
        size_t size = 0;
    };
    std::mutex m_mutex;
    std::array<Kept, 4> m_kept{};
    size_t m_count = 0;
};

// Never destroyed: buffers may be given back while the program ends.
CPagePool& Pool() {
    static CPagePool* pool = new CPagePool;
    return *pool;
}

}  // namespace

CPageBuffer::CPageBuffer(size_t size) {
    if (size == 0) return;
    m_pData = Pool().Take(size);
    if (!m_pData) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        m_pData = static_cast<uint8_t*>(p);
    }
    m_nSize = size;
}

void CPageBuffer::Release() {
    if (m_pData && !Pool().Keep(m_pData, m_nSize)) ::munmap(m_pData, m_nSize);
    m_pData = nullptr;
    m_nSize = 0;
}

COutputFile::~COutputFile() { Close(); }

namespace {

// The folder part of `path` with its trailing '/', and the name after it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Creates a new file beside `path` for writing it in place of it; -1 with
// errno set when none can be made.
int CreateBeside(const std::string& path, mode_t mode, std::string& made) {
    static std::atomic<unsigned> counter{0};
    auto [folder, name] = SplitPath(path);
    // Long names stay within NAME_MAX once the suffix is added.
    if (name.size() > 200) name.resize(200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u", static_cast<int>(::getpid()), counter.fetch_add(1));
        std::string candidate = folder + "." + name + suffix;
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            made = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool SameFile(const struct stat& a, const FileIdentity* b) {
    return b && static_cast<uint64_t>(a.st_dev) == b->device && static_cast<uint64_t>(a.st_ino) == b->inode;
}

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

int StageOutput(const std::string& path, bool replace, const FileIdentity* never, std::string& staged) {
    struct stat st {};
    mode_t mode = 0666;
    if (::lstat(path.c_str(), &st) == 0) {
        struct stat leads {};
        if (SameFile(st, never) || (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &leads) == 0 && SameFile(leads, never)))
            return EEXIST;
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!replace) return EEXIST;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return ESPIPE;
        if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return errno;
    }
    int fd = CreateBeside(path, mode, staged);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int PublishOutput(const std::string& staged, const std::string& path, bool replace) {
    int err = 0;
    if (replace) {
        if (::rename(staged.c_str(), path.c_str()) != 0) err = errno;
    } else if (::link(staged.c_str(), path.c_str()) != 0) {
        err = errno;  // EEXIST: the name was taken meanwhile
    }
    if (err != 0 || !replace) ::unlink(staged.c_str());
    return err;
}

IoFailure COutputFile::Open(const std::string& path, CreateMode mode, const FileIdentity* never) {
    Close();
    m_error = IoFailure::kNone;
    m_nErrno = 0;
    m_strPath = path;  // named by a failure to open it too
    m_strStaged.clear();
    m_bCreated = false;
    m_bRemoved = false;
    m_bPreviousKept = false;
    m_beforeClose = nullptr;
    // An output made elsewhere (in memory, to be hashed) touches no file.
    if (IOutputRedirect* redirect = OutputRedirect()) {
        if (!MakeBuffer()) return OpenFailure();
        int fd = redirect->Create(path);
        if (fd < 0) {
            m_nErrno = errno;
            return OpenFailure();
        }
        Watch(path, fd);
        Start(fd, path);
        return IoFailure::kNone;
    }
    // The buffer comes first: without memory for it nothing is created.
    if (!MakeBuffer()) return OpenFailure();
    // A new file is created in the same step that checks for it: O_EXCL
    // never follows a link either; O_NOFOLLOW says so for the reader.
    const int createNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    auto fail = [&](int err) {
        m_nErrno = err;
        return OpenFailure();
    };
    if (mode == CreateMode::kNew) {
        fd = ::open(path.c_str(), createNew, 0666);
        if (fd < 0) return fail(errno);
        m_bCreated = true;
    } else {
        // What is at the name decides; a name made or removed meanwhile by
        // someone else is looked at again (two saves with --force at once).
        for (int attempt = 0; fd < 0; ++attempt) {
            if (attempt == 8) return fail(EEXIST);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                if (errno != ENOENT) return fail(errno);
                fd = ::open(path.c_str(), createNew, 0666);
                if (fd >= 0) {
                    m_bCreated = true;
                } else if (errno != EEXIST) {
                    return fail(errno);
                }
                continue;
            }
            // The file to keep, by its name or through a link at the name.
            struct stat leads {};
            if (SameFile(st, never) || (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &leads) == 0 && SameFile(leads, never)))
                return fail(EEXIST);
            if (S_ISDIR(st.st_mode)) return fail(EISDIR);
            if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
                if (!m_bStreamable) return fail(ESPIPE);
                // Written as it is: a pipe is opened once, a device never truncated.
                fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    if (errno == ENOENT) continue;
                    return fail(errno);
                }
                break;
            }
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(ENXIO);
            // A file (or a link) is replaced by a new one, with the permission
            // bits of the file it replaces.
            fd = CreateBeside(path, S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0666, m_strStaged);
            if (fd < 0) return fail(errno);
            if (S_ISREG(st.st_mode)) {
                int ignored = ::fchmod(fd, st.st_mode & 07777);  // the umask may have taken bits away
                (void)ignored;
            }
        }
    }
    Watch(path, fd);
    Start(fd, path);
    return IoFailure::kNone;
}

IoFailure COutputFile::Adopt(int fd, const std::string& path) {
    Close();
    m_error = IoFailure::kNone;
    m_nErrno = 0;
    m_strPath = path;
    m_strStaged.clear();
    m_bCreated = false;
    m_bRemoved = false;
    m_bPreviousKept = false;
    m_beforeClose = nullptr;
    if (fd < 0) {
        m_nErrno = EBADF;
        return OpenFailure();
    }
    FindMade(fd, path);
    if (!MakeBuffer()) {
        struct stat st {};
        bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (known) RemoveMade(st);
        return OpenFailure();
    }
    Start(fd, path);
    return IoFailure::kNone;
}

void COutputFile::Start(int fd, const std::string& path) {
    m_fd = fd;
    m_bSeekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
    m_strPath = path;
    m_nBuffered = 0;
    m_nPosition = 0;
    m_nBufferOffset = 0;
    m_nWrittenTotal = 0;
    m_nSyncAt = 0;
    m_copy = Chunk();
    m_bCopyFallback = false;
    m_bMarked = false;
    m_marks.clear();
    m_nWholeOnDisk = 0;
    m_nCutAt = -1;
    m_failedFile = FailedFile::kKeep;
    m_bRemoved = false;
    if (m_bBackground) StartWriter();
}

bool COutputFile::MakeBuffer() {
    if (m_buffer.size() == kBufferSize) return true;
    try {
        m_buffer = CPageBuffer(kBufferSize);
    } catch (const std::bad_alloc&) {
        m_nErrno = ENOMEM;
        return false;
    }
    return true;
}

IoFailure COutputFile::Detach(int& fd) {
    fd = -1;
    auto failed = [this] {
        IoFailure error = Error();
        return error != IoFailure::kNone ? error : IoFailure(IoFailure::kFailed);
    };
    if (m_fd < 0) return failed();
    Flush();
    StopWriter();
    if (m_error.load() != IoFailure::kNone) {
        Close();
        return failed();
    }
    fd = m_fd;
    m_fd = -1;
    m_nBuffered = 0;
    if (!m_bBackground) m_buffer.Release();
    // Another writer goes on with the file.
    if (m_watch) m_watch->Unfollowed();
    EndWatch(false);
    // The adopting object finds what was made from the descriptor itself.
    m_strStaged.clear();
    m_bCreated = false;
    return IoFailure::kNone;
}

IoFailure COutputFile::Close() {
    if (m_fd < 0) return Error();
    Flush();
    StopWriter();
    struct stat st {};
    const bool known = ::fstat(m_fd, &st) == 0;
    const bool regular = known && S_ISREG(st.st_mode);
    bool remove = false;
    if (m_error.load() != IoFailure::kNone && m_bSeekable) {
        // A failed write may have left part of a record: cut the file back to
        // the last record end that is wholly on disk.
        int64_t cut = !m_bMarked ? 0 : m_nCutAt >= 0 ? m_nCutAt : m_nWholeOnDisk;
        if (m_bMarked && regular && st.st_size > cut) {
            int ignored = ::ftruncate(m_fd, static_cast<off_t>(cut));
            (void)ignored;  // the write failure is what is reported
        }
        remove = regular && (m_failedFile == FailedFile::kRemove ||
                             (m_failedFile == FailedFile::kRemoveWhenEmpty && cut == 0));
    }
    if (!remove && m_beforeClose && m_bSeekable && regular) {
        if (m_watch) m_watch->Unfollowed();
        if (int err = m_beforeClose(m_fd)) SetError(err);
    }
    if (::close(m_fd) != 0) SetError(errno);
    m_fd = -1;
    m_nBuffered = 0;
    if (remove) {
        if (known) RemoveMade(st);
    } else if (!m_strStaged.empty()) {
        // The new file takes the name: the one it replaces (a file, a link)
        // goes in the same step.
        if (::rename(m_strStaged.c_str(), m_strPath.c_str()) != 0) {
            SetError(errno);
            ::unlink(m_strStaged.c_str());
            m_bPreviousKept = true;
        }
        m_strStaged.clear();
    }
    EndWatch(!remove && m_error.load() == IoFailure::kNone);
    m_bCreated = false;
    // Background files (the parts of a split save) keep their buffers for the
    // next Open: fresh memory costs a page fault per page.
    if (!m_bBackground) {
        m_buffer.Release();
    }
    return Error();
}

void COutputFile::Discard() {
    if (m_fd < 0) return;
    // Nothing more is written: what is buffered is dropped.
    m_nBuffered = 0;
    m_copy = Chunk();
    StopWriter();
    struct stat st {};
    const bool known = ::fstat(m_fd, &st) == 0;
    ::close(m_fd);
    m_fd = -1;
    if (known) RemoveMade(st);
    EndWatch(false);
    m_bCreated = false;
    if (!m_bBackground) m_buffer.Release();
}

void COutputFile::FindMade(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;  // a pipe or a device: nothing was made
    // A plain file is only ever opened new: at the name itself...
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
        m_bCreated = true;
        return;
    }
    // ...or beside it, to be renamed over it: its current name, checked.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return;
    std::string beside(target, static_cast<size_t>(n));
    const std::string prefix = "." + SplitPath(path).second.substr(0, 200) + ".tmp-";
    if (SplitPath(beside).second.rfind(prefix, 0) != 0) return;
    struct stat made {};
    if (::lstat(beside.c_str(), &made) == 0 && made.st_dev == st.st_dev && made.st_ino == st.st_ino)
        m_strStaged = beside;
}

void COutputFile::RemoveMade(const struct stat& written) {
    if (!m_strStaged.empty()) {
        ::unlink(m_strStaged.c_str());
        m_strStaged.clear();
        m_bRemoved = true;
        m_bPreviousKept = true;
        return;
    }
    if (!m_bCreated || !S_ISREG(written.st_mode)) return;
    // Only the file written here goes: the name may have been given to
    // another since.
    struct stat named {};
    if (::lstat(m_strPath.c_str(), &named) == 0 && named.st_dev == written.st_dev && named.st_ino == written.st_ino &&
        ::unlink(m_strPath.c_str()) == 0)
        m_bRemoved = true;
}

void COutputFile::SetError(int err) {
    IoFailureKind none = IoFailure::kNone;
    if (m_error.compare_exchange_strong(none, WriteFailureKind(err))) m_nErrno = err;
}

IoFailure COutputFile::Error() const {
    IoFailureKind kind = m_error.load();
    if (kind == IoFailure::kNone) return {};
    return {kind, m_nErrno.load(), m_strPath};
}

void COutputFile::MarkWhole() {
    if (m_fd < 0) return;
    m_bMarked = true;
    if (m_marks.empty() || m_marks.back() != m_nPosition) m_marks.push_back(m_nPosition);
}

void COutputFile::TakeMarks(int64_t end, std::vector<int64_t>& into) {
    auto it = std::upper_bound(m_marks.begin(), m_marks.end(), end);
    into.assign(m_marks.begin(), it);
    m_marks.erase(m_marks.begin(), it);
}

void COutputFile::NoteWritten(const std::vector<int64_t>& marks, int64_t reached, bool complete) {
    if (complete) {
        if (!marks.empty()) m_nWholeOnDisk = std::max(m_nWholeOnDisk, marks.back());
        return;
    }
    if (m_nCutAt >= 0) return;
    int64_t cut = m_nWholeOnDisk;
    for (int64_t m : marks)
        if (m <= reached) cut = std::max(cut, m);
    m_nCutAt = cut;
}

bool COutputFile::WriteRaw(const uint8_t* data, size_t length, int64_t offset) {
    // Where the bytes land: at offset, or where the last sequential write ended.
    const bool sequential = offset < 0;
    int64_t at = sequential ? m_nSyncAt : offset;
    m_nReached = at;
    while (length > 0) {
        size_t chunk = length;
        if (m_nFailAfter >= 0 && m_nWrittenTotal + static_cast<int64_t>(chunk) > m_nFailAfter) {
            size_t allowed = static_cast<size_t>(m_nFailAfter - m_nWrittenTotal);
            if (allowed == 0) {
                SetError(m_nFailErrno);
                return false;
            }
            chunk = allowed;
        }
        ssize_t n = !sequential ? ::pwrite(m_fd, data, chunk, static_cast<off_t>(offset)) : ::write(m_fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(errno);
            return false;
        }
        if (n == 0) {
            SetError(ENOSPC);
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
        if (!sequential) offset += n;
        m_nWrittenTotal += n;
        m_nReached = at += n;
        if (sequential) m_nSyncAt = at;
    }
    return true;
}

// --- background writes -------------------------------------------------------

void COutputFile::SetBackgroundWrites(bool on) {
    if (on == m_bBackground) return;
    if (m_fd >= 0) {
        if (on) {
            // Buffered bytes start at the file position (sequential writes so far).
            m_nBufferOffset = m_nPosition - static_cast<int64_t>(m_nBuffered);
            m_bBackground = true;
            StartWriter();
            return;
        }
        Flush();
        StopWriter();
        m_free.clear();
        // Sequential writes go on where the logical position is.
        if (m_bSeekable && ::lseek(m_fd, m_nPosition, SEEK_SET) < 0) SetError(errno);
        m_nSyncAt = m_nPosition;
    }
    m_bBackground = on;
}

void COutputFile::StartWriter() {
    std::lock_guard lock(m_mutex);
    m_bStop = false;
    m_queue.clear();
    m_nQueuedCopy = 0;
    // Without the spare buffers or the thread the file is written the plain
    // way: slower, the same bytes, and no exception out of an Open.
    try {
        while (m_free.size() < kSpareBuffers) m_free.emplace_back(kBufferSize);
        m_writer = std::thread([this] { WriterLoop(); });
    } catch (const std::exception&) {
        m_free.clear();
        m_bBackground = false;
    }
}

void COutputFile::StopWriter() {
    if (!m_writer.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    m_writer.join();
}

void COutputFile::WriterLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopping, and nothing is left
        Chunk c = std::move(m_queue.front());
        m_queue.pop_front();
        m_bWriting = true;
        lock.unlock();
        // Nothing is written after the first error.
        if (m_error.load() == IoFailure::kNone) {
            bool ok = c.source >= 0 ? CopyRaw(c.source, c.from, c.length, c.offset)
                                    : WriteRaw(c.bytes.data(), c.length, m_bSeekable ? c.offset : -1);
            NoteWritten(c.marks, m_nReached, ok);
            if (ok) Watched(c.offset, c.length, c.source, c.from);
        }
        lock.lock();
        m_bWriting = false;
        if (c.source >= 0)
            m_nQueuedCopy -= c.length;
        else
            m_free.push_back(std::move(c.bytes));
        m_cv.notify_all();
    }
}

void COutputFile::HandOff() {
    if (m_nBuffered == 0) return;
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_free.empty(); });
    Chunk c;
    c.bytes.swap(m_buffer);
    c.length = m_nBuffered;
    c.offset = m_nBufferOffset;
    TakeMarks(c.offset + static_cast<int64_t>(c.length), c.marks);
    m_queue.push_back(std::move(c));
    m_buffer = std::move(m_free.back());
    m_free.pop_back();
    lock.unlock();
    m_cv.notify_all();
    m_nBufferOffset += static_cast<int64_t>(m_nBuffered);
    m_nBuffered = 0;
}

void COutputFile::QueueCopy() {
    if (m_copy.length == 0) return;
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_nQueuedCopy < kMaxQueuedCopy; });
    m_nQueuedCopy += m_copy.length;
    TakeMarks(m_copy.offset + static_cast<int64_t>(m_copy.length), m_copy.marks);
    m_queue.push_back(std::move(m_copy));
    lock.unlock();
    m_cv.notify_all();
    m_copy = Chunk();
    m_nBufferOffset = m_nPosition;
}

bool COutputFile::CopyRaw(int source, int64_t from, size_t length, int64_t offset) {
    std::vector<uint8_t> bounce;  // for reading and writing when the kernel cannot copy
    m_nReached = offset;
    while (length > 0) {
        size_t piece = length;
        if (m_nFailAfter >= 0 && m_nWrittenTotal + static_cast<int64_t>(piece) > m_nFailAfter) {
            piece = static_cast<size_t>(m_nFailAfter - m_nWrittenTotal);
            if (piece == 0) {
                SetError(m_nFailErrno);
                return false;
            }
        }
        ssize_t n = -1;
        if (!m_bCopyFallback) {
            loff_t in = from, out = offset;
            n = ::copy_file_range(source, &in, m_fd, &out, piece, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS ||
                          errno == EBADF || errno == EPERM)) {
                m_bCopyFallback = true;  // these files cannot be copied in the kernel: read and write
            }
        }
        if (m_bCopyFallback) {
            bounce.resize(std::min<size_t>(piece, 1 << 20));
            ssize_t got;
            do {
                got = ::pread(source, bounce.data(), bounce.size(), static_cast<off_t>(from));
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                // The source lost bytes that were read a moment ago.
                SetError(got < 0 ? errno : EIO);
                m_nReached = offset;
                return false;
            }
            n = WriteRaw(bounce.data(), static_cast<size_t>(got), offset) ? got : -1;
            if (n < 0) return false;
            m_nWrittenTotal -= n;  // WriteRaw counted them already
        } else if (n < 0) {
            if (errno == EINTR) continue;
            SetError(errno);
            return false;
        } else if (n == 0) {
            SetError(EIO);  // the source is shorter than what was read from it
            return false;
        }
        from += n;
        offset += n;
        length -= static_cast<size_t>(n);
        m_nWrittenTotal += n;
        m_nReached = offset;
    }
    return true;
}

void COutputFile::Drain() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_queue.empty() && !m_bWriting; });
}

// --- the caller's side -------------------------------------------------------

bool COutputFile::Flush() {
    if (m_fd < 0 || m_error.load() != IoFailure::kNone) return false;
    if (m_bBackground) {
        SettleCopy();
        HandOff();
        Drain();
        return m_error.load() == IoFailure::kNone;
    }
    if (m_nBuffered == 0) return true;
    size_t n = m_nBuffered;
    m_nBuffered = 0;
    return WriteSync(m_buffer.data(), n);
}

bool COutputFile::WriteSync(const uint8_t* data, size_t length) {
    TakeMarks(m_nSyncAt + static_cast<int64_t>(length), m_syncMarks);
    const int64_t at = m_nSyncAt;
    bool ok = WriteRaw(data, length, -1);
    NoteWritten(m_syncMarks, m_nReached, ok);
    if (ok) Watched(at, length);
    return ok;
}

bool COutputFile::WriteCopyOf(const void* data, size_t length, int source, int64_t offset) {
    if (!m_bBackground || !m_bSeekable || source < 0 || offset < 0) return Write(data, length);
    if (m_fd < 0 || m_error.load() != IoFailure::kNone) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    if (m_copy.length > 0 && (source != m_copy.source || offset != m_copy.from + static_cast<int64_t>(m_copy.length) ||
                              p != m_copy.data + m_copy.length))
        SettleCopy();
    if (m_copy.length == 0) {
        m_copy.source = source;
        m_copy.from = offset;
        m_copy.data = p;
    }
    m_copy.length += length;
    if (m_copy.length >= kCopyPiece) {
        // Long enough to copy: buffered bytes go first, then the run so far.
        m_copy.offset = m_nPosition - static_cast<int64_t>(m_copy.length - length);
        HandOff();
        m_nPosition += static_cast<int64_t>(length);
        QueueCopy();
        return true;
    }
    m_nPosition += static_cast<int64_t>(length);
    return true;
}

void COutputFile::SettleCopy() {
    if (m_copy.length == 0) return;
    if (m_copy.length < kMinCopy) {
        // Short: through the buffer like any other bytes.
        Chunk run = std::move(m_copy);
        m_copy = Chunk();
        m_nPosition -= static_cast<int64_t>(run.length);
        Write(run.data, run.length);
        return;
    }
    m_copy.offset = m_nPosition - static_cast<int64_t>(m_copy.length);
    HandOff();
    QueueCopy();
}

bool COutputFile::Write(const void* data, size_t length) {
    if (m_fd < 0 || m_error.load() != IoFailure::kNone) return false;
    if (m_copy.length > 0) SettleCopy();  // a gathered run comes first
    const auto* p = static_cast<const uint8_t*>(data);
    m_nPosition += static_cast<int64_t>(length);
    if (m_nBuffered + length <= m_buffer.size()) {
        std::memcpy(m_buffer.data() + m_nBuffered, p, length);
        m_nBuffered += length;
        return true;
    }
    if (m_bBackground) {
        // Fill buffer after buffer; the writer thread takes each full one.
        while (length > 0) {
            size_t n = std::min(length, m_buffer.size() - m_nBuffered);
            std::memcpy(m_buffer.data() + m_nBuffered, p, n);
            m_nBuffered += n;
            p += n;
            length -= n;
            if (m_nBuffered == m_buffer.size()) HandOff();
        }
        return m_error.load() == IoFailure::kNone;
    }
    if (!Flush()) return false;
    if (length >= m_buffer.size() / 2) return WriteSync(p, length);
    std::memcpy(m_buffer.data(), p, length);
    m_nBuffered = length;
    return true;
}

bool COutputFile::WriteU16(uint16_t v) {
    uint8_t b[2];
    PutLe16(b, v);
    return Write(b, 2);
}

bool COutputFile::WriteU32(uint32_t v) {
    uint8_t b[4];
    PutLe32(b, v);
    return Write(b, 4);
}

bool COutputFile::Seek(int64_t position) {
    if (m_fd < 0 || m_error.load() != IoFailure::kNone) return false;
    if (m_bBackground && m_bSeekable) {
        // Every queued buffer carries its own offset: no need to wait.
        SettleCopy();
        HandOff();
        m_nBufferOffset = position;
        m_nPosition = position;
        return true;
    }
    if (!Flush()) return false;
    if (::lseek(m_fd, position, SEEK_SET) < 0) {
        SetError(errno);
        return false;
    }
    m_nPosition = position;
    m_nSyncAt = position;
    return true;
}

namespace {
// Set by ktr verify while it makes a save again.
std::atomic<IOutputRedirect*> g_redirect{nullptr};
// Set while a save with a manifest runs.
std::atomic<IOutputWatcher*> g_watcher{nullptr};
}  // namespace

void SetOutputRedirect(IOutputRedirect* redirect) { g_redirect.store(redirect); }

IOutputRedirect* OutputRedirect() { return g_redirect.load(); }

void SetOutputWatcher(IOutputWatcher* watcher) { g_watcher.store(watcher); }

IOutputWatcher* OutputWatcher() { return g_watcher.load(); }

void COutputFile::Watch(const std::string& path, int fd) {
    IOutputWatcher* watcher = OutputWatcher();
    m_watch = watcher ? watcher->Opened(path, fd) : nullptr;
}

void COutputFile::EndWatch(bool kept) {
    if (!m_watch) return;
    m_watch->Closed(kept);
    m_watch.reset();
}

}  // namespace ktr
