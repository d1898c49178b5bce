#pragma once
// CRecordingDocument: the recording open in Lanyx's window, without a
// widget. It owns what the window shows of it besides the channel views:
// the summary, the lines of the recovery points, the save scope (the one
// value the scope line, Mode, the timeline and Save read), the timeline scan
// and the camera picture at a second. The configurations, the points and
// the range are the controller's (export/splitter_controller.h); the
// document reads them and changes them only through its commands.
//
// Every byte it reads goes through the shared reader (stream/source_reader.h):
// the scan (indexer/scan.h) on a worker thread of its own, the first time of
// a merge input, and the frames of a camera the preview decodes.
//
//     CRecordingDocument doc(controller, texts);
//     doc.onScanned = [&] { strip.SetScan(doc.Scan()); };
//     doc.StartScan(path);        // after the controller has opened it
#include <QEvent>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "export/splitter_controller.h"
#include "indexer/scan.h"
#include "resources/text_lookup.h"

namespace ktr {

// What the camera preview decodes: the frames of `channel` in [from, to) of
// the file, a picture of width x height.
struct PreviewRequest {
    std::string path;
    int channel = -1;
    int width = 0;
    int height = 0;
    int64_t header = 0;  // the header record of the configuration recorded then
    int64_t from = 0;    // a time record some seconds before the wanted second
    int64_t to = 0;      // where the wanted second ends
    int64_t time = -1;   // the wanted second (what the picture is of)
};

// The joined frames of the request's camera from its last key frame before
// `to` on (empty when there is none, the file cannot be read or `stop`
// becomes true). Only the configuration's header record and the stretch
// [from, to) are read.
std::vector<std::vector<uint8_t>> ReadCameraFrames(const PreviewRequest& request, const std::atomic<bool>& stop);

// The time of the first time record in a KTR file (looked for in its first
// few megabytes); nothing when there is none or the file cannot be read.
std::optional<int32_t> FirstTimeOf(const std::string& path);

// "HH:MM:SS (D Mon YYYY)" in UTC, the month name through the texts.
QString TimeWithSeconds(int32_t time, const ITextLookup& texts);

// How long a scanned recording lasts: from its first second to the end of
// its last (a time record opens each second), 0 without a time record.
int64_t RecordingSeconds(const ScanResult& scan);

// The scan's verdict on the recording ("whole", its gaps, damage...) in the
// language of `text` (a window text by id).
QString VerdictText(const ScanResult& scan, const std::function<QString(int)>& text);

// "m:ss" or "h:mm:ss".
QString DurationText(int64_t seconds);

// The output formats as the window names them: (extension, name) in the
// order of the format table, each name its row's text in the language.
std::vector<std::pair<QString, QString>> OutputFormatNames(const ITextLookup& texts);

class CRecordingDocument : public QObject {
public:
    CRecordingDocument(CSplitterController& controller, const ITextLookup& texts);
    ~CRecordingDocument() override;

    // ---- the timeline scan ----
    // Scans `path` on a worker (from its section index when that is
    // complete, else by reading it); a scan still running is abandoned.
    void StartScan(const std::string& path);
    // Stops a running scan and forgets the last one.
    void ForgetScan();
    bool Scanning() const { return m_worker.joinable(); }
    bool ScanFailed() const { return m_bFailed; }
    // The finished scan, or null.
    std::shared_ptr<const ScanResult> Scan() const { return m_pScan; }
    int ScanPercent() const { return m_nPercent; }
    // On the window's thread: the percentage rose; the scan is done (also
    // when it failed: ScanFailed).
    std::function<void()> onScanProgress;
    std::function<void()> onScanned;

    // ---- what the window says about the recording ----
    // "Configurations: n, channels: c, duration: d" of the current
    // configuration, with "counting..." until the scan is done.
    QString Summary() const;
    // The line and the tooltip of recovery point `index`, in the language
    // in force (the month names too).
    QString PointLine(size_t index) const;
    QString PointTip(size_t index) const;
    // What Save writes: source, point, range, the ticks, the format the
    // output name chooses.
    QString ScopeText(const CChannelSelection& ticked, const QString& outputName) const;

    // ---- the camera at a second ----
    // Whether a camera of the recording can be decoded (an MPEG-4 camera,
    // in a build with the video library).
    bool HasPreviewCamera() const;
    // What the preview decodes for second t: the camera ticked (else the
    // first MPEG-4 camera) of the configuration recorded then; nullopt when
    // there is none.
    std::optional<PreviewRequest> PreviewAt(int64_t t, const CChannelSelection& ticked) const;

    // ---- commands that change the scope ----
    // A range dragged on the timeline becomes the save range, as Mode's
    // Apply would set it (the size limit stays). False when it is refused.
    bool ApplyTimelineRange(int64_t start, int64_t end);
    // A configuration band clicked: the recovery point of that header record,
    // read from the last point before it when it is none yet.
    void ChooseConfigurationAt(int64_t offset);

protected:
    bool event(QEvent* e) override;

private:
    void StopWorker();
    QString Text(int id) const;

    CSplitterController& m_controller;
    const ITextLookup& m_texts;
    std::shared_ptr<const ScanResult> m_pScan;
    bool m_bFailed = false;
    int m_nPercent = 0;
    // The worker and what it hands over.
    std::thread m_worker;
    std::atomic<bool> m_bCancel{false};
    std::atomic<int> m_nWorkerPercent{0};
    std::mutex m_mutex;
    std::unique_ptr<ScanResult> m_pDone;
    bool m_bWorkerFailed = false;
};

}  // namespace ktr
