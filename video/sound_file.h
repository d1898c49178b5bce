#pragma once
// One sound channel as a FLAC (lossless) or Ogg Vorbis file: the channel's
// records decoded as every sound output decodes them (export/sound_decode.h),
// then encoded with libavcodec. The file keeps the recording's time: a gap
// between time records is filled with silence (export/output_clock.h), so
// that the file lasts what the recording lasts and lines up with a film of
// the same range.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/output_clock.h"
#include "export/sound_decode.h"
#include "stream/records.h"
#include "video/sound_encoder.h"

namespace ktr {

enum class SoundFileKind { kFlac, kOgg };

// FLAC is lossless at every level; the level and the frame size only trade
// the encoder's time for the file's size. Measured on 68 MB of 8 kHz 16-bit
// stereo (the encoder's CPU time, the file's size):
//   level 5, its own 576-sample frames at 8 kHz:  0.83 s, 26.9 MB (libavcodec's default)
//   level 5, 4608-sample frames:                  0.75 s, 25.7 MB
//   level 3, 4608-sample frames:                  0.68 s, 27.6 MB
//   level 0, 4608-sample frames:                  0.59 s, 47.1 MB
// Level 3 keeps the default's size for a fifth less time; level 0 saves a
// little more time for a file almost twice as large. 4608 samples is the
// largest frame of FLAC's streamable subset (what libavcodec picks itself at
// 44.1 and 48 kHz); at the recorders' low rates it picks frames of a few
// hundred samples and pays the frame's fixed costs many times more often.
constexpr int kFlacLevel = 3;
constexpr int kFlacFrameSamples = 4608;

// Libvorbis quality (0..10): about 128 kbit/s at 44.1 kHz stereo.
constexpr int kVorbisQuality = 4;

// Why the channel cannot be written as a sound file of this kind (its options
// describe no sound, or more bits than the format holds); empty when it can.
std::string SoundFileRefusal(SoundFileKind kind, const ChannelEntry& channel);

// The channel's records are decoded on the caller's thread and encoded on a
// thread of the writer's own: the encoder is by far the larger part of the
// work, and the reading and decoding of the next records run beside it.
class CSoundFileWriter {
public:
    CSoundFileWriter() = default;
    ~CSoundFileWriter();
    CSoundFileWriter(const CSoundFileWriter&) = delete;
    CSoundFileWriter& operator=(const CSoundFileWriter&) = delete;

    // Creates path for the channel. Empty on success, else a sentence saying
    // why nothing could be written (options that describe no sound, a format
    // the encoder does not take, a file that cannot be created). `state`: a
    // decoder that has followed the channel so far (a save that waited for its
    // start time), taken over so that IMA ADPCM decodes on from where it is.
    // `fd`: the file at path already created by the save, written on instead
    // of creating path (closed here in any case).
    std::string Begin(const std::string& path, SoundFileKind kind, const ChannelEntry& channel,
                      const CSoundDecoder* state = nullptr, int fd = -1);
    // A header record: the channel's decoder starts again.
    void Header() { m_decoder.Restart(); }
    // A time record: the first one is the file's 0; before a later one that
    // the sound has fallen behind (a gap), silence up to its place. False
    // once the encoder or the file has failed.
    bool Time(int32_t time);
    // The set backs of the recording's clock met (a sentence each).
    const std::vector<std::string>& Warnings() const { return m_clock.Warnings(); }
    // A payload of the channel. False once the encoder or the file has
    // failed (noticed a few chunks after the failing write).
    bool Data(const uint8_t* payload, size_t length);
    // Ends the file: the first write error since Begin, if any, with the
    // file's path and errno and what became of the file (a removed one).
    IoFailure Finish();
    // The share (0..1) of the sound handed to Data that the encoder thread
    // has encoded.
    double Completed() const {
        return m_nBytes > 0 ? std::min(1.0, static_cast<double>(m_nEncoded.load()) / static_cast<double>(m_nBytes))
                            : 1.0;
    }
    // The file's first error so far (a full disk apart from other failures).
    IoFailure Error() const { return m_pOut ? m_pOut->FileError() : IoFailure::kNone; }

private:
    // The encoder thread: encodes the queued chunks in order until the end.
    void EncodeLoop();
    // Queues the chunk being filled (waits while the queue is full).
    void Post();
    // Appends decoded sound to the chunk being filled, posting it when full.
    void Take(std::span<const uint8_t> pcm);
    // Ends the encoder thread after it has taken everything queued.
    void StopEncoder();

    CSoundDecoder m_decoder;
    COutputClock m_clock;
    PcmFormat m_format{};        // of the decoded sound
    int64_t m_nBytes = 0;        // decoded bytes handed to the encoder
    std::atomic<int64_t> m_nEncoded{0};  // of those, the bytes it has encoded
    std::unique_ptr<CContainerOutput> m_pOut;
    CSoundEncoder m_encoder;
    bool m_bOpen = false;

    std::thread m_encoderThread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_queue;  // decoded sound, oldest first
    std::vector<std::vector<uint8_t>> m_free;  // emptied chunks for reuse
    std::vector<uint8_t> m_chunk;              // being filled by Data
    bool m_bEnd = false;
    std::atomic<bool> m_bFailed{false};
};

}  // namespace ktr
