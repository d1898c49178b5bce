#pragma once
// Outputs made in memory instead of files: while installed (SetOutputRedirect),
// every output a save creates is an anonymous memory file (memfd), so a
// save can be run again and its outputs hashed without a file being written
// anywhere. The memory is the process's and goes with it. A whole file is
// kept, not only a running hash, because the containers go back to patch
// their headers and indexes once the end is known.
#include <map>
#include <string>

#include "manifest/sha256.h"
#include "stream/output_file.h"
#include "stream/unique_fd.h"

namespace ktr {

class CMemoryOutputs : public IOutputRedirect {
public:
    CMemoryOutputs() = default;
    CMemoryOutputs(const CMemoryOutputs&) = delete;
    CMemoryOutputs& operator=(const CMemoryOutputs&) = delete;

    int Create(const std::string& path) override;
    int Reopen(const std::string& path) override;

    // The paths made, in name order.
    std::map<std::string, CUniqueFd> const& Files() const { return m_files; }
    // The hash of what was made for `path` (error ENOENT when nothing was).
    FileHash Hash(const std::string& path) const;

private:
    std::map<std::string, CUniqueFd> m_files;  // path -> the descriptor kept
};

}  // namespace ktr
