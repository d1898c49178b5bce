/*
 * Backs each output path with an anonymous memory file. Creating one keeps a descriptor in the map
 * and hands the caller a duplicate; reopening and hashing find the kept one by the same path
 * string.
 */
#include "manifest/memory_outputs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ktr {

int CMemoryOutputs::Create(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    CUniqueFd made(::memfd_create(name.c_str(), MFD_CLOEXEC));
    if (!made.Valid()) return -1;
    // Made again under the same name (a replaced part): the new one counts.
    CUniqueFd& kept = m_files[path];
    kept = std::move(made);
    // The caller can close this duplicate without losing the bytes, because the kept descriptor
    // still holds the memory file for Reopen and Hash.
    return ::fcntl(kept.Get(), F_DUPFD_CLOEXEC, 0);
}

int CMemoryOutputs::Reopen(const std::string& path) {
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        errno = ENOENT;
        return -1;
    }
    return ::fcntl(it->second.Get(), F_DUPFD_CLOEXEC, 0);
}

FileHash CMemoryOutputs::Hash(const std::string& path) const {
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        FileHash h;
        h.error = ENOENT;
        return h;
    }
    return HashDescriptor(it->second.Get());
}

}  // namespace ktr
