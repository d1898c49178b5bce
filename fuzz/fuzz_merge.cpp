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
#include "fuzz/scratch_files.h"

namespace {

class CCollectingSink : public ktr::IPassSink {
public:
    void PostNotify(int code, int) override { codes.push_back(code); }
    void PostProgress(int percent) override {
        if (percent < 0 || percent > 100) std::abort();
    }
    std::vector<int> codes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The first three bytes give the size of the first input.
    size_t split = (data[0] | (data[1] << 8) | (static_cast<size_t>(data[2]) << 16)) % (size - 2);
    data += 3;
    size -= 3;
    const std::string a = ktr::fuzz::Scratch("merge") + "/a.ktr", b = ktr::fuzz::Scratch("merge") + "/b.ktr", out = ktr::fuzz::Scratch("merge") + "/out.ktr";
    ktr::fuzz::Put(a, data, split);
    ktr::fuzz::Put(b, data + split, size - split);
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
