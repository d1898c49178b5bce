// KTR output, whole or in parts: the header of the selected channels and a
// copy of the last time record at the beginning of the output and of every
// part, then every time record and the selected channels' data records as
// they are stored. A part ends before the record that would take the file
// past the size limit (the pass decides, from the two counts below).
#include "export/output_format.h"

namespace ktr {

namespace {

class CKtrFormat : public CFileFormat {
public:
    bool Streams() const override { return true; }
    IoFailure Begin(const FormatBegin& b) override {
        m_nBytes = 0;
        const int64_t at = m_writer.File().Tell();
        m_writer.WriteHeader(b.configuration, b.selection.Slots());
        m_writer.WriteTime(b.lastTime);
        m_nOpening = m_writer.File().Tell() - at;
        return m_writer.Error();
    }
    IoFailure Time(const CTimeRecord&, const StoredRecord& stored) override {
        if (Copy(stored)) m_nBytes += kTimeRecordSize;
        return IoFailure::kNone;
    }
    IoFailure Data(const CDataRecord&, int, const StoredRecord& stored) override {
        if (Copy(stored)) m_nBytes += static_cast<int64_t>(stored.size);
        return IoFailure::kNone;
    }
    int64_t BytesSinceBegin() const override { return m_nBytes; }
    int64_t OpeningBytes() const override { return m_nOpening; }

private:
    // A record is written as it is stored: copied whole (by the kernel from
    // the source when it can).
    bool Copy(const StoredRecord& s) {
        bool ok = m_writer.File().WriteCopyOf(s.bytes, s.size, s.sourceFd, s.sourceOffset);
        m_writer.File().MarkWhole();
        return ok;
    }
    int64_t m_nBytes = 0;
    int64_t m_nOpening = 0;  // the header and time record that open the part
};

bool AcceptsAny(const CChannelSelection&) { return true; }

}  // namespace

extern const FormatInfo kKtrFormat;
const FormatInfo kKtrFormat{
    .extension = "ktr",
    .filterLabel = "KTR recordings",
    .filterText = kTxtKtrFiles,
    .helpName = "KTR (whole or in parts)",
    .description = "KTR recording of the selected channels, whole or in parts (--split)",
    .splits = true,
    .accepts = &AcceptsAny,
    .refusal = kTextNone,
    .create = [](const FormatEnvironment&) -> std::unique_ptr<IOutputFormat> { return std::make_unique<CKtrFormat>(); },
};

}  // namespace ktr
