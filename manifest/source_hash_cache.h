#pragma once
// The whole-file SHA-256 of recordings already hashed, so that a second
// export of one recording does not read all of it again.
//
// The cache is per user, under $XDG_CACHE_HOME/ktr/source-sha256 (or
// ~/.cache/ktr/source-sha256), one small file per recording named by its
// device and inode, holding its size, modification time and hash. It lives
// there and not beside the recordings because a recording's folder is often
// not the user's to write into (a shared archive, read-only media), and a
// save must touch nothing the user did not name as output. An entry counts
// only while size, modification time (to the nanosecond), device and inode
// all still match; anything else is hashed again.
#include <cstdint>
#include <optional>
#include <string>

namespace ktr {

// What identifies one state of a file.
struct FileState {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970-01-01 UTC

    bool operator==(const FileState&) const = default;
};

std::optional<FileState> StateOf(int fd);
std::optional<FileState> StateOf(const std::string& path);

// The folder of the cache; empty when neither $XDG_CACHE_HOME nor $HOME is set.
std::string SourceHashCacheFolder();
// The hash recorded for exactly this state, or nullopt.
std::optional<std::string> CachedSourceHash(const FileState& state);
// Records the hash of this state (quietly nothing when the cache cannot be written).
void StoreSourceHash(const FileState& state, const std::string& sha256);

}  // namespace ktr
