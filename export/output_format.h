#pragma once
// Output formats: where a save writes the records the pass hands it. Each
// format is one file under export/ (format_*.cpp) that defines its
// FormatInfo; output_formats.cpp lists them in one table, and everything
// that needs the list (the extension dispatch of Save, the Save dialog's
// filter, the command line's help) reads that table. Adding a format is
// its file plus one line in the table. The writers that need the codec
// libraries are the video library's: their rows name the writer
// (MediaWriter) and make it through the factory of media_format.h.
//
// A save calls, on the user-interface thread: Check (before anything is
// created), Open (the file is created when the save starts, even if the
// time window opens later), Begin (the beginning of the output or of each
// part), and Finish (completes and closes it). Between them the pass calls
// the IPassOutput steps (Time, Data, ...) on its worker thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/text_ids.h"
#include "resources/window_texts.h"
#include "stream/channel.h"
#include "stream/io_failure.h"
#include "stream/records.h"
#include "stream/stream_pass.h"
#include "stream/stream_writer.h"

namespace ktr {

// What Begin is given: the configuration in force (its full channel table
// and options), the selected channels, and the last time record read.
struct FormatBegin {
    const CStreamHeader& configuration;
    const CChannelSelection& selection;
    const CTimeRecord& lastTime;
};

// What Save learns from a format besides whether it accepts the selection.
struct FormatCheck {
    TextId warning = kTextNone;  // shown first (error box); the save may still go on
    bool unavailable = false;    // nothing can be written: Save ends after the selection check
    std::string why;             // why this configuration cannot be written (a sentence); Save ends
    bool cancelled = false;      // the user cancelled a choice the format asked for: Save ends quietly
};

// What a format may ask of the program around it.
struct FormatEnvironment {
    // The compressor for the pictures of an output with the extension given
    // ("avi", "mkv", "mp4"): a name as `ktr codecs` lists it, empty for the
    // format's default; nullopt when the choice was cancelled.
    std::function<std::optional<std::string>(std::string_view extension)> chooseCodec;
    // Whether a WAV save keeps the recording's time (gaps filled with
    // silence); asked when the output begins.
    std::function<bool()> keepTime;
};

class IOutputFormat : public IPassOutput {
public:
    // Checks that need more than the selection's kinds (libraries, the
    // configuration's options).
    virtual FormatCheck Check(const CStreamHeader& /*configuration*/, const CChannelSelection& /*selection*/) {
        return {};
    }
    // A save starts (before its first run, also one that waits for its start
    // time): the configuration in force and the selected channels.
    virtual void StartSave(const CStreamHeader& /*configuration*/, const CChannelSelection& /*selection*/) {}
    // Creates the output (or part) file; kReplace truncates one that exists,
    // kNew refuses it (the failure's systemError then says EEXIST). A
    // failure carries the errno and the path.
    virtual IoFailure Open(const std::string& path, CreateMode create) = 0;
    // Writes the beginning of the output or of a part.
    virtual IoFailure Begin(const FormatBegin& begin) = 0;
    // Completes and closes what was opened; the first failure met. Harmless
    // when nothing is open.
    virtual IoFailure Finish() = 0;
    // Closes what was opened without keeping it (the save yielded nothing):
    // a file it made goes, a file it was to replace stays as it was.
    virtual void Discard() {}
    // A text shown after a save that used this format, whatever its end
    // (a frame could not be encoded); null when there is none.
    virtual const char* ProblemText() const { return nullptr; }
    // A text shown before the success message (the data passed what the
    // format's size fields hold); null when there is none.
    virtual const char* SuccessNote() const { return nullptr; }
    // Why the output failed beyond the encoder and the disk (a sentence), or
    // empty.
    virtual std::string FailureText() const { return {}; }
    // What the last save met that the user should know of, a sentence each
    // (a clock set back in a timed output); shown after it, whatever its end.
    virtual std::vector<std::string> Warnings() const { return {}; }
};

// The writers that need the codec libraries: the video library makes them,
// through the factory of media_format.h, for the rows that name one.
enum class MediaWriter : int { kNone, kFlac, kOgg, kAvi, kMkv, kMp4 };

// What a format declares about itself: one row of the table.
struct FormatInfo {
    const char* extension;    // compared exactly as typed ("ktr")
    const char* filterLabel;  // the Save dialog's filter label in English ("KTR recordings")
    int filterText;           // the same label as a window text, in the user's language (kTxtKtrFiles)
    const char* helpName;     // how the command line's help names it ("KTR (whole or in parts)")
    const char* description;  // a line for the man page and the completion (--output-formats)
    bool splits;              // takes a size limit and writes parts
    // Whether the selected channels suit the format (their number and
    // kinds), and the text shown when they do not.
    bool (*accepts)(const CChannelSelection& selection);
    TextId refusal;
    // The writer; null for a format the dialog lists that cannot be
    // written yet (Save then shows `unsupportedText`).
    std::unique_ptr<IOutputFormat> (*create)(const FormatEnvironment& environment);
    const char* unsupportedText = nullptr;
    // Re-encodes its pictures with a compressor of `ktr codecs` when one is
    // chosen (--codec, the compressor dialog).
    bool takesCodec = false;
    // The compressor dialog's label of the uncompressed choice, as a window
    // text (kTxtCodecUncompressedAvi); 0 for a format without that choice.
    int uncompressedText = 0;
    // Keeps the recording's time only when asked (--keep-time); the other
    // formats always keep it, or have no time.
    bool takesKeepTime = false;
    // The video library's writer of the format (`create` is then
    // CreateMediaFormat), or kNone.
    MediaWriter media = MediaWriter::kNone;
    // Without the video library, the warning Check shows before the save ends
    // quietly after the selection check; kTextNone: the save is refused with
    // the reason instead.
    TextId missingWarning = kTextNone;
    // The command line's refusal when the codec module cannot be loaded, said
    // before the output is checked ("the AVI export is not available"); null:
    // the save is refused by the format's Check.
    const char* moduleRefusal = nullptr;
};

// Every format, in the order the dialog and the help list them.
const std::vector<const FormatInfo*>& OutputFormats();
// The format of an extension (exact, case-sensitive), or null.
const FormatInfo* FindFormat(std::string_view extension);
// "KTR files (*.ktr)|*.ktr|...||": the Save dialog's filter.
std::string SaveDialogFilter();
// "ktr, txt, wav, avi": the extensions that can be written.
std::string WritableExtensions(std::string_view separator = ", ", std::string_view last = ", ");
// "Unknown output file type. Use a name ending in .ktr, .txt, .wav or .avi."
std::string UnknownExtensionText();

// The base of the formats that write one plain file through COutputFile.
class CFileFormat : public IOutputFormat {
public:
    IoFailure Open(const std::string& path, CreateMode create) override;
    // Whether the output may be a pipe or a device (written once, start to end).
    virtual bool Streams() const { return false; }
    void Discard() override { m_writer.File().Discard(); }
    // The errno of the last failure to open or write the file, 0 when none.
    int SystemError() const { return m_writer.File().SystemError(); }
    // "path: the system's reason" after a failure to create or write the file.
    std::string FailureText() const override;
    IoFailure Finish() override;
    void BeforeRun() override;
    void Settle() override { m_writer.File().SettleCopy(); }
    IoFailure Error() const override { return m_writer.Error(); }
    IoFailure Flush() override;
    // Test seam: the write that would pass `bytes` in total fails with errno `err`.
    void SetFailAfter(int64_t bytes, int err) { m_writer.File().SetFailAfter(bytes, err); }

protected:
    CStreamWriter m_writer;
    std::string m_strPath;  // of the last Open
};

// The selection rules, kept with their formats (format_*.cpp).
bool SuitsText(const CChannelSelection& s);
bool SuitsWav(const CChannelSelection& s);
// One to four video channels and at most one sound channel (AVI).
bool SuitsAvi(const CChannelSelection& s);
// At least one channel, and each a video, sound or text channel (MKV, MP4).
bool SuitsFilm(const CChannelSelection& s);

}  // namespace ktr
