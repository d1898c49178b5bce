#include "manifest/memory_outputs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace ktr {

CMemoryOutputs::~CMemoryOutputs() {
    for (auto& [path, fd] : m_files) ::close(fd);
}

int CMemoryOutputs::Create(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) return -1;
    // Made again under the same name (a replaced part): the new one counts.
    auto [it, fresh] = m_files.emplace(path, fd);
    if (!fresh) {
        ::close(it->second);
        it->second = fd;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int CMemoryOutputs::Reopen(const std::string& path) {
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        errno = ENOENT;
        return -1;
    }
    return ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
}

FileHash CMemoryOutputs::Hash(const std::string& path) const {
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        FileHash h;
        h.error = ENOENT;
        return h;
    }
    return HashDescriptor(it->second);
}

}  // namespace ktr
