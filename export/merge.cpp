#include "export/merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <system_error>

#include "stream/little_endian.h"
#include "stream/source_reader.h"
#include "stream/stream_parser.h"
#include "stream/stream_writer.h"

namespace ktr {

void CMerge::StartMerge(const std::vector<std::string>& inputs, const std::string& output, CreateMode create) {
    Join();
    m_request.inputs = inputs;
    m_request.output = output;
    m_request.create = create;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        // No thread for the merge: it ends at once, the way a failed merge ends.
        m_result = MergeResult();
        m_result.failure = {IoFailure::kFailed, e.code().value(), output};
        m_sink.PostNotify(kPassIoFailed, static_cast<int>(m_result.failure));
    }
}

void CMerge::RunHere(const MergeRequest& request) {
    Join();
    m_request = request;
    Run();
}

void CMerge::Join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

namespace {

// What one input gave the output and what of it was dropped, by reason, in
// bytes of the input.
struct InputAccount {
    const std::string* path = nullptr;
    int64_t size = 0;
    int64_t taken = 0;          // bytes of records written
    int64_t records = 0;        // records written
    int64_t beforeFirst = 0;    // skipped before its first configuration
    int64_t unlisted = 0;       // data records of channels the configuration in force does not list
    int64_t unlistedRecords = 0;
    int64_t skipped = 0;        // bytes that are no record, after its first configuration
    int64_t torn = 0;           // its last record, incomplete and dropped
    int64_t parsed = 0;         // records read (written or not)
    bool configuration = false; // a header record in it, or one in force from an earlier input
};

// One input of the merge as the source reader's record handler: every
// header and time record, and the data records of the channels the header
// in force declares, go to the output as they are stored.
class CMergeInput : public IRecordHandler {
public:
    CMergeInput(CSourceReader& reader, CStreamWriter& writer, IPassSink& sink, const CPassControl& control,
                int& lastPercent, CStreamHeader& header, bool& headerInForce, std::array<bool, kChannelSpace>& declared,
                CStreamParser& parser, InputAccount& account, InputAccount* previous)
        : m_reader(reader), m_writer(writer), m_sink(sink), m_control(control), m_nLastPercent(lastPercent),
          m_header(header), m_bHeaderInForce(headerInForce), m_declared(declared), m_parser(parser),
          m_account(account), m_pPrevious(previous) {
        m_account.configuration = headerInForce;
    }

    // Records written from this input (time records among them), and records read from it.
    int64_t Records() const { return m_nRecords; }
    int64_t Times() const { return m_nTimes; }
    int64_t Parsed() const { return m_nParsed; }
    // Bytes of the previous input's last record dropped because this input
    // starts a recording of its own (0: none, or joined).
    size_t DroppedBefore() const { return m_nDroppedBefore; }
    // The input is read: what it skipped before a header of its own is
    // damage when it has none (it continues the previous input).
    void Finish() {
        if (m_bOwnHeader) return;
        m_account.skipped += m_account.beforeFirst;
        m_account.beforeFirst = 0;
    }

    ReadStep OnPiece(size_t) override {
        if (m_bFirstPiece) {
            m_bFirstPiece = false;
            // A record left open by the previous input, and this input starts
            // with a sync word: it is a recording of its own, not the rest of
            // that record. The open record is dropped, and this input is read
            // from its first byte as the start of a record.
            size_t torn = m_parser.TornBytes();
            if (torn > 0 && m_parser.Staged() >= kSyncSize) {
                uint32_t word = LoadLe32(m_parser.StagedBytes());
                if (word == kHeaderSync || word == kTimeSync) {
                    m_parser.DropTorn();
                    m_nDroppedBefore = torn;
                }
            }
        }
        uint64_t length = static_cast<uint64_t>(m_reader.Length());
        if (length > 0) {
            uint64_t position = static_cast<uint64_t>(m_reader.Position());
            int pct = static_cast<int>(std::min<uint64_t>(position * 100 / length, 100));
            if (pct != m_nLastPercent) {
                m_sink.PostProgress(pct);
                m_nLastPercent = pct;
            }
        }
        // Paused: the reader waits after this piece.
        if (m_control.Paused()) m_sink.FlushProgress();
        return ReadStep::kGoOn;
    }
    ReadStep OnDamage(const CStreamParser& parser) override {
        m_damage.Add(m_reader.RecordOffset(parser), parser.DamageLength(), m_bAnyTime, m_nTime);
        return ReadStep::kGoOn;
    }
    // The damaged stretches skipped in this input.
    const CDamageLog& Damage() const { return m_damage; }
    ReadStep OnRecord(int event, const CStreamParser& parser) override {
        ++m_nParsed;
        if (event == CStreamParser::kTime) {
            m_damage.OnTime(parser.Time());
            m_bAnyTime = true;
            m_nTime = parser.Time();
        }
        ++m_account.parsed;
        const int64_t offset = m_reader.RecordOffset(parser);
        const int64_t size = parser.RecordSize();
        // Bytes between the last record and this one were no record.
        if (offset > m_nExpected) {
            (m_bOwnHeader ? m_account.skipped : m_account.beforeFirst) += offset - m_nExpected;
        }
        m_nExpected = std::max(m_nExpected, offset + size);
        bool written = true;
        if (event == CStreamParser::kHeader) {
            m_bOwnHeader = true;
            m_account.configuration = true;
            parser.FillHeader(m_header);
            m_bHeaderInForce = true;
            m_declared.fill(false);
            for (const auto& e : m_header.channels)
                if (e.number >= 0 && static_cast<size_t>(e.number) < kChannelSpace) m_declared[static_cast<size_t>(e.number)] = true;
            m_writer.WriteParsedHeader(m_header);
            ++m_nRecords;
        } else if (event == CStreamParser::kTime ||
                   (m_bHeaderInForce && m_declared[static_cast<size_t>(parser.Channel() & 0xFF)])) {
            // Time and data records are written as they are stored: copied
            // from the input file, unless one began in the previous input or
            // the input is not a regular file.
            m_writer.File().WriteCopyOf(parser.RecordBytes(), static_cast<size_t>(parser.RecordSize()),
                                        m_reader.CopyFd(), m_reader.RecordOffset(parser));
            m_writer.File().MarkWhole();
            ++m_nRecords;
            if (event == CStreamParser::kTime) ++m_nTimes;
        } else {
            written = false;
            // Its bytes in this input (a record begun in the previous one
            // counts there).
            m_account.unlisted += offset < 0 ? size + offset : size;
            ++m_account.unlistedRecords;
            if (offset < 0 && m_pPrevious) m_pPrevious->unlisted += -offset;
        }
        if (written) {
            m_account.taken += offset < 0 ? size + offset : size;
            ++m_account.records;
            if (offset < 0 && m_pPrevious) m_pPrevious->taken += -offset;
        }
        return m_writer.Error() != IoFailure::kNone ? ReadStep::kStop : ReadStep::kGoOn;
    }
    // The parser's bytes may move now, so a run gathered for copying ends here.
    void BeforeRead() override { m_writer.File().SettleCopy(); }

private:
    CSourceReader& m_reader;
    CStreamWriter& m_writer;
    IPassSink& m_sink;
    const CPassControl& m_control;
    int& m_nLastPercent;
    CStreamHeader& m_header;
    bool& m_bHeaderInForce;
    std::array<bool, kChannelSpace>& m_declared;
    CStreamParser& m_parser;
    InputAccount& m_account;
    InputAccount* m_pPrevious;  // the input before, whose open record this one may complete
    int64_t m_nExpected = 0;    // where the next record should start, in this input
    bool m_bOwnHeader = false;  // a header record of this input was read
    bool m_bFirstPiece = true;
    CDamageLog m_damage;
    bool m_bAnyTime = false;
    int32_t m_nTime = 0;
    int64_t m_nRecords = 0;
    int64_t m_nParsed = 0;
    int64_t m_nTimes = 0;
    size_t m_nDroppedBefore = 0;
};

std::string Bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// What was dropped of an input and why, as one sentence; empty when nothing was.
std::string DroppedNote(const InputAccount& a) {
    const int64_t dropped = a.size - a.taken;
    const std::string& path = *a.path;
    if (a.size == 0) return path + ": it is empty; nothing was taken from it";
    if (dropped <= 0) return {};
    if (a.taken == 0 && !a.configuration && a.torn == 0)
        return path + (a.parsed == 0 ? ": no KTR record in it" : "") + ": no configuration found; all its " +
               Bytes(a.size) + " were dropped";
    // Only its last record, cut off: the sentence merges have always given.
    if (a.taken > 0 && a.torn == dropped)
        return path + ": its last record is incomplete; its " + Bytes(a.torn) + (a.torn == 1 ? " was" : " were") +
               " dropped";
    std::vector<std::string> why;
    if (a.beforeFirst > 0) why.push_back(Bytes(a.beforeFirst) + " before its first configuration");
    if (a.unlisted > 0)
        why.push_back(Bytes(a.unlisted) + " in " + std::to_string(a.unlistedRecords) +
                      (a.unlistedRecords == 1 ? " record" : " records") +
                      " of channels the configuration in force does not list");
    if (a.skipped > 0) why.push_back(Bytes(a.skipped) + " that are no record (damaged)");
    if (a.torn > 0) why.push_back(Bytes(a.torn) + " of its last record, which is incomplete");
    int64_t told = a.beforeFirst + a.unlisted + a.skipped + a.torn;
    if (told < dropped) why.push_back(Bytes(dropped - told) + " that are no record");
    std::string text = a.taken == 0 ? path + ": nothing was taken from it; all its " + Bytes(a.size) + " were dropped: "
                                    : path + ": " + std::to_string(dropped) + " of its " + Bytes(a.size) +
                                          " were dropped: ";
    for (size_t i = 0; i < why.size(); ++i) text += (i ? "; " : "") + why[i];
    return text;
}

}  // namespace

void CMerge::Run() {
    try {
        Walk();
    } catch (const std::bad_alloc&) {
        m_result.failure = {IoFailure::kFailed, ENOMEM, m_request.output};
        m_sink.PostNotify(kPassIoFailed, static_cast<int>(m_result.failure));
    }
}

void CMerge::Walk() {
    CStreamParser parser;
    CStreamWriter writer;
    CStreamHeader header;  // the header in force
    bool headerInForce = false;
    // Channels declared by the header in force, for the data step.
    std::array<bool, kChannelSpace> declared{};
    int lastPercent = 0;
    m_result = MergeResult();
    const std::string& output = m_request.output;
    // Ends the merge with `failure`, kept in the result and posted as
    // `code` (kPassIoFailed with the failure's kind).
    auto fail = [&](IoFailure failure, int code = kPassIoFailed) {
        m_result.failure = std::move(failure);
        m_sink.PostNotify(code, code == kPassIoFailed ? static_cast<int>(m_result.failure) : 0);
    };
    // Closes the output; a failure met on the way (or at the close) is the output's.
    auto close = [&]() -> IoFailure {
        IoFailure e = writer.Close();
        if (e != IoFailure::kNone) m_result.failure = e;
        return e;
    };
    // Without a time record nothing usable was written: the output made
    // goes, and a file it was to replace stays as it was.
    auto closeOrDiscard = [&]() -> IoFailure {
        if (m_result.times != 0) return close();
        writer.File().Discard();
        return IoFailure::kNone;
    };

    parser.Reset();
    // The writer thread writes while this one reads and parses.
    writer.File().SetBackgroundWrites(true);
    // A merge is written from start to end: a pipe or a device may take it.
    writer.File().SetStreamable(true);
    if (IoFailure opened = writer.Open(output, m_request.create); opened != IoFailure::kNone) return fail(opened);

    // Inputs read whole that gave no warning, for the end of a merge that
    // wrote no time record.
    std::vector<const std::string*> unremarked;
    std::vector<InputAccount> accounts;
    accounts.reserve(m_request.inputs.size());
    // What each input gave and dropped, said once every input is read (a
    // record left open at the end of one is dropped or joined by the next).
    auto tell = [&] {
        for (const InputAccount& a : accounts) {
            if (std::string note = DroppedNote(a); !note.empty()) m_result.warnings.push_back(note);
            if (a.taken == 0) m_result.emptyInputs.push_back(*a.path);
        }
    };
    for (const std::string& path : m_request.inputs) {
        CSourceReader reader;
        if (IoFailure opened = reader.Open(path); opened != IoFailure::kNone) {
            IoFailure e = closeOrDiscard();
            if (e != IoFailure::kNone) return fail(std::move(e));
            return fail(std::move(opened), kPassMergeNoInput);
        }
        InputAccount* before = accounts.empty() ? nullptr : &accounts.back();
        accounts.push_back(InputAccount{});
        InputAccount& account = accounts.back();
        account.path = &path;
        account.size = reader.Length();
        CMergeInput input(reader, writer, m_sink, m_control, lastPercent, header, headerInForce, declared, parser,
                          account, before);
        // One piece per read: the whole read is parsed at once.
        ReadEnd end = reader.Pump(parser, input, {kPassReadSize, kPassReadSize}, &m_control);
        input.Finish();
        // A pipe has no length: what was read of it.
        account.size = std::max<int64_t>(account.size, reader.Position());
        if (input.DroppedBefore() > 0 && before) before->torn += static_cast<int64_t>(input.DroppedBefore());
        for (std::string& line : DamageWarnings(path, input.Damage())) m_result.warnings.push_back(std::move(line));
        m_result.records += input.Records();
        m_result.times += input.Times();
        switch (end) {
            case ReadEnd::kEndOfFile: break;
            case ReadEnd::kStopped: {
                // A write failed; what was written so far stays.
                IoFailure e = writer.Error();
                close();
                return fail(std::move(e));
            }
            case ReadEnd::kCancelled: {
                IoFailure e = close();
                if (e != IoFailure::kNone) return fail(std::move(e));
                return m_sink.PostNotify(kPassCancelled, 0);
            }
            case ReadEnd::kReadFailed: {
                IoFailure read = reader.ReadFailure();
                close();
                return fail(std::move(read));
            }
        }
        if (input.Parsed() != 0 || parser.TornBytes() != 0) unremarked.push_back(&path);
        // The copies from this input are made before it is closed.
        writer.File().Flush();
    }
    // The last input's open record has nothing to be completed by.
    if (size_t torn = parser.TornBytes(); torn > 0 && !accounts.empty())
        accounts.back().torn += static_cast<int64_t>(std::min<size_t>(torn, static_cast<size_t>(accounts.back().size)));
    tell();
    if (m_result.times == 0)
        for (const std::string* path : unremarked) m_result.warnings.push_back(*path + ": no time record in it");
    IoFailure e = closeOrDiscard();
    if (e != IoFailure::kNone) return fail(std::move(e));
    m_sink.PostNotify(kPassMergeDone, 0);
}

}  // namespace ktr
