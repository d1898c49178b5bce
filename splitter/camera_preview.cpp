/*
 * Decodes camera pictures on a thread that lives as long as the widget, and paints the newest one.
 * Request and Clear raise m_bStop and the generation under m_mutex; Work takes the waiting
 * request, decodes it without the lock and posts the picture to the widget's thread, where Show
 * accepts it only if the generation still matches. The stop flag cuts stale decoding short, while
 * the generation catches a picture that was already posted.
 */
#include "splitter/camera_preview.h"

#include <QPainter>
#include <algorithm>
#include <vector>

#ifdef LANYX_HAS_VIDEO
#include "video/frame_assembler.h"
#include "video/mpeg4_decoder.h"
#endif

namespace ktr {

namespace {
constexpr int kPreviewWidth = 192;
constexpr int kPreviewHeight = 108;
}  // namespace

#ifdef LANYX_HAS_VIDEO
QImage DecodeCameraPicture(const CXvidLibrary& library, const PreviewRequest& r, const std::atomic<bool>& stop) {
    if (r.width <= 0 || r.height <= 0 || r.width > kMaxPictureSide || r.height > kMaxPictureSide || r.to <= r.from)
        return {};
    const std::vector<std::vector<uint8_t>> frames = ReadCameraFrames(r, stop);
    if (frames.empty() || stop) return {};
    CMpeg4Decoder decoder;
    if (!decoder.Create(library, r.width, r.height)) return {};
    // The rows are packed, so the stride is passed to QImage as width * 3: at 10 pixels wide a row
    // takes 30 bytes, where QImage would otherwise assume 32.
    std::vector<uint8_t> bgr(static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 3);
    for (const auto& f : frames) {
        if (stop) return {};
        decoder.Decode(f.data(), f.size(), bgr.data());
    }
    // Bottom row first: turned upright.
    return QImage(bgr.data(), r.width, r.height, r.width * 3, QImage::Format_BGR888).mirrored(false, true);
}

namespace {
CXvidLibrary& Library() {
    static CXvidLibrary library;
    return library;
}
}  // namespace

bool CCameraPreview::Available() {
    // The static initialiser runs once even when two threads get here together, and a failed load
    // is remembered too, so it is not tried again.
    static const bool loaded = Library().Load() && Library().Init() >= 0;
    return loaded;
}

QImage CCameraPreview::Decode(const PreviewRequest& request, const std::atomic<bool>& stop) {
    return Available() ? DecodeCameraPicture(Library(), request, stop) : QImage();
}
#else
// Built without the video library: no camera is ever decoded.
bool CCameraPreview::Available() { return false; }
QImage CCameraPreview::Decode(const PreviewRequest&, const std::atomic<bool>&) { return {}; }
#endif

CCameraPreview::CCameraPreview(QWidget* parent) : QWidget(parent) {
    // As large as a small picture where there is room, half that in a
    // small window: the timeline beside it keeps the width.
    setMinimumSize(kPreviewWidth / 2, kPreviewHeight / 2);
    setMaximumSize(kPreviewWidth, kPreviewHeight);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    // Started in the body, when the mutex, the condition variable and the flags exist: m_worker is
    // declared before them, so the initialiser list would start it too early.
    m_worker = std::thread([this] { Work(); });
}

CCameraPreview::~CCameraPreview() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
        m_bStop = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void CCameraPreview::Request(const PreviewRequest& request) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = request;
        ++m_nGeneration;
        m_bStop = true;  // the one being decoded is not wanted any more
    }
    m_wake.notify_one();
}

void CCameraPreview::Clear() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.reset();
        ++m_nGeneration;
        m_bStop = true;
    }
    m_nShown = -1;
    m_picture = QImage();
    update();
}

void CCameraPreview::Work() {
    for (;;) {
        PreviewRequest request;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bQuit || m_pending; });
            if (m_bQuit) return;
            request = std::move(*m_pending);
            // Moving out of an optional leaves it engaged; without the reset the next wait would
            // return at once with a moved-from request.
            m_pending.reset();
            generation = m_nGeneration;
            // Cleared under the lock that takes the request, so a Request or Clear arriving
            // afterwards raises it again and is not lost.
            m_bStop = false;
        }
        QImage picture = Decode(request, m_bStop);
        if (m_bStop) continue;
        QMetaObject::invokeMethod(
            this, [this, picture = std::move(picture), time = request.time, generation] { Show(picture, time, generation); },
            Qt::QueuedConnection);
    }
}

void CCameraPreview::Show(QImage picture, int64_t time, uint64_t generation) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_nGeneration) return;  // a later request or a Clear came since
    }
    m_picture = std::move(picture);
    m_nShown = m_picture.isNull() ? -1 : time;
    update();
    if (onShown) onShown();
}

QSize CCameraPreview::sizeHint() const { return QSize(kPreviewWidth, kPreviewHeight); }

void CCameraPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().dark());
    if (m_picture.isNull()) return;
    // The whole picture, as large as fits, centred.
    QSize size = m_picture.size().scaled(rect().size(), Qt::KeepAspectRatio);
    // A 352x288 picture on a 192x108 widget becomes 132x108, with 30 pixels of background on
    // either side.
    QRect at(QPoint(0, 0), size);
    at.moveCenter(rect().center());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(at, m_picture);
}

}  // namespace ktr
