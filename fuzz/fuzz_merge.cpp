// Merges two arbitrary inputs (the input split in two) into one output and
// checks that the merge always ends with a notification, and that what it
// wrote reads back through the parser without a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/merge.h"
#include "stream/stream_parser.h"

namespace {

class CCollectingSink : public ktr::IPassSink {
public:
    void PostNotify(int code, int) override { codes.push_back(code); }
    void PostProgress(int percent) override {
        if (percent < 0 || percent > 100) std::abort();
    }
    std::vector<int> codes;
};

std::string Scratch() {
    static std::string dir = [] {
        // In memory where there is a tmpfs: every run writes its files.
        char pattern[] = "/dev/shm/ktr_fuzz_merge_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

void Put(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The first three bytes give the size of the first input.
    size_t split = (data[0] | (data[1] << 8) | (static_cast<size_t>(data[2]) << 16)) % (size - 2);
    data += 3;
    size -= 3;
    const std::string a = Scratch() + "/a.ktr", b = Scratch() + "/b.ktr", out = Scratch() + "/out.ktr";
    Put(a, data, split);
    Put(b, data + split, size - split);
    ::unlink(out.c_str());

    CCollectingSink sink;
    ktr::CPassControl control;
    ktr::CMerge merge(sink, control);
    merge.RunHere(ktr::MergeRequest{{a, b}, out});
    if (sink.codes.empty()) std::abort();

    // The output reads back record by record.
    FILE* f = std::fopen(out.c_str(), "rb");
    if (!f) return 0;
    ktr::CStreamParser parser;
    std::vector<uint8_t> block(65536);
    for (size_t got; (got = std::fread(block.data(), 1, block.size(), f)) > 0;) {
        if (parser.Append(block.data(), got) < 0) std::abort();
        while (parser.Next() != ktr::CStreamParser::kNeedMore) {
        }
    }
    std::fclose(f);
    return 0;
}
