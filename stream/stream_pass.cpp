#include "stream/stream_pass.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace ktr {

void CAutoResetEvent::Set() {
    std::lock_guard lock(m_mutex);
    m_bSignalled = true;
    m_cv.notify_one();
}

void CAutoResetEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_bSignalled = false;
}

void CAutoResetEvent::Wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bSignalled; });
    m_bSignalled = false;
}

void CPassControl::TogglePause() {
    if (m_pause.load()) {
        m_pause.store(0);
        m_pauseEvent.Set();
    } else {
        m_pauseEvent.Reset();
        m_pause.store(1);
    }
}

void CPassControl::RequestCancel() {
    m_cancel.store(1);
    if (m_pause.exchange(0)) m_pauseEvent.Set();
}

void CPassControl::RequestStop() {
    m_stop.store(1);
    RequestCancel();
}

void CPassControl::Clear() {
    m_pause.store(0);
    m_cancel.store(m_stop.load());
    m_pauseEvent.Reset();
}

void CPassControl::EndPause() {
    m_pause.store(0);
    m_pauseEvent.Reset();
}

void CPassControl::ForgetCancel() { m_cancel.store(m_stop.load()); }

bool CPassControl::CheckPauseAndCancel() {
    if (m_pause.load()) m_pauseEvent.Wait();
    return m_cancel.load() != 0;
}

CPassControl& PassControl() {
    static CPassControl instance;
    return instance;
}

// The pass as the reader's record handler.
class CStreamPass::CHandler : public IRecordHandler {
public:
    explicit CHandler(CStreamPass& pass) : m_pass(pass) {}
    ReadStep OnPiece(size_t bytes) override {
        CStreamPass& p = m_pass;
        // The configurations the run went past in the last piece: one
        // notification a piece, not one each, which would wake the
        // receiving thread for every one.
        p.AnnounceMetConfigurations();
        // A run that goes on where the last one stopped starts with the rest
        // of that piece (no bytes): the last run said where it was.
        if (p.m_request.progress && bytes > 0) {
            // The bytes read, not the pieces: a read is not a whole number of
            // pieces, and counting pieces ran ahead of the source.
            double done = p.ReadShare();
            // A save's work is done when its output is: an encoder or a write
            // buffer behind the reading holds the percentage back.
            if (p.Writing()) done *= std::clamp(p.m_request.output->Completed(), 0.0, 1.0);
            // Never back: what is written stays written.
            const int pct = std::max(p.m_nLastPercent, static_cast<int>(done * 100));
            if (pct != p.m_nLastPercent) {
                p.m_sink.PostProgress(pct);
                p.m_nLastPercent = pct;
            }
        }
        // Paused (also by whoever just received a percentage): the reader
        // waits after this piece.
        if (p.m_request.progress && p.m_control.Paused()) p.m_sink.FlushProgress();
        return ReadStep::kGoOn;
    }
    ReadStep OnRecord(int event, const CStreamParser& parser) override {
        CStreamPass& p = m_pass;
        if (event == CStreamParser::kData) {
            // Data not written (not selected, before the start, a
            // configuration pass) goes by without the checks of a record.
            if (!p.Writing() || !p.m_selected[static_cast<size_t>(parser.Channel())]) return ReadStep::kGoOn;
            if (p.m_request.window == PassWindow::kWaitForStart) {
                // The output still sees it, so that a decoder's state
                // follows the recording up to the start.
                parser.FillData(p.m_data);
                p.m_request.output->DataBeforeStart(p.m_data, p.m_kinds[static_cast<size_t>(parser.Channel())]);
                return ReadStep::kGoOn;
            }
            if (p.OnData(parser) == ReadStep::kStop) return ReadStep::kStop;
        } else if (event == CStreamParser::kTime) {
            p.m_damage.OnTime(parser.Time());
            if (p.OnTime(parser) == ReadStep::kStop) return ReadStep::kStop;
        } else {
            parser.FillHeader(p.m_header);
            // What follows the recording's own encoders starts again.
            if (p.Writing()) p.m_request.output->Header(p.m_header);
            p.m_bSeenHeader = true;
            p.m_bSeenTime = false;
        }
        return p.AfterRecord();
    }
    ReadStep OnDamage(const CStreamParser& parser) override {
        CStreamPass& p = m_pass;
        p.m_damage.Add(p.m_reader.RecordOffset(parser), parser.DamageLength(), p.m_bAnyTime, p.m_time.time);
        return ReadStep::kGoOn;
    }
    void BeforeRead() override {
        // The parser's bytes may move now: a run gathered for copying ends here.
        if (m_pass.Writing()) m_pass.m_request.output->Settle();
    }

private:
    CStreamPass& m_pass;
};

CStreamPass::CStreamPass(IPassSink& sink, CPassControl& control) : m_sink(sink), m_control(control) {
    m_parser.Reset();
}

CStreamPass::~CStreamPass() {
    Join();
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_runMutex);
            m_bQuit = true;
        }
        m_runCv.notify_all();
        m_thread.join();
    }
    CloseSource();
}

IoFailure CStreamPass::OpenSource(const std::string& path) {
    CloseSource();
    IoFailure f = m_reader.Open(path);
    if (f != IoFailure::kNone) return f;
    m_parser.DiscardStaged(m_parser.Staged());
    m_damage.Clear();
    TakeMetConfigurations();
    m_metHere.clear();
    m_bAnyTime = false;
    m_bSeenHeader = m_bSeenTime = m_bPendingStart = m_bPendingLimit = false;
    m_bCutAtConfiguration = m_bKeptData = false;
    return IoFailure::kNone;
}

void CStreamPass::CloseSource() { m_reader.Close(); }

void CStreamPass::SeekTo(const CStreamRecord& record, bool past) {
    int64_t pos = record.offset + (past ? record.size : 0);
    m_reader.SeekTo(pos, m_parser);
    m_bSeenHeader = m_bSeenTime = m_bPendingStart = m_bPendingLimit = false;
    m_bCutAtConfiguration = m_bKeptData = false;
}

void CStreamPass::Start(const PassRequest& request) {
    Join();
    {
        std::lock_guard lock(m_runMutex);
        m_request = request;
        m_bRunWanted = true;
    }
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { WorkerLoop(); });
        } catch (const std::system_error& e) {
            // No thread for the run: it ends at once, the way a failed run ends.
            {
                std::lock_guard lock(m_runMutex);
                m_bRunWanted = false;
            }
            End(kPassIoFailed, SystemFailure(e.code().value()));
        }
        return;
    }
    m_runCv.notify_all();
}

void CStreamPass::WorkerLoop() {
    std::unique_lock lock(m_runMutex);
    for (;;) {
        m_runCv.wait(lock, [this] { return m_bRunWanted || m_bQuit; });
        if (m_bQuit) return;
        m_bRunWanted = false;
        m_bRunning = true;
        lock.unlock();
        Run();
        lock.lock();
        m_bRunning = false;
        m_runCv.notify_all();
    }
}

IoFailure CStreamPass::SystemFailure(int error) const {
    // The pass knows the source's path; the output's is its format's.
    if (Writing()) return {IoFailure::kFailed, error, std::string()};
    return {IoFailure::kReadFailed, error, m_reader.Path()};
}

const PassResult& CStreamPass::RunHere(const PassRequest& request) {
    Join();
    m_request = request;
    Run();
    return m_result;
}

void CStreamPass::Join() {
    // A sink may react on the worker thread itself: its run is ending there.
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
    std::unique_lock lock(m_runMutex);
    m_runCv.wait(lock, [this] { return !m_bRunWanted && !m_bRunning; });
}

void CStreamPass::End(PassCode code, IoFailure failure) {
    // Everything the run reads is read and handed over (the source to its
    // end, or a save to its end time): what is left is the output's tail
    // (its Finish), which the face shows as such.
    if (m_request.progress && m_nLastPercent != 100 &&
        (code == kPassEndOfFile || (code == kPassEndTime && Writing()))) {
        m_sink.PostProgress(100);
        m_nLastPercent = 100;
    }
    // The output is written in the background: a write that failed after the
    // last record checked shows once the writer has caught up, and ends the
    // run the way a failure seen at its record would have.
    if (Writing() && code != kPassIoFailed) {
        IoFailure late = m_request.output->Flush();
        if (late != IoFailure::kNone) {
            code = kPassIoFailed;
            failure = std::move(late);
        }
    }
    AnnounceMetConfigurations();
    m_result.stop = code;
    m_result.failure = std::move(failure);
    m_result.lastTime = m_time;
    m_result.bytesWritten = Writing() ? m_request.output->BytesSinceBegin() : 0;
    int param = code == kPassIoFailed ? static_cast<int>(m_result.failure) : code == kPassStartTime ? 1 : 0;
    m_sink.PostNotify(code, param);
}

StoredRecord CStreamPass::Stored(const CStreamParser& parser) const {
    return {parser.RecordBytes(), static_cast<size_t>(parser.RecordSize()), m_reader.CopyFd(),
            m_reader.RecordOffset(parser)};
}

bool CStreamPass::EndsPartBefore(int64_t size) const {
    if (m_request.sizeLimit == 0) return false;
    const IPassOutput& out = *m_request.output;
    int64_t held = out.BytesSinceBegin();
    return held > 0 && out.OpeningBytes() + held + size > m_request.sizeLimit;
}

void CStreamPass::KeepForNextPart(const CStreamParser& parser) {
    m_aKept.assign(parser.RecordBytes(), parser.RecordBytes() + parser.RecordSize());
    parser.FillData(m_kept);
    m_kept.payload = m_aKept.data() + (m_aKept.size() - static_cast<size_t>(m_kept.length));
    m_nKeptOffset = m_reader.RecordOffset(parser);
    m_bKeptData = true;
}

ReadStep CStreamPass::WriteKept() {
    m_bKeptData = false;
    size_t channel = static_cast<size_t>(m_kept.channel & 0xFF);
    // A copy: written from memory, whatever the source is.
    StoredRecord stored{m_aKept.data(), m_aKept.size(), -1, m_nKeptOffset};
    IoFailure f = m_request.output->Data(m_kept, m_kinds[channel], stored);
    if (f != IoFailure::kNone) {
        End(kPassIoFailed, f);
        return ReadStep::kStop;
    }
    return AfterRecord();
}

ReadStep CStreamPass::OnData(const CStreamParser& parser) {
    int channel = parser.Channel();
    if (EndsPartBefore(parser.RecordSize())) {
        KeepForNextPart(parser);
        End(kPassSizeLimit);
        return ReadStep::kStop;
    }
    parser.FillData(m_data);
    IoFailure f = m_request.output->Data(m_data, m_kinds[static_cast<size_t>(channel)], Stored(parser));
    if (f != IoFailure::kNone) {
        End(kPassIoFailed, f);
        return ReadStep::kStop;
    }
    return ReadStep::kGoOn;
}

ReadStep CStreamPass::OnTime(const CStreamParser& parser) {
    parser.FillTime(m_time);
    m_bAnyTime = true;
    // This time record completes a configuration: it is reported at the end
    // of this record (AfterRecord).
    bool completes = m_bSeenHeader && !m_bSeenTime;
    m_bSeenTime = true;
    if (!Writing()) return ReadStep::kGoOn;
    if (m_request.window == PassWindow::kWaitForStart) {
        if (m_time.time >= m_request.start) {
            // The configuration comes first: the controller checks that it
            // fits and makes it a recovery point; the next run then stops
            // here for the start time.
            if (completes) {
                m_bPendingStart = true;
                return ReadStep::kGoOn;
            }
            End(kPassStartTime);
            return ReadStep::kStop;
        }
    } else if (m_request.window == PassWindow::kUntilEnd && m_time.time > m_request.end) {
        End(kPassEndTime);
        return ReadStep::kStop;
    } else if (EndsPartBefore(parser.RecordSize())) {
        // The next part opens with this time record. When it completes a
        // configuration, that is reported first, and the part is ended by
        // the next run (under the configuration it brought).
        if (completes) {
            m_bCutAtConfiguration = true;
            return ReadStep::kGoOn;
        }
        End(kPassSizeLimit);
        return ReadStep::kStop;
    } else {
        IoFailure f = m_request.output->Time(m_time, Stored(parser));
        if (f != IoFailure::kNone) {
            End(kPassIoFailed, f);
            return ReadStep::kStop;
        }
    }
    return ReadStep::kGoOn;
}

ReadStep CStreamPass::AfterRecord() {
    if (Writing()) {
        IoFailure e = m_request.output->Error();
        if (e != IoFailure::kNone) {
            End(kPassIoFailed, e);
            return ReadStep::kStop;
        }
    }
    if (m_bSeenHeader && m_bSeenTime) {
        // A configuration: reported before the end of the part that its
        // time record did not fit (handled first in the next run).
        m_bPendingLimit = std::exchange(m_bCutAtConfiguration, false);
        m_bSeenHeader = m_bSeenTime = false;
        m_header.firstTime = m_time.time;
        if (GoesOnAfterConfiguration()) {
            KeepMetConfiguration();
            return ReadStep::kGoOn;
        }
        m_result.configuration = m_header;
        End(kPassConfiguration);
        return ReadStep::kStop;
    }
    return ReadStep::kGoOn;
}

bool CStreamPass::GoesOnAfterConfiguration() const {
    switch (m_request.goOn) {
        case PassGoOn::kNever: return false;
        case PassGoOn::kEvery: return true;
        case PassGoOn::kSameTable:
            return Writing() && !m_bPendingStart && !m_bPendingLimit && m_header.channels == m_request.sameTable;
    }
    return false;
}

CStreamHeader MetConfiguration::Header() const {
    CStreamHeader h;
    static_cast<CStreamRecord&>(h) = *this;
    h.name = name;
    h.channels = *channels;
    h.firstTime = firstTime;
    h.bodyLength = bodyLength;
    return h;
}

void CStreamPass::KeepMetConfiguration() {
    if (m_nMetKept >= m_request.keepMet) {
        if (!m_result.metNotKept++) m_result.firstNotKeptOffset = m_header.offset;
        return;
    }
    ++m_nMetKept;
    if (m_request.goOn == PassGoOn::kSameTable) {
        // The table is the request's (GoesOnAfterConfiguration compared
        // them): compared with the kept one once a run, not once each.
        if (!m_bMetTableIsSame) {
            if (!m_metTable || *m_metTable != m_request.sameTable)
                m_metTable = std::make_shared<const ChannelTable>(m_request.sameTable);
            m_bMetTableIsSame = true;
        }
    } else if (!m_metTable || *m_metTable != m_header.channels) {
        m_metTable = std::make_shared<const ChannelTable>(m_header.channels);
    }
    MetConfiguration& met = m_metHere.emplace_back();
    static_cast<CStreamRecord&>(met) = m_header;
    met.name = m_header.name;
    met.channels = m_metTable;
    met.firstTime = m_header.firstTime;
    met.bodyLength = m_header.bodyLength;
}

void CStreamPass::AnnounceMetConfigurations() {
    if (m_metHere.empty()) return;
    {
        // One lock a piece: the configurations of the piece join the list
        // the receiving thread takes from together.
        // The worker's list keeps its memory for the next piece.
        std::lock_guard lock(m_metMutex);
        m_met.insert(m_met.end(), std::make_move_iterator(m_metHere.begin()), std::make_move_iterator(m_metHere.end()));
    }
    m_metHere.clear();
    // The next piece's configurations share a table of their own: the
    // receiving thread drops this piece's while the pass goes on, and one
    // count shared by both threads would bounce between them on every
    // configuration.
    m_metTable.reset();
    m_bMetTableIsSame = false;
    m_sink.PostNotify(kPassConfigurationMet, 0);
}

std::vector<MetConfiguration> CStreamPass::TakeMetConfigurations() {
    std::lock_guard lock(m_metMutex);
    return std::exchange(m_met, {});
}

void CStreamPass::Run() {
    try {
        Walk();
    } catch (const std::bad_alloc&) {
        End(kPassIoFailed, SystemFailure(ENOMEM));
    }
}

double CStreamPass::ReadShare() const {
    const int64_t length = m_reader.Length();
    const int64_t begin = std::clamp<int64_t>(m_request.readBegin, 0, length);
    // An end that is not after the beginning (a clock set back) is no end.
    const int64_t end = m_request.readEnd > begin ? std::min(m_request.readEnd, length) : length;
    if (end <= begin) return length > 0 ? 1.0 : 0.0;
    const int64_t read = std::clamp<int64_t>(m_reader.Position(), begin, end) - begin;
    return static_cast<double>(read) / static_cast<double>(end - begin);
}

void CStreamPass::Walk() {
    m_nLastPercent = 0;
    m_bMetTableIsSame = false;
    m_nMetKept = 0;
    m_result.metNotKept = 0;
    m_result.firstNotKeptOffset = -1;
    if (!m_request.resume) {
        // Start afresh at the reading position.
        m_parser.Reset();
        m_reader.ClearResume();
        m_bSeenHeader = m_bSeenTime = m_bPendingStart = m_bPendingLimit = false;
        m_bCutAtConfiguration = m_bKeptData = false;
    }
    m_selected.fill(false);
    m_kinds.fill(0);
    if (Writing()) {
        m_request.output->BeforeRun();
        const auto& slots = m_request.selection->Slots();
        const auto& kinds = m_request.selection->Kinds();
        // The first slot holding a number gives its kind.
        for (size_t i = slots.size(); i-- > 0;) {
            int n = slots[i];
            if (n < 0 || static_cast<size_t>(n) >= kChannelSpace) continue;
            m_selected[static_cast<size_t>(n)] = true;
            m_kinds[static_cast<size_t>(n)] = kinds[i];
        }
    }
    // What the last run left for this one: the time record that reported a
    // configuration also reached the start time or passed the size limit.
    bool pendingStart = std::exchange(m_bPendingStart, false);
    bool pendingLimit = std::exchange(m_bPendingLimit, false);
    if (Writing() && pendingStart && m_request.window == PassWindow::kWaitForStart && m_time.time >= m_request.start)
        return End(kPassStartTime);
    if (Writing() && pendingLimit && m_request.sizeLimit != 0) return End(kPassSizeLimit);
    // The record that did not fit the last part is the first of this one.
    if (m_bKeptData && Writing() && m_request.window != PassWindow::kWaitForStart && WriteKept() == ReadStep::kStop)
        return;
    m_bKeptData = false;

    CHandler handler(*this);
    switch (m_reader.Pump(m_parser, handler, {kPassReadSize, kPassBlockSize}, &m_control)) {
        case ReadEnd::kStopped: return;  // the handler ended the run
        case ReadEnd::kEndOfFile: return End(kPassEndOfFile);
        case ReadEnd::kCancelled: return End(kPassCancelled);
        case ReadEnd::kReadFailed: return End(kPassIoFailed, m_reader.ReadFailure());
    }
}

}  // namespace ktr
