#include "stream/stream_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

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
    if (pause.load()) {
        pause.store(0);
        pauseEvent.Set();
    } else {
        pauseEvent.Reset();
        pause.store(1);
    }
}

void CPassControl::RequestCancel() {
    cancel.store(1);
    if (pause.exchange(0)) pauseEvent.Set();
}

void CPassControl::Clear() {
    pause.store(0);
    cancel.store(0);
    pauseEvent.Reset();
}

bool CPassControl::CheckPauseAndCancel() {
    if (pause.load()) pauseEvent.Wait();
    return cancel.load() != 0;
}

CPassControl& PassControl() {
    static CPassControl instance;
    return instance;
}

std::string FormatTime(int32_t time, const ITextLookup& texts) {
    time_t t = time;
    struct tm tmv {};
    if (!gmtime_r(&t, &tmv)) return {};
    char hh[8], mm[8], day[8], year[16];
    std::snprintf(hh, sizeof hh, "%02d", tmv.tm_hour);
    std::snprintf(mm, sizeof mm, "%02d", tmv.tm_min);
    std::snprintf(day, sizeof day, "%d", tmv.tm_mday);
    std::snprintf(year, sizeof year, "%d", tmv.tm_year + 1900);
    std::string month = texts.Lookup(214 + tmv.tm_mon);
    return std::string(hh) + ":" + mm + " (" + day + " " + month + " " + year + ")";
}

CStreamPass::CStreamPass(IPassSink& sink, CChannelSelection& selection, const ITextLookup& texts,
                         CPassControl& control)
    : m_sink(sink), m_selection(selection), m_texts(texts), m_control(control) {
    m_parser.Reset();
}

CStreamPass::~CStreamPass() {
    Join();
    CloseSource();
}

int CStreamPass::OpenSource(const std::string& path) {
    CloseSource();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return 1;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_fd = fd;
    m_strSource = path;
    m_nLength = S_ISREG(st.st_mode) ? st.st_size : 0;
    m_bRegularSource = S_ISREG(st.st_mode);
    m_nTotalBlocks = m_nLength / static_cast<int64_t>(kPassBlockSize);
    if (m_nTotalBlocks == 0) m_nTotalBlocks = 1;
    m_nBlocksRead = 0;
    m_nReadPos = 0;
    m_parser.DiscardStaged(m_parser.Staged());
    m_bResume = false;
    return 0;
}

void CStreamPass::CloseSource() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void CStreamPass::SeekTo(const CStreamRecord& record, bool past) {
    int64_t pos = record.offset + (past ? record.size : 0);
    m_nReadPos = pos;
    // Bytes buffered from the old position must not run on into the new one.
    m_parser.Reset();
    m_nBlocksRead = pos / static_cast<int64_t>(kPassBlockSize);
    m_bResume = false;
}

void CStreamPass::StartConfigurationPass(bool progress) {
    m_bProgress = progress;
    m_bWriting = false;
    m_bResume = false;
    m_parser.Reset();
    Start();
}

void CStreamPass::Start() {
    Join();
    m_thread = std::thread([this] { Run(); });
}

void CStreamPass::RunHere() {
    Join();
    Run();
}

void CStreamPass::Join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

WriteError CStreamPass::CloseWriter() { return m_writer.Close(); }

void CStreamPass::End(int code, int param) {
    // The output is written in the background: a write that failed after the
    // last record checked shows once the writer has caught up, and ends the
    // run the way a failure seen at its record would have.
    if (m_bWriting && m_writer.IsOpen() && code != kPassIoFailed && !m_writer.File().Flush()) {
        m_bResume = true;
        code = kPassIoFailed;
        param = m_writer.Error() == WriteError::kDiskFull ? kTextDiskFull : kTextWritingFailed;
    }
    m_sink.PostNotify(code, param);
}

ssize_t CStreamPass::ReadSource(uint8_t* into, size_t length, int64_t offset) {
    if (m_fd < 0) return 0;
    for (;;) {
        ssize_t got = ::pread(m_fd, into, length, static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        // A pipe or terminal has no offsets: it is read in order anyway.
        if (errno == ESPIPE) {
            do {
                got = ::read(m_fd, into, length);
            } while (got < 0 && errno == EINTR);
            return got;
        }
        return -1;
    }
}

bool CStreamPass::CopyRecord() {
    // The parser's visible bytes end at m_nReadPos of the source; only a
    // regular file can be copied from (a pipe has no offsets).
    return m_writer.File().WriteCopyOf(m_parser.RecordBytes(), static_cast<size_t>(m_parser.RecordSize()),
                                       m_bRegularSource ? m_fd : -1, m_parser.RecordOffsetIn(m_nReadPos));
}

void CStreamPass::Run() {
    int lastPercent = 0;
    bool seenHeader = false;
    bool seenTime = false;

    // The writer thread writes while this one reads and parses.
    if (m_bWriting && m_writer.IsOpen()) m_writer.File().SetBackgroundWrites(true);

    // Selected channel numbers as a lookup table for the data step.
    std::array<bool, 256> selected{};
    for (int n : m_selection.Slots())
        if (n >= 0 && n < 256) selected[static_cast<size_t>(n)] = true;

    for (;;) {
        size_t block = 0;
        if (!m_bResume) {
            if (m_parser.Staged() == 0) {
                // The parser's bytes may move now: a run gathered for copying ends here.
                m_writer.File().SettleCopy();
                uint8_t* room = m_parser.StageSpace(kPassReadSize, true);
                // No memory for the read: the pass ends, and says so.
                if (!room) return End(kPassIoFailed, kTextUnableToRead);
                ssize_t got = ReadSource(room, kPassReadSize, m_nReadPos);
                if (got < 0) return End(kPassIoFailed, kTextUnableToRead);
                if (got == 0) return End(kPassEndOfFile);
                m_parser.CommitStaged(static_cast<size_t>(got));
            }
            block = std::min(m_parser.Staged(), kPassBlockSize);
            m_nReadPos += static_cast<int64_t>(block);
        }
        ++m_nBlocksRead;
        if (m_bProgress) {
            int64_t pct = m_nBlocksRead * 100 / m_nTotalBlocks;
            if (pct > 100) pct = 100;
            if (pct != lastPercent) {
                m_sink.PostProgress(static_cast<int>(pct));
                lastPercent = static_cast<int>(pct);
            }
        }
        if (m_control.CheckPauseAndCancel()) {
            // The block counts as read, as if it had been read on its own.
            m_parser.DiscardStaged(block);
            return End(kPassCancelled);
        }
        m_parser.Release(block);
        m_bResume = false;

        for (int ev = m_parser.Next(); ev != CStreamParser::kNeedMore; ev = m_parser.Next()) {
            // A run that ends inside the parsed buffer leaves resume set, so the
            // next run parses the buffered records before it reads again.
            if (ev == CStreamParser::kData) {
                if (!selected[static_cast<size_t>(m_parser.Channel())]) continue;
                if (m_bWaiting) {
                    if (m_bWriting && m_nOutputMode == kModeWav && m_pSound)
                        m_pSound->SoundBytes(m_parser.Payload(), static_cast<size_t>(m_parser.PayloadLength()));
                    continue;
                }
                switch (m_nOutputMode) {
                    case kModeKtr: {
                        // A data record is written as it is stored: copied whole.
                        size_t size = static_cast<size_t>(m_parser.RecordSize());
                        if (CopyRecord() && m_bSizeLimitOn) m_nBytesWritten += static_cast<int64_t>(size);
                        break;
                    }
                    case kModeText:
                        m_writer.File().Write(m_parser.Payload(), static_cast<size_t>(m_parser.PayloadLength()));
                        break;
                    case kModeWav:
                        if (m_pSound) {
                            std::span<const uint8_t> bytes = m_pSound->SoundBytes(
                                m_parser.Payload(), static_cast<size_t>(m_parser.PayloadLength()));
                            m_writer.File().Write(bytes.data(), bytes.size());
                        } else {
                            m_writer.File().Write(m_parser.Payload(), static_cast<size_t>(m_parser.PayloadLength()));
                        }
                        break;
                    case kModeAvi:
                    case kModeAviSound:
                        if (m_pVideo) {
                            m_parser.FillData(m_data);
                            int rc = m_pVideo->VideoData(m_data, m_selection.KindOfSelected(m_data.channel));
                            if (rc != 0) {
                                m_bResume = true;
                                return End(kPassIoFailed, rc);
                            }
                        }
                        break;
                    default: break;
                }
            } else if (ev == CStreamParser::kTime) {
                m_parser.FillTime(m_time);
                seenTime = true;
                if (m_bWriting) {
                    if (m_bWaiting) {
                        if (m_time.time >= m_nStartTime) {
                            m_bResume = true;
                            return End(kPassStartTime, 1);
                        }
                    } else if (m_bStarted && m_time.time > m_nEndTime) {
                        m_bResume = true;
                        return End(kPassEndTime);
                    } else if (m_nOutputMode == kModeKtr) {
                        if (CopyRecord() && m_bSizeLimitOn) m_nBytesWritten += kTimeRecordSize;
                    } else if ((m_nOutputMode == kModeAvi || m_nOutputMode == kModeAviSound) && m_pVideo) {
                        int rc = m_pVideo->VideoTime(m_time);
                        if (rc != 0) {
                            m_bResume = true;
                            return End(kPassIoFailed, rc);
                        }
                    }
                }
            } else {  // header
                m_parser.FillHeader(m_header);
                if (m_bWriting && m_nOutputMode == kModeWav && m_pSound) m_pSound->SoundRestart();
                if (m_bWriting && (m_nOutputMode == kModeAvi || m_nOutputMode == kModeAviSound) && m_pVideo)
                    m_pVideo->VideoHeader();
                seenHeader = true;
                seenTime = false;
            }
            if (m_bWriting && m_writer.Error() != WriteError::kNone) {
                m_bResume = true;
                return End(kPassIoFailed,
                           m_writer.Error() == WriteError::kDiskFull ? kTextDiskFull : kTextWritingFailed);
            }
            if (m_bSizeLimitOn && m_nBytesWritten > m_nSizeLimit) {
                m_bResume = true;
                return End(kPassSizeLimit);
            }
            if (seenHeader && seenTime) {
                m_header.timeText = FormatTime(m_time.time, m_texts);
                m_header.firstTime = m_time.time;
                m_bResume = true;
                return End(kPassConfiguration);
            }
        }
    }
}

}  // namespace ktr
