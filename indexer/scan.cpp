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

namespace {

int64_t GapSize(const ScanGap& g) { return std::abs(static_cast<int64_t>(g.to) - g.from); }

// Keeps the `bound` largest entries of `list` (by `size`), in file order;
// `drop` is told of each one left out. Lists are trimmed when they reach
// twice their bound, so adding stays constant time on average.
template <class T, class Size, class Drop>
void KeepLargest(std::vector<T>& list, size_t bound, Size size, Drop drop) {
    if (list.size() <= bound) return;
    std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(bound), list.end(),
                     [&](const T& a, const T& b) {
                         return size(a) != size(b) ? size(a) > size(b) : a.offset < b.offset;
                     });
    for (auto it = list.begin() + static_cast<std::ptrdiff_t>(bound); it != list.end(); ++it) drop(*it);
    list.resize(bound);
    std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.offset < b.offset; });
}

}  // namespace

bool ScanResult::AddSection(const ScanSection& section) {
    if (sectionsSeen++ % sectionStride != 0) return false;
    sections.push_back(section);
    if (sections.size() <= kScanMaxSections) return true;
    // Past the bound: every other section goes, and from now on only every
    // (2 * stride)-th is kept. The bound is even, so the one just added,
    // the last, stays.
    size_t kept = 0;
    for (size_t i = 0; i < sections.size(); i += 2) sections[kept++] = sections[i];
    sections.resize(kept);
    sectionStride *= 2;
    return true;
}

void ScanResult::AddGap(const ScanGap& gap) {
    gaps.push_back(gap);
    if (gaps.size() >= 2 * kScanMaxListedGaps) Trim();
}

void ScanResult::AddDamage(const ScanDamage& d) {
    damage.push_back(d);
    if (damage.size() >= 2 * kScanMaxListedDamage) Trim();
}

void ScanResult::Trim() {
    KeepLargest(gaps, kScanMaxListedGaps, GapSize, [this](const ScanGap& g) {
        ++omitted.gaps;
        if (g.Backwards())
            ++omitted.backwardGaps;
        else
            omitted.missingSeconds += g.MissingSeconds();
    });
    // A truncated end is the last entry and the largest of its kind: it is
    // kept whatever its length.
    KeepLargest(
        damage, kScanMaxListedDamage,
        [](const ScanDamage& d) { return d.kind == DamageKind::kTruncated ? INT64_MAX : d.length; },
        [this](const ScanDamage& d) {
            ++omitted.damage;
            omitted.damagedBytes += d.length;
        });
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

ScanResult::Figures ScanResult::Count() const {
    Figures f;
    for (const auto& g : gaps) {
        if (g.Backwards())
            ++f.backwards;
        else
            f.missingSeconds += g.MissingSeconds();
    }
    f.missingSeconds += omitted.missingSeconds;
    f.backwards += static_cast<int64_t>(omitted.backwardGaps);
    f.gaps = static_cast<int64_t>(gaps.size() + omitted.gaps) - f.backwards;
    for (const auto& d : damage) {
        if (d.kind == DamageKind::kTruncated) {
            f.truncated = true;
            continue;
        }
        ++f.damagedStretches;
        f.damagedBytes += d.length;
    }
    f.damagedStretches += static_cast<int64_t>(omitted.damage);
    f.damagedBytes += omitted.damagedBytes;
    return f;
}

std::string ScanResult::Verdict() const {
    if (configurations.empty()) return "not a recording: no configuration found";
    if (!HasTime()) return "no time record: nothing was recorded";
    if (Whole()) return fromIndex ? "no gaps (read from the section index; bytes not checked)" : "whole";
    const Figures f = Count();
    std::vector<std::string> parts;
    if (f.gaps > 0)
        parts.push_back(std::to_string(f.gaps) + (f.gaps == 1 ? " gap" : " gaps") + " (" +
                        std::to_string(f.missingSeconds) + " s missing)");
    if (f.backwards > 0)
        parts.push_back("time goes backwards " + std::to_string(f.backwards) + (f.backwards == 1 ? " time" : " times"));
    if (f.damagedStretches > 0)
        parts.push_back(std::to_string(f.damagedStretches) +
                        (f.damagedStretches == 1 ? " damaged stretch" : " damaged stretches") + " (" +
                        std::to_string(f.damagedBytes) + " bytes skipped)");
    if (f.truncated) parts.push_back("the last record is truncated");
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
    m_result.AddDamage(d);
}

ScanConfiguration& CScan::Current() {
    return static_cast<size_t>(m_nConfig) < m_result.configurations.size()
               ? m_result.configurations[static_cast<size_t>(m_nConfig)]
               : m_unlisted;
}

// Every byte between the end of the last record and this one was skipped.
// Before the first configuration they are the lead-in, not damage.
void CScan::Account(int64_t offset, int64_t size) {
    if (m_nConfig >= 0 && (offset > m_nExpected || m_bUnlistedOpen)) {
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
    KeepSection();
}

void CScan::KeepSection() {
    auto& list = m_result.sections;
    if (m_bHaveLast && m_nLastTime == m_section.time && m_nLastConfig == m_section.configuration) {
        if (!m_bLastKept) return;
        ScanSection& prev = list.back();
        prev.presence |= m_section.presence;
        if (prev.mark == 0) prev.mark = m_section.mark;
        if (prev.pairCount == 0) {
            prev.pairCount = m_section.pairCount;
            prev.pairs = m_section.pairs;
        }
        return;
    }
    m_bHaveLast = true;
    m_nLastTime = m_section.time;
    m_nLastConfig = m_section.configuration;
    m_bLastKept = m_result.AddSection(m_section);
}

void CScan::OnHeader(const CStreamParser& parser) {
    if (m_nConfig < 0) {
        // The recording starts here; a time record of the lead-in is no
        // second of it (no gap is measured from it).
        m_result.leadIn = parser.RecordOffset();
        m_bHaveTime = false;
    }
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
    ++m_nConfig;
    if (m_result.configurations.size() < kScanMaxListedConfigurations) {
        m_result.configurations.push_back(std::move(c));
    } else {
        ++m_result.omitted.configurations;
        m_unlisted = std::move(c);
    }
    m_builder.SetThresholds(parser.Entries());
}

void CScan::OnTime(const CStreamParser& parser) {
    Account(parser.RecordOffset(), parser.RecordSize());
    if (m_nConfig < 0) ++m_result.leadInTimeRecords;
    const int32_t t = parser.Time();
    for (auto it = m_result.damage.rbegin(); it != m_result.damage.rend() && !it->hasAfter; ++it) {
        it->hasAfter = true;
        it->after = t;
    }
    if (m_bHaveTime && (t < m_nTime || static_cast<int64_t>(t) > static_cast<int64_t>(m_nTime) + 1))
        m_result.AddGap(ScanGap{parser.RecordOffset(), m_nTime, t});
    m_bHaveTime = true;
    m_nTime = t;
    // A time record before any header opens no section of a configuration.
    if (m_nConfig < 0) return;
    CloseSection();
    ScanConfiguration& c = Current();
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
    if (m_nConfig < 0) {
        // A record of the lead-in.
        Account(parser.RecordOffset(), parser.RecordSize());
        return true;
    }
    const int index = m_aIndex[static_cast<size_t>(number & 0xFF)];
    if (index < 0) {
        // Not a record of this configuration: the bytes from here are
        // damaged until the parser finds the next sync word.
        Account(parser.RecordOffset(), 0);
        m_bUnlistedOpen = true;
        m_nUnlistedChannel = number;
        return false;
    }
    Account(parser.RecordOffset(), parser.RecordSize());
    ScanChannel& ch = Current().channels[static_cast<size_t>(index)];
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
    EndTail(size, tail, tailLength);
    m_result.Trim();
}

void CScan::EndTail(uint64_t size, const uint8_t* tail, size_t tailLength) {
    CloseSection();
    const int64_t end = static_cast<int64_t>(size);
    m_result.size = size;
    if (m_nConfig < 0) {
        // No configuration at all: the whole file is lead-in.
        m_result.leadIn = end;
        return;
    }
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

namespace {

// Fixed-size entries of an index file, read a block at a time.
class CEntryReader {
public:
    CEntryReader(int fd, size_t entrySize) : m_fd(fd), m_nSize(entrySize) {}
    // The next entry, or null at the end (or on a read error: `Failed`).
    const uint8_t* Next() {
        if (m_nAt + m_nSize > m_buf.size()) {
            constexpr size_t kBlockEntries = 4096;
            m_buf.resize(kBlockEntries * m_nSize);
            ssize_t got = ReadFullAt(m_fd, m_buf.data(), m_buf.size(), m_nOffset);
            if (got < 0) m_bFailed = true;
            m_buf.resize(got > 0 ? static_cast<size_t>(got) / m_nSize * m_nSize : 0);
            m_nOffset += m_buf.size();
            m_nAt = 0;
            if (m_buf.empty()) return nullptr;
        }
        const uint8_t* p = m_buf.data() + m_nAt;
        m_nAt += m_nSize;
        return p;
    }
    bool Failed() const { return m_bFailed; }

private:
    int m_fd;
    size_t m_nSize;
    std::vector<uint8_t> m_buf;
    size_t m_nAt = 0;
    uint64_t m_nOffset = 0;
    bool m_bFailed = false;
};

uint64_t HdrValue(const uint8_t* p) {
    uint64_t v = 0;
    for (size_t b = 0; b < kHdrValueSize; ++b) v |= static_cast<uint64_t>(p[b]) << (8 * b);
    return v;
}

}  // namespace

int64_t ScanStopOffset(const ScanResult& scan, int64_t from, int32_t end) {
    // Sections are in file order.
    auto it = std::lower_bound(scan.sections.begin(), scan.sections.end(), from,
                               [](const ScanSection& s, int64_t offset) { return s.offset < offset; });
    for (; it != scan.sections.end(); ++it)
        if (it->time > end) return it->offset;
    return 0;
}

bool ScanFromIndex(const std::string& path, ScanResult& result) {
    CIndexJob job;
    job.m_strFileName = path;
    if (!ID3FileCorrect(job)) return false;
    CUniqueFd stream(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    CUniqueFd id3(::open(IndexPath(path, ".id3").c_str(), O_RDONLY | O_CLOEXEC));
    CUniqueFd hdr(::open(IndexPath(path, ".hdr").c_str(), O_RDONLY | O_CLOEXEC));
    CUniqueFd hdrAgain(::open(IndexPath(path, ".hdr").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {}, hdrSt {};
    if (!stream.Valid() || !id3.Valid() || !hdr.Valid() || !hdrAgain.Valid() || ::fstat(stream.Get(), &st) != 0 ||
        ::fstat(hdr.Get(), &hdrSt) != 0 || hdrSt.st_size % kHdrValueSize != 0 || hdrSt.st_size == 0)
        return false;

    result = ScanResult();
    result.file = path;
    result.size = static_cast<uint64_t>(st.st_size);
    result.fromIndex = true;
    // Each header record the header index points at, read where it stands;
    // those past the listed ones are counted.
    std::vector<uint8_t> record(kMaxHeaderRecordSize);
    CEntryReader headers(hdr.Get(), kHdrValueSize);
    while (const uint8_t* p = headers.Next()) {
        if (result.configurations.size() == kScanMaxListedConfigurations) {
            ++result.omitted.configurations;
            continue;
        }
        const uint64_t offset = HdrValue(p);
        ssize_t got = ReadFullAt(stream.Get(), record.data(), record.size(), offset);
        if (got < kHeaderPrefixSize) return false;
        CStreamParser parser;
        parser.Append(record.data(), static_cast<size_t>(got));
        if (parser.Next() != CStreamParser::kHeader || parser.RecordOffset() != 0) return false;
        ScanConfiguration c;
        c.offset = static_cast<int64_t>(offset);
        c.name = parser.Name();
        for (const ChannelEntry& e : parser.Entries()) c.channels.push_back(ScanChannel{e});
        result.configurations.push_back(std::move(c));
    }
    if (headers.Failed()) return false;
    // The sections, each given to the configuration whose header precedes
    // it: a second cursor over the header index walks along.
    CEntryReader next(hdrAgain.Get(), kHdrValueSize);
    next.Next();  // the first configuration's own
    const uint8_t* following = next.Next();
    size_t config = 0;
    ScanConfiguration unlisted;
    CEntryReader entries(id3.Get(), kID3EntrySize);
    bool haveTime = false, first = true;
    int32_t last = 0;
    while (const uint8_t* p = entries.Next()) {
        ID3Entry e = ID3Entry::Decode(p);
        // The closing entry of a stream that ends after a header holds nothing.
        const bool empty = e == ID3Entry() && !first;
        first = false;
        if (empty) continue;
        while (following && HdrValue(following) <= e.startOffset) {
            ++config;
            following = next.Next();
        }
        ScanSection s;
        s.time = e.time;
        s.offset = static_cast<int64_t>(e.startOffset);
        s.configuration = static_cast<int>(config);
        s.mark = e.mark;
        s.pairCount = e.pairCount;
        s.pairs = e.pairs;
        if (haveTime && (e.time < last || static_cast<int64_t>(e.time) > static_cast<int64_t>(last) + 1))
            result.AddGap(ScanGap{s.offset, last, e.time});
        haveTime = true;
        last = e.time;
        ScanConfiguration& c = config < result.configurations.size() ? result.configurations[config] : unlisted;
        if (!c.hasTime) c.firstTime = e.time;
        c.hasTime = true;
        c.lastTime = e.time;
        ++c.timeRecords;
        result.AddSection(s);
    }
    if (entries.Failed() || next.Failed()) return false;
    result.Trim();
    return true;
}

}  // namespace ktr
