// Text output: the payloads of the selected text channels, one after the
// other, as they are stored, each ended by a line break ("\n") unless it
// already ends with one, so that the boundaries between texts stay (a text
// split over fragment records gets it after its last part).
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
        const auto length = static_cast<size_t>(d.length);
        m_writer.File().Write(d.payload, length);
        // A text split over records (a first or middle fragment) goes on in the next one.
        const int fragment = d.flags & kFragmentMask;
        const bool endsText = fragment == kFragmentWhole || fragment == kFragmentLast;
        if (endsText && length > 0 && d.payload[length - 1] != '\n' && d.payload[length - 1] != '\r')
            m_writer.File().Write("\n", 1);
        m_writer.File().MarkWhole();
        return IoFailure::kNone;
    }
};

}  // namespace

extern const FormatInfo kTextFormat;
const FormatInfo kTextFormat{
    .extension = "txt",
    .filterLabel = "Text files",
    .filterText = kTxtFormatText,
    .helpName = "TXT",
    .description = "text of the selected text channels",
    .splits = false,
    .accepts = &SuitsText,
    .refusal = kTextNotTextChannels,
    .create = [](const FormatEnvironment&) -> std::unique_ptr<IOutputFormat> { return std::make_unique<CTextFormat>(); },
};

}  // namespace ktr
