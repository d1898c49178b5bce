// Scans an arbitrary recording the way `ktr scan` does, and again from the
// section index the index pass writes for it (or from an arbitrary section
// index: the first three bytes say how much of the input is one). Nothing
// may crash or hang, and what a scan keeps stays within its bounds, its
// lists in file order, its summary consistent with them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_files.h"
#include "indexer/index_pass.h"
#include "indexer/scan.h"

namespace {

class CQuietHost : public ktr::IIndexHost {
public:
    void SetProgress(int) override {}
    void ShowMessage(const char*, const char*) override {}
};

// `ordered`: a scan of the stream lists its gaps and damage in file order;
// an arbitrary section index may give any offsets.
void Check(const ktr::ScanResult& r, bool ordered) {
    if (r.configurations.size() > ktr::kScanMaxListedConfigurations || r.gaps.size() > ktr::kScanMaxListedGaps ||
        r.damage.size() > ktr::kScanMaxListedDamage || r.sections.size() > ktr::kScanMaxSections)
        std::abort();
    for (size_t i = 1; ordered && i < r.gaps.size(); ++i)
        if (r.gaps[i].offset <= r.gaps[i - 1].offset) std::abort();
    for (size_t i = 1; i < r.damage.size(); ++i)
        if (r.damage[i].offset < r.damage[i - 1].offset) std::abort();
    for (const auto& d : r.damage)
        if (d.length < 0 || d.offset < 0 || static_cast<uint64_t>(d.offset + d.length) > r.size) std::abort();
    for (const auto& s : r.sections)
        if (s.configuration < 0 || s.pairCount > ktr::kMaxLevelPairs) std::abort();
    if (r.Verdict().empty() || (r.Whole() && (r.omitted.gaps || r.omitted.damage))) std::abort();
    if (r.HasTime() && r.FirstTime() > r.LastTime()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t split = (data[0] | (data[1] << 8) | (static_cast<size_t>(data[2] & 0x7F) << 16)) % (size - 2);
    const bool ownIndex = data[2] & 0x80;
    data += 3;
    size -= 3;
    const std::string dir = ktr::fuzz::Scratch("scan");
    const std::string stream = dir + "/s.ktr";
    ktr::fuzz::Put(stream, data + split, size - split);

    ktr::ScanResult pass;
    std::string error;
    if (ktr::ScanFile(stream, pass, {}, {}, error)) Check(pass, true);

    if (ownIndex) {
        ktr::fuzz::Put(dir + "/s.id3", data, split);
        ktr::fuzz::Put(dir + "/s.hdr", data, split - split % 8);
    } else {
        ktr::CIndexJob job;
        job.m_strFileName = stream;
        CQuietHost host;
        ktr::IndexingProc(&job, host);
    }
    ktr::ScanResult index;
    if (ktr::ScanFromIndex(stream, index)) Check(index, !ownIndex);
    return 0;
}
