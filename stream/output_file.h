#pragma once
// A buffered output file whose first write error sticks and is reported with
// its cause (a full disk apart from other failures).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktr {

enum class WriteError : int { kNone = 0, kFailed = 1, kDiskFull = 2 };

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Creates or truncates path. 0 on success, 1 on failure (an open file is closed first).
    int Open(const std::string& path);
    // Flushes and closes; returns the first error met since Open.
    WriteError Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_strPath; }

    // Each returns false once an error has occurred; nothing is written after it.
    bool Write(const void* data, size_t length);
    bool WriteU8(uint8_t v) { return Write(&v, 1); }
    bool WriteU16(uint16_t v);
    bool WriteU32(uint32_t v);
    bool Flush();
    // Position in the file counting buffered bytes.
    int64_t Tell() const { return m_nPosition; }
    bool Seek(int64_t position);
    WriteError Error() const { return m_error; }

    // Test seam: the write that would pass `bytes` in total fails with errno `err`.
    void SetFailAfter(int64_t bytes, int err) { m_nFailAfter = bytes; m_nFailErrno = err; }

private:
    bool WriteRaw(const uint8_t* data, size_t length);
    void SetError(int err);

    int m_fd = -1;
    std::string m_strPath;
    std::vector<uint8_t> m_buffer;
    size_t m_nBuffered = 0;
    int64_t m_nPosition = 0;  // logical position (file offset of the buffer start + buffered)
    int64_t m_nWrittenTotal = 0;
    int64_t m_nFailAfter = -1;
    int m_nFailErrno = 0;
    WriteError m_error = WriteError::kNone;
};

}  // namespace ktr
