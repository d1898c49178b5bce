#include "splitter/recording_document.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <ctime>

#include "export/output_format.h"
#include "export/recording_mode.h"
#include "resources/text_ids.h"
#include "resources/window_texts.h"
#include "stream/source_reader.h"
#include "stream/stream_pass.h"
#ifdef LANYX_HAS_VIDEO
#include "video/fragment_joiner.h"
#include "video/frame_assembler.h"
#include "video/mpeg4_decoder.h"
#endif

namespace ktr {

namespace {

// Posted by the scan's worker to the document.
constexpr QEvent::Type kScanProgressEvent = static_cast<QEvent::Type>(QEvent::User + 4);
constexpr QEvent::Type kScanDoneEvent = static_cast<QEvent::Type>(QEvent::User + 5);

// Reads of the small look-ups (first time, camera stretch): a megabyte at a
// time, handed to the parser in blocks.
constexpr ReadSizes kLookupSizes{.readSize = 1 << 20, .pieceSize = kPassBlockSize};
// A time record opens every second of a recording: the first few megabytes
// hold one unless the file is not a recording.
constexpr int64_t kFirstTimeSearch = 64 * static_cast<int64_t>(kPassBlockSize);
// The preview starts decoding this many seconds before the wanted one: the
// last key frame is there in a camera's usual stream.
constexpr int kPreviewSecondsBefore = 4;

QString LocalPath(const std::string& path) { return QFile::decodeName(path.c_str()); }

bool PreviewCodec(const std::string& format) {
#ifdef LANYX_HAS_VIDEO
    return CodecFromFormat(format) == kCodecMpeg4;
#else
    (void)format;
    return false;
#endif
}

}  // namespace

std::vector<std::vector<uint8_t>> ReadCameraFrames(const PreviewRequest& r, const std::atomic<bool>& stop) {
    std::vector<std::vector<uint8_t>> frames;
#ifdef LANYX_HAS_VIDEO
    CSourceReader reader;
    if (r.to <= r.from || reader.Open(r.path, SourceKinds::kRegularOnly) != IoFailure::kNone) return frames;
    CStreamParser parser;
    // The configuration's header record first (the parser takes data records
    // only under one), then the stretch, read under that header.
    bool header = false;
    CRecordCallback first([&](int event, const CStreamParser& p) {
        header = event == CStreamParser::kHeader && reader.RecordOffset(p) == r.header;
        return ReadStep::kStop;
    });
    reader.SeekTo(r.header, parser);
    if (reader.Pump(parser, first, kLookupSizes) != ReadEnd::kStopped || !header) return frames;
    reader.SkipTo(r.from, parser);
    CFragmentJoiner joiner;
    CRecordCallback collect(
        [&](int event, const CStreamParser& p) {
            const int64_t at = reader.RecordOffset(p);
            // The end of the second, or another configuration: its camera is another one.
            if (at >= r.to || event == CStreamParser::kHeader) return ReadStep::kStop;
            if (event != CStreamParser::kData || p.Channel() != r.channel) return ReadStep::kGoOn;
            CDataRecord d;
            p.FillData(d);
            const uint8_t* frame = nullptr;
            size_t length = 0;
            if (!joiner.Join(d, frame, length)) return ReadStep::kGoOn;
            // Decoding starts at the last key frame.
            const bool key = IsMpeg4KeyFrame(frame, length);
            if (key) frames.clear();
            if (key || !frames.empty()) frames.emplace_back(frame, frame + length);
            return ReadStep::kGoOn;
        },
        [&] { return stop || reader.Position() > r.to ? ReadStep::kStop : ReadStep::kGoOn; });
    reader.Pump(parser, collect, kLookupSizes);
    if (stop) frames.clear();
#else
    (void)r;
    (void)stop;
#endif
    return frames;
}

std::optional<int32_t> FirstTimeOf(const std::string& path) {
    CSourceReader reader;
    if (reader.Open(path) != IoFailure::kNone) return std::nullopt;
    CStreamParser parser;
    std::optional<int32_t> first;
    CRecordCallback find(
        [&](int event, const CStreamParser& p) {
            if (event != CStreamParser::kTime) return ReadStep::kGoOn;
            first = p.Time();
            return ReadStep::kStop;
        },
        [&] { return reader.Position() > kFirstTimeSearch ? ReadStep::kStop : ReadStep::kGoOn; });
    reader.Pump(parser, find, kLookupSizes);
    return first;
}

QString TimeWithSeconds(int32_t time, const ITextLookup& texts) {
    time_t t = time;
    struct tm tmv {};
    if (!gmtime_r(&t, &tmv)) return {};
    return QString("%1:%2:%3 (%4 %5 %6)")
        .arg(tmv.tm_hour, 2, 10, QChar('0'))
        .arg(tmv.tm_min, 2, 10, QChar('0'))
        .arg(tmv.tm_sec, 2, 10, QChar('0'))
        .arg(tmv.tm_mday)
        .arg(QString::fromStdString(texts.Lookup(kTextMonthFirst + tmv.tm_mon)))
        .arg(tmv.tm_year + 1900);
}

int64_t RecordingSeconds(const ScanResult& scan) {
    if (!scan.HasTime()) return 0;
    return std::max<int64_t>(0, static_cast<int64_t>(scan.LastTime()) - scan.FirstTime()) + 1;
}

QString VerdictText(const ScanResult& scan, const std::function<QString(int)>& text) {
    if (scan.configurations.empty()) return text(kTxtVerdictNoConfiguration);
    if (!scan.HasTime()) return text(kTxtVerdictNoTime);
    if (scan.Whole()) return text(scan.fromIndex ? kTxtTimelineWholeIndexed : kTxtTimelineWhole);
    const ScanResult::Figures f = scan.Count();
    QStringList parts;
    if (f.gaps > 0) parts << text(kTxtVerdictGaps).arg(f.gaps).arg(f.missingSeconds);
    if (f.backwards > 0) parts << text(kTxtVerdictBackwards).arg(f.backwards);
    if (f.damagedStretches > 0) parts << text(kTxtVerdictDamage).arg(f.damagedStretches).arg(f.damagedBytes);
    if (f.truncated) parts << text(kTxtVerdictTruncated);
    return parts.join(", ");
}

QString DurationText(int64_t seconds) {
    if (seconds >= 3600)
        return QString("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QChar('0'))
            .arg(seconds % 60, 2, 10, QChar('0'));
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

std::vector<std::pair<QString, QString>> OutputFormatNames(const ITextLookup& texts) {
    std::vector<std::pair<QString, QString>> formats;
    for (const FormatInfo* info : OutputFormats())
        formats.emplace_back(info->extension, QString::fromStdString(texts.Lookup(info->filterText)));
    return formats;
}

CRecordingDocument::CRecordingDocument(CSplitterController& controller, const ITextLookup& texts)
    : m_controller(controller), m_texts(texts) {
    // A save of a range counts the bytes up to its end time's second, as
    // the scan of the open recording places it (before the scan is done:
    // up to the source's end).
    m_controller.Context().SetStopFinder([this](int64_t from, int32_t end) -> int64_t {
        return m_pScan ? ScanStopOffset(*m_pScan, from, end) : 0;
    });
}

CRecordingDocument::~CRecordingDocument() {
    m_controller.Context().SetStopFinder({});
    StopWorker();
}

QString CRecordingDocument::Text(int id) const { return QString::fromStdString(m_texts.Lookup(id)); }

// ---- the timeline scan ----

void CRecordingDocument::StopWorker() {
    m_bCancel = true;
    if (m_worker.joinable()) m_worker.join();
    m_bCancel = false;
}

void CRecordingDocument::ForgetScan() {
    StopWorker();
    m_pScan.reset();
    m_bFailed = false;
    m_nPercent = 0;
    m_controller.SetRecordingEnd(std::nullopt);
}

void CRecordingDocument::StartScan(const std::string& path) {
    ForgetScan();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pDone.reset();
        m_bWorkerFailed = false;
    }
    m_nWorkerPercent = 0;
    m_worker = std::thread([this, path] {
        auto scan = std::make_unique<ScanResult>();
        bool ok = ScanFromIndex(path, *scan);
        if (!ok) {
            *scan = ScanResult();
            std::string error;
            ok = ScanFile(
                path, *scan,
                [this](uint64_t done, uint64_t size) {
                    const int percent = size ? static_cast<int>(done * 100 / size) : 100;
                    // One event per percent, not one per piece read.
                    if (m_nWorkerPercent.exchange(percent) != percent)
                        QCoreApplication::postEvent(this, new QEvent(kScanProgressEvent));
                },
                [this] { return m_bCancel.load(); }, error);
        }
        if (m_bCancel) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (ok)
                m_pDone = std::move(scan);
            else
                m_bWorkerFailed = true;
        }
        QCoreApplication::postEvent(this, new QEvent(kScanDoneEvent));
    });
}

bool CRecordingDocument::event(QEvent* e) {
    if (e->type() == kScanProgressEvent) {
        if (!m_worker.joinable()) return true;  // a late event of a scan stopped since
        m_nPercent = m_nWorkerPercent;
        if (onScanProgress) onScanProgress();
        return true;
    }
    if (e->type() == kScanDoneEvent) {
        std::unique_ptr<ScanResult> done;
        bool failed = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            done = std::move(m_pDone);
            failed = m_bWorkerFailed;
            m_bWorkerFailed = false;
        }
        if (!done && !failed) return true;  // the result went to an earlier event
        StopWorker();
        m_pScan = std::move(done);
        m_bFailed = failed;
        m_nPercent = 100;
        // The recording's last time: a range that begins after it is refused before a save.
        m_controller.SetRecordingEnd(m_pScan && m_pScan->HasTime() ? std::optional<int32_t>(m_pScan->LastTime())
                                                                   : std::nullopt);
        if (onScanned) onScanned();
        return true;
    }
    return QObject::event(e);
}

// ---- texts ----

QString CRecordingDocument::Summary() const {
    const CStreamHeader* h = m_controller.CurrentConfiguration();
    const int channels = h ? static_cast<int>(h->channels.size()) : 0;
    if (m_bFailed) return Text(kTxtTimelineFailed);
    if (!m_pScan) return Text(kTxtSummary).arg(Text(kTxtConfigurationsUnknown)).arg(channels).arg(Text(kTxtConfigurationsUnknown));
    const auto configurations = static_cast<qulonglong>(m_pScan->configurations.size() + m_pScan->omitted.configurations);
    return Text(kTxtSummary).arg(configurations).arg(channels).arg(DurationText(RecordingSeconds(*m_pScan)));
}

QString CRecordingDocument::PointLine(size_t index) const {
    const RecoveryPoint& p = m_controller.RecoveryPoints().at(index);
    const QString name = QString::fromStdString(DisplayText(p.Name()));
    // The time text in the language in force (its month name), then the
    // time to the second and, below, the configuration's name.
    QString line = QString::fromStdString(FormatTime(p.firstTime, m_texts)) + " \u00b7 " +
                   TimeWithSeconds(p.firstTime, m_texts).section(' ', 0, 0);
    if (!name.isEmpty()) line += "\n" + name;
    // A point a save met is marked; it never becomes the current one by itself.
    if (m_controller.FoundBySave(static_cast<int>(index))) line = "* " + line;
    return line;
}

QString CRecordingDocument::PointTip(size_t index) const {
    const RecoveryPoint& p = m_controller.RecoveryPoints().at(index);
    QString tip = Text(kTxtPointTip)
                      .arg(QString::fromStdString(DisplayText(p.Name())))
                      .arg(static_cast<int>(p.Channels().size()))
                      .arg(TimeWithSeconds(p.firstTime, m_texts));
    if (m_controller.FoundBySave(static_cast<int>(index))) tip += "\n" + Text(kTxtPointFoundBySave);
    return tip;
}

QString CRecordingDocument::ScopeText(const CChannelSelection& ticked, const QString& outputName) const {
    const CStreamHeader* h = m_controller.CurrentConfiguration();
    if (!h) return Text(kTxtScopeNothing);
    const CSplitContext& ctx = m_controller.Context();
    const QString source = QFileInfo(LocalPath(m_controller.SourcePath())).fileName();
    const QString name = QString::fromStdString(DisplayText(h->name));
    const QString point = TimeWithSeconds(h->firstTime, m_texts) + (name.isEmpty() ? QString() : " (" + name + ")");
    const QString range = ctx.StartTime() == kNoStart ? Text(kTxtScopeWhole)
                        : ctx.EndTime() == kNoEnd
                            ? Text(kTxtScopeFrom).arg(TimeWithSeconds(ctx.StartTime(), m_texts))
                            : Text(kTxtBatchRange)
                                  .arg(TimeWithSeconds(ctx.StartTime(), m_texts))
                                  .arg(TimeWithSeconds(ctx.EndTime(), m_texts));
    const QString channels =
        Text(kTxtScopeChannels).arg(static_cast<int>(ticked.Chosen().size())).arg(static_cast<int>(h->channels.size()));
    QString format = Text(kTxtScopeFormatUnknown);
    const QString ext = QFileInfo(outputName).suffix();
    for (const auto& [e, label] : OutputFormatNames(m_texts))
        if (e == ext) format = label + " (." + e + ")";
    return Text(kTxtScope).arg(source, point, range, channels, format);
}

// ---- the camera at a second ----

bool CRecordingDocument::HasPreviewCamera() const {
    if (!m_pScan) return false;
    for (const ScanConfiguration& c : m_pScan->configurations)
        for (const ScanChannel& ch : c.channels)
            if (ch.entry.kind == kKindVideo && PreviewCodec(ch.entry.format)) return true;
    return false;
}

std::optional<PreviewRequest> CRecordingDocument::PreviewAt(int64_t t, const CChannelSelection& ticked) const {
    if (!m_pScan) return std::nullopt;
    const ScanResult& scan = *m_pScan;
    const auto& sections = scan.sections;
    auto it = std::find_if(sections.begin(), sections.end(), [t](const ScanSection& s) { return s.time == t; });
    // A second of a configuration past the listed ones has no channel table.
    if (it == sections.end() || static_cast<size_t>(it->configuration) >= scan.configurations.size())
        return std::nullopt;
    const ScanConfiguration& config = scan.configurations[static_cast<size_t>(it->configuration)];
    // The camera ticked when it is in that configuration, else its first camera.
    const ChannelEntry* camera = nullptr;
    for (const ScanChannel& ch : config.channels) {
        const ChannelEntry& e = ch.entry;
        if (e.kind != kKindVideo || !PreviewCodec(e.format)) continue;
        if (!camera || (ticked.IsSelected(e.number) && !ticked.IsSelected(camera->number))) camera = &e;
    }
    if (!camera) return std::nullopt;
    PreviewRequest r;
#ifdef LANYX_HAS_VIDEO
    if (!ParseVideoOptions(camera->options, r.width, r.height)) return std::nullopt;
#endif
    r.path = scan.file;
    r.header = config.offset;
    r.channel = camera->number;
    r.time = t;
    // From a few seconds before to the end of the second.
    auto from = it;
    for (int i = 0; i < kPreviewSecondsBefore && from != sections.begin() && (from - 1)->configuration == it->configuration;
         ++i)
        --from;
    r.from = from->offset;
    r.to = it + 1 != sections.end() ? (it + 1)->offset : static_cast<int64_t>(scan.size);
    return r;
}

// ---- commands ----

bool CRecordingDocument::ApplyTimelineRange(int64_t start, int64_t end) {
    if (m_controller.Busy() || !m_controller.CurrentConfiguration()) return false;
    const int32_t s = static_cast<int32_t>(std::clamp<int64_t>(start, 0, kNoEnd - 1));
    const int32_t e = static_cast<int32_t>(std::clamp<int64_t>(end, s, kNoEnd - 1));
    return m_controller.ApplyMode(m_controller.Context().SizeLimit(), s, e);
}

void CRecordingDocument::ChooseConfigurationAt(int64_t offset) {
    if (m_controller.Busy() || !m_controller.CurrentConfiguration()) return;
    const auto& points = m_controller.RecoveryPoints();
    // A configuration that is a recovery point already is chosen as in the list.
    int before = -1;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].offset == offset) return m_controller.SelectRecoveryPoint(static_cast<int>(i));
        if (points[i].offset < offset && (before < 0 || points[i].offset > points[static_cast<size_t>(before)].offset))
            before = static_cast<int>(i);
    }
    // Else the configurations after the last point before it are read one
    // after another up to it; each becomes a recovery point, as a save that
    // meets it would make it.
    if (before < 0) return;
    m_controller.SelectRecoveryPoint(before);
    while (m_controller.CurrentConfiguration() && m_controller.ReadNextConfiguration())
        if (m_controller.LastResult().configuration.offset >= offset) break;
}

}  // namespace ktr
