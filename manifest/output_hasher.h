#pragma once
// The SHA-256 of a save's outputs, worked out on a thread of its own while
// the save writes them (installed as the process's output watcher for as
// long as it lives). The thread follows each file's writes in order and
// reads back what reached the file (from the page cache, just written), so
// the save's own threads do not wait for the hash.
//
// An output that is so far a byte-for-byte copy of the source from its
// first byte (a whole save of every channel) is not hashed at all while it
// stays one: the runs the kernel copied from the same offset of the source
// are the source's bytes, and the few written from memory are compared with
// the source's. Whole, such an output has the source's hash; the first byte
// that differs starts the hash of the output from its beginning.
//
// A file whose writes do not follow one another from offset 0 to its end,
// or that is patched at its close or handed to another writer (a WAV
// header, the films), gets no hash here: the manifest reads it afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "manifest/source_hash_cache.h"
#include "stream/output_file.h"

namespace ktr {

class COutputHasher : public IOutputWatcher {
public:
    // `source`: the recording the save reads.
    explicit COutputHasher(const std::string& source);
    ~COutputHasher() override;
    COutputHasher(const COutputHasher&) = delete;
    COutputHasher& operator=(const COutputHasher&) = delete;

    std::unique_ptr<IOutputWatch> Opened(const std::string& path, int fd) override;

    // Uninstalls the watcher and waits until every write seen has been hashed.
    void Finish();

    struct Result {
        int64_t size = 0;
        // The hash of its bytes; empty when the file is a whole copy of the source.
        std::string sha256;
    };
    // What was worked out for the output at `path` (the file now there,
    // every byte of it), or nullopt when it must be read to be hashed.
    std::optional<Result> HashOf(const std::string& path) const;
    // The source as it was found (its copies count only while it is that file).
    const std::optional<FileState>& Source() const { return m_source; }

    struct Core;

private:
    std::optional<FileState> m_source;
    std::shared_ptr<Core> m_core;
};

}  // namespace ktr
