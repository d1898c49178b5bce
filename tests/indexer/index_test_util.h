/*
 * Builds KTR streams byte by byte in memory, stores them in a temporary folder, and decodes the
 * index files that an indexing run leaves there. A test appends records to a CStreamBytes in the
 * order they should appear, writes Get() to a file named through CScratch, and afterwards compares
 * DecodeID3 and DecodeHdr results with the expected values. The offsets returned while building
 * are the positions an index entry can be checked against. Numbers go out low byte first whatever
 * the host's byte order, and DecodeHdr reads them back the same way.
 */
#pragma once
// Hand-built KTR streams and a scratch folder for the index tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "indexer/index_format.h"
#include "stream/channel.h"

namespace ktr::test {

using Bytes = std::vector<uint8_t>;

// Appends records to a byte vector and tells where each one starts.
class CStreamBytes {
public:
    // The body is assembled first because its length precedes it in the record. For "cam" with
    // Channel(1, "-dval=10 ") it takes 4 bytes for the name, 2 for number and kind, 4 + 4 + 10 for
    // the strings and 1 for the end byte: 25, so the record is 33 bytes long.
    uint64_t Header(const std::string& name, const std::vector<ChannelEntry>& channels) {
        uint64_t at = m_bytes.size();
        Bytes body(name.begin(), name.end());
        body.push_back(0);
        for (const auto& c : channels) {
            body.push_back(static_cast<uint8_t>(c.number));
            body.push_back(static_cast<uint8_t>(c.kind));
            for (const std::string* s : {&c.format, &c.title, &c.options}) {
                body.insert(body.end(), s->begin(), s->end());
                body.push_back(0);
            }
        }
        body.push_back(0xA5);
        Put({0xA5, 0xA5, 0x05, 0xA5});
        // The length counts the closing 0xA5 but not the eight bytes in front of the body, and
        // must fit in 16 bits.
        Put16(static_cast<uint16_t>(body.size()));
        Put16(0);
        Put(body);
        return at;
    }
    uint64_t Time(int32_t t, uint32_t second = 0) {
        uint64_t at = m_bytes.size();
        Put({0x05, 0xA5, 0xA5, 0xA5});
        // The cast keeps the bit pattern, so a negative time such as -1 is stored as four 0xFF
        // bytes.
        Put32(static_cast<uint32_t>(t));
        Put32(second);
        return at;
    }
    // The size field counts the payload alone, without the four bytes before it, so a payload may
    // hold at most 65535 bytes. 2000 bytes on channel 1 start with D0 07 C0 01.
    uint64_t Data(int channel, const Bytes& payload, uint8_t flags = 0xC0) {
        uint64_t at = m_bytes.size();
        Put16(static_cast<uint16_t>(payload.size()));
        m_bytes.push_back(flags);
        m_bytes.push_back(static_cast<uint8_t>(channel));
        Put(payload);
        return at;
    }
    // A level record: four ignored bytes, then (channel, level) pairs.
    uint64_t Levels(const std::vector<std::pair<int, int>>& pairs) {
        // The pair {1, 20} gives the six-byte payload 0 0 0 0 1 20.
        Bytes payload(4, 0);
        for (auto [c, l] : pairs) {
            payload.push_back(static_cast<uint8_t>(c));
            payload.push_back(static_cast<uint8_t>(l));
        }
        return Data(kLevelChannel, payload);
    }
    void Raw(const Bytes& b) { Put(b); }
    uint64_t Size() const { return m_bytes.size(); }
    const Bytes& Get() const { return m_bytes; }

private:
    void Put(const Bytes& b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    void Put16(uint16_t v) { Put({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
    void Put32(uint32_t v) {
        Put16(static_cast<uint16_t>(v));
        Put16(static_cast<uint16_t>(v >> 16));
    }
    Bytes m_bytes;
};

inline ChannelEntry Channel(int number, const std::string& options, int kind = 2) {
    ChannelEntry e;
    e.number = number;
    e.kind = kind;
    e.format = "pcm";
    e.title = "ch" + std::to_string(number);
    e.options = options;
    return e;
}

// A file that cannot be opened gives an empty vector, which the decoders turn into zero entries.
inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<ID3Entry> DecodeID3(const Bytes& b) {
    std::vector<ID3Entry> out;
    // An incomplete entry at the end is left out, so the result counts whole entries only.
    for (size_t at = 0; at + kID3EntrySize <= b.size(); at += kID3EntrySize) out.push_back(ID3Entry::Decode(&b[at]));
    return out;
}

inline std::vector<uint64_t> DecodeHdr(const Bytes& b) {
    std::vector<uint64_t> out;
    for (size_t at = 0; at + 8 <= b.size(); at += 8) {
        uint64_t v = 0;
        // Starts at the highest byte, so that each shift makes room for the next lower one.
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
        out.push_back(v);
    }
    return out;
}

inline ID3Entry Entry(uint64_t start, int32_t time, uint8_t mark = 0,
                      const std::vector<std::pair<int, int>>& pairs = {}) {
    ID3Entry e;
    e.startOffset = start;
    e.time = time;
    e.mark = mark;
    for (auto [c, l] : pairs) {
        // Pair n fills bytes 2n and 2n + 1; PrintTo reads six such pairs.
        e.pairs[2 * e.pairCount] = static_cast<uint8_t>(c);
        e.pairs[2 * e.pairCount + 1] = static_cast<uint8_t>(l);
        ++e.pairCount;
    }
    return e;
}

// A fresh folder, removed with everything in it at the end of the test.
class CScratch {
public:
    CScratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ktr-index-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy
        // of the pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!::mkdtemp(buf.data())) ADD_FAILURE() << "mkdtemp failed";
        m_path = buf.data();
    }
    ~CScratch() {
        // With an error code remove_all reports trouble without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace ktr::test

namespace ktr {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ID3Entry. All six pair slots are printed, even those beyond pairCount, to show stray bytes when
// a comparison fails.
inline void PrintTo(const ID3Entry& e, std::ostream* os) {
    *os << "{mark " << int(e.mark) << ", start " << e.startOffset << ", time " << e.time << ", pairs";
    for (int i = 0; i < 6; ++i) *os << " " << int(e.pairs[2 * i]) << ":" << int(e.pairs[2 * i + 1]);
    *os << " (" << int(e.pairCount) << ")}";
}
}  // namespace ktr
