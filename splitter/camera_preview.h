#pragma once
// The picture of one camera at the second under the timeline's cursor,
// decoded on a worker thread with the MPEG-4 decoder (Xvid, loaded at run
// time). A new request replaces the one waiting and stops the one being
// decoded, so that moving the mouse never queues work. Without Xvid the
// preview shows nothing.
#include <QImage>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "splitter/recording_document.h"
#include "video/mpeg4_decoder.h"

namespace ktr {

class CXvidLibrary;

// IsMpeg4KeyFrame (video/mpeg4_decoder.h) tells where decoding can start.

// The last picture of the request's channel before `to`, decoded from the
// last key frame after `from` (the frames read by the document, ReadCameraFrames); a null image when there is none, when the
// library refuses, or when `stop` becomes true.
QImage DecodeCameraPicture(const CXvidLibrary& library, const PreviewRequest& request,
                           const std::atomic<bool>& stop);

class CCameraPreview : public QWidget {
public:
    explicit CCameraPreview(QWidget* parent = nullptr);
    ~CCameraPreview() override;

    // Xvid could be loaded (once per process).
    static bool Available();
    // Decodes `request` in the background; its picture is shown when done.
    void Request(const PreviewRequest& request);
    // Stops decoding and shows nothing.
    void Clear();
    // The second of the picture shown, -1 for none.
    int64_t ShownTime() const { return m_nShown; }
    // The picture shown (null for none), as decoded.
    const QImage& Picture() const { return m_picture; }
    // A request has been answered (tests wait for it).
    std::function<void()> onShown;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Work();
    static QImage Decode(const PreviewRequest& request, const std::atomic<bool>& stop);
    void Show(QImage picture, int64_t time, uint64_t generation);

    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<PreviewRequest> m_pending;
    std::atomic<bool> m_bStop{false};   // the request being decoded is stale
    bool m_bQuit = false;
    uint64_t m_nGeneration = 0;  // of the latest request or Clear
    int64_t m_nShown = -1;
    QImage m_picture;
};

}  // namespace ktr
