#pragma once
// A file descriptor that closes itself: every descriptor the tools open
// outside COutputFile lives in one of these, so no early return leaks it.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace ktr {

class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Hands the descriptor on without closing it; holds none afterwards.
    [[nodiscard]] int Release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held (if any) and takes fd.
    void Reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    // Closes the descriptor and says whether close succeeded (a write-back
    // error can show only here).
    bool Close() {
        int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd = -1;
};

// Reads up to `length` bytes at `offset`, going on after short reads and
// interruptions: the count read (less only at the end of the file), or -1
// on an error (errno says which).
inline ssize_t ReadFullAt(int fd, void* data, size_t length, uint64_t offset) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, static_cast<uint8_t*>(data) + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace ktr
