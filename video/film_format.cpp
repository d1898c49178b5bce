#include "video/film_format.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <vector>

#include "export/failure_text.h"
#include "export/output_clock.h"
#include "export/sound_decode.h"
#include "export/subtitles.h"
#include "video/codecs.h"
#include "video/container_output.h"
#include "video/fragment_joiner.h"
#include "video/frame_assembler.h"
#include "video/picture_transcoder.h"
#include "video/sound_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace ktr {

namespace {

// The unit of the timestamps computed here, one millisecond. The muxer may use another one, so cue
// times are rescaled from it.
constexpr AVRational kMs{1, 1000};

// "2006-03-03T14:05:09.000000Z": how libavformat reads a creation time.
std::string IsoTime(int32_t t) {
    // The time is formatted as UTC. The result has 27 characters, which fits the buffer, and the
    // fraction is literal zeros because the input holds whole seconds.
    std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
    return buf;
}


// The mov_text track description (its style defaults), as the encoder makes it.
bool MovTextExtradata(AVCodecParameters* par) {
    const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_MOV_TEXT);
    AVCodecContext* c = enc ? avcodec_alloc_context3(enc) : nullptr;
    // The encoder takes its style from an ASS header: white text at the
    // bottom, centred.
    static const char kAssHeader[] =
        "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n[V4+ Styles]\r\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\r\n"
        "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n\r\n"
        "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";
    if (c) {
        c->time_base = kMs;
        // Allocated with libav's allocator because the codec context owns the header from here on
        // and frees it with itself.
        c->subtitle_header = static_cast<uint8_t*>(av_mallocz(sizeof kAssHeader));
        if (c->subtitle_header) {
            std::copy(kAssHeader, kAssHeader + sizeof kAssHeader, c->subtitle_header);
            // The terminating zero is copied but not counted.
            c->subtitle_header_size = static_cast<int>(sizeof kAssHeader - 1);
        }
    }
    bool ok = c && avcodec_open2(c, enc, nullptr) >= 0 && c->extradata_size > 0;
    if (ok) {
        // The copy outlives the encoder context and belongs to the track's parameters. libav
        // requires zeroed padding after extradata, which the zeroing allocation provides.
        par->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(c->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        ok = par->extradata != nullptr;
        if (ok) {
            std::copy(c->extradata, c->extradata + c->extradata_size, par->extradata);
            par->extradata_size = c->extradata_size;
        }
    }
    avcodec_free_context(&c);
    return ok;
}

// The PCM codec that carries a decoded sound format as it is.
const char* PcmEncoder(int bits) {
    // 8-bit samples are unsigned and the wider ones signed little-endian. Any width other than 8,
    // 24 or 32 gets the 16-bit codec.
    switch (bits) {
        case 8: return "pcm_u8";
        case 24: return "pcm_s24le";
        case 32: return "pcm_s32le";
        default: return "pcm_s16le";
    }
}

class CFilmFormat : public CFileFormat {
public:
    CFilmFormat(const FilmSpec& spec, FormatEnvironment env) : m_spec(spec), m_env(std::move(env)) {}

    FormatCheck Check(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        FormatCheck c;
        bool video = false;
        for (int number : selection.Slots()) {
            if (number == -1) continue;
            const ChannelEntry* e = FindChannel(configuration.channels, number);
            if (!e) continue;
            if (e->kind == kKindAudio) {
                SoundChannelCheck sound = DescribeSoundChannel(*e);
                if (!sound.ok)
                    c.why = sound.refusal;
                else if (m_spec.soundEncoder)
                    // Before any file exists: a rate the sound encoder cannot take.
                    if (std::string why = CSoundEncoder::Refusal(m_spec.soundEncoder, sound.channel.format);
                        !why.empty())
                        c.why = "Channel " + std::to_string(number) + ": " + why + ".";
            } else if (e->kind == kKindVideo) {
                c.why = VideoRefusal(*e);
                video = true;
            }
            if (!c.why.empty()) break;
        }
        if (c.why.empty() && video && SuitsFilm(selection)) ChooseEncoder(c, configuration, selection);
        return c;
    }
    // Sound decoders follow their channels from the start of the save, also
    // while it waits for its start time.
    void StartSave(const CStreamHeader& configuration, const CChannelSelection& selection) override {
        m_followers.clear();
        for (int number : selection.Slots()) {
            if (number == -1) continue;
            const ChannelEntry* e = FindChannel(configuration.channels, number);
            if (!e || e->kind != kKindAudio) continue;
            SoundChannelCheck check = DescribeSoundChannel(*e);
            if (check.ok) m_followers.push_back({number, CSoundDecoder(check.channel)});
        }
    }
    void DataBeforeStart(const CDataRecord& d, int kind) override {
        if (kind != kKindAudio) return;
        for (auto& [number, decoder] : m_followers)
            if (number == d.channel) decoder.Decode(d.payload, static_cast<size_t>(d.length));
    }

    IoFailure Begin(const FormatBegin& b) override;
    void BeforeRun() override {}
    IoFailure Time(const CTimeRecord& t, const StoredRecord&) override;
    IoFailure Data(const CDataRecord& d, int kind, const StoredRecord&) override;
    void Header(const CStreamHeader& h) override {
        for (auto& [number, decoder] : m_followers) decoder.Restart();
        for (Track& t : m_tracks) {
            if (t.kind == kKindAudio) t.decoder.Restart();
            if (t.kind == kKindText) t.cues.Configuration(h.channels);
        }
    }
    IoFailure Error() const override { return m_pOut ? m_pOut->FileError() : IoFailure::kNone; }
    IoFailure Flush() override { return Error(); }
    // The pictures taken that are in the film: not those kept for the
    // second being read, nor those an encoder still works on; and of the
    // muxed bytes, those in the file.
    double Completed() const override {
        if (!m_pOut) return 1.0;
        double pictures = 1.0;
        if (m_nPicturesTaken > 0) {
            int64_t waiting = 0;
            for (const Track& t : m_tracks)
                waiting += static_cast<int64_t>(t.pictures.size()) + (t.transcoder ? t.transcoder->Pending() : 0);
            pictures = static_cast<double>(std::max<int64_t>(0, m_nPicturesTaken - waiting)) /
                       static_cast<double>(m_nPicturesTaken);
        }
        return pictures * m_pOut->Completed();
    }
    IoFailure Finish() override;
    std::vector<std::string> Warnings() const override { return m_clock.Warnings(); }
    // The file's failure (its path, the system's reason, what became of the
    // file) first, then what could not be done.
    std::string FailureText() const override {
        std::string text = FailureDetail(AddDetail(m_fileFailure, m_strFailure));
        // Not made at all (a folder that cannot be written): the open's reason.
        return text.empty() ? CFileFormat::FailureText() : text;
    }

private:
    struct Picture {
        uint64_t offset = 0;
        uint32_t length = 0;
        bool key = false;
    };
    struct Track {
        int channel = -1;
        int kind = 0;
        AVStream* stream = nullptr;
        // Video: the pictures since the last time record, and the last timestamp.
        std::vector<Picture> pictures;
        int64_t lastPts = -1;
        int wholeSecondPictures = 0;  // pictures of the last second followed by the next one
        std::unique_ptr<CPictureTranscoder> transcoder;  // the pictures made again (MP4, a chosen compressor)
        // Copied pictures: one of them carried the stream's video object
        // layer header, without which no player decodes any of them.
        bool layerSeen = false;
        // Sound.
        CSoundDecoder decoder;
        std::unique_ptr<CSoundEncoder> encoder;
        // Text.
        CCueBuilder cues;
    };

    // The compressor of this save, asked once: empty keeps the container's
    // default (the pictures copied in MKV, H.264 in MP4). An encoder that
    // cannot take a channel's pictures refuses the save here.
    void ChooseEncoder(FormatCheck& c, const CStreamHeader& configuration, const CChannelSelection& selection) {
        std::optional<std::string> chosen = m_env.chooseCodec ? m_env.chooseCodec(m_spec.extension) : std::string();
        if (!chosen) {
            c.cancelled = true;
            return;
        }
        std::string resolved;
        c.why = FilmCodecRefusal(m_spec, *chosen, resolved);
        m_strEncoder = !resolved.empty() ? FilmEncoder(resolved) : m_spec.videoEncoder;
        if (!c.why.empty() || m_strEncoder.empty()) return;
        for (int number : selection.Slots()) {
            const ChannelEntry* e = number == -1 ? nullptr : FindChannel(configuration.channels, number);
            if (!e || e->kind != kKindVideo) continue;
            int w = 0, h = 0;
            ParseVideoOptions(e->options, w, h);
            if (std::string why = PictureEncoderRefusal(m_strEncoder.c_str(), w, h); !why.empty()) {
                c.why = "Video channel " + std::to_string(number) + ": " + why + ".";
                return;
            }
        }
    }
    std::string VideoRefusal(const ChannelEntry& e) const {
        std::string label = "Video channel " + std::to_string(e.number);
        int w = 0, h = 0;
        if (!ParseVideoOptions(e.options, w, h))
            return label + " has no picture size in its options (-width= and -height= are needed).";
        if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide)
            return label + " has an unusable picture size " + std::to_string(w) + "x" + std::to_string(h) + ".";
        if (CodecFromFormat(e.format) != kCodecMpeg4)
            return label + " holds \"" + e.format + "\" pictures; only MPEG-4 pictures can be put into a film.";
        if (m_spec.evenSides && (w % 2 != 0 || h % 2 != 0))
            return label + " has pictures of " + std::to_string(w) + "x" + std::to_string(h) + "; an " + m_spec.name +
                   " film needs an even width and height.";
        return {};
    }
    Track* TrackOf(int channel) {
        for (Track& t : m_tracks)
            if (t.channel == channel) return &t;
        return nullptr;
    }
    bool AddTracks(const FormatBegin& b);
    // The pictures of the second that began at m_nIntervalMs, one after the
    // other at the channel's frame rate; `last`: no time record follows.
    bool WritePictures(bool last);
    bool WriteCue(Track& t, const Cue& cue);
    IoFailure Failure(const char* why) {
        if (m_strFailure.empty()) m_strFailure = why;
        IoFailure e = Error();
        return e != IoFailure::kNone ? e : IoFailure::kFailed;
    }

    const FilmSpec& m_spec;
    FormatEnvironment m_env;
    // The encoder that makes the pictures again; empty: they are copied.
    std::string m_strEncoder = m_spec.videoEncoder;
    std::unique_ptr<CContainerOutput> m_pOut;
    std::vector<Track> m_tracks;
    std::vector<std::pair<int, CSoundDecoder>> m_followers;
    CFragmentJoiner m_joiner;
    CIntervalStore m_store;
    COutputClock m_clock;       // where the time records fall in the film
    int32_t m_nOrigin = 0;
    int64_t m_nIntervalMs = 0;  // where the pictures being kept begin
    bool m_bDataSinceTime = false;  // a record of the film came after the last time record
    int64_t m_nPicturesTaken = 0;   // pictures of the video tracks since Begin
    std::string m_strFailure;  // the first thing that could not be done, a sentence
    IoFailure m_fileFailure;   // the film file's, as its Finish left it
};

bool CFilmFormat::AddTracks(const FormatBegin& b) {
    m_tracks.clear();
    for (int number : b.selection.Slots()) {
        if (number == -1) continue;
        const ChannelEntry* e = FindChannel(b.configuration.channels, number);
        if (!e) continue;
        m_tracks.emplace_back();
        Track& t = m_tracks.back();
        t.channel = number;
        t.kind = e->kind;
        const std::string title = DisplayText(e->title);
        if (e->kind == kKindAudio) {
            SoundChannelCheck check = DescribeSoundChannel(*e);
            if (!check.ok) {
                m_strFailure = check.refusal;
                return false;
            }
            t.decoder = CSoundDecoder(check.channel);
            for (auto& [n, decoder] : m_followers)
                if (n == number) t.decoder = decoder;
            t.encoder = std::make_unique<CSoundEncoder>();
            std::string why = t.encoder->Open(
                *m_pOut, m_spec.soundEncoder ? m_spec.soundEncoder : PcmEncoder(check.channel.format.bitsPerSample),
                check.channel.format, title, 0, m_spec.soundBitsPerChannel * check.channel.format.channels);
            if (!why.empty()) {
                m_strFailure = "Sound channel " + std::to_string(number) + ": " + why + ".";
                return false;
            }
            t.stream = t.encoder->Stream();
            if (m_spec.handlerNames) av_dict_set(&t.stream->metadata, "handler_name", title.c_str(), 0);
            continue;
        }
        if (e->kind == kKindVideo && !m_strEncoder.empty()) {
            int w = 0, h = 0;
            ParseVideoOptions(e->options, w, h);
            t.transcoder = std::make_unique<CPictureTranscoder>();
            std::string why = t.transcoder->Open(*m_pOut, m_strEncoder.c_str(), w, h, title);
            if (!why.empty()) {
                m_strFailure = "Video channel " + std::to_string(number) + ": " + why + ".";
                return false;
            }
            t.stream = t.transcoder->Stream();
            continue;
        }
        t.stream = m_pOut->AddTrack();
        if (!t.stream) {
            m_strFailure = "Out of memory.";
            return false;
        }
        AVCodecParameters* par = t.stream->codecpar;
        if (e->kind == kKindVideo) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = AV_CODEC_ID_MPEG4;
            ParseVideoOptions(e->options, par->width, par->height);
        } else {
            par->codec_type = AVMEDIA_TYPE_SUBTITLE;
            par->codec_id = m_spec.movText ? AV_CODEC_ID_MOV_TEXT : AV_CODEC_ID_SUBRIP;
            if (m_spec.movText && !MovTextExtradata(par)) {
                m_strFailure = "This FFmpeg cannot describe mov_text subtitles.";
                return false;
            }
            t.cues.Begin(b.configuration.channels, {number},
                         [this, channel = number](const Cue& cue) {
                             if (Track* track = TrackOf(channel)) WriteCue(*track, cue);
                         });
        }
        t.stream->time_base = kMs;
        if (!title.empty()) {
            av_dict_set(&t.stream->metadata, "title", title.c_str(), 0);
            if (m_spec.handlerNames) av_dict_set(&t.stream->metadata, "handler_name", title.c_str(), 0);
        }
    }
    return true;
}

IoFailure CFilmFormat::Begin(const FormatBegin& b) {
    // The file created at Open is written on by the muxer.
    std::string path = m_writer.File().Path();
    int fd = -1;
    if (IoFailure detached = m_writer.File().Detach(fd); detached != IoFailure::kNone) return detached;
    m_strFailure.clear();
    m_fileFailure = {};
    m_joiner.Clear();
    m_store.Clear();
    m_store.SetSpillFolder(std::filesystem::path(path).parent_path().string());
    // The time record before the first written data is the film's start.
    m_clock = COutputClock();
    if (b.lastTime.time > 0) m_clock.Start(b.lastTime.time);
    m_nOrigin = b.lastTime.time;
    m_nIntervalMs = 0;
    m_bDataSinceTime = false;
    m_nPicturesTaken = 0;
    m_pOut = CContainerOutput::Adopt(fd, path, m_spec.muxer, EmptyFile::kRemove);
    if (!m_pOut) return Failure("The film file cannot be created.");
    // A film is mostly copied pictures: their write to the file runs beside
    // the reading and muxing of the next ones.
    m_pOut->SetBackgroundWrites(true);
    if (!AddTracks(b)) {
        m_pOut.reset();
        return IoFailure::kFailed;
    }
    AVFormatContext* f = m_pOut->Format();
    const std::string name = DisplayText(b.configuration.name);
    if (!name.empty()) av_dict_set(&f->metadata, "title", name.c_str(), 0);
    if (m_clock.Started()) av_dict_set(&f->metadata, "creation_time", IsoTime(m_nOrigin).c_str(), 0);
    AVDictionary* options = nullptr;
    av_dict_parse_string(&options, m_spec.muxerOptions, "=", ":", 0);
    const int header = m_pOut->WriteHeader(&options);
    av_dict_free(&options);
    if (header < 0) return Failure("The film's header could not be written.");
    return IoFailure::kNone;
}

bool CFilmFormat::WritePictures(bool last) {
    // A second of the recording; after the last time record, what is taken to follow it.
    const int64_t span = last ? kLastIntervalMs : kSecondMs;
    const bool wholeSecond = !last && m_clock.LastStep() == COutputClock::Step::kNextSecond;
    for (Track& t : m_tracks) {
        if (t.kind != kKindVideo) continue;
        const int64_t n = static_cast<int64_t>(t.pictures.size());
        // A second before a gap or a set back may have ended early (the
        // recorder stopped): its pictures keep the channel's own pace.
        const int64_t rate = last || wholeSecond ? n : std::max<int64_t>(n, t.wholeSecondPictures);
        if (wholeSecond) t.wholeSecondPictures = static_cast<int>(n);
        for (int64_t i = 0; i < n; ++i) {
            const Picture& p = t.pictures[static_cast<size_t>(i)];
            int64_t pts = std::max(t.lastPts + 1, m_nIntervalMs + i * span / rate);
            int64_t next = std::max(pts + 1, m_nIntervalMs + (i + 1) * span / rate);
            const uint8_t* bytes = m_store.Read(p.offset, p.length);
            if (!bytes) return false;
            if (t.transcoder) {
                if (!t.transcoder->Write(bytes, p.length, pts, next - pts)) return false;
            } else if (m_pOut->WriteBorrowed(t.stream, bytes, static_cast<int>(p.length), kMs, pts, next - pts,
                                             p.key) < 0) {
                return false;
            }
            t.lastPts = pts;
        }
        t.pictures.clear();
    }
    m_store.Clear();
    return true;
}

bool CFilmFormat::WriteCue(Track& t, const Cue& cue) {
    if (!m_pOut) return false;
    // A mov_text sample is the text's length (16 bits, big-endian), then the text.
    const bool movText = m_spec.movText;
    const size_t size = std::min<size_t>(cue.text.size(), movText ? 0xFFFF : cue.text.size());
    const size_t head = movText ? 2 : 0;
    AVPacket* p = av_packet_alloc();
    if (!p || av_new_packet(p, static_cast<int>(size + head)) < 0) {
        av_packet_free(&p);
        return false;
    }
    if (movText) {
        p->data[0] = static_cast<uint8_t>(size >> 8);
        p->data[1] = static_cast<uint8_t>(size);
    }
    std::copy(cue.text.begin(), cue.text.begin() + static_cast<std::ptrdiff_t>(size), p->data + head);
    p->stream_index = t.stream->index;
    p->pts = p->dts = av_rescale_q(cue.startMs, kMs, t.stream->time_base);
    p->duration = av_rescale_q(cue.endMs - cue.startMs, kMs, t.stream->time_base);
    p->flags = AV_PKT_FLAG_KEY;
    bool ok = m_pOut->WritePacket(p) >= 0;
    av_packet_free(&p);
    return ok;
}

IoFailure CFilmFormat::Time(const CTimeRecord& t, const StoredRecord&) {
    if (!m_pOut) return IoFailure::kNone;
    // The first time record met is the film's 0 when the pass had read none before.
    if (!m_clock.Started()) m_nOrigin = t.time;
    const int64_t now = m_clock.Place(t.time);
    // A repeated time record: the second goes on, and so do its pictures.
    if (m_clock.LastStep() == COutputClock::Step::kSameSecond) return IoFailure::kNone;
    if (!WritePictures(false)) return Failure("The pictures could not be written.");
    m_nIntervalMs = now;
    m_bDataSinceTime = false;
    for (Track& track : m_tracks) {
        if (track.kind == kKindText) track.cues.Time(now);
        if (track.kind != kKindAudio) continue;
        // The recorder stopped: the sound goes on at the time record.
        const int64_t rate = track.decoder.Format().samplesPerSec;
        if (track.encoder->Position() * 1000 / rate + kSoundSlackMs < now &&
            !track.encoder->SkipTo(now * rate / 1000))
            return Failure("The sound could not be written.");
    }
    return m_pOut->IoFailed() ? Failure("The film could not be written.") : IoFailure::kNone;
}

IoFailure CFilmFormat::Data(const CDataRecord& d, int kind, const StoredRecord&) {
    if (!m_pOut) return IoFailure::kNone;
    Track* t = TrackOf(d.channel);
    if (!t) return IoFailure::kNone;
    // A record goes to its track as the track was made: a configuration that
    // lists one number twice, with two kinds, leaves the selection with the
    // other kind, and the track has no encoder of that kind.
    if (kind != t->kind) return IoFailure::kNone;
    m_bDataSinceTime = true;
    if (kind == kKindText) {
        t->cues.Text(d.channel, d.payload, static_cast<size_t>(d.length));
        return m_pOut->IoFailed() ? Failure("The subtitles could not be written.") : IoFailure::kNone;
    }
    if (kind == kKindAudio) {
        if (!t->encoder->Write(t->decoder.Decode(d.payload, static_cast<size_t>(d.length))))
            return Failure("The sound could not be written.");
        return IoFailure::kNone;
    }
    const uint8_t* frame = nullptr;
    size_t length = 0;
    if (!m_joiner.Join(d, frame, length) || length == 0) return IoFailure::kNone;
    if (t->pictures.size() >= CFrameAssembler::kMaxIntervalFrames)
        return Failure("Too many pictures between two time records.");
    if (!t->transcoder && !t->layerSeen) t->layerSeen = HasMpeg4VideoObjectLayer(frame, length);
    Picture p;
    p.length = static_cast<uint32_t>(length);
    p.key = IsMpeg4KeyFrame(frame, length);
    if (!m_store.Append(frame, length, p.offset)) {
        m_strFailure = m_store.Error();
        return Failure("The pictures could not be kept.");
    }
    t->pictures.push_back(p);
    ++m_nPicturesTaken;
    return IoFailure::kNone;
}

IoFailure CFilmFormat::Finish() {
    IoFailure rc = IoFailure::kNone;
    if (m_pOut) {
        bool ok = WritePictures(true);
        // Copied pictures without the stream's layer header: a film that
        // opens and shows nothing. It goes, and the message says why.
        for (const Track& t : m_tracks) {
            if (t.kind != kKindVideo || t.transcoder || t.lastPts < 0 || t.layerSeen) continue;
            const CContainerOutput::Abandoned gone = m_pOut->Abandon();
            m_strFailure = gone.path + ": video channel " + std::to_string(t.channel) +
                           ": no picture carries an MPEG-4 video object layer header, so no player could show them; " +
                           gone.left;
            m_tracks.clear();
            m_pOut.reset();
            m_joiner.Clear();
            m_store.Release();
            CFileFormat::Finish();
            return IoFailure::kFailed;
        }
        for (Track& t : m_tracks) {
            // The film ends with the last second that holds anything.
            if (t.kind == kKindText) t.cues.Finish(m_clock.NowMs() + (m_bDataSinceTime ? kLastIntervalMs : 0));
            if (t.kind == kKindAudio) ok = t.encoder->Finish() && ok;
            if (t.transcoder) ok = t.transcoder->Finish() && ok;
        }
        bool trailerFailed = false;
        rc = m_pOut->Finish(&trailerFailed);
        m_fileFailure = m_pOut->Failure();
        if (rc == IoFailure::kNone && (!ok || trailerFailed))
            rc = Failure("The film could not be completed.");
        m_tracks.clear();
        m_pOut.reset();
    }
    m_joiner.Clear();
    m_store.Release();
    IoFailure c = CFileFormat::Finish();
    return rc != IoFailure::kNone ? rc : c;
}

}  // namespace

// MKV copies the pictures as the camera made them and keeps the sound as
// PCM. No CRC-32 element in each cluster: the muxer's byte-wise checksum of
// every byte written cost a third of an MKV save's CPU time, and the element
// is optional (readers decode the same without it).
const FilmSpec kMkvFilm{
    .extension = "mkv",
    .name = "MKV",
    .muxer = "matroska",
    .muxerOptions = "write_crc32=0",
    .videoEncoder = "",
    .evenSides = false,
    .soundEncoder = nullptr,
    .soundBitsPerChannel = 0,
    .movText = false,
    .handlerNames = false,
    .otherCompressorHint = "see `ktr codecs`",
};

// MP4 is the film a browser plays: there that means H.264 pictures and AAC
// sound (an MPEG-4 part 2 track, which MKV copies, plays in no browser), and
// the subtitles of the MP4 family, mov_text.
const FilmSpec kMp4Film{
    .extension = "mp4",
    .name = "MP4",
    .muxer = "mp4",
    .muxerOptions = "",
    .videoEncoder = "libx264",
    .evenSides = true,
    .soundEncoder = "aac",
    .soundBitsPerChannel = 64000,
    .movText = true,
    .handlerNames = true,
    .otherCompressorHint = "H.264 plays everywhere",
};

const FilmSpec* FindFilmSpec(std::string_view extension) {
    for (const FilmSpec* film : {&kMkvFilm, &kMp4Film})
        if (extension == film->extension) return film;
    return nullptr;
}

std::unique_ptr<IOutputFormat> CreateFilmFormat(const FilmSpec& spec, const FormatEnvironment& environment) {
    return std::make_unique<CFilmFormat>(spec, environment);
}

}  // namespace ktr
