#pragma once
// One line per record the parser returns, so a failing comparison points at
// the first record that differs.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/stream_parser.h"

namespace ktr::test {

inline uint32_t Fnv(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

inline std::string Describe(const CStreamParser& p, int ev) {
    std::string s;
    if (ev == CStreamParser::kHeader) {
        s = "H@" + std::to_string(p.RecordOffset()) + " " + p.Name() + " size=" + std::to_string(p.RecordSize());
        for (const auto& e : p.Entries())
            s += " [" + std::to_string(e.number) + "," + std::to_string(e.kind) + "," + e.format + "," + e.title + "," +
                 e.options + "]";
    } else if (ev == CStreamParser::kDamage) {
        s = "X@" + std::to_string(p.DamageOffset()) + " n=" + std::to_string(p.DamageLength()) +
            " ch=" + std::to_string(p.DamageChannel());
    } else if (ev == CStreamParser::kTime) {
        s = "T@" + std::to_string(p.RecordOffset()) + " " + std::to_string(p.Time()) + "/" +
            std::to_string(p.SecondValue());
    } else {
        s = "D@" + std::to_string(p.RecordOffset()) + " ch=" + std::to_string(p.Channel()) +
            " fl=" + std::to_string(p.Flags()) + " n=" + std::to_string(p.PayloadLength()) +
            " h=" + std::to_string(Fnv(p.Payload(), static_cast<size_t>(p.PayloadLength())));
    }
    return s;
}

// Parses `bytes` fed in appends of `step` bytes and lists every record.
inline std::vector<std::string> ListRecords(const std::vector<uint8_t>& bytes, size_t step) {
    CStreamParser p;
    p.Reset();
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size(); at += step) {
        size_t n = std::min(step, bytes.size() - at);
        p.Append(bytes.data() + at, n, true);
        for (int ev = p.Next(); ev != CStreamParser::kNeedMore; ev = p.Next()) out.push_back(Describe(p, ev));
    }
    p.EndInput();
    for (int ev = p.Next(); ev != CStreamParser::kNeedMore; ev = p.Next()) out.push_back(Describe(p, ev));
    return out;
}

// The same, reading `read` bytes at a time into the parser's staging area and
// releasing them `step` bytes at a time; `compactEvery` > 1 skips compaction
// on all but every n-th read, so staged bytes have to survive a grown buffer.
inline std::vector<std::string> ListStagedRecords(const std::vector<uint8_t>& bytes, size_t read, size_t step,
                                                  int compactEvery = 1) {
    CStreamParser p;
    p.Reset();
    std::vector<std::string> out;
    int reads = 0;
    for (size_t at = 0; at < bytes.size(); at += read) {
        size_t n = std::min(read, bytes.size() - at);
        uint8_t* room = p.StageSpace(n, ++reads % compactEvery == 0);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n),
                  room);
        p.CommitStaged(n);
        while (p.Release(step) > 0)
            for (int ev = p.Next(); ev != CStreamParser::kNeedMore; ev = p.Next()) out.push_back(Describe(p, ev));
    }
    p.EndInput();
    for (int ev = p.Next(); ev != CStreamParser::kNeedMore; ev = p.Next()) out.push_back(Describe(p, ev));
    return out;
}

}  // namespace ktr::test
