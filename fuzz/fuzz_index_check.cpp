// Runs Katalox's completeness check on an arbitrary recording and section
// index (the input split in two), then the index pass on the recording and
// the check again on what the pass wrote. Nothing may crash, hang or read
// outside the files; the files live in a scratch folder of this process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "indexer/index_pass.h"

namespace {

class CQuietHost : public ktr::IIndexHost {
public:
    void SetProgress(int) override {}
    void ShowMessage(const char*, const char*) override {}
};

std::string Scratch() {
    static std::string dir = [] {
        // In memory where there is a tmpfs: every run writes its files.
        char pattern[] = "/dev/shm/ktr_fuzz_index_XXXXXX";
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
    if (size < 4) return 0;
    // The first four bytes give the size of the section index part.
    size_t split = (data[0] | (data[1] << 8) | (static_cast<size_t>(data[2]) << 16)) % (size - 3);
    bool withHdr = data[3] & 1;
    data += 4;
    size -= 4;
    const std::string stream = Scratch() + "/s.ktr";
    Put(Scratch() + "/s.id3", data, split);
    Put(stream, data + split, size - split);
    if (withHdr)
        Put(Scratch() + "/s.hdr", nullptr, 0);
    else
        ::unlink((Scratch() + "/s.hdr").c_str());

    ktr::CIndexJob check;
    check.m_strFileName = stream;
    ktr::ID3FileCorrect(check);

    ktr::CIndexJob job;
    job.m_strFileName = stream;
    CQuietHost host;
    uint32_t rc = ktr::IndexingProc(&job, host);
    if (rc != ktr::kPassCompleted && rc != ktr::kPassEnded) std::abort();
    ktr::CIndexJob again;
    again.m_strFileName = stream;
    ktr::ID3FileCorrect(again);
    return 0;
}
