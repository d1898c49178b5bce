// ktr index FILE [--force]: builds FILE's header index (.hdr) and section
// index (.id3) with the index pass that Katalox runs, after the same
// completeness check. Messages come from the indexer's language file, found
// as "../cfg/lang.cfg" beside the ktr executable like Katalox finds it
// beside its host.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/texts.h"
#include "export/failure_text.h"
#include "resources/text_ids.h"
#include "config/config.h"
#include "indexer/index_messages.h"
#include "indexer/index_pass.h"
#include "stream/stream_pass.h"

namespace ktr::cli {

namespace {

struct IndexOptions {
    std::string file;
    bool force = false;
    bool quiet = false;
};

// "path: reason" for an index file that could not be created: its folder
// must take a new file.
std::string WhyNotCreated(const std::string& path) {
    namespace fs = std::filesystem;
    std::string folder = fs::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return path + ": " + std::strerror(errno);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + ": " + std::strerror(EISDIR);
    return path + ": cannot be created";
}

// The pass's host: progress into an atomic the main thread draws from, and
// messages to stderr. The trees are touched only here while the pass runs.
class CCliIndexHost : public IIndexHost {
public:
    CCliIndexHost(CConfig& lang, CConfig& main, const std::string& file) : m_lang(lang), m_main(main), m_file(file) {}
    void SetProgress(int percent) override { m_nPercent = percent; }
    void ShowMessage(const char* textKey, const char* captionKey) override {
        (void)captionKey;
        std::string key = textKey;
        std::string detail;
        // An index file that could not be made: which one, and the system's reason.
        if (key == "id3_file_not_opened" || key == "hdr_file_not_opened")
            detail = " (" + WhyNotCreated(IndexPath(m_file, key[0] == 'i' ? ".id3" : ".hdr")) + ")";
        std::fprintf(stderr, "ktr: %s: %s%s\n", m_file.c_str(), LookupMessage(m_main, m_lang, textKey).c_str(),
                     detail.c_str());
    }
    std::atomic<int> m_nPercent{0};

private:
    CConfig& m_lang;
    CConfig& m_main;
    std::string m_file;
};

long long EntryCount(const std::string& path, size_t entrySize) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) / static_cast<long long>(entrySize) : 0;
}

// Why the index files cannot go beside `file`: a name in /dev or /proc
// (/dev/stdin, /proc/self/fd/0) stands for a descriptor, and its index would
// be made among the system's devices. Empty when they can.
std::string NoPlaceForIndex(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(file), ec).parent_path();
    fs::path real = fs::weakly_canonical(folder, ec);
    for (const fs::path& f : {folder.lexically_normal(), real}) {
        std::string s = f.string();
        for (const char* system : {"/dev", "/proc"})
            if (s == system || s.rfind(std::string(system) + "/", 0) == 0)
                return "the index files would be made in " + s +
                       "; name the recording by its own path (not a device or a descriptor)";
    }
    return {};
}

int RunIndex(const IndexOptions& o) {
    if (std::string why = NoPlaceForIndex(o.file); !why.empty()) {
        std::fprintf(stderr, "ktr: %s: %s\n", o.file.c_str(), why.c_str());
        return 1;
    }
    CConfig lang, main;
    LoadIndexerConfig(IndexerConfigFolder(), lang, main);
    CIndexJob job;
    job.m_strFileName = o.file;
    if (!o.force && ID3FileCorrect(job)) {
        std::printf("index is complete\n");
        return 0;
    }
    const bool writeID3 = job.m_bWriteID3;
    const bool writeHdr = job.m_bWriteHdr;

    CCliIndexHost host(lang, main, o.file);
    CProgressLine progress("indexing", o.quiet);
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    uint32_t rc = kPassEnded;
    std::thread worker([&] {
        uint32_t r = IndexingProc(&job, host);
        std::lock_guard<std::mutex> lock(mutex);
        rc = r;
        done = true;
        ended.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            if (Interrupted() || PassControl().Cancelled()) job.RequestCancel();
            progress.Set(host.m_nPercent);
        }
    }
    worker.join();
    progress.Done();

    const ITextLookup& texts = CliTexts();
    if (job.CancelRequested()) {
        std::fprintf(stderr, "ktr: cancelled\n");
        return 1;
    }
    if (job.Failed()) {
        // A failure of reading or writing by its text; any other: the stream is no KTR.
        const TextId id = TextFor(job.Failure().kind);
        std::string text = id != kTextNone ? texts.Lookup(id) : LookupMessage(main, lang, kMsgNotKtrFile);
        std::fprintf(stderr, "ktr: %s: %s\n", o.file.c_str(), text.c_str());
        return 1;
    }
    // A file that could not be opened has had its message already.
    if (rc != kPassCompleted) return 1;
    if (writeHdr) {
        std::string path = IndexPath(o.file, ".hdr");
        std::printf("%s: %lld header records\n", path.c_str(), EntryCount(path, kHdrValueSize));
    }
    if (writeID3) {
        std::string path = IndexPath(o.file, ".id3");
        std::printf("%s: %lld sections\n", path.c_str(), EntryCount(path, kID3EntrySize));
    }
    return 0;
}

}  // namespace

void RegisterIndex(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<IndexOptions>();
    CLI::App* cmd = app.add_subcommand(
        "index", "Build the header index (.hdr) and the section index (.id3) beside a recording, as Katalox does");
    cmd->add_option("FILE", options->file, "KTR recording")->required();
    cmd->add_flag("--force", options->force, "rebuild even when the index files are complete");
    cmd->add_flag("-q,--quiet", options->quiet, "no progress bar");
    cmd->callback([options, &exitCode] { exitCode = RunIndex(*options); });
}

}  // namespace ktr::cli
