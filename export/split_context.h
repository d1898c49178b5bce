#pragma once
// The split context: the state of one splitter window (recovery points,
// current point, channel selection, output mode, the pass and the writers)
// and the writer dispatch of a save (open, begin, finish, next part). It
// never talks to the user; the controller does that.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/video_export.h"
#include "export/wave_writer.h"
#include "stream/channel.h"
#include "stream/records.h"
#include "stream/stream_pass.h"
#include "stream/text_lookup.h"

namespace ktr {

// Results of StartSave and NextPart besides 0 and a text id (174, 175).
constexpr int kPartExists = 2;

// Output mode for an extension, as Save compares it (exact, case-sensitive):
// "ktr" 1, "txt" 2, "wav" 3, "avi" 5 (refined by SuitsAvi), else kModeNone.
int ModeForExtension(std::string_view ext);

// The part name: ".part%d" inserted before the last four characters of path.
std::string PartName(const std::string& path, int counter);

// Whether a and b name the same file: byte-equal, or both exist and are the
// same file (so that no spelling of the source is ever truncated).
bool IsSameFile(const std::string& a, const std::string& b);

// Selection rules of Save.
bool SuitsText(const CChannelSelection& s);
bool SuitsWav(const CChannelSelection& s);
// 6 with one sound channel, 5 without, 0 when the selection is refused.
int SuitsAvi(const CChannelSelection& s);

class CSplitContext {
public:
    CSplitContext(IPassSink& sink, const ITextLookup& texts, CPassControl& control = PassControl());
    ~CSplitContext();
    CSplitContext(const CSplitContext&) = delete;
    CSplitContext& operator=(const CSplitContext&) = delete;

    // Recovery points.
    void ResetPoints();
    int AddRecoveryPoint(const CStreamHeader& header, bool resetSelection);
    void SelectRecoveryPoint(int index);
    void ResetSelection();
    const CStreamHeader* Current() const;

    // Output. Each returns 0, or the text id of the failure (174, 175).
    int OpenOutputFile(const std::string& path);
    int BeginOutput();
    int FinishOutput();
    // 0, kPartExists (generated name taken; nothing opened), or a text id.
    int NextPart(const std::string& explicitPath);
    // 0, kPartExists, or a text id.
    int StartSave(const std::string& path);
    // Start (or continue) the save pass; 0, or the text id of a failed begin
    // (then no run is started).
    int StartSavePass();
    int ContinueAfterStart();

    // Applies the recording-mode values: size limit (0 = off), start, end.
    void SetMode(int64_t sizeLimit, int32_t start, int32_t end);

    std::vector<CStreamHeader> m_aPoints;
    int m_nCurrent = -1;
    CChannelSelection m_selection;
    // Defined from the start; Save refuses extensions it does not know.
    int m_nOutputMode = kModeKtr;
    bool m_bSaving = false;
    bool m_bSwitching = false;
    bool m_bReload = false;
    std::string m_strOutput;
    // The files this save has opened for writing, in order (every part).
    std::vector<std::string> m_aOutputFiles;
    int m_nPart = 0;
    // Overwrite a part whose generated name exists instead of reporting it
    // (ktr save --force). The source itself is never overwritten.
    bool m_bOverwriteParts = false;

    CWaveWriter m_wave;
    bool m_bWaveBegun = false;
    // Set when the last WAV export passed 4 GiB (sizes written as 0xFFFFFFFF).
    bool m_bWaveTooLarge = false;
    std::unique_ptr<IVideoExport> m_pVideo;
    // AVI begin asks for the compressor through this; nullopt = cancelled.
    std::function<std::optional<std::string>()> m_chooseCodec;
    // Whether the AVI writer reported an encoding error in the last export.
    bool VideoError() const;
    // Why the AVI export failed beyond the encoder and the disk (empty when it did not).
    std::string VideoFailureText() const;
    // Creates the video export object when a library registered one.
    IVideoExport* Video();

    CStreamPass m_pass;

private:
    int BeginVideo();
    bool m_bVideoBegun = false;
};

}  // namespace ktr
