#pragma once
// Small recordings of a precise shape for the export tests, and helpers to
// compare outputs record by record.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ktr_bytes.h"
#include "stream/stream_parser.h"
#include "tests/stream/listing.h"

namespace ktr::test {

// A fresh folder, removed with its content at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ktrexport-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) m_strPath = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& name) const { return m_strPath + "/" + name; }

private:
    std::string m_strPath;
};

constexpr int32_t kT0 = 1141394709;  // 14:05:09 (3 Mar 2006)

inline ChannelTable StandardChannels() {
    return {Chan(1, kKindVideo, "mp4v", "Camera", "-width=352 -height=288"),
            Chan(2, kKindAudio, "pcm", "Mic", "-pcm -rate=8000 -bits=16 -mono"),
            Chan(3, kKindText, "txt", "Notes", ""),
            Chan(4, kKindText, "txt", "Log", "")};
}

// `seconds` seconds from t0: each second a time record, then per channel of
// the table `perSecond` data records of `payload` bytes whose content tells
// channel, second and index.
inline void AddSeconds(KtrBytes& b, const ChannelTable& table, int32_t t0, int seconds, int perSecond = 2,
                       size_t payload = 100) {
    for (int s = 0; s < seconds; ++s) {
        b.Time(t0 + s, static_cast<uint32_t>(s));
        for (int i = 0; i < perSecond; ++i)
            for (const auto& e : table) {
                std::string p = "c" + std::to_string(e.number) + "s" + std::to_string(t0 + s) + "i" + std::to_string(i);
                p.resize(payload, static_cast<char>('a' + (e.number + s + i) % 26));
                b.Data(e.number, p);
            }
    }
}

inline std::string WriteRecording(const std::string& path, const KtrBytes& b) {
    b.WriteTo(path);
    return path;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string FileText(const std::string& path) {
    auto b = FileBytes(path);
    return std::string(b.begin(), b.end());
}

inline std::vector<std::string> Records(const std::string& path) { return ListRecords(FileBytes(path), 65535); }

// The record lines without their stream offsets, for comparing streams
// written at different positions.
inline std::vector<std::string> Content(const std::vector<std::string>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        size_t at = r.find('@');
        size_t sp = r.find(' ', at);
        out.push_back(r.substr(0, at) + (sp == std::string::npos ? "" : r.substr(sp)));
    }
    return out;
}

// Whether the file ends where its last record ends (not inside a record).
inline bool EndsAtARecordEnd(const std::string& path) {
    auto bytes = FileBytes(path);
    CStreamParser p;
    p.Append(bytes.data(), bytes.size(), true);
    int64_t end = 0;
    for (int ev = p.Next(); ev != CStreamParser::kNeedMore; ev = p.Next()) end = p.RecordOffset() + p.RecordSize();
    return end == static_cast<int64_t>(bytes.size());
}

inline bool IsHeader(const std::string& line) { return !line.empty() && line[0] == 'H'; }
inline bool IsTime(const std::string& line) { return !line.empty() && line[0] == 'T'; }

// What a save of `channels` from the start of a one-configuration source
// must hold after its header: every time record and the selected data.
inline std::vector<std::string> Expected(const std::string& source, const std::vector<int>& channels) {
    std::vector<std::string> out;
    for (const auto& r : Content(Records(source))) {
        if (IsHeader(r)) continue;
        if (IsTime(r)) {
            out.push_back(r);
            continue;
        }
        int ch = std::stoi(r.substr(r.find("ch=") + 3));
        for (int c : channels)
            if (c == ch) out.push_back(r);
    }
    return out;
}

inline int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

inline bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

inline std::vector<std::string> FolderListing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ktr::test
