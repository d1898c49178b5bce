#pragma once
// The splitter controller: the commands of the splitter window (Open, choosing
// a recovery point, Save, Merge, Mode) and its reactions to the notifications
// of the worker threads, free of any toolkit. It talks to the user only
// through ISplitterUi; the face that owns it delivers the worker's
// notifications to OnPassNotify on the controller's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/merge.h"
#include "export/split_context.h"
#include "export/splitter_ui.h"
#include "stream/stream_pass.h"

namespace ktr {

// Why a recording-mode range holds no record of the recording: the one
// check the command line and the window make before anything is written.
enum class RangeFault {
    kNone,
    kEndsBeforeStart,     // the end lies before the start
    kEndsBeforeFirst,     // the end lies before the configuration's first time
    kStartsAfterLast,     // the start lies after the recording's last time
};
// `start` kNoStart means no range (the end alone has no effect); `end`
// kNoEnd no end; `last` is the recording's last time when it is known.
RangeFault CheckRange(int32_t start, int32_t end, int32_t first, std::optional<int32_t> last);
// The fixed text of a fault (kTextRange... of splitter_ui.h); empty for none.
std::string RangeFaultText(RangeFault fault);

// What an output name is, checked before anything is asked or written, in
// the order the user is told: one of the inputs (the source, a merge input)
// first, then a folder that does not exist, a folder named as the output,
// an existing file (a link counts, even a dangling one). Save, Merge and the
// command line all ask this one check.
enum class OutputCheck { kFree, kIsInput, kNoFolder, kIsFolder, kExists };
OutputCheck CheckOutput(const std::string& out, const std::vector<std::string>& inputs);

// The notification code a face uses for the posted reload request when it
// shares one queue with the pass notifications (see CQueueDriver).
constexpr int kReloadPoint = 0x4FF;

class CSplitterController {
public:
    CSplitterController(ISplitterUi& ui, IPassSink& sink, CPassControl& control = PassControl());
    ~CSplitterController();
    CSplitterController(const CSplitterController&) = delete;
    CSplitterController& operator=(const CSplitterController&) = delete;

    // Open: asks for the file, then Open(path).
    void OpenCommand();
    // Open with a chosen path: empties the points, opens the source and runs
    // the configuration pass (point 0). False when the source cannot be read.
    bool Open(const std::string& path);
    // A line of the recovery-point list was chosen.
    void SelectRecoveryPoint(int index);
    // Reads the next configuration after the last one found and adds it as a
    // recovery point the way a save that meets it would (the command line's
    // --point). False at the end of the file.
    bool ReadNextConfiguration();

    // Selection of the current configuration (the check boxes).
    void SelectChannel(int number);  // kind taken from the current configuration
    void Select(int number, int kind);
    void Deselect(int number);

    // Save with the text of the output field.
    void Save(const std::string& typedPath);
    // Save's first check, also made before saving from other recordings:
    // takes the ticks of the views and refuses an empty selection (a
    // message and the status line). True when channels are chosen.
    bool CheckSelection();
    // Why `path` cannot be opened as a source, before anything open is
    // touched: kTextFileNotFound, kTextUnableToRead (a folder),
    // kTextAccessDenied, kTextEmptyFile; kTextNone when it can be read.
    static int SourceRefusal(const std::string& path);

    // Merge: asks for the inputs and the output, then Merge(inputs, output).
    void MergeCommand();
    // Joins inputs into output (output must not be one of them; kTextSourceSelected otherwise).
    // kNew refuses an output that exists by the time it is created.
    void Merge(const std::vector<std::string>& inputs, const std::string& output,
               CreateMode create = CreateMode::kReplace);

    // Mode dialog's OK: size limit (0 = none; negative refused, returns false),
    // start (kNoStart = none), end (kNoEnd = none).
    bool ApplyMode(int64_t sizeLimit, int32_t start, int32_t end);
    // The recording's last time once the face has read it (the timeline
    // scan); a range that begins after it is refused before a save.
    void SetRecordingEnd(std::optional<int32_t> last) { m_recordingEnd = last; }
    // What the range in force holds for the current point (RangeFault::kNone
    // when it holds records, or when there is no range).
    RangeFault CheckModeRange() const;
    // The time the mode dialog starts from: the current point's first time,
    // or nullopt when no file has been read.
    std::optional<int32_t> ModeTime() const;

    // Pause and cancel of the progress display.
    void TogglePause();
    void RequestCancel();

    // Notifications of the pass and merge threads, on the controller's thread.
    void OnPassNotify(int code, int param);
    void OnPassProgress(int percent);
    // The reload request posted through ISplitterUi::PostReload.
    void OnReloadPoint();

    // State the face shows.
    // A recovery point that a save met and added (shown marked); a save
    // never makes it the current point.
    bool FoundBySave(int index) const;
    const std::vector<RecoveryPoint>& RecoveryPoints() const { return m_ctx.Points(); }
    int CurrentPoint() const { return m_ctx.CurrentIndex(); }
    const CStreamHeader* CurrentConfiguration() const { return m_ctx.Current(); }
    const CChannelSelection& Selection() const { return m_ctx.Selection(); }
    CChannelSelection& Selection() { return m_ctx.Selection(); }
    const std::string& SourcePath() const { return m_strSource; }
    const std::string& OutputPath() const { return m_ctx.OutputPath(); }
    // The format of the last save (null before the first).
    const FormatInfo* OutputFormat() const { return m_ctx.Format(); }
    bool Saving() const { return m_ctx.Saving(); }
    // What the last run found and how it ended.
    const PassResult& LastResult() const { return m_ctx.LastResult(); }
    // A worker run is active or a reload is pending.
    bool Busy() const { return m_bRunActive || m_bReloadPosted; }
    // Text id of the last failure reported (0 when the last command succeeded).
    int LastError() const { return m_nLastError; }
    // Why the last Open could not open its source (kReadFailed with the
    // errno and the path); none after an Open that opened it.
    const IoFailure& OpenFailure() const { return m_openFailure; }
    // The last save or merge ended with "The stream has been saved successfully".
    bool LastSucceeded() const { return m_bLastSucceeded; }

    CSplitContext& Context() { return m_ctx; }
    const CSplitContext& Context() const { return m_ctx; }
    CPassControl& Control() { return m_control; }

private:
    void RunProgress();
    void EndSave(int code);
    void ShowTimeWarnings();
    void EndMerge(int code, int param);
    void OnConfiguration();
    // Adds the configurations a save went past as points, as OnConfiguration would.
    void AddMetConfigurations();
    void OnSizeLimit();
    void FailSave(int textId);
    void AbandonSave();
    void PostReload();
    void ShowReadError(int textId);
    // Says that `path` is a folder and cannot be the output.
    void RefuseFolder(const std::string& path);
    void Fail(int textId);
    // keepSelection: the run re-reads the point in force after a save; the
    // ticks and the views stay as they are.
    void StartConfigurationRun(bool keepSelection = false);
    // The end of a save: the point and the ticks the user had when it began
    // are in force again (a save only adds the points it met).
    void RestoreUserScope();
    std::optional<std::string> AskOutput(FileDialogPurpose purpose, const std::vector<std::string>& refused);
    // While `step` says that a part's name is taken: says so, asks for
    // another name and tries `again` with it. nullopt when the user cancels.
    std::optional<SaveStep> WhilePartExists(SaveStep step, FileDialogPurpose purpose,
                                            const std::function<SaveStep(const std::string&)>& again);
    // The paths an output may not be: the source when one is open.
    std::vector<std::string> SourceRefusals() const;

    ISplitterUi& m_ui;
    CPassControl& m_control;
    CSplitContext m_ctx;
    CMerge m_merge;
    std::string m_strSource;
    bool m_bRunActive = false;
    bool m_bMerging = false;
    bool m_bReloadPosted = false;
    int m_nLastError = 0;
    IoFailure m_openFailure;
    bool m_bLastSucceeded = false;
    bool m_bConfigFound = false;
    // What was open before an Open, put back when the new file cannot be
    // read, holds no recording, or its reading is cancelled.
    struct OpenRecording {
        std::string source;
        std::vector<RecoveryPoint> points;
        int current = -1;
        CChannelSelection selection;
        int32_t start = -1;
        int32_t end = 0;
        std::optional<int32_t> recordingEnd;
    };
    std::optional<OpenRecording> m_previous;
    // An Open failed (textId: its text, 0 for a cancel): back to what was open.
    void OpenFailed(int textId);
    // The point and the ticks in force when the running save began.
    int m_nUserPoint = -1;
    CChannelSelection m_userSelection;
    bool m_bKeepSelection = false;
    std::optional<int32_t> m_recordingEnd;
};

}  // namespace ktr
