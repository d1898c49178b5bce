// Text output: the payloads of the selected text channels, one after the
// other, as they are stored.
#include "export/output_format.h"

namespace ktr {

bool SuitsText(const CChannelSelection& s) {
    const auto& slots = s.Slots();
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] != -1 && s.Kinds()[i] != kKindText) return false;
    return true;
}

namespace {

class CTextFormat : public CFileFormat {
public:
    bool Streams() const override { return true; }
    IoFailure Begin(const FormatBegin&) override { return m_writer.Error(); }
    IoFailure Time(const CTimeRecord&, const StoredRecord&) override { return IoFailure::kNone; }
    IoFailure Data(const CDataRecord& d, int, const StoredRecord&) override {
        // A text cut short is cut at the end of the last whole payload.
        m_writer.File().Write(d.payload, static_cast<size_t>(d.length));
        m_writer.File().MarkWhole();
        return IoFailure::kNone;
    }
};

}  // namespace

extern const FormatInfo kTextFormat;
const FormatInfo kTextFormat{
    "txt", "Text files", "TXT", "text of the selected text channels", false, &SuitsText, kTextNotTextChannels,
    [](const FormatEnvironment&) -> std::unique_ptr<IOutputFormat> { return std::make_unique<CTextFormat>(); },
};

}  // namespace ktr
