#include "manifest/output_hasher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "manifest/sha256.h"
#include "stream/unique_fd.h"

namespace ktr {

namespace {
// Read back in pieces that stay in the processor's caches while hashed.
constexpr size_t kPiece = 1 << 20;
// Writes noted before the thread is woken to follow them.
constexpr size_t kBatch = 32;
}  // namespace

struct COutputHasher::Core {
    // One output as far as its writes have been followed.
    struct File {
        std::string path;
        CUniqueFd fd;  // a descriptor of its own: the file is read after its writer closed it
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t at = 0;       // every byte before this has been accounted for
        bool mirror = false;  // so far the source's bytes from offset 0
        bool broken = false;  // not followed: read afterwards
        bool done = false;    // closed with every byte accounted for
        CSha256 sha;
        std::string digest;
    };
    struct Event {
        enum Kind { kWritten, kUnfollowed, kClosed } kind = kWritten;
        std::shared_ptr<File> file;
        int64_t offset = 0;
        size_t length = 0;
        bool copied = false;  // copied by the kernel from the same offset of the source
        bool kept = false;
    };

    CUniqueFd source;
    uint64_t sourceDevice = 0;
    uint64_t sourceInode = 0;
    int64_t sourceSize = -1;

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<Event> queue;
    bool busy = false;
    bool stop = false;
    std::map<std::string, std::shared_ptr<File>> files;  // by path: the last file made there
    std::thread thread;
    std::unique_ptr<uint8_t[]> buffer{new uint8_t[kPiece]};
    std::unique_ptr<uint8_t[]> sourceBuffer{new uint8_t[kPiece]};

    // Writes are handed over in batches: waking the thread for each would
    // cost the writing thread more than the thread's work on most of them.
    void Push(Event e) {
        bool wake = e.kind != Event::kWritten;
        {
            std::lock_guard lock(mutex);
            if (stop) return;
            queue.push_back(std::move(e));
            wake = wake || queue.size() >= kBatch;
        }
        if (wake) cv.notify_all();
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty()) return;
            Event e = std::move(queue.front());
            queue.pop_front();
            busy = true;
            lock.unlock();
            Handle(e);
            lock.lock();
            busy = false;
            cv.notify_all();
        }
    }

    void WaitIdle() {
        cv.notify_all();  // the last batch
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return queue.empty() && !busy; });
    }

    static void Break(File& f) {
        f.broken = true;
        f.fd.Close();
    }

    static bool ReadFully(int fd, uint8_t* into, size_t length, int64_t at) {
        return ReadFullAt(fd, into, length, static_cast<uint64_t>(at)) == static_cast<ssize_t>(length);
    }

    // Adds the file's bytes [from, from + length) to its hash.
    bool Hash(File& f, int64_t from, int64_t length) {
        while (length > 0) {
            size_t n = static_cast<size_t>(std::min<int64_t>(length, kPiece));
            if (!ReadFully(f.fd.Get(), buffer.get(), n, from)) return false;
            f.sha.Update(buffer.get(), n);
            from += static_cast<int64_t>(n);
            length -= static_cast<int64_t>(n);
        }
        return true;
    }

    // Whether the file's bytes [at, at + length) are the source's at the same offset.
    bool SameAsSource(File& f, int64_t at, int64_t length) {
        if (!source.Valid() || at + length > sourceSize) return false;
        while (length > 0) {
            size_t n = static_cast<size_t>(std::min<int64_t>(length, kPiece));
            if (!ReadFully(f.fd.Get(), buffer.get(), n, at) || !ReadFully(source.Get(), sourceBuffer.get(), n, at) ||
                std::memcmp(buffer.get(), sourceBuffer.get(), n) != 0)
                return false;
            at += static_cast<int64_t>(n);
            length -= static_cast<int64_t>(n);
        }
        return true;
    }

    // From now on the file is hashed: first what it holds so far.
    bool StopMirroring(File& f) {
        f.mirror = false;
        return Hash(f, 0, f.at);
    }

    void Handle(const Event& e) {
        File& f = *e.file;
        if (f.broken) return;
        switch (e.kind) {
            case Event::kUnfollowed: Break(f); return;
            case Event::kWritten: {
                const auto length = static_cast<int64_t>(e.length);
                // Only writes that follow one another from the start are followed.
                if (e.offset != f.at) return Break(f);
                if (f.mirror && (e.copied || SameAsSource(f, e.offset, length))) {
                    f.at += length;
                    return;
                }
                if ((f.mirror && !StopMirroring(f)) || !Hash(f, e.offset, length)) return Break(f);
                f.at += length;
                return;
            }
            case Event::kClosed:
                if (!e.kept) return Break(f);
                // Only a whole copy has the source's hash.
                if (f.mirror && f.at != sourceSize && !StopMirroring(f)) return Break(f);
                if (!f.mirror) f.digest = f.sha.HexDigest();
                f.done = true;
                f.fd.Close();
                return;
        }
    }
};

namespace {

class CWatch : public IOutputWatch {
public:
    CWatch(std::shared_ptr<COutputHasher::Core> core, std::shared_ptr<COutputHasher::Core::File> file)
        : m_core(std::move(core)), m_file(std::move(file)) {}

    void Written(int64_t offset, size_t length, int source, int64_t from) override {
        using Event = COutputHasher::Core::Event;
        Event e;
        e.kind = Event::kWritten;
        e.file = m_file;
        e.offset = offset;
        e.length = length;
        if (source >= 0 && from == offset && m_core->source.Valid()) {
            struct stat st {};
            e.copied = ::fstat(source, &st) == 0 && static_cast<uint64_t>(st.st_dev) == m_core->sourceDevice &&
                       static_cast<uint64_t>(st.st_ino) == m_core->sourceInode;
        }
        m_core->Push(std::move(e));
    }
    void Unfollowed() override {
        COutputHasher::Core::Event e;
        e.kind = COutputHasher::Core::Event::kUnfollowed;
        e.file = m_file;
        m_core->Push(std::move(e));
    }
    void Closed(bool kept) override {
        COutputHasher::Core::Event e;
        e.kind = COutputHasher::Core::Event::kClosed;
        e.file = m_file;
        e.kept = kept;
        m_core->Push(std::move(e));
    }

private:
    std::shared_ptr<COutputHasher::Core> m_core;
    std::shared_ptr<COutputHasher::Core::File> m_file;
};

}  // namespace

COutputHasher::COutputHasher(const std::string& source) : m_core(std::make_shared<Core>()) {
    m_core->source = CUniqueFd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (m_core->source.Valid()) m_source = StateOf(m_core->source.Get());
    if (m_source) {
        m_core->sourceDevice = m_source->device;
        m_core->sourceInode = m_source->inode;
        m_core->sourceSize = m_source->size;
    } else {
        m_core->source.Close();
    }
    m_core->thread = std::thread([core = m_core.get()] { core->Run(); });
    SetOutputWatcher(this);
}

COutputHasher::~COutputHasher() {
    if (OutputWatcher() == this) SetOutputWatcher(nullptr);
    {
        std::lock_guard lock(m_core->mutex);
        m_core->stop = true;
        m_core->queue.clear();  // no manifest is made of what is left
    }
    m_core->cv.notify_all();
    if (m_core->thread.joinable()) m_core->thread.join();
}

std::unique_ptr<IOutputWatch> COutputHasher::Opened(const std::string& path, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;  // a pipe: nothing to read back
    auto file = std::make_shared<Core::File>();
    // The writer's descriptor is open for writing only: the same file is
    // opened again for reading, through the descriptor (the name may be a
    // file beside the final one, renamed at the close).
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    file->fd = CUniqueFd(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file->fd.Valid()) return nullptr;
    file->path = path;
    file->device = static_cast<uint64_t>(st.st_dev);
    file->inode = static_cast<uint64_t>(st.st_ino);
    file->mirror = m_core->source.Valid();
    {
        std::lock_guard lock(m_core->mutex);
        m_core->files[path] = file;
    }
    return std::make_unique<CWatch>(m_core, std::move(file));
}

void COutputHasher::Finish() {
    if (OutputWatcher() == this) SetOutputWatcher(nullptr);
    m_core->WaitIdle();
}

std::optional<COutputHasher::Result> COutputHasher::HashOf(const std::string& path) const {
    std::shared_ptr<Core::File> f;
    {
        std::lock_guard lock(m_core->mutex);
        auto it = m_core->files.find(path);
        if (it == m_core->files.end()) return std::nullopt;
        f = it->second;
    }
    // Hashed while written, and still the file at the name, as long.
    struct stat st {};
    if (!f->done || f->broken || ::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != f->device ||
        static_cast<uint64_t>(st.st_ino) != f->inode || st.st_size != f->at)
        return std::nullopt;
    return Result{f->at, f->digest};
}

}  // namespace ktr
