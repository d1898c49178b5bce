#include "stream/last_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>
#include <vector>

#include "stream/little_endian.h"
#include "stream/records.h"
#include "stream/unique_fd.h"

namespace ktr {

namespace {

using ListedChannels = std::array<bool, kChannelSpace>;

// Where the records from a time record at p[0] lead: exactly to p[n], into
// a record that p[n] cuts short (the end of the file), or elsewhere: a header
// record, or a data record of a channel not listed.
enum class Chain { kExact, kCutShort, kNo };

// `known` holds the chains already followed from later time records, by
// stream offset (p[0] is at `offset`): a chain that reaches one of them ends
// as it does.
Chain FollowChain(const uint8_t* p, size_t n, int64_t offset, const ListedChannels& listed,
                  const std::unordered_map<int64_t, Chain>& known) {
    size_t pos = kTimeRecordSize;
    while (pos < n) {
        const size_t left = n - pos;
        if (left < 4) return Chain::kCutShort;
        uint32_t word = LoadLe32(p + pos);
        if (word == kTimeSync) {
            auto it = known.find(offset + static_cast<int64_t>(pos));
            if (it != known.end()) return it->second;
            if (left < kTimeRecordSize) return Chain::kCutShort;
            pos += kTimeRecordSize;
            continue;
        }
        if (word == kHeaderSync || !listed[p[pos + 3]]) return Chain::kNo;
        size_t size = 4 + static_cast<size_t>(LoadLe16(p + pos));
        if (size > left) return Chain::kCutShort;
        pos += size;
    }
    return Chain::kExact;
}


bool LastTime(const std::string& path, int64_t begin, int64_t end, bool endOfFile, const ListedChannels& listed,
              int32_t& time);

}  // namespace

namespace {

bool LastTime(const std::string& path, int64_t begin, int64_t end, bool endOfFile, const ListedChannels& listed,
              int32_t& time) {
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid() || begin < 0 || end <= begin) return false;
    // The last time record is usually within the last second of recording;
    // the window starts small (a 1 MiB start cost `ktr info` a few
    // milliseconds per configuration) and grows fourfold while no chain from
    // a time record lands exactly on the end. A chain into a record cut
    // short counts only at the end of the file, and only when no chain
    // lands exactly.
    std::vector<uint8_t> buf;
    bool haveCut = false;
    int32_t cutTime = 0;
    // Chains followed so far, by the stream offset of their time record.
    std::unordered_map<int64_t, Chain> followed;
    for (int64_t window = 64 << 10;; window *= 4) {
        const int64_t from = std::max(begin, end - window);
        buf.resize(static_cast<size_t>(end - from));
        if (ReadFullAt(fd.Get(), buf.data(), buf.size(), static_cast<uint64_t>(from)) != static_cast<ssize_t>(buf.size()))
            return false;
        for (size_t at = buf.size() >= kTimeRecordSize ? buf.size() - kTimeRecordSize + 1 : 0; at-- > 0;) {
            if (buf[at] != 0x05 || LoadLe32(buf.data() + at) != kTimeSync) continue;
            const int64_t offset = from + static_cast<int64_t>(at);
            if (followed.count(offset)) continue;
            Chain c = FollowChain(buf.data() + at, buf.size() - at, offset, listed, followed);
            followed.emplace(offset, c);
            if (c == Chain::kExact) {
                time = static_cast<int32_t>(LoadLe32(buf.data() + at + 4));
                return true;
            }
            if (c == Chain::kCutShort && endOfFile && !haveCut) {
                haveCut = true;
                cutTime = static_cast<int32_t>(LoadLe32(buf.data() + at + 4));
            }
        }
        if (from == begin) break;
    }
    if (haveCut) time = cutTime;
    return haveCut;
}

}  // namespace

bool LastTimeOfConfiguration(const std::string& path, int64_t begin, int64_t end, bool endOfFile,
                             const ChannelTable& channels, int32_t& time) {
    ListedChannels listed{};
    for (const ChannelEntry& e : channels) listed[static_cast<size_t>(e.number & 0xFF)] = true;
    return LastTime(path, begin, end, endOfFile, listed, time);
}

bool LastTimeOfRecording(const std::string& path, int32_t& time) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ListedChannels listed;
    listed.fill(true);
    return LastTime(path, 0, static_cast<int64_t>(st.st_size), true, listed, time);
}

}  // namespace ktr
