#pragma once
// Katalox: builds the header index (".hdr") and the section index (".id3")
// of a KTR stream under a modal progress dialog. The library exports one
// function, Indexing; everything else in this header is defined inline, so a
// host needs nothing from the library but that symbol (load it with dlopen
// and look up "Indexing", or link against it).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

class QWidget;

namespace ktr {

// A file opened for writing that a caller may hand to Indexing as a fallback
// output, used only when Katalox cannot create an index file itself. Katalox
// writes to it but never closes it; the caller keeps it open until Indexing
// returns and closes it afterwards (or lets the destructor do it).
class CFile {
public:
    CFile() = default;
    explicit CFile(const char* path) { Open(path); }
    ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Creates or truncates `path`; false when that fails.
    bool Open(const char* path) {
        Close();
        m_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return m_fd >= 0;
    }
    bool IsOpen() const { return m_fd >= 0; }
    // Writes all `length` bytes; false when the file is not open or a write fails.
    bool Write(const void* data, size_t length) {
        if (m_fd < 0) return false;
        const char* p = static_cast<const char*>(data);
        while (length > 0) {
            ssize_t n = ::write(m_fd, p, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    // Closes the file; false when closing reports an error.
    bool Close() {
        if (m_fd < 0) return true;
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd = -1;
};

}  // namespace ktr

// Results of Indexing.
enum : int {
    kIndexingComplete = 2,    // the index files were complete already; no dialog was shown
    kIndexingCancelled = 1,   // the user cancelled the pass
    kIndexingDone = 0,        // the dialog closed after the pass ended (normally, or a file could not be opened)
    kIndexingFailed = -1,     // empty path, not a KTR stream, the pass failed, or no dialog could be shown
};

extern "C" {
// Builds the index files of the KTR stream `path` beside it, showing a modal
// progress dialog parented to `parent` (may be null), which also owns every
// message box. Blocks until the dialog has closed; runs a Qt application of
// its own when the host has none. `id3File` and `hdrFile` (may be null) are
// used only when the ".id3" or ".hdr" file cannot be created. Returns one of
// the kIndexing* values. Must be called on the thread that runs the host's
// user interface, and not again while a call is in progress.
__attribute__((visibility("default"))) int Indexing(const char* path, QWidget* parent, ktr::CFile* id3File,
                                                    ktr::CFile* hdrFile);
}

// The type of Indexing, for hosts that look it up with dlsym.
using IndexingFunction = int (*)(const char*, QWidget*, ktr::CFile*, ktr::CFile*);
