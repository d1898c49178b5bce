#include "indexer/index_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "indexer/section_entry.h"
#include "stream/output_file.h"
#include "stream/stream_parser.h"
#include "stream/source_reader.h"
#include "stream/unique_fd.h"

namespace ktr {

namespace {

constexpr const char* kPassName = "CProgressDlg::IndexingProc";
constexpr const char* kCheckName = "CProgressDlg::ID3FileCorrect";

// The stream is read in larger blocks than the pieces the pass consumes,
// straight into the parser's buffer; the pieces alone decide progress and
// cancel granularity.
constexpr size_t kReadAhead = 256 << 10;


// A read or write failure of one of the pass's files.
struct CIndexIoError {
    IoFailure failure;
};


// Opens a stream for reading; an invalid descriptor when it cannot be opened
// or is not a regular file (a folder, a device).
CUniqueFd OpenForReading(const std::string& path) {
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.Valid() && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Reset();
    return fd;
}

// One index file that the pass created itself.
class COwnIndexFile : public IIndexOutput {
public:
    // Opens the index file at `path`, a name that holds the file itself (not
    // a link), truncating it unless it is `recording`.
    IoFailure Open(const std::string& path, const FileIdentity& recording) {
        return m_file.Open(path, CreateMode::kReplaceFile, &recording);
    }
    bool Write(const void* data, size_t length) override { return m_file.Write(data, length); }
    bool Flush() override { return m_file.Flush(); }
    IoFailure Close() { return m_file.Close(); }
    IoFailure Error() const { return m_file.Error(); }
    bool IsOpen() const { return m_file.IsOpen(); }

private:
    COutputFile m_file;
};

class CIndexPass {
public:
    CIndexPass(CIndexJob& job, IIndexHost& host) : m_job(job), m_host(host) {}
    uint32_t Run();

private:
    enum class Opened { kYes, kNo, kFallback };
    bool OpenFiles();
    bool IndexNameUsable(const char* extension) const;
    // The index name is a symbolic link to a file outside the recording's folder.
    bool IndexNameLeavesFolder(const char* extension) const;
    // The file an index name stands for: the name itself, or where a link
    // within the folder leads (checked by IndexNameLeavesFolder just before).
    // It is opened without following links, and refused when it is the
    // recording, so a name changed between the checks and the open is
    // never written through.
    std::string IndexTarget(const char* extension) const;
    Opened OpenOutput(bool wanted, const char* extension, COwnIndexFile& own, IIndexOutput*& slot);
    void ShowNotOpened(const char* textKey, const char* captionKey);
    uint32_t Read();
    class CPieceHandler;
    friend class CPieceHandler;
    // Closes the pass's own index files and hands the caller's files what is
    // buffered for them; false with `failure` set when that fails.
    bool CloseOutputs(IoFailure& failure);
    void CloseAll();
    uint32_t Fail(IoFailure failure);

    void OnHeader(const CStreamParser& parser);
    void OnTime(const CStreamParser& parser);
    void WriteEntry();
    void Put(IIndexOutput* out, const void* data, size_t length);

    CIndexJob& m_job;
    IIndexHost& m_host;
    CTraceLog* m_pTrace = nullptr;
    CSourceReader m_stream;
    FileIdentity m_recording;  // the recording's file, never opened as an index
    COwnIndexFile m_ownID3;
    COwnIndexFile m_ownHdr;
    IIndexOutput* m_pCallerID3 = nullptr;
    IIndexOutput* m_pCallerHdr = nullptr;

    // Pass state.
    CSectionEntryBuilder m_section;
    bool m_bNoHeader = true;
    uint64_t m_nTimes = 0;
    uint64_t m_nTotal = 0;
    uint64_t m_nLength = 0;
    int m_nLastPercent = -1;
    // Below this total the percentage cannot have changed: it is not worked
    // out for every piece (a division per KiB showed in the profile).
    uint64_t m_nPercentCheckAt = 0;
};

uint32_t CIndexPass::Run() {
    m_pTrace = m_job.m_pTrace;
    KTR_TRACE(m_pTrace, kPassName);
    m_job.ClearFailure();
    m_pCallerID3 = m_job.m_pID3File;
    m_pCallerHdr = m_job.m_pHdrFile;
    uint32_t result = kPassEnded;
    try {
        if (!OpenFiles()) {
            CloseAll();
            return kPassEnded;
        }
    } catch (...) {
        // The flags stay as they are: the dialog waits for the user's Cancel.
        CloseAll();
        m_host.ShowMessage("indexing_failed", nullptr);
        return kPassEnded;
    }
    try {
        result = Read();
    } catch (const CIndexIoError& e) {
        KTR_TRACE(m_pTrace, kPassName);
        result = Fail(e.failure);
    } catch (...) {
        // An error of the pass's own (memory): a failure that is no file's.
        KTR_TRACE(m_pTrace, kPassName);
        result = Fail(IoFailure());
    }
    // The pass's own files are gone; the job points at the caller's again.
    m_job.m_pID3File = m_pCallerID3;
    m_job.m_pHdrFile = m_pCallerHdr;
    return result;
}

void CIndexPass::ShowNotOpened(const char* textKey, const char* captionKey) {
    m_job.MarkFinished();
    m_host.ShowMessage(textKey, captionKey);
}

CIndexPass::Opened CIndexPass::OpenOutput(bool wanted, const char* extension, COwnIndexFile& own,
                                          IIndexOutput*& slot) {
    if (!wanted) return Opened::kFallback;
    if (IndexNameUsable(extension) && !IndexNameLeavesFolder(extension) &&
        own.Open(IndexTarget(extension), m_recording) == IoFailure::kNone) {
        slot = &own;
        return Opened::kYes;
    }
    return slot ? Opened::kFallback : Opened::kNo;
}

bool CIndexPass::IndexNameUsable(const char* extension) const {
    std::string path = IndexPath(m_job.m_strFileName, extension);
    if (path.empty()) return false;
    // An existing index name may still be the recording through a link.
    struct stat index {}, stream {};
    return ::stat(path.c_str(), &index) != 0 || ::stat(m_job.m_strFileName.c_str(), &stream) != 0 ||
           index.st_dev != stream.st_dev || index.st_ino != stream.st_ino;
}

std::string CIndexPass::IndexTarget(const char* extension) const {
    namespace fs = std::filesystem;
    std::string path = IndexPath(m_job.m_strFileName, extension);
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    // A link within the folder (IndexNameLeavesFolder said so): the file it
    // leads to, opened without following links from there on.
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    if (target.is_relative()) target = fs::path(path).parent_path() / target;
    fs::path leads = fs::weakly_canonical(fs::absolute(target, ec), ec);
    return ec ? path : leads.string();
}

bool CIndexPass::IndexNameLeavesFolder(const char* extension) const {
    namespace fs = std::filesystem;
    std::string path = IndexPath(m_job.m_strFileName, extension);
    std::error_code ec;
    if (path.empty() || !fs::is_symlink(fs::symlink_status(path, ec))) return false;
    // Where the link leads (also when its target does not exist yet), and
    // the recording's own folder, both without links.
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return true;
    if (target.is_relative()) target = fs::path(path).parent_path() / target;
    fs::path leads = fs::weakly_canonical(fs::absolute(target, ec), ec);
    fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(m_job.m_strFileName), ec).parent_path(), ec);
    return ec || leads.parent_path() != folder;
}

bool CIndexPass::OpenFiles() {
    if (m_stream.Open(m_job.m_strFileName, SourceKinds::kRegularOnly) != IoFailure::kNone) {
        ShowNotOpened("ktr_file_not_opened", "ktr_file_not_opened_caption");
        return false;
    }
    struct stat opened {};
    const int streamFd = m_stream.CopyFd();
    if ((streamFd >= 0 ? ::fstat(streamFd, &opened) : ::stat(m_job.m_strFileName.c_str(), &opened)) == 0)
        m_recording = {static_cast<uint64_t>(opened.st_dev), static_cast<uint64_t>(opened.st_ino)};
    // An index file that would be the recording itself is never opened for
    // writing (that would truncate it); both names are checked before either
    // file is created. A caller's fallback file stands in where it has one.
    if ((m_job.m_bWriteID3 && !m_job.m_pID3File && !IndexNameUsable(".id3")) ||
        (m_job.m_bWriteHdr && !m_job.m_pHdrFile && !IndexNameUsable(".hdr"))) {
        m_stream.Close();
        ShowNotOpened("index_would_be_recording", "index_would_be_recording_caption");
        return false;
    }
    // Nor is one written through a link that leads out of the recording's
    // folder (the index belongs beside the recording, nowhere else).
    if ((m_job.m_bWriteID3 && !m_job.m_pID3File && IndexNameLeavesFolder(".id3")) ||
        (m_job.m_bWriteHdr && !m_job.m_pHdrFile && IndexNameLeavesFolder(".hdr"))) {
        m_stream.Close();
        ShowNotOpened("index_link_outside", "index_link_outside_caption");
        return false;
    }
    if (OpenOutput(m_job.m_bWriteID3, ".id3", m_ownID3, m_job.m_pID3File) == Opened::kNo) {
        m_stream.Close();
        ShowNotOpened("id3_file_not_opened", "id3_file_not_opened_caption");
        return false;
    }
    if (OpenOutput(m_job.m_bWriteHdr, ".hdr", m_ownHdr, m_job.m_pHdrFile) == Opened::kNo) {
        // The section index created a moment ago stays on disk, empty.
        m_stream.Close();
        ShowNotOpened("hdr_file_not_opened", "hdr_file_not_opened_caption");
        return false;
    }
    KTR_TRACE(m_pTrace, kPassName);
    return true;
}

void CIndexPass::CloseAll() {
    IoFailure ignored;
    m_stream.Close();
    CloseOutputs(ignored);
    m_job.m_pID3File = m_pCallerID3;
    m_job.m_pHdrFile = m_pCallerHdr;
}

bool CIndexPass::CloseOutputs(IoFailure& failure) {
    bool ok = true;
    for (COwnIndexFile* own : {&m_ownID3, &m_ownHdr}) {
        if (!own->IsOpen()) continue;
        IoFailure e = own->Close();
        if (e != IoFailure::kNone && ok) {
            ok = false;
            failure = std::move(e);
        }
    }
    // The caller's files stay open; only what is buffered for them is handed on.
    if (m_job.m_bWriteID3 && m_job.m_pID3File && m_job.m_pID3File == m_pCallerID3 && !m_pCallerID3->Flush() && ok) {
        ok = false;
        failure = IoFailure::kFailed;
    }
    if (m_job.m_bWriteHdr && m_job.m_pHdrFile && m_job.m_pHdrFile == m_pCallerHdr && !m_pCallerHdr->Flush() && ok) {
        ok = false;
        failure = IoFailure::kFailed;
    }
    return ok;
}

uint32_t CIndexPass::Fail(IoFailure failure) {
    CloseAll();
    m_job.MarkFailed(std::move(failure));
    return kPassEnded;
}

// The pass as the source reader's record handler.
class CIndexPass::CPieceHandler : public IRecordHandler {
public:
    explicit CPieceHandler(CIndexPass& pass) : m_pass(pass) {}
    ReadStep OnPiece(size_t piece) override {
        CIndexPass& p = m_pass;
        if (p.m_job.CancelRequested()) return ReadStep::kStop;
        p.m_nTotal += piece;
        if (p.m_nTotal >= p.m_nPercentCheckAt) {
            int percent = p.m_nLength == 0 ? 100
                                           : static_cast<int>(static_cast<double>(p.m_nTotal) /
                                                              static_cast<double>(p.m_nLength) * 100.0);
            percent = std::clamp(percent, 0, 100);
            if (percent != p.m_nLastPercent) {
                p.m_nLastPercent = percent;
                p.m_host.SetProgress(percent);
            }
            // The next percentage is reached at (percent + 1) * length / 100
            // bytes; checking from two pieces before it absorbs any rounding.
            uint64_t next = p.m_nLength / 100 * static_cast<uint64_t>(percent + 1) +
                            p.m_nLength % 100 * static_cast<uint64_t>(percent + 1) / 100;
            p.m_nPercentCheckAt = (percent >= 100 || p.m_nLength == 0) ? UINT64_MAX
                                  : next > 2 * kIndexPieceSize       ? next - 2 * kIndexPieceSize
                                                                     : 0;
        }
        return ReadStep::kGoOn;
    }
    ReadStep OnRecord(int event, const CStreamParser& parser) override {
        CIndexPass& p = m_pass;
        if (p.m_job.CancelRequested()) return ReadStep::kStop;
        switch (event) {
            case CStreamParser::kHeader: p.OnHeader(parser); break;
            case CStreamParser::kTime: p.OnTime(parser); break;
            case CStreamParser::kData:
                if (parser.Channel() == kLevelChannel)
                    p.m_section.OnLevels(parser.Payload(), parser.PayloadLength());
                else
                    p.m_section.OnData(parser.Channel());
                break;
            default: break;
        }
        return ReadStep::kGoOn;
    }

private:
    CIndexPass& m_pass;
};

uint32_t CIndexPass::Read() {
    CStreamParser parser;
    m_section = CSectionEntryBuilder();
    m_bNoHeader = true;
    m_nTimes = m_nTotal = 0;
    m_nPercentCheckAt = 0;
    m_nLength = static_cast<uint64_t>(m_stream.Length());
    KTR_TRACE(m_pTrace, kPassName);

    // The reader hands the parser one piece at a time; the pass counts
    // the bytes, shows the percentage and looks at the cancel flag per
    // piece and per record.
    CPieceHandler handler(*this);
    switch (m_stream.Pump(parser, handler, {kReadAhead, kIndexPieceSize})) {
        case ReadEnd::kReadFailed: throw CIndexIoError{m_stream.ReadFailure()};
        case ReadEnd::kCancelled: CloseAll(); return kPassEnded;
        case ReadEnd::kStopped:
            // Cancelled at a record.
            CloseAll();
            if (m_bNoHeader) m_job.MarkFailedQuietly();
            return kPassEnded;
        case ReadEnd::kEndOfFile: break;
    }

    if (m_bNoHeader) {
        // Not a KTR stream: the index files stay as created, empty.
        CloseAll();
        m_job.MarkFailed(IoFailure());
        return kPassEnded;
    }
    KTR_TRACE(m_pTrace, kPassName);
    if (m_job.m_bWriteID3) {
        // The entry of the last section, written whether it holds data or not.
        KTR_TRACE(m_pTrace, kPassName);
        uint8_t bytes[kID3EntrySize];
        m_section.Entry().Encode(bytes);
        Put(m_job.m_pID3File, bytes, sizeof bytes);
    }
    m_stream.Close();
    IoFailure failure;
    if (!CloseOutputs(failure)) throw CIndexIoError{std::move(failure)};
    KTR_TRACE(m_pTrace, kPassName);
    KTR_TRACE(m_pTrace, kPassName);
    m_job.MarkFinished();
    return kPassCompleted;
}

void CIndexPass::Put(IIndexOutput* out, const void* data, size_t length) {
    if (!out || out->Write(data, length)) return;
    // The pass's own files say why; a caller's file only that it failed.
    IoFailure failure = IoFailure::kFailed;
    if (out == &m_ownID3 || out == &m_ownHdr) {
        IoFailure own = static_cast<COwnIndexFile*>(out)->Error();
        if (own != IoFailure::kNone) failure = std::move(own);
    }
    throw CIndexIoError{std::move(failure)};
}

void CIndexPass::WriteEntry() {
    uint8_t bytes[kID3EntrySize];
    m_section.Entry().Encode(bytes);
    Put(m_job.m_pID3File, bytes, sizeof bytes);
    m_section.ClearEntry();
}

void CIndexPass::OnHeader(const CStreamParser& parser) {
    m_bNoHeader = false;
    if (m_job.m_bWriteHdr) {
        uint64_t offset = static_cast<uint64_t>(parser.RecordOffset());
        uint8_t bytes[kHdrValueSize];
        for (size_t i = 0; i < kHdrValueSize; ++i) bytes[i] = static_cast<uint8_t>(offset >> (8 * i));
        Put(m_job.m_pHdrFile, bytes, sizeof bytes);
    }
    if (m_section.Pending() && m_job.m_bWriteID3) WriteEntry();
    m_section.SetThresholds(parser.Entries());
}

void CIndexPass::OnTime(const CStreamParser& parser) {
    if (m_section.Pending() && m_job.m_bWriteID3) WriteEntry();
    // The first section starts at the beginning of the file.
    if (m_nTimes > 0) m_section.SetStartOffset(static_cast<uint64_t>(parser.RecordOffset()));
    m_section.OpenSection(parser.Time());
    ++m_nTimes;
}

// A parser primed with an empty configuration reads the records after a
// probed time record the way the pass read them: data records, and every
// further time or header record. A freshly reset parser would skip time
// records until it meets a header.
const uint8_t kPrimingHeader[] = {0xA5, 0xA5, 0x05, 0xA5, 0x02, 0x00, 0x00, 0x00, 0x00, 0xA5};

enum class Probe { kTime, kOther, kFailed };

// Reads from `offset` and takes one record: whether it is a time record that
// starts exactly there. `primed` feeds the priming header first. `next` is
// the stream offset after the bytes read.
Probe ProbeTime(int stream, uint64_t offset, CStreamParser& parser, bool primed, uint64_t& next) {
    uint8_t bytes[kCheckReadSize];
    ssize_t got = ReadFullAt(stream, bytes, sizeof bytes, offset);
    if (got < 0) return Probe::kFailed;
    next = offset + static_cast<uint64_t>(got);
    int64_t start = 0;
    if (primed) {
        parser.Append(kPrimingHeader, sizeof kPrimingHeader, true);
        if (parser.Next() != CStreamParser::kHeader) return Probe::kOther;
        start = parser.ReadOffset();
    }
    if (parser.Append(bytes, static_cast<size_t>(got), true) < 0) throw std::bad_alloc();
    if (parser.Next() != CStreamParser::kTime || parser.RecordOffset() != start) return Probe::kOther;
    return Probe::kTime;
}

}  // namespace

bool ParseDetectionThreshold(const std::string& options, uint8_t& threshold) {
    static const std::string kOption = "-dval=";
    size_t at = options.find(kOption);
    if (at == std::string::npos) return false;
    size_t start = at + kOption.size();
    size_t blank = options.find(' ', start);
    if (blank == std::string::npos) return false;
    size_t digits = blank - start;
    if (digits == 0 || digits > 3) return false;
    int value = 0;
    for (size_t i = start; i < blank; ++i) {
        char c = options[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    threshold = static_cast<uint8_t>(value);
    return true;
}

uint32_t IndexingProc(CIndexJob* job, IIndexHost& host) {
    if (!job) return kPassEnded;
    CIndexPass pass(*job, host);
    return pass.Run();
}

bool ID3FileCorrect(CIndexJob& job) {
    CTraceLog* log = job.m_pTrace;
    KTR_TRACE(log, kCheckName);
    std::string id3Path = IndexPath(job.m_strFileName, ".id3");
    KTR_TRACE(log, kCheckName);
    try {
        CUniqueFd stream = OpenForReading(job.m_strFileName);
        if (!stream.Valid()) return false;
        KTR_TRACE(log, kCheckName);
        CUniqueFd id3 = OpenForReading(id3Path);
        if (!id3.Valid()) return false;
        CStreamParser parser;
        KTR_TRACE(log, kCheckName);

        // An index of fewer than two entries, or one that ends in a partial
        // entry, is not one the pass wrote for this stream.
        struct stat st {};
        if (::fstat(id3.Get(), &st) != 0) return false;
        uint64_t id3Size = static_cast<uint64_t>(st.st_size);
        if (id3Size < 2 * kID3EntrySize || id3Size % kID3EntrySize != 0) return false;

        // First probe: the second entry (the first one points at the start of
        // the file, not at a time record).
        uint8_t bytes[kID3EntrySize];
        if (ReadFullAt(id3.Get(), bytes, sizeof bytes, kID3EntrySize) != static_cast<ssize_t>(kID3EntrySize)) return false;
        uint64_t position = 0;
        if (ProbeTime(stream.Get(), ID3Entry::Decode(bytes).startOffset, parser, false, position) != Probe::kTime)
            return false;

        // Second probe: the last entry.
        if (ReadFullAt(id3.Get(), bytes, sizeof bytes, id3Size - kID3EntrySize) != static_cast<ssize_t>(kID3EntrySize))
            return false;
        parser.Reset();
        Probe last = ProbeTime(stream.Get(), ID3Entry::Decode(bytes).startOffset, parser, true, position);
        KTR_TRACE(log, kCheckName);
        if (last != Probe::kTime) return false;

        // Scan on to the end of the stream: any further time or header record
        // means the stream has grown since the index was written.
        for (;;) {
            int event = parser.Next();
            if (event == CStreamParser::kTime || event == CStreamParser::kHeader) return false;
            if (event != CStreamParser::kNeedMore) continue;
            uint8_t more[kCheckReadSize];
            ssize_t got = ReadFullAt(stream.Get(), more, sizeof more, position);
            if (got < 0) return false;
            if (got == 0) break;
            position += static_cast<uint64_t>(got);
            if (parser.Append(more, static_cast<size_t>(got), true) < 0) return false;
        }
        job.m_bWriteID3 = false;
    } catch (const std::exception&) {
        KTR_TRACE(log, kCheckName);
        return false;
    }

    try {
        CUniqueFd hdr = OpenForReading(IndexPath(job.m_strFileName, ".hdr"));
        if (!hdr.Valid()) return false;
        job.m_bWriteHdr = false;
    } catch (...) {
        return false;
    }
    KTR_TRACE(log, kCheckName);
    return true;
}

}  // namespace ktr
