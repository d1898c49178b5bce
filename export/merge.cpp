#include "export/merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "stream/stream_parser.h"
#include "stream/stream_writer.h"

namespace ktr {

void CMerge::StartMerge(const std::vector<std::string>& inputs, const std::string& output) {
    Join();
    m_request.inputs = inputs;
    m_request.output = output;
    m_thread = std::thread([this] { Run(); });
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
int WriteFailureText(WriteError e) { return e == WriteError::kDiskFull ? kTextDiskFull : kTextWritingFailed; }
}  // namespace

void CMerge::Run() {
    CStreamParser parser;
    CStreamWriter writer;
    CStreamHeader header;  // the header in force
    bool headerInForce = false;
    // Channels declared by the header in force, for the data step.
    std::array<bool, 256> declared{};
    int lastPercent = 0;

    parser.Reset();
    // The writer thread writes while this one reads and parses.
    writer.File().SetBackgroundWrites(true);
    if (writer.Open(m_request.output) != 0) return m_sink.PostNotify(kPassIoFailed, kTextWritingFailed);

    // Ends the run with a write failure; what was written so far stays.
    auto failWrite = [&] {
        int text = WriteFailureText(writer.Error());
        writer.Close();
        m_sink.PostNotify(kPassIoFailed, text);
    };

    for (const std::string& path : m_request.inputs) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            WriteError e = writer.Close();
            if (e != WriteError::kNone) return m_sink.PostNotify(kPassIoFailed, WriteFailureText(e));
            return m_sink.PostNotify(kPassMergeNoInput, 0);
        }
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        uint64_t length = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        uint64_t position = 0;
        for (;;) {
            // Read straight into the parser's buffer, in the pass's large reads;
            // its bytes may move now, so a run gathered for copying ends here.
            writer.File().SettleCopy();
            uint8_t* room = parser.StageSpace(kPassReadSize, true);
            if (!room) {
                // No memory for the read: the merge ends, and says so.
                writer.Close();
                ::close(fd);
                return m_sink.PostNotify(kPassIoFailed, kTextUnableToRead);
            }
            ssize_t got;
            do {
                got = ::read(fd, room, kPassReadSize);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                writer.Close();
                ::close(fd);
                return m_sink.PostNotify(kPassIoFailed, kTextUnableToRead);
            }
            if (got == 0) break;
            position += static_cast<uint64_t>(got);
            if (length > 0) {
                int pct = static_cast<int>(std::min<uint64_t>(position * 100 / length, 100));
                if (pct != lastPercent) {
                    m_sink.PostProgress(pct);
                    lastPercent = pct;
                }
            }
            if (m_control.CheckPauseAndCancel()) {
                WriteError e = writer.Close();
                ::close(fd);
                if (e != WriteError::kNone) return m_sink.PostNotify(kPassIoFailed, WriteFailureText(e));
                return m_sink.PostNotify(kPassCancelled, 0);
            }
            parser.CommitStaged(static_cast<size_t>(got));
            parser.Release(static_cast<size_t>(got));
            for (int ev = parser.Next(); ev != CStreamParser::kNeedMore; ev = parser.Next()) {
                if (ev == CStreamParser::kHeader) {
                    parser.FillHeader(header);
                    headerInForce = true;
                    declared.fill(false);
                    for (const auto& e : header.channels)
                        if (e.number >= 0 && e.number < 256) declared[static_cast<size_t>(e.number)] = true;
                    writer.WriteParsedHeader(header);
                } else if (ev == CStreamParser::kTime ||
                           (headerInForce && declared[static_cast<size_t>(parser.Channel() & 0xFF)])) {
                    // Time and data records are written as they are stored:
                    // copied from the input file, unless one began in the
                    // previous input or the input is not a regular file.
                    writer.File().WriteCopyOf(parser.RecordBytes(), static_cast<size_t>(parser.RecordSize()),
                                              S_ISREG(st.st_mode) ? fd : -1,
                                              parser.RecordOffsetIn(static_cast<int64_t>(position)));
                }
                if (writer.Error() != WriteError::kNone) {
                    failWrite();
                    ::close(fd);
                    return;
                }
            }
        }
        // The copies from this input are made before it is closed.
        writer.File().Flush();
        ::close(fd);
    }
    WriteError e = writer.Close();
    if (e != WriteError::kNone) return m_sink.PostNotify(kPassIoFailed, WriteFailureText(e));
    m_sink.PostNotify(kPassMergeDone, 0);
}

}  // namespace ktr
