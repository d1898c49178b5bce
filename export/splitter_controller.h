#pragma once
// The splitter controller: the commands of the splitter window (Open, choosing
// a recovery point, Save, Merge, Mode) and its reactions to the notifications
// of the worker threads, free of any toolkit. It talks to the user only
// through ISplitterUi; the face that owns it delivers the worker's
// notifications to OnPassNotify on the controller's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/merge.h"
#include "export/split_context.h"
#include "export/splitter_ui.h"
#include "stream/stream_pass.h"
#include "stream/text_lookup.h"

namespace ktr {

// The notification code a face uses for the posted reload request when it
// shares one queue with the pass notifications (see CQueueDriver).
constexpr int kReloadPoint = 0x4FF;

class CSplitterController {
public:
    CSplitterController(ISplitterUi& ui, IPassSink& sink, const ITextLookup& texts,
                        CPassControl& control = PassControl());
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

    // Merge: asks for the inputs and the output, then Merge(inputs, output).
    void MergeCommand();
    // Joins inputs into output (output must not be one of them; kTextSourceSelected otherwise).
    // kNew refuses an output that exists by the time it is created.
    void Merge(const std::vector<std::string>& inputs, const std::string& output,
               CreateMode create = CreateMode::kReplace);

    // Mode dialog's OK: size limit (0 = none; negative refused, returns false),
    // start (-1 = none), end (2147483647 = none).
    bool ApplyMode(int64_t sizeLimit, int32_t start, int32_t end);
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
    const std::vector<CStreamHeader>& RecoveryPoints() const { return m_ctx.Points(); }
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
    // The last save or merge ended with "Stream has been save successfully".
    bool LastSucceeded() const { return m_bLastSucceeded; }

    CSplitContext& Context() { return m_ctx; }
    const CSplitContext& Context() const { return m_ctx; }
    CPassControl& Control() { return m_control; }

private:
    void RunProgress();
    void EndSave(int code);
    void EndMerge(int code, int param);
    void OnConfiguration();
    void OnSizeLimit();
    void FailSave(int textId);
    void AbandonSave();
    void PostReload();
    void ShowReadError(int textId);
    // Says that `path` is a folder and cannot be the output.
    void RefuseFolder(const std::string& path);
    void Fail(int textId);
    void StartConfigurationRun();
    std::optional<std::string> AskOutput(FileDialogPurpose purpose, const std::vector<std::string>& refused);

    ISplitterUi& m_ui;
    const ITextLookup& m_texts;
    CPassControl& m_control;
    CSplitContext m_ctx;
    CMerge m_merge;
    std::string m_strSource;
    bool m_bRunActive = false;
    bool m_bMerging = false;
    bool m_bReloadPosted = false;
    int m_nLastError = 0;
    bool m_bLastSucceeded = false;
    bool m_bConfigFound = false;
};

}  // namespace ktr
