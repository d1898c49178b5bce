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
#include "fuzz/scratch_files.h"

namespace {

class CQuietHost : public ktr::IIndexHost {
public:
    void SetProgress(int) override {}
    void ShowMessage(const char*, const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // The first four bytes give the size of the section index part.
    size_t split = (data[0] | (data[1] << 8) | (static_cast<size_t>(data[2]) << 16)) % (size - 3);
    bool withHdr = data[3] & 1;
    data += 4;
    size -= 4;
    const std::string stream = ktr::fuzz::Scratch("index") + "/s.ktr";
    ktr::fuzz::Put(ktr::fuzz::Scratch("index") + "/s.id3", data, split);
    ktr::fuzz::Put(stream, data + split, size - split);
    if (withHdr)
        ktr::fuzz::Put(ktr::fuzz::Scratch("index") + "/s.hdr", nullptr, 0);
    else
        ::unlink((ktr::fuzz::Scratch("index") + "/s.hdr").c_str());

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
