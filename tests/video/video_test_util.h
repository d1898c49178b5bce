#pragma once
// Helpers of the video tests: data records over owned payloads, a scratch
// folder, and reading an AVI back with ffprobe.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stream/records.h"

namespace ktr::test {

// A data record whose payload lives as long as the object.
struct OwnedRecord {
    std::vector<uint8_t> payload;
    CDataRecord rec;
    OwnedRecord(int channel, uint8_t flags, std::vector<uint8_t> bytes) : payload(std::move(bytes)) {
        rec.channel = channel;
        rec.flags = flags;
        rec.length = static_cast<int>(payload.size());
        rec.payload = payload.data();
    }
    OwnedRecord(const OwnedRecord&) = delete;
    operator const CDataRecord&() const { return rec; }
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline CTimeRecord TimeAt(int32_t t) {
    CTimeRecord r;
    r.time = t;
    return r;
}

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ktr-video-XXXXXX").string();
        char* p = mkdtemp(tmpl.data());
        m_path = p ? p : "";
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return (std::filesystem::path(m_path) / name).string(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

inline std::string RunCapture(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int rc = pclose(f);
    if (status) *status = rc;
    return out;
}

inline std::vector<uint8_t> RunCaptureBytes(const std::string& cmd) {
    std::string s = RunCapture(cmd);
    return {s.begin(), s.end()};
}

// ffprobe's view of every stream, with counted video frames.
inline nlohmann::json Probe(const std::string& path) {
    std::string out = RunCapture("ffprobe -v error -count_frames -count_packets -show_streams -show_format -of json '" +
                                 path + "' 2>/dev/null");
    try {
        return nlohmann::json::parse(out);
    } catch (...) {
        return nlohmann::json::object();
    }
}

// Every video frame decoded by ffmpeg as 24-bit BGR, top row first.
inline std::vector<uint8_t> DecodedFrames(const std::string& path) {
    return RunCaptureBytes("ffmpeg -v error -i '" + path + "' -map 0:v -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
}

// The sound track as ffmpeg reads it, in the raw sample format `format` (u8, s16le).
inline std::vector<uint8_t> DecodedSound(const std::string& path, const std::string& format) {
    return RunCaptureBytes("ffmpeg -v error -i '" + path + "' -map 0:a -f " + format + " - 2>/dev/null");
}

// Sizes of the packets of one kind of track ("v" or "a"), in file order.
inline std::vector<int64_t> PacketSizes(const std::string& path, const std::string& kind) {
    std::string out = RunCapture("ffprobe -v error -select_streams " + kind +
                                 " -show_entries packet=size -of csv=p=0 '" + path + "' 2>/dev/null");
    std::vector<int64_t> sizes;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (end > at) sizes.push_back(std::stoll(out.substr(at, end - at)));
        at = end + 1;
    }
    return sizes;
}

// 16-bit little-endian samples from raw bytes (after `skip` bytes, a WAV header).
inline std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes, size_t skip = 0) {
    std::vector<int16_t> s((bytes.size() - std::min(skip, bytes.size())) / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data() + skip, s.size() * 2);
    return s;
}

// The level of sound: root mean square of its samples.
inline double Rms(const std::vector<int16_t>& s) {
    double sum = 0;
    for (int16_t v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

inline const nlohmann::json* StreamOfType(const nlohmann::json& probe, const std::string& type) {
    if (!probe.contains("streams")) return nullptr;
    for (const auto& s : probe["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

inline int64_t JsonInt(const nlohmann::json& j, const std::string& key) {
    if (!j.contains(key)) return -1;
    if (j[key].is_number()) return j[key].get<int64_t>();
    return std::stoll(j[key].get<std::string>());
}

}  // namespace ktr::test
