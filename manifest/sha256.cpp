/*
 * Computes SHA-256 through one OpenSSL digest context, fed piece by piece. The file functions
 * build on it: HashFile opens a path and passes the descriptor to HashDescriptor, which reads
 * blocks into the digest. Failures come back as an errno in the result, with the hash left empty.
 */
#include "manifest/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "stream/unique_fd.h"

namespace ktr {

namespace {
// Large reads cost the kernel less per byte; 1 MiB keeps the buffer in the
// processor's caches while it is hashed.
constexpr size_t kHashReadSize = 1 << 20;
}  // namespace

CSha256::CSha256() : m_pCtx(EVP_MD_CTX_new()) {
    if (!m_pCtx || EVP_DigestInit_ex(m_pCtx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

CSha256::~CSha256() { EVP_MD_CTX_free(m_pCtx); }

void CSha256::Update(const void* data, size_t length) { EVP_DigestUpdate(m_pCtx, data, length); }

std::string CSha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_pCtx, digest, &size);
    // Finalising ends the context's message, so it is initialised again before another Update can
    // begin a new one.
    EVP_DigestInit_ex(m_pCtx, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        // High half first: byte 0xa7 gives 10 and 7, hence "a7".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

FileHash HashDescriptor(int fd, int64_t length) {
    FileHash h;
    if (length < 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            h.error = errno;
            return h;
        }
        // The size is taken once, so bytes appended during the read are not hashed.
        length = st.st_size;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kHashReadSize]);
    CSha256 sha;
    int64_t at = 0;
    while (at < length) {
        // A file of 2.5 MiB asks for 1 MiB, 1 MiB and 0.5 MiB; a short read only advances by what
        // arrived, and the next request covers the rest.
        size_t want = static_cast<size_t>(std::min<int64_t>(length - at, kHashReadSize));
        ssize_t got = ::pread(fd, buffer.get(), want, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            h.error = errno;
            return h;
        }
        if (got == 0) break;  // the file became shorter: what was there is hashed
        sha.Update(buffer.get(), static_cast<size_t>(got));
        at += got;
    }
    h.size = at;
    h.sha256 = sha.HexDigest();
    return h;
}

FileHash HashFile(const std::string& path) {
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        FileHash h;
        h.error = errno;
        return h;
    }
    return HashDescriptor(fd.Get());
}

}  // namespace ktr
