/*
 * Writes one channel's sound to a FLAC or Ogg Vorbis file, with decoding on the caller's thread
 * and encoding on a second one. Data and Time collect decoded bytes and silence in m_chunk, Post
 * queues full chunks, and EncodeLoop feeds them to the encoder. m_mutex guards the queue, the
 * spare buffers and the end flag, and m_cv wakes both sides. Begin must succeed first, and Finish
 * stops the thread before it closes the file.
 */
#include "video/sound_file.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ktr {

namespace {
// Decoded sound goes to the encoder thread in chunks of this size, at most
// this many waiting: 2 MiB in flight whatever the recording's length.
constexpr size_t kChunkBytes = 256 << 10;
constexpr size_t kQueuedChunks = 8;
}  // namespace

std::string SoundFileRefusal(SoundFileKind kind, const ChannelEntry& channel) {
    SoundChannelCheck check = DescribeSoundChannel(channel);
    if (!check.ok) return check.refusal;
    // FLAC holds up to 24 bits a sample in this FFmpeg; more would be cut.
    if (kind == SoundFileKind::kFlac && check.channel.format.bitsPerSample > 24)
        return "Channel " + std::to_string(channel.number) + " holds 32-bit sound; FLAC holds at most 24 bits a sample.";
    return {};
}

std::string CSoundFileWriter::Begin(const std::string& path, SoundFileKind kind, const ChannelEntry& channel,
                                    const CSoundDecoder* state, int fd) {
    if (std::string why = SoundFileRefusal(kind, channel); !why.empty()) {
        // The descriptor is this method's to dispose of, even when nothing is written.
        if (fd >= 0) ::close(fd);
        return why;
    }
    SoundChannelCheck check = DescribeSoundChannel(channel);
    const bool flac = kind == SoundFileKind::kFlac;
    // A given decoder state is copied, so decoding goes on from that point and the caller's
    // decoder stays as it was.
    m_decoder = state ? *state : CSoundDecoder(check.channel);
    m_format = check.channel.format;
    m_clock = COutputClock();
    m_nBytes = 0;
    m_nEncoded = 0;
    const char* muxer = flac ? "flac" : "ogg";
    m_pOut = fd >= 0 ? CContainerOutput::Adopt(fd, path, muxer, EmptyFile::kRemove)
                     : CContainerOutput::Open(path, muxer, EmptyFile::kRemove);
    if (!m_pOut) return "Cannot write " + path + ": the file cannot be created.";
    const std::string title = DisplayText(channel.title);
    if (flac) {
        m_encoder.SetFrameSize(kFlacFrameSamples);
        m_encoder.SetCompressionLevel(kFlacLevel);
    }
    // Adds the track, which has to exist before the header is written.
    std::string why = m_encoder.Open(*m_pOut, flac ? "flac" : "libvorbis", check.channel.format, title,
                                     flac ? 0 : kVorbisQuality);
    if (why.empty()) {
        av_dict_set(&m_pOut->Format()->metadata, "title", title.c_str(), 0);
        if (m_pOut->WriteHeader(nullptr) < 0) why = "the file's header could not be written";
    }
    if (!why.empty()) {
        m_pOut->Finish();
        m_pOut.reset();
        std::error_code ec;
        std::filesystem::remove(path, ec);  // nothing of the sound reached it
        return "Cannot write " + path + ": " + why + ".";
    }
    m_bOpen = true;
    m_bEnd = false;
    m_bFailed = false;
    m_queue.clear();
    m_chunk.clear();
    m_chunk.reserve(kChunkBytes);
    // Started last, when everything the thread uses is in place.
    m_encoderThread = std::thread([this] { EncodeLoop(); });
    return {};
}

CSoundFileWriter::~CSoundFileWriter() { StopEncoder(); }

// The lock is dropped while a chunk is encoded, so the caller can go on queueing meanwhile.
void CSoundFileWriter::EncodeLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bEnd || !m_queue.empty(); });
        // The wait also ends when m_bEnd is set, but chunks still queued are encoded first; only
        // an empty queue ends the thread.
        if (m_queue.empty()) return;  // the end, and everything is encoded
        std::vector<uint8_t> chunk = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        m_cv.notify_all();  // room in the queue
        // After a failure the rest is taken and dropped, so that Data never waits for ever.
        if (!m_bFailed.load() && !m_encoder.Write(chunk)) m_bFailed = true;
        m_nEncoded += static_cast<int64_t>(chunk.size());
        // Clearing keeps the capacity, so Post can reuse the buffer without allocating.
        chunk.clear();
        lock.lock();
        m_free.push_back(std::move(chunk));
    }
}

void CSoundFileWriter::Post() {
    std::unique_lock lock(m_mutex);
    // Holds the caller back while the encoder is behind, which bounds the memory in use.
    m_cv.wait(lock, [this] { return m_queue.size() < kQueuedChunks; });
    m_queue.push_back(std::move(m_chunk));
    if (!m_free.empty()) {
        m_chunk = std::move(m_free.back());
        m_free.pop_back();
    } else {
        m_chunk = {};
        m_chunk.reserve(kChunkBytes);
    }
    lock.unlock();
    m_cv.notify_all();
}

void CSoundFileWriter::StopEncoder() {
    // Makes a second call harmless: the destructor calls this again after Finish, or without any
    // Begin. A thread still joinable at destruction would end the program.
    if (!m_encoderThread.joinable()) return;
    {
        // Set under the lock, or the thread could miss the wake-up between testing its condition
        // and going to sleep.
        std::lock_guard lock(m_mutex);
        m_bEnd = true;
    }
    m_cv.notify_all();
    m_encoderThread.join();
}

void CSoundFileWriter::Take(std::span<const uint8_t> pcm) {
    m_chunk.insert(m_chunk.end(), pcm.begin(), pcm.end());
    m_nBytes += static_cast<int64_t>(pcm.size());
    // Tested after the insert, so a chunk can exceed kChunkBytes by part of one payload.
    if (m_chunk.size() >= kChunkBytes) Post();
}

bool CSoundFileWriter::Data(const uint8_t* payload, size_t length) {
    if (!m_bOpen || m_bFailed.load()) return false;
    Take(m_decoder.Decode(payload, length));
    // Encoding runs behind, so a failure may be reported only by a later call.
    return !m_bFailed.load();
}

bool CSoundFileWriter::Time(int32_t time) {
    if (!m_bOpen || m_bFailed.load()) return false;
    // Compares the place the clock gives for this time with the bytes taken so far; the silence
    // added counts in m_nBytes as well.
    int64_t silence = SilenceBytes(m_clock.Place(time), m_nBytes, m_format);
    if (silence <= 0) return true;
    const std::vector<uint8_t> quiet(kChunkBytes, SilenceByte(m_format));
    // A long gap goes out in pieces: 600 KiB become 256, 256 and 88 KiB.
    while (silence > 0 && !m_bFailed.load()) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(silence, static_cast<int64_t>(quiet.size())));
        Take({quiet.data(), n});
        silence -= static_cast<int64_t>(n);
    }
    return !m_bFailed.load();
}

IoFailure CSoundFileWriter::Finish() {
    if (!m_bOpen) return IoFailure::kNone;
    // A second Finish then returns at once with kNone.
    m_bOpen = false;
    if (!m_chunk.empty()) Post();
    // After the join this thread alone uses the encoder, so its remaining packets can be flushed
    // here, before the output is finished.
    StopEncoder();
    m_free.clear();
    bool ok = !m_bFailed.load();
    ok = m_encoder.Finish() && ok;
    bool trailerFailed = false;
    IoFailure e = m_pOut->Finish(&trailerFailed);
    if (e != IoFailure::kNone) {
        // The kind the file's end met, with what the output can tell of it.
        IoFailure said = m_pOut->Failure();
        said.kind = e.kind;
        e = said;
    }
    m_pOut.reset();
    // An encoder or trailer failure without an I/O error of its own still has to reach the caller.
    if (e == IoFailure::kNone && (!ok || trailerFailed)) e = IoFailure::kFailed;
    return e;
}

}  // namespace ktr
