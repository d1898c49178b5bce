/*
 * Keeps one small text entry per source file, so an unchanged file need not be hashed twice.
 * StateOf takes the file's identity from the open descriptor or path; lookup and store both turn
 * that state into the same entry path. A lookup trusts the entry only if its tag, size,
 * modification time and hash format all check out, and otherwise reports a miss. With no usable
 * cache folder, lookups miss and stores do nothing.
 */
#include "manifest/source_hash_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ktr {

namespace {

constexpr const char* kEntryTag = "ktr-source-sha256 1";

std::optional<FileState> FromStat(const struct stat& st) {
    FileState s;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.size = st.st_size;
    // Widened to 64 bits before multiplying: 5 s and 7 ns become 5000000007.
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

std::string EntryPath(const FileState& state) {
    std::string folder = SourceHashCacheFolder();
    if (folder.empty()) return {};
    // Size and time are left out of the name, so a modified file maps to its old entry and the
    // next store replaces it instead of adding another.
    return folder + "/" + std::to_string(state.device) + "-" + std::to_string(state.inode);
}

bool IsHex64(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::optional<FileState> StateOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FromStat(st);
}

std::optional<FileState> StateOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FromStat(st);
}

std::string SourceHashCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative $XDG_CACHE_HOME is ignored, as the XDG base directory rules say.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/ktr/source-sha256";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/ktr/source-sha256";
    return {};
}

std::optional<std::string> CachedSourceHash(const FileState& state) {
    std::string path = EntryPath(state);
    if (path.empty()) return std::nullopt;
    std::ifstream in(path);
    std::string tag, sha;
    int64_t size = -1, mtime = -1;
    // A file that could not be opened fails at getline, so a missing entry is an ordinary miss.
    if (!std::getline(in, tag) || tag != kEntryTag || !(in >> size >> mtime >> sha)) return std::nullopt;
    if (size != state.size || mtime != state.mtimeNs || !IsHex64(sha)) return std::nullopt;
    return sha;
}

void StoreSourceHash(const FileState& state, const std::string& sha256) {
    std::string path = EntryPath(state);
    if (path.empty() || !IsHex64(sha256)) return;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder, ec);
    // Only the user reads what they exported.
    ::chmod(folder.c_str(), 0700);
    // Written whole under another name and renamed: a reader never sees half an entry.
    std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << kEntryTag << "\n" << state.size << " " << state.mtimeNs << " " << sha256 << "\n";
        // Buffered write errors, such as a full disk, surface at this flush; the partial file is
        // removed and an earlier entry stays as it was.
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) std::filesystem::remove(temp, ec);
}

}  // namespace ktr
