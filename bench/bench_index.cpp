// The index pass alone, without a program's start-up, against reading the
// same file with read(2) in 128 KiB blocks (what cat does), both from the
// page cache; and the completeness check on the indexed file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "indexer/index_pass.h"

namespace {

// Drops progress and messages, so that the pass is timed without a display. A failure is still
// seen in what IndexingProc returns.
class CNoHost : public ktr::IIndexHost {
public:
    void SetProgress(int) override {}
    void ShowMessage(const char*, const char*) override {}
};

// A 256 MiB generated recording, made once per run.
const std::string& Recording() {
    // The initialiser of a static runs once, so the first benchmark to ask generates the file and
    // the later ones reuse it.
    static std::string path = [] {
        std::string p = "/tmp/ktr_bench_index.ktr";
        std::string cmd = std::string(KTRGEN_PATH) + " -o " + p + " --seed 3 --size 256M --configs 3 > /dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "ktrgen failed\n");
            // None of the benchmarks can run without the recording, so the whole process ends
            // here.
            std::exit(1);
        }
        // Indexing leaves .id3 and .hdr files beside the recording, and they go with it at exit.
        // atexit takes a plain function, so the lambda cannot capture p and spells the path again.
        std::atexit([] {
            for (const char* ext : {".ktr", ".id3", ".hdr"}) std::remove((std::string("/tmp/ktr_bench_index") + ext).c_str());
        });
        return p;
    }();
    return path;
}

int64_t FileSize(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    int64_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return size;
}

void BM_ReadLikeCat(benchmark::State& state) {
    const std::string& path = Recording();
    std::vector<char> buffer(128 << 10);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}
BENCHMARK(BM_ReadLikeCat)->Unit(benchmark::kMillisecond);

void BM_IndexPass(benchmark::State& state) {
    const std::string& path = Recording();
    CNoHost host;
    for (auto _ : state) {
        // A new job for every iteration, so nothing carries over from the pass before.
        ktr::CIndexJob job;
        job.m_strFileName = path;
        if (ktr::IndexingProc(&job, host) != ktr::kPassCompleted) state.SkipWithError("the pass failed");
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}
BENCHMARK(BM_IndexPass)->Unit(benchmark::kMillisecond);

void BM_CompletenessCheck(benchmark::State& state) {
    const std::string& path = Recording();
    CNoHost host;
    ktr::CIndexJob first;
    first.m_strFileName = path;
    // The index is built ahead of the timed loop, so only the check is measured.
    ktr::IndexingProc(&first, host);
    for (auto _ : state) {
        ktr::CIndexJob job;
        job.m_strFileName = path;
        if (!ktr::ID3FileCorrect(job)) state.SkipWithError("the fresh index is not complete");
    }
}
BENCHMARK(BM_CompletenessCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
