#include "stream/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ktr {

namespace {
constexpr size_t kBufferSize = 1 << 20;
}

COutputFile::~COutputFile() { Close(); }

int COutputFile::Open(const std::string& path) {
    Close();
    m_error = WriteError::kNone;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    m_fd = fd;
    m_strPath = path;
    m_buffer.resize(kBufferSize);
    m_nBuffered = 0;
    m_nPosition = 0;
    m_nWrittenTotal = 0;
    return 0;
}

WriteError COutputFile::Close() {
    if (m_fd < 0) return m_error;
    Flush();
    if (::close(m_fd) != 0 && m_error == WriteError::kNone) SetError(errno);
    m_fd = -1;
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_nBuffered = 0;
    return m_error;
}

void COutputFile::SetError(int err) {
    if (m_error != WriteError::kNone) return;
    m_error = (err == ENOSPC || err == EDQUOT || err == EFBIG) ? WriteError::kDiskFull : WriteError::kFailed;
}

bool COutputFile::WriteRaw(const uint8_t* data, size_t length) {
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
        ssize_t n = ::write(m_fd, data, chunk);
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
        m_nWrittenTotal += n;
    }
    return true;
}

bool COutputFile::Flush() {
    if (m_fd < 0 || m_error != WriteError::kNone) return false;
    if (m_nBuffered == 0) return true;
    size_t n = m_nBuffered;
    m_nBuffered = 0;
    return WriteRaw(m_buffer.data(), n);
}

bool COutputFile::Write(const void* data, size_t length) {
    if (m_fd < 0 || m_error != WriteError::kNone) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    m_nPosition += static_cast<int64_t>(length);
    if (m_nBuffered + length <= m_buffer.size()) {
        std::memcpy(m_buffer.data() + m_nBuffered, p, length);
        m_nBuffered += length;
        return true;
    }
    if (!Flush()) return false;
    if (length >= m_buffer.size() / 2) return WriteRaw(p, length);
    std::memcpy(m_buffer.data(), p, length);
    m_nBuffered = length;
    return true;
}

bool COutputFile::WriteU16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return Write(b, 2);
}

bool COutputFile::WriteU32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return Write(b, 4);
}

bool COutputFile::Seek(int64_t position) {
    if (!Flush()) return false;
    if (::lseek(m_fd, position, SEEK_SET) < 0) {
        SetError(errno);
        return false;
    }
    m_nPosition = position;
    return true;
}

}  // namespace ktr
