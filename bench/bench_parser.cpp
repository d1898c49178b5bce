// Parser throughput over an in-memory generated recording, fed in 65535-byte
// appends as the reading pass feeds it (the copy into the buffer included).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stream/stream_parser.h"

namespace {

// Generated and loaded on the first call, then kept in memory for the later ones.
const std::vector<uint8_t>& Recording() {
    static std::vector<uint8_t> bytes = [] {
        std::string path = "/tmp/ktr_bench_parser.ktr";
        std::string cmd = std::string(KTRGEN_PATH) + " -o " + path + " --seed 7 --size 256M > /dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "ktrgen failed\n");
            std::exit(1);
        }
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> v{std::istreambuf_iterator<char>(f), {}};
        // The bytes are in memory by now, so the file can go and the loop does not touch the disk.
        std::remove(path.c_str());
        return v;
    }();
    return bytes;
}

void BM_ParseInAppends(benchmark::State& state) {
    const auto& bytes = Recording();
    const size_t block = static_cast<size_t>(state.range(0));
    int64_t records = 0;
    for (auto _ : state) {
        // Each iteration parses the whole recording from a clean state.
        ktr::CStreamParser p;
        p.Reset();
        for (size_t at = 0; at < bytes.size(); at += block) {
            // The last append takes what is left: 100000 bytes would go in as 65535 and 34465.
            size_t n = std::min(block, bytes.size() - at);
            p.Append(bytes.data() + at, n, true);
            // Every event is taken out before more bytes are appended; kNeedMore ends the round
            // and is not counted.
            for (int ev = p.Next(); ev != ktr::CStreamParser::kNeedMore; ev = p.Next()) ++records;
        }
    }
    benchmark::DoNotOptimize(records);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
// The argument reaches the function as state.range(0), the size of an append.
BENCHMARK(BM_ParseInAppends)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace

