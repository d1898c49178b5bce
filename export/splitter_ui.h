#pragma once
// The small interface through which the splitter controller talks to the
// user. Lanyx implements it with Qt widgets, `ktr` with answers decided up
// front from its options, the tests with scripted answers that record every
// call. The controller calls it only on its own (user-interface) thread.
#include <optional>
#include <string>
#include <vector>

#include "export/failure_text.h"
#include "resources/text_ids.h"
#include "stream/io_failure.h"

namespace ktr {

struct CStreamHeader;
class CChannelSelection;

// Icons of the message boxes and of the status line.
enum class UiIcon : int {
    kNone = 0,         // status line: icon hidden
    kError = 1,        // hand / stop
    kInformation = 2,  // asterisk
    kExclamation = 3,  // warning
    kQuestion = 4,
};

// What an output-file dialog is for; it picks the filter and the title.
enum class FileDialogPurpose : int {
    kSave = 0,         // general save dialog: ktr, txt, wav, ogg, avi filter
    kPart = 1,         // container-only dialog for a part whose generated name exists
    kSaveFirstPart = 2,// container-only dialog after the first part's name was taken
    kMergeOutput = 3,  // container-only dialog for the merge output
};

// How the modal progress ended.
enum class ProgressResult : int {
    kClosed = 0,       // the controller closed it (CloseProgress)
    kCancelled = 1,    // the user pressed Cancel (or Escape): the controller requests a cancel
    kNotShown = 2,     // it could not be created: the run goes on without it
};

// Fixed texts that are not in the string table; shown through ShowText.
inline constexpr const char* kTextDialogNotCreated = "Dialog box could not be created!";
inline constexpr const char* kTextEncodingError = "Ошибка кодирования. Попробуёте другой кодек.";
inline constexpr const char* kTextOggUnsupported = "Конвертация в этот формат временно не поддерживается";
inline constexpr const char* kTextWavTooLarge =
    "The sound data passed 4 GiB, more than a WAV file's size fields can hold. Both size fields were "
    "set to 0xFFFFFFFF; players then read the sound to the end of the file.";
inline constexpr const char* kTextBadSizeLimit = "The size limit must be a positive number of bytes.";
// After the output's path: it names a folder.
inline constexpr const char* kTextOutputIsFolder = ": is a folder, not a file; choose a file name for the output.";
inline constexpr const char* kTextNothingMerged =
    "No KTR recording was found in the inputs (no time record): nothing was written.";
// Followed by the inputs' names.
inline constexpr const char* kTextInputGaveNothing =
    "The merge is incomplete: nothing could be taken from ";
inline constexpr const char* kTextNothingInRange =
    "The recording ends before the start time: nothing was saved, and no output file is left.";
// A time range refused before a save: it holds no record of the recording.
inline constexpr const char* kTextRangeEndsBeforeStart =
    "The time range ends before it begins: it holds no record, and nothing was saved.";
inline constexpr const char* kTextRangeEndsBeforeFirst =
    "The time range ends before the chosen configuration begins: it holds no record, and nothing was saved.";
inline constexpr const char* kTextRangeStartsAfterLast =
    "The time range begins after the recording ends: it holds no record, and nothing was saved.";

class ISplitterUi {
public:
    virtual ~ISplitterUi() = default;

    // A message box with a string-table text and caption. With statusLine set,
    // the status line also shows the text with the icon.
    virtual void ShowMessage(int textId, int captionId, UiIcon icon, bool statusLine) = 0;
    // A message box with a fixed text (see the kText... constants above).
    virtual void ShowText(const std::string& text, int captionId, UiIcon icon) = 0;
    // One failure: the text (error caption and icon, also in the status line)
    // with the reason beyond it (a path and the system's words; may be
    // empty). A face that can show both in one box overrides this; the
    // default shows the reason, then the text.
    virtual void ShowFailure(int textId, const std::string& detail) {
        if (!detail.empty()) ShowText(detail, kCaptionError, UiIcon::kError);
        ShowMessage(textId, kCaptionError, UiIcon::kError, true);
    }
    // A Yes/No question with the question icon; true for Yes.
    virtual bool AskYesNo(int textId, int captionId) = 0;

    // A save-file dialog. It must refuse (kTextSourceSelected, kCaptionError, warning
    // icon, dialog stays open) any chosen path equal to one in `refused`.
    // nullopt when the user cancels.
    virtual std::optional<std::string> ChooseOutputFile(FileDialogPurpose purpose,
                                                        const std::vector<std::string>& refused) = 0;
    // The open-file dialog of Open (one file). nullopt on Cancel.
    virtual std::optional<std::string> ChooseSourceFile() { return std::nullopt; }
    // The open-file dialog of Merge (several files, in the order chosen).
    // An empty list on Cancel.
    virtual std::vector<std::string> ChooseMergeInputs() { return {}; }
    // The video compressor for an output with the extension given ("avi",
    // "mkv", "mp4"): a name from the codec list, or an empty string for the
    // format's default (uncompressed frames for AVI, the pictures copied for
    // MKV, H.264 for MP4). nullopt when the user cancels.
    virtual std::optional<std::string> ChooseCodec(const std::string& /*extension*/) { return std::string(); }

    // Runs the modal progress display until CloseProgress is called or the
    // user cancels. Pass notifications keep arriving (OnPassNotify) while it runs.
    virtual ProgressResult RunProgress() = 0;
    // Ends the progress display (result kClosed). Harmless when none is shown.
    virtual void CloseProgress() = 0;
    // A new percentage for the progress display.
    virtual void SetProgress(int /*percent*/) {}

    // Status line: textId 0 empties it; icon kNone hides the status icon.
    virtual void SetStatus(int textId, UiIcon icon) = 0;

    // Channel views: remove every tab and row.
    virtual void ClearViews() = 0;
    // Build tabs and rows for the configuration and show the first tab,
    // checking the rows whose channels are in the selection.
    virtual void BuildViews(const CStreamHeader& configuration, const CChannelSelection& selection) = 0;
    // Save asks the views to write the state of their visible rows into the
    // selection (Select / Deselect) before it looks at it.
    virtual void CollectSelection(CChannelSelection& /*selection*/) {}

    // The recovery-point list changed (points added, list emptied, current
    // point moved): redraw it from the controller's RecoveryPoints().
    virtual void RecoveryPointsChanged() {}
    // The text fields of the source path and the output path.
    virtual void SetSourcePath(const std::string& /*path*/) {}
    virtual void SetOutputPath(const std::string& /*path*/) {}

    // A save or merge ended before its end (textId kTextSaveInterrupted:
    // cancelled by the user; kTextConfigurationChanged: stopped by a
    // configuration that does not fit): `files` were
    // written, the last one possibly incomplete. The face says what was kept.
    virtual void OutputKept(int /*textId*/, const std::vector<std::string>& /*files*/) {}

    // A save or merge that succeeded skipped damaged stretches of its source:
    // one warning line per stretch and a summary (DamageWarnings). Said
    // before the success message; a face may show them with it.
    virtual void ShowDamage(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
        ShowText(text, kCaptionNotification, UiIcon::kExclamation);
    }

    // The controller wants OnReloadPoint() called once the current event has
    // been handled (a posted event in Lanyx, a queued message elsewhere).
    virtual void PostReload() = 0;
};

}  // namespace ktr
