#pragma once
// The index pass and the completeness check, free of any user-interface
// toolkit. The pass reads a KTR stream once and writes its header index
// (".hdr") and section index (".id3", see index_format.h). It reports
// progress and shows its messages through IIndexHost and polls the job's
// cancel flag; the progress dialog, `ktr index` and the tests each supply
// their own host.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "indexer/index_format.h"
#include "indexer/trace_log.h"
#include "stream/io_failure.h"

namespace ktr {

// Where the pass writes one index file: its own file, or a file the caller
// supplied as a fallback for one it could not create.
class IIndexOutput {
public:
    virtual ~IIndexOutput() = default;
    // False once writing has failed.
    virtual bool Write(const void* data, size_t length) = 0;
    // Hands buffered bytes to the file; false when that fails.
    virtual bool Flush() = 0;
};

// What the pass sees of whoever runs it. Called on the pass's thread.
class IIndexHost {
public:
    virtual ~IIndexHost() = default;
    // The percentage of the stream read so far, 0..100; called only when it changes.
    virtual void SetProgress(int percent) = 0;
    // Shows a message (by message key) and returns when it has been seen.
    // `captionKey` is null for a message with the default caption.
    virtual void ShowMessage(const char* textKey, const char* captionKey) = 0;
};

// The state the pass shares with the dialog that runs it: the stream, which
// index files to write, the caller's fallback outputs, and the flags. The
// pass records its outcome and reads the cancel request; the dialog the
// other way round.
struct CIndexJob {
    std::string m_strFileName;
    bool m_bWriteID3 = true;
    bool m_bWriteHdr = true;
    // Fallback outputs before the pass starts; the pass replaces each by its
    // own file when it can create that file.
    IIndexOutput* m_pID3File = nullptr;
    IIndexOutput* m_pHdrFile = nullptr;

    // Trace entries go here when set.
    CTraceLog* m_pTrace = nullptr;

    // How the run went, through methods only: the caller asks for a cancel
    // and reads the outcome, the pass records it. Safe from any thread.
    void RequestCancel() { m_bCancel = true; }
    bool CancelRequested() const { return m_bCancel.load(); }
    bool Finished() const { return m_bFinished.load(); }
    bool Failed() const { return m_nFailed.load() == 1; }
    // Why a failed pass failed: reading the stream (kReadFailed) or writing
    // an index file (kFailed, kDiskFull), with the errno and the file's path.
    // Kind none when it failed otherwise: the stream held no header record
    // (it is not KTR), or the pass met an error of its own.
    IoFailure Failure() const {
        std::lock_guard lock(m_failureMutex);
        return m_failure;
    }
    // Before a run: no outcome, no cancel.
    void ResetOutcome() {
        m_bFinished = false;
        m_bCancel = false;
        ClearFailure();
    }
    // The pass's side.
    void MarkFinished() { m_bFinished = true; }
    void MarkFailed(IoFailure failure) {
        {
            std::lock_guard lock(m_failureMutex);
            m_failure = std::move(failure);
        }
        m_nFailed = 1;
    }
    // Cancelled before any header record: counted as a failure (no index).
    void MarkFailedQuietly() { m_nFailed = 1; }
    void ClearFailure() {
        m_nFailed = 0;
        std::lock_guard lock(m_failureMutex);
        m_failure = IoFailure();
    }

private:
    std::atomic<bool> m_bFinished{false};
    std::atomic<bool> m_bCancel{false};
    std::atomic<int> m_nFailed{0};
    mutable std::mutex m_failureMutex;
    IoFailure m_failure;
};

constexpr uint32_t kPassCompleted = 0;
constexpr uint32_t kPassEnded = 0xFFFFFFFFu;

// The stream is consumed in pieces of this size: each piece is one progress
// step and one cancel check.
constexpr size_t kIndexPieceSize = 1024;
// Bytes the completeness check reads at a time.
constexpr size_t kCheckReadSize = 2000;

// Runs the index pass for `job`. Returns kPassCompleted after a completed
// pass, kPassEnded otherwise. The four ways it ends, told apart by the flags:
//  - completed: m_bFinished set, kPassCompleted;
//  - the stream or an index file could not be opened: a message was shown,
//    m_bFinished set, kPassEnded;
//  - failed (no header record in the stream, or reading or writing failed):
//    m_nFailed = 1, kPassEnded;
//  - cancelled: m_bCancel was set; m_nFailed is set too when the cancel was
//    seen before any header record had been taken.
// An unexpected error while the files are opened shows "indexing_failed" and
// ends with no flag set.
uint32_t IndexingProc(CIndexJob* job, IIndexHost& host);

// The detection threshold in a channel's option string: "-dval=" followed by
// one to three decimal digits worth at most 255 and a blank. Anything else
// (no blank after the number, a longer or larger number, other characters)
// means the channel has no threshold.
bool ParseDetectionThreshold(const std::string& options, uint8_t& threshold);

// Whether the index files of job->m_strFileName are already complete. Clears
// m_bWriteID3 when the section index is complete, and m_bWriteHdr as well when
// the header index exists; true only when both were cleared. Never writes.
bool ID3FileCorrect(CIndexJob& job);

}  // namespace ktr
