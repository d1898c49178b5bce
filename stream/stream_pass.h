#pragma once
// The reading pass: one worker thread that reads a KTR source through the
// source reader, 65535-byte blocks at a time, and either finds the next
// configuration (configuration pass) or hands time and data records to the
// output (save pass), honouring the time window and the size limit. A run is
// started with one PassRequest and ends with one PassResult; its end is also
// posted to a sink as a (code, param) notification. It never touches a user
// interface.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/channel.h"
#include "stream/damage_log.h"
#include "stream/io_failure.h"
#include "stream/records.h"
#include "stream/source_reader.h"
#include "stream/stream_parser.h"

namespace ktr {

// Codes of the pass notification (the message the main window receives).
enum PassCode : int {
    kPassEndTime = 0,       // end time passed (resume set)
    kPassCancelled = 1,     // cancelled by the user
    kPassConfiguration = 2, // a header record followed by a time record has been read
    kPassEndOfFile = 3,     // end of the source file
    kPassIoFailed = 4,      // reading or writing failed; param is the failure's kind (the whole value is in Result())
    kPassStartTime = 5,     // start time reached (param 1)
    kPassSizeLimit = 7,     // size limit passed (resume set)
    kPassMergeDone = 8,     // merge thread finished
    kPassMergeNoInput = 9,  // merge input could not be opened
    // Configurations the run went past (PassRequest::goOn) wait in
    // TakeMetConfigurations; posted after each piece of the source that
    // met some, and before the run's end.
    kPassConfigurationMet = 10,
};

// Receiver of the pass's notifications; called on the worker thread, so an
// implementation hands them over to its own thread (posted event, queue).
// A configuration a run went past: its header record, with the channel
// table shared with the one kept before it when it repeats it and both came
// in one piece of the source (a recording with a configuration every second
// mostly repeats it).
struct MetConfiguration : CStreamRecord {
    std::string name;
    std::shared_ptr<const ChannelTable> channels;
    int32_t firstTime = 0;
    uint16_t bodyLength = 0;
    // The header as the parser gave it.
    CStreamHeader Header() const;
};

class IPassSink {
public:
    virtual ~IPassSink() = default;
    virtual void PostNotify(int code, int param) = 0;
    // A new percentage for the progress window, if one is shown. A sink may
    // deliver percentages in batches (see FlushProgress).
    virtual void PostProgress(int percent) = 0;
    // The pass is about to wait while paused: every percentage posted so far
    // must reach the progress window now, since no further one follows until
    // the pass goes on.
    virtual void FlushProgress() {}
};

// An auto-reset event: Set releases one Wait.
class CAutoResetEvent {
public:
    void Set();
    void Reset();
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSignalled = false;
};

// Pause and cancel shared by the progress dialog and the worker threads.
// Everything goes through the methods: a pause stops the worker before its
// next block, a cancel releases a paused worker so that it sees the cancel.
// A stop request (Ctrl-C, SIGTERM: the program is ending) cancels the run in
// progress and every later one: Clear keeps it.
class CPassControl {
public:
    void TogglePause();
    // Sets the cancel flag and releases a paused worker so that it sees it.
    void RequestCancel();
    // A cancel that lasts: the current run and every later one are cancelled.
    void RequestStop();
    // The same, from a signal handler: only lock-free atomic stores, so the
    // next check of a running pass sees it at once; a paused worker is
    // released by RequestStop on a normal thread.
    void MarkStop() noexcept {
        m_stop.store(1);
        m_cancel.store(1);
    }
    // Clears pause and cancel before a new run is shown (a stop stays).
    void Clear();
    // Ends a pause without a run to release (the run has ended).
    void EndPause();
    // Forgets a cancel that came as the run ended (a stop stays).
    void ForgetCancel();
    bool Paused() const { return m_pause.load() != 0; }
    bool Cancelled() const { return m_cancel.load() != 0; }
    bool StopRequested() const { return m_stop.load() != 0; }
    // Worker side: waits while paused; true when cancelled.
    bool CheckPauseAndCancel();
    // The flag a worker outside this library polls (non-zero: cancelled).
    const std::atomic<int>* CancelFlag() const { return &m_cancel; }

private:
    std::atomic<int> m_pause{0};
    std::atomic<int> m_cancel{0};
    std::atomic<int> m_stop{0};
    CAutoResetEvent m_pauseEvent;
};

// The process-wide instance.
CPassControl& PassControl();

constexpr size_t kPassBlockSize = 65535;
// The source is read this much at a time, straight into the parser's buffer,
// and handed to the parser a block at a time: larger, page-aligned reads cost
// the kernel less than one read per block.
constexpr size_t kPassReadSize = 256 * 1024;

// A time or data record's bytes as stored, and where they are in the source,
// for an output that copies records whole (the kernel may copy them from
// file to file).
struct StoredRecord {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    int sourceFd = -1;        // -1: the source has no offsets (a pipe)
    int64_t sourceOffset = -1;
};

// Where a save pass hands its records: an output format (export/). Called on
// the pass's thread, between the format's begin and finish.
class IPassOutput {
public:
    virtual ~IPassOutput() = default;
    // A save run starts.
    virtual void BeforeRun() {}
    // Each returns a failure that must stop the save at this record.
    virtual IoFailure Time(const CTimeRecord& time, const StoredRecord& stored) = 0;
    virtual IoFailure Data(const CDataRecord& data, int kind, const StoredRecord& stored) = 0;
    // A header record: what follows the recording's own encoders (a sound
    // channel's IMA ADPCM decoder) starts again.
    virtual void Header(const CStreamHeader& /*header*/) {}
    // A data record of a selected channel met while waiting for the start
    // time: nothing is written, but a decoder's state follows the recording.
    virtual void DataBeforeStart(const CDataRecord& /*data*/, int /*kind*/) {}
    // The parser's bytes are about to move: let go of pointers into them.
    virtual void Settle() {}
    // The first write failure met so far (a buffered write fails late).
    virtual IoFailure Error() const { return IoFailure::kNone; }
    // Writes out what is buffered; the first failure met.
    virtual IoFailure Flush() { return IoFailure::kNone; }
    // Bytes of records written since the output (or part) began, and the
    // bytes of its beginning (a part's header and opening time record): a
    // size limit counts both.
    virtual int64_t BytesSinceBegin() const { return 0; }
    virtual int64_t OpeningBytes() const { return 0; }
    // The share (0..1) of what the pass has handed over so far that the
    // output has made complete: encoded, muxed and written to its file. An
    // output that holds work back (an encoder's pictures in flight, a write
    // buffer, a muxer's open cluster) says how much is done; the save's
    // progress is the source read times this share. Asked on the pass's
    // thread after every piece.
    virtual double Completed() const { return 1.0; }
};

enum class PassKind : int {
    kConfiguration = 0,  // find the next configuration (a header followed by a time record)
    kSave = 1,           // hand time and data records to the output
};

// The time window of a save run.
enum class PassWindow : int {
    kOpen = 0,          // write everything
    kWaitForStart = 1,  // write nothing; stop (code 5) at the first time record at or after the start
    kUntilEnd = 2,      // write; stop (code 0) at the first time record after the end
};

// Which configurations do not end a run (see PassRequest::goOn).
enum class PassGoOn : int {
    kNever = 0,      // every configuration ends the run (kPassConfiguration)
    kEvery = 1,      // none does: a listing of the configurations
    kSameTable = 2,  // a save: those whose channel table equals sameTable
};

// Everything one run needs, given when it starts.
struct PassRequest {
    PassKind kind = PassKind::kConfiguration;
    bool progress = true;
    // Go on after the record where the last run stopped; false starts afresh
    // at the reading position (what is buffered is dropped).
    bool resume = true;
    // Save runs: the selected channels, the output, the window, the size limit.
    const CChannelSelection* selection = nullptr;
    IPassOutput* output = nullptr;
    PassWindow window = PassWindow::kOpen;
    int32_t start = kNoStart;
    int32_t end = kNoEnd;
    // 0: none. A part ends before the record that would take it past the
    // limit (opening included); a part that holds no record yet takes its
    // first one whatever its size.
    int64_t sizeLimit = 0;
    // A configuration that does not end the run is kept for
    // TakeMetConfigurations and the run goes on: ending a run and starting
    // the next costs two thread handoffs, more than reading a configuration
    // where one comes every second. A save goes on only where nothing
    // else is due at the configuration (the start time, the size limit).
    PassGoOn goOn = PassGoOn::kNever;
    ChannelTable sameTable{};
    // The bytes the percentage counts: from where the save's reading began
    // (kept across its runs: waiting for the start, each configuration) to
    // where it will stop (0: the source's end). A save of a range or from a
    // recovery point in the middle reads only that stretch.
    int64_t readBegin = 0;
    int64_t readEnd = 0;
    // The run keeps at most this many of the configurations it goes past;
    // the others are only counted (PassResult::metNotKept), for a reader
    // that lists the first ones and summarises the rest.
    size_t keepMet = SIZE_MAX;
};

// How a run ended and what it found.
struct PassResult {
    PassCode stop = kPassEndOfFile;
    IoFailure failure = IoFailure::kNone;  // stop kPassIoFailed (or a cancel)
    // With stop kPassConfiguration: the header just read, its firstTime
    // taken from the time record after it.
    CStreamHeader configuration;
    // The configurations gone past beyond the request's keepMet, and the
    // offset of the first of them (-1: none).
    uint64_t metNotKept = 0;
    int64_t firstNotKeptOffset = -1;
    CTimeRecord lastTime;       // the last time record read
    int64_t bytesWritten = 0;   // what the output counted since it began
};

class CStreamPass {
public:
    explicit CStreamPass(IPassSink& sink, CPassControl& control = PassControl());
    ~CStreamPass();
    CStreamPass(const CStreamPass&) = delete;
    CStreamPass& operator=(const CStreamPass&) = delete;

    // kReadFailed when the path cannot be opened for reading (or is a folder).
    IoFailure OpenSource(const std::string& path);
    void CloseSource();
    bool SourceOpen() const { return m_reader.IsOpen(); }
    const std::string& SourcePath() const { return m_reader.Path(); }
    int64_t SourceLength() const { return m_reader.Length(); }
    // Moves the source to the record's offset (or past it).
    void SeekTo(const CStreamRecord& record, bool past);
    // Starts one run on the worker thread; its end is posted to the sink.
    // The thread is made by the first run and waits between runs: a
    // recording with a configuration every second ends a run per
    // configuration, and a thread made and joined for each cost more than
    // reading it.
    void Start(const PassRequest& request);
    // Runs once on the calling thread (tests, benchmarks); posts its end too.
    const PassResult& RunHere(const PassRequest& request);
    // Waits for the last run on the worker thread to end.
    void Join();
    // The result of the last run (read after Join or after its end was posted).
    const PassResult& Result() const { return m_result; }
    // The damaged stretches the runs since ClearDamage (or OpenSource)
    // skipped; read between runs.
    const CDamageLog& Damage() const { return m_damage; }
    // The configurations the runs went past since the last call, in file
    // order (a run goes on after them by its request's goOn). Any thread.
    std::vector<MetConfiguration> TakeMetConfigurations();
    void ClearDamage() { m_damage.Clear(); }

private:
    class CHandler;
    friend class CHandler;
    // The run on the pass's thread: Walk, with what the library throws
    // (memory, a thread) turned into the run's failure, so that no exception
    // leaves the pass.
    void Run();
    // The worker thread: runs each request Start hands it, until m_bQuit.
    void WorkerLoop();
    void Walk();
    // The failure of a run that the system refused something (errno
    // `error`): a write failure when it writes, else the source's.
    IoFailure SystemFailure(int error) const;
    // Ends the run: fills the result and posts the code.
    void End(PassCode code, IoFailure failure = IoFailure::kNone);
    // The configuration just completed does not end the run (goOn).
    bool GoesOnAfterConfiguration() const;
    // Keeps it for TakeMetConfigurations.
    void KeepMetConfiguration();
    // Hands the configurations kept since the last call to TakeMetConfigurations
    // and posts kPassConfigurationMet, when there are some.
    void AnnounceMetConfigurations();
    // The checks made after every record; kStop when they ended the run.
    ReadStep AfterRecord();
    ReadStep OnTime(const CStreamParser& parser);
    ReadStep OnData(const CStreamParser& parser);
    StoredRecord Stored(const CStreamParser& parser) const;
    // The record of `size` bytes does not fit the part, which holds a record
    // already: the part ends before it.
    bool EndsPartBefore(int64_t size) const;
    // Keeps the data record that did not fit, for the next part.
    void KeepForNextPart(const CStreamParser& parser);
    // Writes the kept record first in a new part.
    ReadStep WriteKept();
    // The share (0..1) of the bytes the request counts (readBegin to
    // readEnd) that the reader has read.
    double ReadShare() const;
    bool Writing() const { return m_request.kind == PassKind::kSave && m_request.output; }

    IPassSink& m_sink;
    CPassControl& m_control;
    CSourceReader m_reader;
    CStreamParser m_parser;
    PassRequest m_request;
    PassResult m_result;

    // The last percentage posted: the share of the source read, and of the
    // output complete (IPassOutput::Completed), whichever is behind.
    int m_nLastPercent = 0;
    // A header has been read, and the time record after it (a configuration).
    bool m_bSeenHeader = false;
    bool m_bSeenTime = false;
    // The configuration was reported on a time record that also reached the
    // start time or passed the size limit: the next run handles that first.
    bool m_bPendingStart = false;
    bool m_bPendingLimit = false;
    // The time record that completes a configuration did not fit the part:
    // the configuration is reported, and the next run starts a part with it.
    bool m_bCutAtConfiguration = false;
    // A data record that did not fit the part (a copy): it opens the next.
    bool m_bKeptData = false;
    std::vector<uint8_t> m_aKept;
    CDataRecord m_kept;
    int64_t m_nKeptOffset = -1;
    CDamageLog m_damage;
    bool m_bAnyTime = false;  // m_time holds a time record read
    CStreamHeader m_header;
    CTimeRecord m_time;
    CDataRecord m_data;
    // The selected channels and their kinds, by number, for the data step.
    std::array<bool, kChannelSpace> m_selected{};
    std::array<int, kChannelSpace> m_kinds{};
    std::thread m_thread;
    // Between Start and the worker: a run is asked for (m_bRunWanted) or
    // under way (m_bRunning); m_bQuit ends the thread.
    std::mutex m_runMutex;
    std::condition_variable m_runCv;
    bool m_bRunWanted = false;
    bool m_bRunning = false;
    bool m_bQuit = false;
    std::mutex m_metMutex;
    std::vector<MetConfiguration> m_met;
    // Worker thread only: the configurations kept since the last
    // announcement, the table of the last kept, and whether that is the
    // request's sameTable (checked once a run).
    std::vector<MetConfiguration> m_metHere;
    std::shared_ptr<const ChannelTable> m_metTable;
    bool m_bMetTableIsSame = false;
    size_t m_nMetKept = 0;  // by this run
};

}  // namespace ktr
