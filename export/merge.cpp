#include "export/merge.h"

#include <algorithm>
#include <array>

#include "stream/source_reader.h"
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
void PostFailure(IPassSink& sink, IoFailure e) { sink.PostNotify(kPassIoFailed, static_cast<int>(e)); }
}  // namespace

namespace {

// One input of the merge as the source reader's record handler: every
// header and time record, and the data records of the channels the header
// in force declares, go to the output as they are stored.
class CMergeInput : public IRecordHandler {
public:
    CMergeInput(CSourceReader& reader, CStreamWriter& writer, IPassSink& sink, const CPassControl& control,
                int& lastPercent, CStreamHeader& header, bool& headerInForce, std::array<bool, 256>& declared)
        : m_reader(reader), m_writer(writer), m_sink(sink), m_control(control), m_nLastPercent(lastPercent),
          m_header(header),
          m_bHeaderInForce(headerInForce), m_declared(declared) {}

    ReadStep OnPiece(size_t) override {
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
        if (m_control.pause.load()) m_sink.FlushProgress();
        return ReadStep::kGoOn;
    }
    ReadStep OnRecord(int event, const CStreamParser& parser) override {
        if (event == CStreamParser::kHeader) {
            parser.FillHeader(m_header);
            m_bHeaderInForce = true;
            m_declared.fill(false);
            for (const auto& e : m_header.channels)
                if (e.number >= 0 && e.number < 256) m_declared[static_cast<size_t>(e.number)] = true;
            m_writer.WriteParsedHeader(m_header);
        } else if (event == CStreamParser::kTime ||
                   (m_bHeaderInForce && m_declared[static_cast<size_t>(parser.Channel() & 0xFF)])) {
            // Time and data records are written as they are stored: copied
            // from the input file, unless one began in the previous input or
            // the input is not a regular file.
            m_writer.File().WriteCopyOf(parser.RecordBytes(), static_cast<size_t>(parser.RecordSize()),
                                        m_reader.CopyFd(), m_reader.RecordOffset(parser));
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
    std::array<bool, 256>& m_declared;
};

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
    if (writer.Open(m_request.output) != 0) return PostFailure(m_sink, IoFailure::kFailed);

    for (const std::string& path : m_request.inputs) {
        CSourceReader reader;
        if (reader.Open(path) != IoFailure::kNone) {
            IoFailure e = writer.Close();
            if (e != IoFailure::kNone) return PostFailure(m_sink, e);
            return m_sink.PostNotify(kPassMergeNoInput, 0);
        }
        CMergeInput input(reader, writer, m_sink, m_control, lastPercent, header, headerInForce, declared);
        // One piece per read: the whole read is parsed at once.
        switch (reader.Pump(parser, input, {kPassReadSize, kPassReadSize}, &m_control)) {
            case ReadEnd::kEndOfFile: break;
            case ReadEnd::kStopped: {
                // A write failed; what was written so far stays.
                IoFailure e = writer.Error();
                writer.Close();
                return PostFailure(m_sink, e);
            }
            case ReadEnd::kCancelled: {
                IoFailure e = writer.Close();
                if (e != IoFailure::kNone) return PostFailure(m_sink, e);
                return m_sink.PostNotify(kPassCancelled, 0);
            }
            case ReadEnd::kReadFailed:
                writer.Close();
                return PostFailure(m_sink, IoFailure::kReadFailed);
        }
        // The copies from this input are made before it is closed.
        writer.File().Flush();
    }
    IoFailure e = writer.Close();
    if (e != IoFailure::kNone) return PostFailure(m_sink, e);
    m_sink.PostNotify(kPassMergeDone, 0);
}

}  // namespace ktr
