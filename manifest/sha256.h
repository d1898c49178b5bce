#pragma once
// SHA-256 through OpenSSL's libcrypto (which uses the processor's SHA
// instructions where it has them), of bytes handed in pieces or of a whole
// file read in large blocks.
#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace ktr {

class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;
    void Update(const void* data, size_t length);
    // The digest as 64 lower-case hex digits; the object starts afresh after it.
    std::string HexDigest();

private:
    evp_md_ctx_st* m_pCtx;
};

struct FileHash {
    int error = 0;      // errno of a failed open or read, 0 when it was read whole
    int64_t size = 0;   // bytes hashed
    std::string sha256; // empty on failure
};

// Hashes the file at `path` from its start to its end.
FileHash HashFile(const std::string& path);
// Hashes an open file from offset 0 up to `length` bytes (to its end when
// negative), with positioned reads: the descriptor's offset is not moved.
FileHash HashDescriptor(int fd, int64_t length = -1);

}  // namespace ktr
