// The table of output formats and what reads it.
#include "export/output_format.h"

#include <cstring>

#include "export/failure_text.h"

namespace ktr {

// One line per format: the FormatInfo its file defines.
#define KTR_OUTPUT_FORMATS(X) \
    X(kKtrFormat)             \
    X(kTextFormat)            \
    X(kWavFormat)             \
    X(kOggFormat)             \
    X(kFlacFormat)            \
    X(kAviFormat)             \
    X(kMkvFormat)             \
    X(kMp4Format)             \
    X(kSrtFormat)             \
    X(kVttFormat)

// A const at namespace scope is local to its file by default, so extern is needed to refer to the
// definitions elsewhere. Declarations and table expand the same list and cannot drift apart.
#define KTR_DECLARE_FORMAT(name) extern const FormatInfo name;
KTR_OUTPUT_FORMATS(KTR_DECLARE_FORMAT)
#undef KTR_DECLARE_FORMAT

const std::vector<const FormatInfo*>& OutputFormats() {
#define KTR_LIST_FORMAT(name) &name,
    // Built on the first call. Its order is the order of the dialog filter and of the extension
    // lists below.
    static const std::vector<const FormatInfo*> formats = {KTR_OUTPUT_FORMATS(KTR_LIST_FORMAT)};
#undef KTR_LIST_FORMAT
    return formats;
}

// Exact, case-sensitive match without the dot; nullptr when no format has the extension.
const FormatInfo* FindFormat(std::string_view extension) {
    for (const FormatInfo* f : OutputFormats())
        if (extension == f->extension) return f;
    return nullptr;
}

std::string SaveDialogFilter() {
    std::string filter;
    // Formats without a create function are listed here too, unlike in the two functions below.
    for (const FormatInfo* f : OutputFormats())
        filter += std::string(f->filterLabel) + " (*." + f->extension + ")|*." + f->extension + "|";
    // Each entry already ends in a bar, so this one makes the closing "||" that ends the filter.
    return filter + "|";
}

std::string WritableExtensions(std::string_view separator, std::string_view last) {
    std::vector<std::string> names;
    for (const FormatInfo* f : OutputFormats())
        if (f->create) names.emplace_back(f->extension);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // With a, b and c, i = 1 adds the separator and i = 2 adds `last`, giving "a, b or c" for
        // ", " and " or "; two names use `last` alone.
        if (i > 0) text += i + 1 == names.size() ? last : separator;
        text += names[i];
    }
    return text;
}

std::string UnknownExtensionText() {
    std::vector<std::string> names;
    for (const FormatInfo* f : OutputFormats())
        if (f->create) names.push_back(std::string(".") + f->extension);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return "Unknown output file type. Use a name ending in " + list + ".";
}

IoFailure CFileFormat::Open(const std::string& path, CreateMode create) {
    // Kept before opening, so FailureText can name the file even when the open fails.
    m_strPath = path;
    m_writer.File().SetStreamable(Streams());
    return m_writer.Open(path, create);
}

std::string CFileFormat::FailureText() const {
    // Only a failure the system gave a reason for names the file.
    int err = SystemError();
    return err == 0 ? std::string() : FailureDetail({IoFailure::kFailed, err, m_strPath});
}

// With no file open there is nothing to close, which counts as success.
IoFailure CFileFormat::Finish() { return m_writer.IsOpen() ? m_writer.Close() : IoFailure::kNone; }

void CFileFormat::BeforeRun() {
    // The writer thread writes while the pass reads and parses.
    if (m_writer.IsOpen()) m_writer.File().SetBackgroundWrites(true);
}

IoFailure CFileFormat::Flush() {
    // A closed writer succeeds without touching its file; the writer's error is read only after a
    // failed flush.
    if (!m_writer.IsOpen() || m_writer.File().Flush()) return IoFailure::kNone;
    return m_writer.Error();
}

}  // namespace ktr
