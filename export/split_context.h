#pragma once
// The split context: the state of one splitter window (recovery points,
// current point, channel selection, the output format of the save, the pass)
// and the steps of a save (open, begin, next part, finish). It never talks
// to the user; the controller does that, and decides what happens next from
// each run's PassResult.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "export/output_format.h"
#include "export/pass_tap.h"
#include "stream/channel.h"
#include "stream/records.h"
#include "stream/stream_pass.h"

namespace ktr {

// What a step of the save's output (open, begin, next part, finish) gives
// the controller: the save goes on, the name to create was taken (nothing
// was opened; the user chooses again), or it failed with `failure`.
struct SaveStep {
    enum class Outcome { kGoOn, kNameTaken, kFailed };
    Outcome outcome = Outcome::kGoOn;
    IoFailure failure;
    // The file could not be made: said as "writing failed" whatever the
    // kind (a full disk at the open included); a failure of a later step is
    // said by its kind.
    bool atOpen = false;

    static SaveStep GoOn() { return {}; }
    static SaveStep NameTaken() { return {Outcome::kNameTaken, {}, false}; }
    static SaveStep OpenFailed(IoFailure f) { return {Outcome::kFailed, std::move(f), true}; }
    // A failure of a begin or finish: none, or a cancel, lets the save go on.
    static SaveStep Of(IoFailure f);

    bool GoesOn() const { return outcome == Outcome::kGoOn; }
    bool NameWasTaken() const { return outcome == Outcome::kNameTaken; }
    // The text id of a failed step (kTextNone when it did not fail).
    int Text() const;
};

// The part name: ".part%d" inserted before the last four characters of path.
std::string PartName(const std::string& path, int counter);

// Whether a and b name the same file: byte-equal, or both exist and are the
// same file (so that no spelling of the source is ever truncated).
bool IsSameFile(const std::string& a, const std::string& b);

// What a recovery point names besides its place: the configuration's name
// and channel table. Points whose configurations repeat them share one (a
// recording with a configuration every second mostly repeats the previous).
struct PointShape {
    std::string name;
    ChannelTable channels;
};

// A recovery point: where its configuration's header stands, its first
// time and its shared name and channel table.
struct RecoveryPoint {
    int64_t offset = 0;
    std::shared_ptr<const PointShape> shape;
    int32_t firstTime = 0;
    uint32_t size = 0;        // of the header record
    uint16_t bodyLength = 0;  // the computed L
    bool foundBySave = false; // met by a running save (the list marks it)
    const std::string& Name() const { return shape->name; }
    const ChannelTable& Channels() const { return shape->channels; }
    // The configuration's header as the parser gave it.
    CStreamHeader Header() const;
};

class CSplitContext {
public:
    explicit CSplitContext(IPassSink& sink, CPassControl& control = PassControl());
    ~CSplitContext();
    CSplitContext(const CSplitContext&) = delete;
    CSplitContext& operator=(const CSplitContext&) = delete;

    // Recovery points.
    void ResetPoints();
    int AddRecoveryPoint(const CStreamHeader& header, bool resetSelection);
    // A configuration with the channel table in force, met by a running
    // save: a point as AddRecoveryPoint makes it, the selection untouched
    // (the pass is reading under it).
    int AddPointUnderSelection(const MetConfiguration& met);
    void SelectRecoveryPoint(int index);
    void ResetSelection();
    // The header of the current point (made from it when it changes), or null.
    const CStreamHeader* Current() const;
    const std::vector<RecoveryPoint>& Points() const { return m_aPoints; }
    // Marks a point as met by a running save.
    void MarkFoundBySave(int index) {
        if (index >= 0 && index < static_cast<int>(m_aPoints.size())) m_aPoints[static_cast<size_t>(index)].foundBySave = true;
    }
    int CurrentIndex() const { return m_nCurrent; }
    // Puts back the points of a recording that was open before (a failed
    // Open leaves the window as it was); the source is not moved.
    void RestorePoints(std::vector<RecoveryPoint> points, int current) {
        m_aPoints = std::move(points);
        m_nCurrent = current;
        m_bPointAtStale = true;
        m_nCurrentHeader = -1;
        m_lastShape = m_aPoints.empty() ? nullptr : m_aPoints.back().shape;
        m_lastShapeTable.reset();
        m_nLatestFirstTime = INT32_MIN;
        for (const RecoveryPoint& p : m_aPoints) m_nLatestFirstTime = std::max(m_nLatestFirstTime, p.firstTime);
    }
    // Makes an existing point the one in force without moving the source.
    void SetCurrent(int index) { m_nCurrent = index; }
    CChannelSelection& Selection() { return m_selection; }
    const CChannelSelection& Selection() const { return m_selection; }

    // The source and the runs of the pass.
    IoFailure OpenSource(const std::string& path) { return m_pass.OpenSource(path); }
    bool SourceOpen() const { return m_pass.SourceOpen(); }
    // A configuration run: afresh from the reading position, or going on
    // after the last configuration found.
    void StartConfigurationPass(bool afresh);
    void JoinPass() { m_pass.Join(); }
    // The configurations the runs went past (PassRequest::goOn), in file order.
    std::vector<MetConfiguration> TakeMetConfigurations() { return m_pass.TakeMetConfigurations(); }
    const PassResult& LastResult() const { return m_pass.Result(); }
    // The damaged stretches the pass skipped since ClearDamage.
    const CDamageLog& Damage() const { return m_pass.Damage(); }
    void ClearDamage() { m_pass.ClearDamage(); }

    // The format of the next save (from the table), made once and kept.
    IOutputFormat* ChooseFormat(const FormatInfo& info);
    const FormatInfo* Format() const { return m_pFormatInfo; }

    // Output. Each says whether the save goes on (SaveStep).
    SaveStep FinishOutput();
    // Ends the save without keeping its output (it yielded nothing): the
    // file made goes, a file it was to replace stays as it was.
    void DiscardOutput();
    // Goes on, the generated name was taken (nothing opened), or failed.
    SaveStep NextPart(const std::string& explicitPath);
    // The same; `create` says whether an existing output may be replaced
    // (the user agreed) or must be refused (kNew: the output is created only
    // if nobody made it meanwhile; the name was taken then).
    SaveStep StartSave(const std::string& path, CreateMode create = CreateMode::kReplace);
    // Start (or continue) the save pass; goes on, or the failed begin (then
    // no run is started).
    SaveStep StartSavePass();
    SaveStep ContinueAfterStart();
    const std::string& OutputPath() const { return m_strOutput; }
    // Overwrite a part whose generated name exists instead of reporting it
    // (ktr save --force). The source itself is never overwritten.
    void SetOverwriteParts(bool on) { m_bOverwriteParts = on; }

    // Applies the recording-mode values: size limit (0 = off), start, end.
    void SetMode(int64_t sizeLimit, int32_t start, int32_t end);
    int64_t SizeLimit() const { return m_nSizeLimit; }
    int32_t StartTime() const { return m_nStartTime; }
    int32_t EndTime() const { return m_nEndTime; }

    // Save state, kept by the controller's reactions.
    bool Saving() const { return m_bSaving; }
    // The save still waits for its start time (no record has been written).
    bool WaitingForStart() const { return m_bWaiting; }
    void SetSaving(bool on) { m_bSaving = on; }
    bool Switching() const { return m_bSwitching; }
    void SetSwitching(bool on) { m_bSwitching = on; }
    bool ReloadWanted() const { return m_bReload; }
    void SetReloadWanted(bool on) { m_bReload = on; }

    // The AVI and film outputs ask for the compressor through this, with
    // their extension; nullopt = cancelled.
    void SetCodecChooser(std::function<std::optional<std::string>(std::string_view)> choose) {
        m_chooseCodec = std::move(choose);
    }
    // Whether a WAV save keeps the recording's time (gaps filled with silence).
    void SetKeepTime(bool on) { m_bKeepTime = on; }
    bool KeepTime() const { return m_bKeepTime; }
    // What the last save's format warns of (clock set backs), a sentence each.
    std::vector<std::string> Warnings() const {
        return m_pFormat ? m_pFormat->Warnings() : std::vector<std::string>();
    }
    // A text to show after the save whatever its end (the AVI writer could
    // not encode a frame), or null.
    const char* ProblemText() const { return m_pFormat ? m_pFormat->ProblemText() : nullptr; }
    // A text to show before the success message, or null.
    const char* SuccessNote() const { return m_pFormat ? m_pFormat->SuccessNote() : nullptr; }
    // Why the last save failed beyond the encoder and the disk (empty when it did not).
    std::string FailureText() const;
    // The files this save has opened for writing, in order (every part).
    const std::vector<std::string>& OutputFiles() const { return m_aOutputFiles; }
    // Parts of the last save that are larger than the size limit, a
    // sentence each: each holds one record larger than the limit by itself.
    const std::vector<std::string>& PartNotes() const { return m_aPartNotes; }

    // Where a save reading from byte `from` stops at the first time record
    // after `end` (0: not known, the source's end), for its percentage: the
    // window asks its timeline scan, the command line the section index.
    void SetStopFinder(std::function<int64_t(int64_t from, int32_t end)> find) { m_findStop = std::move(find); }

    // Every record the save passes to its format also passes `tap` (null: none).
    void SetTap(CPassTap* tap) { m_pTap = tap; }

    // Test seam: the current format's file write that would pass `bytes` fails with `err`.
    void SetFailAfter(int64_t bytes, int err);

private:
    // Adds the point (or finds the one of its first time) and makes it current.
    // `sharedTable`: the pass's shared copy of `channels`, when it has one.
    int InsertPoint(const CStreamRecord& where, int32_t firstTime, uint16_t bodyLength, const std::string& name,
                    const ChannelTable& channels, const std::shared_ptr<const ChannelTable>& sharedTable);
    SaveStep OpenOutputFile(const std::string& path, CreateMode create);
    SaveStep BeginOutput();
    PassRequest SaveRequest() const;
    // A start time is set, not reached, and later than the recording's first time.
    bool StartIsAhead() const;
    // Notes the part being closed when it is over the size limit.
    void NotePartOverLimit();

    std::vector<RecoveryPoint> m_aPoints;
    // The shape the last point made got, for the next one to share.
    std::shared_ptr<const PointShape> m_lastShape;
    // The pass's shared table that m_lastShape's channels were last found
    // equal to: a point bringing the same one shares the shape unexamined.
    std::shared_ptr<const ChannelTable> m_lastShapeTable;
    // The current point's header, made when Current() is first asked after
    // the point in force changed (m_nCurrentHeader: the point it was made of).
    mutable CStreamHeader m_currentHeader;
    mutable int m_nCurrentHeader = -1;
    // Where each first time stands in m_aPoints, so that a save meeting a
    // configuration a second finds its point without walking the list
    // (a walk per configuration made a save quadratic in their number).
    // Rebuilt after a point is inserted before others; the points appended
    // after the first m_nPointsIndexed join it when it is next asked, and
    // it is asked only for a first time not later than every point's
    // (m_nLatestFirstTime), so that points met in time order build none.
    std::unordered_map<int32_t, size_t> m_pointAt;
    size_t m_nPointsIndexed = 0;
    int32_t m_nLatestFirstTime = INT32_MIN;
    bool m_bPointAtStale = false;
    int m_nCurrent = -1;
    CChannelSelection m_selection;
    bool m_bSaving = false;
    bool m_bSwitching = false;
    bool m_bReload = false;
    std::string m_strOutput;
    // The files this save has opened for writing, in order (every part).
    std::vector<std::string> m_aOutputFiles;
    std::vector<std::string> m_aPartNotes;
    size_t m_nPartsChecked = 0;  // parts NotePartOverLimit has looked at
    int m_nPart = 0;
    bool m_bOverwriteParts = false;

    // The recording mode and the window state of the save.
    int64_t m_nSizeLimit = 0;
    bool m_bSizeLimitOn = false;
    int32_t m_nStartTime = kNoStart;
    int32_t m_nEndTime = kNoEnd;
    bool m_bWaiting = false;
    bool m_bStarted = false;
    // The bytes the save's percentage counts (PassRequest::readBegin, readEnd).
    int64_t m_nReadBegin = 0;
    int64_t m_nReadEnd = 0;
    std::function<int64_t(int64_t, int32_t)> m_findStop;

    std::map<const FormatInfo*, std::unique_ptr<IOutputFormat>> m_formats;
    const FormatInfo* m_pFormatInfo = nullptr;
    IOutputFormat* m_pFormat = nullptr;
    CPassTap* m_pTap = nullptr;
    std::function<std::optional<std::string>(std::string_view)> m_chooseCodec;
    bool m_bKeepTime = false;
    int m_nFailAfterErrno = 0;
    int64_t m_nFailAfter = -1;

    CStreamPass m_pass;
};

}  // namespace ktr
