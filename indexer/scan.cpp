#include "indexer/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "indexer/index_pass.h"
#include "stream/little_endian.h"
#include "stream/records.h"
#include "stream/source_reader.h"
#include "stream/unique_fd.h"
#include "stream/stream_parser.h"

namespace ktr {

namespace {

// A silence request is a sound payload of exactly this size.
constexpr int kSilenceRequestSize = 2;
// Bits of the section presence mask.
constexpr size_t kPresenceBits = 64;
// Decoded bytes per IMA ADPCM payload byte (two 16-bit samples).
constexpr double kImaExpansion = 4;
// The sound plug-in's defaults when the options give none.
constexpr int kDefaultRate = 12000;
constexpr int kDefaultBits = 16;

bool IsPicture(uint8_t flags) {
    uint8_t f = flags & kFragmentMask;
    return f == kFragmentWhole || f == kFragmentLast;
}

}  // namespace

int ScanSection::LevelOf(int channel) const {
    int best = -1;
    for (int i = 0; i < pairCount; ++i)
        if (pairs[2 * i] == channel) best = std::max<int>(best, pairs[2 * i + 1]);
    return best;
}

bool ScanResult::HasTime() const { return !sections.empty(); }

int32_t ScanResult::FirstTime() const {
    int32_t t = sections.empty() ? 0 : sections.front().time;
    for (const auto& s : sections) t = std::min(t, s.time);
    return t;
}

int32_t ScanResult::LastTime() const {
    int32_t t = sections.empty() ? 0 : sections.front().time;
    for (const auto& s : sections) t = std::max(t, s.time);
    return t;
}

std::string ScanResult::Verdict() const {
    if (configurations.empty()) return "not a recording: no configuration found";
    if (!HasTime()) return "no time record: nothing was recorded";
    if (Whole()) return fromIndex ? "no gaps (read from the section index; bytes not checked)" : "whole";
    std::vector<std::string> parts;
    int64_t missing = 0, backwards = 0;
    for (const auto& g : gaps) {
        if (g.Backwards())
            ++backwards;
        else
            missing += g.MissingSeconds();
    }
    size_t forward = gaps.size() - static_cast<size_t>(backwards);
    if (forward > 0)
        parts.push_back(std::to_string(forward) + (forward == 1 ? " gap" : " gaps") + " (" + std::to_string(missing) +
                        " s missing)");
    if (backwards > 0) parts.push_back("time goes backwards " + std::to_string(backwards) + (backwards == 1 ? " time" : " times"));
    int64_t damaged = 0, stretches = 0;
    bool truncated = false;
    for (const auto& d : damage) {
        if (d.kind == DamageKind::kTruncated) {
            truncated = true;
            continue;
        }
        ++stretches;
        damaged += d.length;
    }
    if (stretches > 0)
        parts.push_back(std::to_string(stretches) + (stretches == 1 ? " damaged stretch" : " damaged stretches") + " (" +
                        std::to_string(damaged) + " bytes skipped)");
    if (truncated) parts.push_back("the last record is truncated");
    std::string v;
    for (const auto& p : parts) v += (v.empty() ? "" : ", ") + p;
    return v;
}

void CScan::AddDamage(DamageKind kind, int64_t offset, int64_t length, int channel) {
    ScanDamage d;
    d.kind = kind;
    d.offset = offset;
    d.length = length;
    d.channel = channel;
    d.hasBefore = m_bHaveTime;
    d.before = m_nTime;
    m_result.damage.push_back(d);
}

// Every byte between the end of the last record and this one was skipped.
void CScan::Account(int64_t offset, int64_t size) {
    if (offset > m_nExpected || m_bUnlistedOpen) {
        AddDamage(m_bUnlistedOpen ? DamageKind::kUnlisted : DamageKind::kSkipped, m_nExpected, offset - m_nExpected,
                  m_bUnlistedOpen ? m_nUnlistedChannel : -1);
        m_bUnlistedOpen = false;
    }
    m_nExpected = offset + size;
}

void CScan::CloseSection() {
    if (!m_bSectionOpen) return;
    m_bSectionOpen = false;
    const ID3Entry& e = m_builder.Entry();
    m_section.mark = m_builder.Pending() ? e.mark : 0;
    m_section.pairCount = m_builder.Pending() ? e.pairCount : 0;
    m_section.pairs = m_builder.Pending() ? e.pairs : decltype(e.pairs){};
    if (m_builder.Pending()) m_builder.ClearEntry();
    m_builder.EndSection();
    auto& list = m_result.sections;
    if (!list.empty() && list.back().time == m_section.time && list.back().configuration == m_section.configuration) {
        ScanSection& prev = list.back();
        prev.presence |= m_section.presence;
        if (prev.mark == 0) prev.mark = m_section.mark;
        if (prev.pairCount == 0) {
            prev.pairCount = m_section.pairCount;
            prev.pairs = m_section.pairs;
        }
        return;
    }
    list.push_back(m_section);
}

void CScan::OnHeader(const CStreamParser& parser) {
    Account(parser.RecordOffset(), parser.RecordSize());
    CloseSection();
    ScanConfiguration c;
    c.offset = parser.RecordOffset();
    c.name = parser.Name();
    m_aIndex.fill(-1);
    m_aSound.clear();
    for (const ChannelEntry& e : parser.Entries()) {
        ScanChannel ch;
        ch.entry = e;
        // The first entry of a number is the one records are counted for.
        if (m_aIndex[static_cast<size_t>(e.number & 0xFF)] < 0)
            m_aIndex[static_cast<size_t>(e.number & 0xFF)] = static_cast<int16_t>(c.channels.size());
        Sound s;
        if (e.kind == kKindAudio) {
            int rate = OptionValue(e.options, "-rate=").value_or(kDefaultRate);
            int bits = OptionValue(e.options, "-bits=").value_or(kDefaultBits);
            int channels = HasOption(e.options, "-stereo") ? 2 : 1;
            s.bytesPerSecond = static_cast<double>(rate) * channels * bits / 8;
            s.ima = e.format.find("ima") != std::string::npos;
        }
        m_aSound.push_back(s);
        c.channels.push_back(std::move(ch));
    }
    m_result.configurations.push_back(std::move(c));
    m_nConfig = static_cast<int>(m_result.configurations.size()) - 1;
    m_builder.SetThresholds(parser.Entries());
}

void CScan::OnTime(const CStreamParser& parser) {
    Account(parser.RecordOffset(), parser.RecordSize());
    const int32_t t = parser.Time();
    for (auto it = m_result.damage.rbegin(); it != m_result.damage.rend() && !it->hasAfter; ++it) {
        it->hasAfter = true;
        it->after = t;
    }
    if (m_bHaveTime && (t < m_nTime || static_cast<int64_t>(t) > static_cast<int64_t>(m_nTime) + 1))
        m_result.gaps.push_back(ScanGap{parser.RecordOffset(), m_nTime, t});
    m_bHaveTime = true;
    m_nTime = t;
    // A time record before any header opens no section of a configuration.
    if (m_nConfig < 0) return;
    CloseSection();
    ScanConfiguration& c = m_result.configurations[static_cast<size_t>(m_nConfig)];
    if (!c.hasTime) c.firstTime = t;
    c.hasTime = true;
    c.lastTime = t;
    ++c.timeRecords;
    m_builder.OpenSection(t);
    m_section = ScanSection();
    m_section.time = t;
    m_section.offset = parser.RecordOffset();
    m_section.configuration = m_nConfig;
    m_bSectionOpen = true;
}

bool CScan::OnData(const CStreamParser& parser) {
    const int number = parser.Channel();
    const int index = m_nConfig < 0 ? -1 : m_aIndex[static_cast<size_t>(number & 0xFF)];
    if (index < 0) {
        // Not a record of this configuration: the bytes from here are
        // damaged until the parser finds the next sync word.
        Account(parser.RecordOffset(), 0);
        m_bUnlistedOpen = true;
        m_nUnlistedChannel = number;
        return false;
    }
    Account(parser.RecordOffset(), parser.RecordSize());
    ScanChannel& ch = m_result.configurations[static_cast<size_t>(m_nConfig)].channels[static_cast<size_t>(index)];
    const int length = parser.PayloadLength();
    ++ch.records;
    ch.payloadBytes += static_cast<uint64_t>(length);
    if (m_bHaveTime) {
        if (!ch.hasTime) ch.firstTime = m_nTime;
        ch.hasTime = true;
        ch.lastTime = m_nTime;
    }
    const Sound& s = m_aSound[static_cast<size_t>(index)];
    if (s.bytesPerSecond > 0) {
        if (length == kSilenceRequestSize) {
            ++ch.silenceRequests;
            ch.silenceSeconds += LoadLe16(parser.Payload()) / s.bytesPerSecond;
        } else if (length > kSilenceRequestSize) {
            ch.soundSeconds += (s.ima ? kImaExpansion * length : length) / s.bytesPerSecond;
        }
    }
    if (ch.entry.kind == kKindVideo && IsPicture(parser.Flags())) ++ch.pictures;
    if (m_bSectionOpen && static_cast<size_t>(index) < kPresenceBits) m_section.presence |= uint64_t{1} << index;
    if (number == kLevelChannel)
        m_builder.OnLevels(parser.Payload(), length);
    else
        m_builder.OnData(number);
    return true;
}

void CScan::OnDamage(const CStreamParser& parser) {
    // A stretch whose first bytes read as a record of a channel the
    // configuration does not list is reported as such, as OnData does for
    // the records the caller resyncs at; other stretches show as the bytes
    // between two records.
    if (m_bUnlistedOpen || parser.DamageChannel() < 0) return;
    Account(parser.DamageOffset(), 0);
    m_bUnlistedOpen = true;
    m_nUnlistedChannel = parser.DamageChannel();
}

void CScan::End(uint64_t size, const uint8_t* tail, size_t tailLength) {
    CloseSection();
    const int64_t end = static_cast<int64_t>(size);
    m_result.size = size;
    if (end <= m_nExpected && !m_bUnlistedOpen) return;
    if (m_bUnlistedOpen) {
        Account(end, 0);
        return;
    }
    // What the bytes after the last record are: the start of a record the
    // file ends in, or bytes that lead nowhere.
    bool truncated = false;
    if (tailLength >= 4) {
        uint32_t word = LoadLe32(tail);
        if (word == kHeaderSync)
            truncated = tailLength < 8 || end - m_nExpected < 8 + static_cast<int64_t>(LoadLe16(tail + 4));
        else if (word == kTimeSync)
            truncated = end - m_nExpected < kTimeRecordSize;
        else
            truncated = m_bHaveTime && m_nConfig >= 0 && end - m_nExpected < 4 + static_cast<int64_t>(LoadLe16(tail));
    } else {
        truncated = m_bHaveTime && m_nConfig >= 0;
    }
    AddDamage(truncated ? DamageKind::kTruncated : DamageKind::kSkipped, m_nExpected, end - m_nExpected, -1);
}

namespace {

// The scan as the source reader's record handler: every record goes to the
// scan; a data record that is not one of the configuration's makes the
// parser resync, so that the damaged stretch is skipped to the next sync word.
class CScanHandler : public IRecordHandler {
public:
    CScanHandler(CScan& scan, CStreamParser& parser, uint64_t size,
                 const std::function<void(uint64_t, uint64_t)>& progress, const std::function<bool()>& cancelled)
        : m_scan(scan), m_parser(parser), m_nSize(size), m_progress(progress), m_cancelled(cancelled) {}
    ReadStep OnPiece(size_t bytes) override {
        if (m_cancelled && m_cancelled()) return ReadStep::kStop;
        m_nDone += bytes;
        if (m_progress) m_progress(m_nDone, m_nSize);
        return ReadStep::kGoOn;
    }
    ReadStep OnRecord(int event, const CStreamParser& parser) override {
        switch (event) {
            case CStreamParser::kHeader: m_scan.OnHeader(parser); break;
            case CStreamParser::kTime: m_scan.OnTime(parser); break;
            case CStreamParser::kData:
                if (!m_scan.OnData(parser)) m_parser.Resync();
                break;
            default: break;
        }
        return ReadStep::kGoOn;
    }
    ReadStep OnDamage(const CStreamParser& parser) override {
        m_scan.OnDamage(parser);
        return ReadStep::kGoOn;
    }

private:
    CScan& m_scan;
    CStreamParser& m_parser;  // the parser the reader feeds (Resync changes it)
    uint64_t m_nSize;
    uint64_t m_nDone = 0;
    const std::function<void(uint64_t, uint64_t)>& m_progress;
    const std::function<bool()>& m_cancelled;
};

}  // namespace

bool ScanFile(const std::string& path, ScanResult& result, const std::function<void(uint64_t, uint64_t)>& progress,
              const std::function<bool()>& cancelled, std::string& error) {
    // Large reads and large pieces: the scan has no per-piece work but the
    // progress and the cancel check.
    constexpr size_t kBlock = 1 << 20;
    CSourceReader reader;
    errno = 0;
    if (reader.Open(path, SourceKinds::kRegularOnly) != IoFailure::kNone) {
        error = errno == EINVAL ? "not a regular file" : std::strerror(errno);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(reader.Length());
    result.file = path;
    CScan scan(result);
    CStreamParser parser;
    CScanHandler handler(scan, parser, size, progress, cancelled);
    switch (reader.Pump(parser, handler, {kBlock, kBlock})) {
        case ReadEnd::kEndOfFile: break;
        case ReadEnd::kReadFailed: error = std::strerror(errno); return false;
        case ReadEnd::kCancelled:
        case ReadEnd::kStopped: error = "cancelled"; return false;
    }
    const uint64_t done = static_cast<uint64_t>(reader.Position());
    uint8_t tail[8] = {};
    ssize_t tailLength = 0;
    if (scan.ExpectedOffset() < static_cast<int64_t>(done))
        tailLength = ReadFullAt(reader.CopyFd(), tail, sizeof tail, static_cast<uint64_t>(scan.ExpectedOffset()));
    scan.End(done, tail, tailLength > 0 ? static_cast<size_t>(tailLength) : 0);
    return true;
}

bool ScanFromIndex(const std::string& path, ScanResult& result) {
    CIndexJob job;
    job.m_strFileName = path;
    if (!ID3FileCorrect(job)) return false;
    CUniqueFd stream(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    CUniqueFd id3(::open(IndexPath(path, ".id3").c_str(), O_RDONLY | O_CLOEXEC));
    CUniqueFd hdr(::open(IndexPath(path, ".hdr").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {}, id3St {}, hdrSt {};
    if (!stream.Valid() || !id3.Valid() || !hdr.Valid() || ::fstat(stream.Get(), &st) != 0 || ::fstat(id3.Get(), &id3St) != 0 ||
        ::fstat(hdr.Get(), &hdrSt) != 0)
        return false;
    std::vector<uint8_t> hdrBytes(static_cast<size_t>(hdrSt.st_size));
    std::vector<uint8_t> id3Bytes(static_cast<size_t>(id3St.st_size));
    if (ReadFullAt(hdr.Get(), hdrBytes.data(), hdrBytes.size(), 0) != static_cast<ssize_t>(hdrBytes.size()) ||
        ReadFullAt(id3.Get(), id3Bytes.data(), id3Bytes.size(), 0) != static_cast<ssize_t>(id3Bytes.size()) ||
        hdrBytes.size() % kHdrValueSize != 0 || hdrBytes.empty())
        return false;

    result = ScanResult();
    result.file = path;
    result.size = static_cast<uint64_t>(st.st_size);
    result.fromIndex = true;
    // Each header record the header index points at, read where it stands.
    std::vector<uint8_t> record(8 + 65535);
    for (size_t i = 0; i < hdrBytes.size(); i += kHdrValueSize) {
        uint64_t offset = 0;
        for (size_t b = 0; b < kHdrValueSize; ++b) offset |= static_cast<uint64_t>(hdrBytes[i + b]) << (8 * b);
        ssize_t got = ReadFullAt(stream.Get(), record.data(), record.size(), offset);
        if (got < 8) return false;
        CStreamParser parser;
        parser.Append(record.data(), static_cast<size_t>(got));
        if (parser.Next() != CStreamParser::kHeader || parser.RecordOffset() != 0) return false;
        ScanConfiguration c;
        c.offset = static_cast<int64_t>(offset);
        c.name = parser.Name();
        for (const ChannelEntry& e : parser.Entries()) c.channels.push_back(ScanChannel{e});
        result.configurations.push_back(std::move(c));
    }
    // The sections, each given to the configuration whose header precedes it.
    result.sections.reserve(id3Bytes.size() / kID3EntrySize);
    size_t config = 0;
    bool haveTime = false;
    int32_t last = 0;
    for (size_t at = 0; at + kID3EntrySize <= id3Bytes.size(); at += kID3EntrySize) {
        ID3Entry e = ID3Entry::Decode(id3Bytes.data() + at);
        // The closing entry of a stream that ends after a header holds nothing.
        if (e == ID3Entry() && at > 0) continue;
        while (config + 1 < result.configurations.size() &&
               static_cast<uint64_t>(result.configurations[config + 1].offset) <= e.startOffset)
            ++config;
        ScanSection s;
        s.time = e.time;
        s.offset = static_cast<int64_t>(e.startOffset);
        s.configuration = static_cast<int>(config);
        s.mark = e.mark;
        s.pairCount = e.pairCount;
        s.pairs = e.pairs;
        if (haveTime && (e.time < last || static_cast<int64_t>(e.time) > static_cast<int64_t>(last) + 1))
            result.gaps.push_back(ScanGap{s.offset, last, e.time});
        haveTime = true;
        last = e.time;
        ScanConfiguration& c = result.configurations[config];
        if (!c.hasTime) c.firstTime = e.time;
        c.hasTime = true;
        c.lastTime = e.time;
        ++c.timeRecords;
        result.sections.push_back(s);
    }
    return true;
}

}  // namespace ktr
