#include "export/split_context.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include "export/splitter_ui.h"

namespace ktr {

// With counter 0, "out.avi" becomes "out.part0.avi". A path shorter than four characters gets the
// insertion at its front.
std::string PartName(const std::string& path, int counter) {
    size_t at = path.size() >= 4 ? path.size() - 4 : 0;
    return path.substr(0, at) + ".part" + std::to_string(counter) + path.substr(at);
}

// The byte comparison comes first because it also holds for a file that does not exist yet, where
// equivalent() can only report an error. An error counts as "not the same".
bool IsSameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

CSplitContext::CSplitContext(IPassSink& sink, CPassControl& control) : m_pass(sink, control) {}

// A run works through pointers to m_selection and the current format, so it has to end before the
// members go.
CSplitContext::~CSplitContext() { m_pass.Join(); }

CStreamHeader RecoveryPoint::Header() const {
    CStreamHeader h;
    h.offset = offset;
    h.size = size;
    h.name = shape->name;
    h.channels = shape->channels;
    h.firstTime = firstTime;
    h.bodyLength = bodyLength;
    return h;
}

void CSplitContext::ResetPoints() {
    m_aPoints.clear();
    m_lastShape.reset();
    m_nCurrentHeader = -1;
    m_lastShapeTable.reset();
    m_pointAt.clear();
    m_nPointsIndexed = 0;
    m_nLatestFirstTime = INT32_MIN;
    m_bPointAtStale = false;
    m_nCurrent = -1;
    m_selection.Reset({});
    m_bSaving = m_bSwitching = m_bReload = false;
}

int CSplitContext::AddRecoveryPoint(const CStreamHeader& header, bool resetSelection) {
    const size_t before = m_aPoints.size();
    const int at = InsertPoint(header, header.firstTime, header.bodyLength, header.name, header.channels, nullptr);
    if (m_aPoints.size() == before) return at;
    if (resetSelection) {
        m_selection.Reset(header.channels);
    } else {
        // Resize to the new channel count: chosen channels keep their order,
        // slots beyond the new count are dropped, added slots are free.
        std::vector<int> slots = m_selection.Slots();
        std::vector<int> kinds = m_selection.Kinds();
        m_selection.Reset(header.channels);
        for (size_t i = 0; i < slots.size() && i < header.channels.size(); ++i)
            if (slots[i] != -1) m_selection.Select(slots[i], kinds[i]);
    }
    return at;
}

int CSplitContext::AddPointUnderSelection(const MetConfiguration& met) {
    return InsertPoint(met, met.firstTime, met.bodyLength, met.name, *met.channels, met.channels);
}

int CSplitContext::InsertPoint(const CStreamRecord& where, int32_t firstTime, uint16_t bodyLength,
                               const std::string& name, const ChannelTable& channels,
                               const std::shared_ptr<const ChannelTable>& sharedTable) {
    // Configurations with equal first times are one point: the first one.
    // A first time later than every point's is none of theirs: a save
    // meets them in that order, and asks no index.
    if (m_aPoints.empty() || firstTime > m_nLatestFirstTime) {
        m_nLatestFirstTime = firstTime;
    } else {
        if (m_bPointAtStale) {
            m_pointAt.clear();
            m_nPointsIndexed = 0;
            m_bPointAtStale = false;
        }
        // The points appended since the index was last asked join it now.
        for (size_t i = m_nPointsIndexed; i < m_aPoints.size(); ++i) m_pointAt.emplace(m_aPoints[i].firstTime, i);
        m_nPointsIndexed = m_aPoints.size();
        if (auto it = m_pointAt.find(firstTime); it != m_pointAt.end()) return static_cast<int>(it->second);
    }
    size_t at = m_nCurrent < 0 ? 0 : static_cast<size_t>(m_nCurrent) + 1;
    if (at > m_aPoints.size()) at = m_aPoints.size();
    // Inserting before others moves them (as costly as the rebuild).
    if (at < m_aPoints.size()) m_bPointAtStale = true;
    RecoveryPoint point;
    point.offset = where.offset;
    point.firstTime = firstTime;
    point.size = static_cast<uint32_t>(where.size);
    point.bodyLength = bodyLength;
    // A table the pass shared with the last point's is equal to it
    // without a comparison.
    const bool sameTable =
        m_lastShape && ((sharedTable && sharedTable == m_lastShapeTable) || m_lastShape->channels == channels);
    if (sameTable && m_lastShape->name == name) {
        point.shape = m_lastShape;
    } else {
        point.shape = m_lastShape = std::make_shared<const PointShape>(PointShape{name, channels});
    }
    if (sharedTable != m_lastShapeTable) m_lastShapeTable = sharedTable;
    m_aPoints.insert(m_aPoints.begin() + static_cast<std::ptrdiff_t>(at), std::move(point));
    m_nCurrentHeader = -1;
    m_nCurrent = static_cast<int>(at);
    return m_nCurrent;
}

void CSplitContext::SelectRecoveryPoint(int index) {
    if (index < 0 || index >= static_cast<int>(m_aPoints.size())) return;
    m_bSwitching = true;
    m_pass.SeekTo(m_aPoints[static_cast<size_t>(index)].Header(), false);
    m_nCurrent = index;
}

void CSplitContext::ResetSelection() {
    if (const CStreamHeader* h = Current())
        m_selection.Reset(h->channels);
    else
        m_selection.Reset({});
}

const CStreamHeader* CSplitContext::Current() const {
    if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_aPoints.size())) return nullptr;
    if (m_nCurrentHeader != m_nCurrent) {
        m_currentHeader = m_aPoints[static_cast<size_t>(m_nCurrent)].Header();
        m_nCurrentHeader = m_nCurrent;
    }
    return &m_currentHeader;
}

void CSplitContext::StartConfigurationPass(bool afresh) {
    PassRequest r;
    r.kind = PassKind::kConfiguration;
    r.progress = true;
    r.resume = !afresh;
    m_pass.Start(r);
}

IOutputFormat* CSplitContext::ChooseFormat(const FormatInfo& info) {
    m_pFormatInfo = &info;
    m_pFormat = nullptr;
    if (!info.create) return nullptr;
    std::unique_ptr<IOutputFormat>& made = m_formats[&info];
    if (!made) {
        FormatEnvironment env;
        env.chooseCodec = [this](std::string_view extension) {
            return m_chooseCodec ? m_chooseCodec(extension) : std::optional<std::string>("");
        };
        env.keepTime = [this] { return m_bKeepTime; };
        made = info.create(env);
    }
    m_pFormat = made.get();
    return m_pFormat;
}

SaveStep SaveStep::Of(IoFailure f) {
    if (TextFor(f) == kTextNone) return GoOn();
    return {Outcome::kFailed, std::move(f), false};
}

int SaveStep::Text() const {
    if (outcome != Outcome::kFailed) return kTextNone;
    return atOpen ? kTextWritingFailed : TextFor(failure);
}

SaveStep CSplitContext::OpenOutputFile(const std::string& path, CreateMode create) {
    if (!m_pFormat) return SaveStep::OpenFailed(IoFailure::kFailed);
    if (m_nFailAfter >= 0)
        if (auto* file = dynamic_cast<CFileFormat*>(m_pFormat)) file->SetFailAfter(m_nFailAfter, m_nFailAfterErrno);
    if (IoFailure opened = m_pFormat->Open(path, create); opened != IoFailure::kNone) {
        // Made by someone else since it was found free: as if it had been there.
        if (create == CreateMode::kNew && opened.systemError == EEXIST) return SaveStep::NameTaken();
        return SaveStep::OpenFailed(std::move(opened));
    }
    m_aOutputFiles.push_back(path);
    return SaveStep::GoOn();
}

SaveStep CSplitContext::BeginOutput() {
    const CStreamHeader* h = Current();
    if (!h || !m_pFormat) return SaveStep::Of(IoFailure::kFailed);
    if (m_pTap) m_pTap->OutputBegins(m_pass.Result().lastTime);
    return SaveStep::Of(m_pFormat->Begin({*h, m_selection, m_pass.Result().lastTime}));
}

SaveStep CSplitContext::FinishOutput() {
    NotePartOverLimit();
    if (m_pTap && m_pFormat) m_pTap->SaveEnds(m_pass.Result(), m_pass.Damage());
    SaveStep rc = m_pFormat ? SaveStep::Of(m_pFormat->Finish()) : SaveStep::GoOn();
    m_bStarted = false;
    m_bWaiting = false;
    m_bSizeLimitOn = false;
    m_nPart = 0;
    return rc;
}

void CSplitContext::DiscardOutput() {
    if (m_pFormat) m_pFormat->Discard();
    FinishOutput();
}

SaveStep CSplitContext::NextPart(const std::string& explicitPath) {
    if (!m_bSizeLimitOn) return SaveStep::GoOn();
    std::string name = explicitPath;
    // A name chosen in the dialog was agreed to; a generated one is created
    // new unless parts may be overwritten.
    CreateMode create = CreateMode::kReplace;
    if (name.empty()) {
        name = PartName(m_strOutput, m_nPart);
        std::error_code ec;
        if (std::filesystem::exists(name, ec) || std::filesystem::is_symlink(name, ec)) {
            if (!m_bOverwriteParts || IsSameFile(name, m_pass.SourcePath())) return SaveStep::NameTaken();
        }
        if (!m_bOverwriteParts) create = CreateMode::kNew;
    }
    NotePartOverLimit();
    if (SaveStep opened = OpenOutputFile(name, create); !opened.GoesOn()) return opened;
    ++m_nPart;
    // A save waiting for its start time begins its first part there, under
    // the configuration in force then (ContinueAfterStart).
    if (m_bWaiting) return SaveStep::GoOn();
    return BeginOutput();
}

void CSplitContext::NotePartOverLimit() {
    if (!m_bSizeLimitOn || !m_pFormat || m_aOutputFiles.size() <= m_nPartsChecked) return;
    m_nPartsChecked = m_aOutputFiles.size();
    int64_t record = m_pFormat->BytesSinceBegin();
    int64_t size = m_pFormat->OpeningBytes() + record;
    if (record == 0 || size <= m_nSizeLimit) return;
    // Only a part's first record can take it past the limit.
    m_aPartNotes.push_back(m_aOutputFiles.back() + ": " + std::to_string(size) + " bytes, over the size limit of " +
                           std::to_string(m_nSizeLimit) + " bytes: it holds a single record of " +
                           std::to_string(record) + " bytes, which no part of that size can hold.");
}

SaveStep CSplitContext::StartSave(const std::string& path, CreateMode create) {
    m_strOutput = path;
    // The save reads from its point to the end time's first record past it
    // where that is known, else to the source's end.
    const CStreamHeader* point = Current();
    m_nReadBegin = point ? point->offset : 0;
    const bool ends = m_nStartTime != kNoStart && m_nEndTime != kNoEnd;
    m_nReadEnd = ends && m_findStop ? m_findStop(m_nReadBegin, m_nEndTime) : 0;
    m_aOutputFiles.clear();
    m_aPartNotes.clear();
    m_nPartsChecked = 0;
    if (m_nSizeLimit != 0) {
        // Every save with a size limit is split, also the second one in a row.
        m_bSizeLimitOn = true;
        m_nPart = 0;
        m_bWaiting = StartIsAhead();
        if (SaveStep first = NextPart(""); !first.GoesOn()) return first;
    } else {
        if (SaveStep opened = OpenOutputFile(path, create); !opened.GoesOn()) return opened;
    }
    return StartSavePass();
}

PassRequest CSplitContext::SaveRequest() const {
    PassRequest r;
    r.kind = PassKind::kSave;
    r.progress = true;
    r.resume = true;
    r.selection = &m_selection;
    r.output = m_pFormat;
    if (m_pTap && m_pFormat) {
        m_pTap->SetTarget(m_pFormat);
        r.output = m_pTap;
    }
    r.window = m_bWaiting ? PassWindow::kWaitForStart : m_bStarted ? PassWindow::kUntilEnd : PassWindow::kOpen;
    r.start = m_nStartTime;
    r.end = m_nEndTime;
    r.sizeLimit = m_bSizeLimitOn ? m_nSizeLimit : 0;
    r.readBegin = m_nReadBegin;
    r.readEnd = m_nReadEnd;
    // A configuration with the channel table in force leaves the selection
    // as it is: the run goes past it, and the controller adds it as a point
    // from TakeMetConfigurations.
    if (const CStreamHeader* current = Current()) {
        r.goOn = PassGoOn::kSameTable;
        r.sameTable = current->channels;
    }
    return r;
}

SaveStep CSplitContext::StartSavePass() {
    if (m_nSizeLimit != 0) m_bSizeLimitOn = true;
    if (!m_bSaving && m_nStartTime == kNoStart) m_bWaiting = false;
    if (m_nStartTime != kNoStart && !m_bStarted) {
        if (StartIsAhead()) {
            m_bWaiting = true;
        } else {
            m_bWaiting = false;
            m_bStarted = true;
        }
    }
    if (!m_bSaving) {
        // A sound decoder follows the recording from here on, also while the
        // save waits for its start time.
        if (m_pFormat && Current()) m_pFormat->StartSave(*Current(), m_selection);
        if (!m_bWaiting && !m_bSizeLimitOn) {
            if (SaveStep begun = BeginOutput(); !begun.GoesOn()) return begun;
        }
        m_bSaving = true;
    }
    m_pass.Start(SaveRequest());
    return SaveStep::GoOn();
}

SaveStep CSplitContext::ContinueAfterStart() {
    m_bWaiting = false;
    m_bStarted = true;
    // The output (or its first part, opened when the save started) begins
    // here: the configuration in force and the time record that reached the start.
    if (SaveStep begun = BeginOutput(); !begun.GoesOn()) return begun;
    return StartSavePass();
}

bool CSplitContext::StartIsAhead() const {
    return m_nStartTime != kNoStart && !m_bStarted && !m_aPoints.empty() && m_aPoints[0].firstTime < m_nStartTime;
}

void CSplitContext::SetMode(int64_t sizeLimit, int32_t start, int32_t end) {
    m_nSizeLimit = sizeLimit;
    m_bSizeLimitOn = sizeLimit != 0;
    m_nPart = 0;
    m_nStartTime = start;
    m_nEndTime = end;
}

std::string CSplitContext::FailureText() const { return m_pFormat ? m_pFormat->FailureText() : std::string(); }

// Takes effect at the next open, and only for formats derived from CFileFormat; the initial -1
// leaves it off.
void CSplitContext::SetFailAfter(int64_t bytes, int err) {
    m_nFailAfter = bytes;
    m_nFailAfterErrno = err;
}

}  // namespace ktr
