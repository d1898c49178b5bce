#pragma once
// The reading pass: one worker thread that reads a KTR source in 65535-byte
// blocks (taken from larger reads straight into the parser) and either finds the next configuration (configuration pass) or hands
// time and data records to the writer of the output mode (save pass). It
// reports through a sink with (code, param) notifications and never touches a
// user interface.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "stream/channel.h"
#include "stream/records.h"
#include "stream/stream_parser.h"
#include "stream/stream_writer.h"
#include "stream/text_lookup.h"

namespace ktr {

// Codes of the pass notification (the message the main window receives).
enum PassCode : int {
    kPassEndTime = 0,       // end time passed (resume set)
    kPassCancelled = 1,     // cancelled by the user
    kPassConfiguration = 2, // a header record followed by a time record has been read
    kPassEndOfFile = 3,     // end of the source file
    kPassIoFailed = 4,      // reading or writing failed; param is the text id (173, 174, 175)
    kPassStartTime = 5,     // start time reached (param 1)
    kPassSizeLimit = 7,     // size limit passed (resume set)
    kPassMergeDone = 8,     // merge thread finished
    kPassMergeNoInput = 9,  // merge input could not be opened
};

// Text ids of the I/O failures reported with kPassIoFailed.
constexpr int kTextUnableToRead = 173;
constexpr int kTextWritingFailed = 174;
constexpr int kTextDiskFull = 175;

enum OutputMode : int { kModeNone = 0, kModeKtr = 1, kModeText = 2, kModeWav = 3, kModeAvi = 5, kModeAviSound = 6 };

// Receiver of the pass's notifications; called on the worker thread, so an
// implementation hands them over to its own thread (posted event, queue).
class IPassSink {
public:
    virtual ~IPassSink() = default;
    virtual void PostNotify(int code, int param) = 0;
    // A new percentage for the progress window, if one is shown.
    virtual void PostProgress(int percent) = 0;
};

// The AVI writer as seen by the pass (modes 5 and 6). Each call returns 0 to
// go on, or the text id of a failure that must stop the save (174, 175).
class IVideoSink {
public:
    virtual ~IVideoSink() = default;
    virtual int VideoTime(const CTimeRecord& t) = 0;
    virtual int VideoData(const CDataRecord& d, int kind) = 0;
    // A header record: what follows the recording's own encoders (the sound
    // channel's IMA ADPCM decoder) starts again.
    virtual void VideoHeader() {}
};

// A sound output (mode 3) as seen by the pass: what to write for each
// payload of the selected channel, and a new start at every header record.
// Payloads met while waiting for the start time go through it too (their
// bytes are not written), so that a decoder's state follows the recording.
class ISoundFilter {
public:
    virtual ~ISoundFilter() = default;
    virtual std::span<const uint8_t> SoundBytes(const uint8_t* payload, size_t length) = 0;
    virtual void SoundRestart() = 0;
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
struct CPassControl {
    std::atomic<int> pause{0};
    std::atomic<int> cancel{0};
    CAutoResetEvent pauseEvent;

    void TogglePause();
    // Sets the cancel flag and releases a paused worker so that it sees it.
    void RequestCancel();
    // Clears both flags before a new run is shown.
    void Clear();
    // Worker side: waits while paused; true when cancelled.
    bool CheckPauseAndCancel();
};

// The process-wide instance.
CPassControl& PassControl();

// "%s:%s (%s %s %s)": UTC hour and minute, day, short month name (214..225), year.
std::string FormatTime(int32_t time, const ITextLookup& texts);

constexpr size_t kPassBlockSize = 65535;
// The source is read this much at a time, straight into the parser's buffer,
// and handed to the parser a block at a time: larger, page-aligned reads cost
// the kernel less than one read per block.
constexpr size_t kPassReadSize = 256 * 1024;

class CStreamPass {
public:
    CStreamPass(IPassSink& sink, CChannelSelection& selection, const ITextLookup& texts,
                CPassControl& control = PassControl());
    ~CStreamPass();
    CStreamPass(const CStreamPass&) = delete;
    CStreamPass& operator=(const CStreamPass&) = delete;

    // 0 on success, 1 when the path cannot be opened for reading (or is a directory).
    int OpenSource(const std::string& path);
    void CloseSource();
    bool SourceOpen() const { return m_fd >= 0; }
    const std::string& SourcePath() const { return m_strSource; }
    int64_t SourceLength() const { return m_nLength; }
    // Moves the source to the record's offset (or past it).
    void SeekTo(const CStreamRecord& record, bool past);
    // Resets the parser and starts a configuration pass on the worker thread.
    void StartConfigurationPass(bool progress);
    // Starts one run on the worker thread with the current settings.
    void Start();
    // Runs once on the calling thread (tests, benchmarks).
    void RunHere();
    // Waits for the worker thread of the last run to end.
    void Join();
    // Ends the writer of the current mode's KTR/text/WAV file (flushes, closes).
    WriteError CloseWriter();

    // Settings and state, touched by the owner only between runs.
    int64_t m_nTotalBlocks = 1;
    int64_t m_nBlocksRead = 0;
    bool m_bProgress = false;
    int m_nOutputMode = kModeNone;
    bool m_bWriting = false;
    bool m_bWaiting = false;
    bool m_bStarted = false;
    bool m_bSizeLimitOn = false;
    bool m_bResume = false;
    int32_t m_nStartTime = -1;
    int32_t m_nEndTime = -1;
    int64_t m_nSizeLimit = 0;
    int64_t m_nBytesWritten = 0;

    CStreamParser m_parser;
    CStreamHeader m_header;
    CTimeRecord m_time;
    CDataRecord m_data;
    CStreamWriter m_writer;
    IVideoSink* m_pVideo = nullptr;
    ISoundFilter* m_pSound = nullptr;

    CChannelSelection& Selection() { return m_selection; }
    const ITextLookup& Texts() const { return m_texts; }
    IPassSink& Sink() { return m_sink; }

private:
    void Run();
    // Posts the code that ends the run.
    void End(int code, int param = 0);

    IPassSink& m_sink;
    CChannelSelection& m_selection;
    const ITextLookup& m_texts;
    CPassControl& m_control;
    // Writes the time or data record just parsed, as stored, to the KTR output.
    bool CopyRecord();
    // Reads up to `length` bytes of the source at `offset`; -1 on an error.
    ssize_t ReadSource(uint8_t* into, size_t length, int64_t offset);

    int m_fd = -1;
    std::string m_strSource;
    int64_t m_nLength = 0;
    bool m_bRegularSource = false;
    // Source offset of the first byte not yet handed to the parser; bytes
    // read beyond it wait in the parser's staging area. A parser reset drops
    // them, and the next read starts here again.
    int64_t m_nReadPos = 0;
    std::thread m_thread;
};

}  // namespace ktr
