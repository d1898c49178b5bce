/*
 * Writes a synthetic recording stream, and optional side files, from one set of options. Each
 * configuration becomes a header followed by seconds, and a second is a time record followed by
 * one round of data records per frame tick. CGenerator::Run drives this: BuildConfig turns the
 * options into ordered channel lists, and WriteTick walks such a list and emits what is due.
 * Records pass through WriteData and WriteTime, which remember where the last one starts so that
 * Truncate can cut inside it. The first failure message is kept in m_strError, and a failed run
 * deletes the files it made. The parsing functions at the end turn option text into values.
 */
#include "tools/ktrgen/generator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "stream/output_file.h"
#include "stream/records.h"
#include "stream/stream_writer.h"
#include "tools/ktrgen/audio_source.h"
#include "tools/ktrgen/texts.h"
#include "tools/ktrgen/video_source.h"

namespace ktrgen {

namespace {

enum class Kind { Video, Pcm, Ima, Text, Level, Marks, Binary, Image, Unknown };

// Channel numbers. Configuration 1 and every configuration that fits an
// earlier selection use the first set; the others use the second, which
// shares no media channel with the first. The four video numbers land in the
// four distinct video slots (1 -> 1, 130 -> 2, 7 -> 0, 3 -> 3; and 0, 131, 2,
// 129 -> 0, 3, 2, 1). Audio 16 and 17 are the channels the audio plug-in's
// selectors 1 and 2 pick; levels 0xC0 and section marks 0xFF keep their
// numbers in every configuration.
struct Numbering {
    int video[4];
    int pcm, ima, text, binary, image, unknown;
};
constexpr Numbering kFitting = {{1, 130, 7, 3}, 16, 17, 32, 48, 64, 80};
constexpr Numbering kOther = {{0, 131, 2, 129}, 18, 19, 33, 49, 65, 81};
// Differs from both numbers used for the main notes, 32 and 33, because it appears in the same
// configuration as one of them.
constexpr int kExtraText = 34;  // added to the configurations that fit
constexpr int kLevelChannel = 0xC0;
constexpr int kMarksChannel = 0xFF;

// Run opens each loop with kLoopSeconds * fps frames, for example 100 at 25 fps, and WriteVideo
// starts again at frame 0 after the last one.
constexpr int kLoopSeconds = 4;       // length of the encoded video loop
constexpr int kMarkEverySeconds = 10;  // section marks at seconds 2, 12, 22, ...
constexpr int kImageEverySeconds = 5;
constexpr int kFirstMic = 100;  // --mics: channels 100 .. 159
// Bounds the audio pieces cut in WriteAudioChannel. Video frames are split by the maxFragment
// option instead.
constexpr int kMaxPayload = 65535;

// Keeps the generator's own kind beside the table entry, because the entry's kind is coarser: Pcm
// and Ima both become audio there, and Level, Marks and Binary all become binary.
struct GenChannel {
    Kind kind;
    int index = 0;  // video: 0..3; text: 0 main, 1 extra
    ktr::ChannelEntry entry;
};

// The order of channels is the order of the header's table and also the order in which WriteTick
// visits them, so moving an entry changes the order of records in the file.
struct Config {
    std::string name;
    std::vector<GenChannel> channels;
    ktr::ChannelTable Table() const {
        ktr::ChannelTable t;
        for (const auto& c : channels) t.push_back(c.entry);
        return t;
    }
};

// Two channels give "-stereo" and any other count gives "-mono": 8000, 16 and 1 give "-rate=8000
// -bits=16 -mono".
std::string AudioOptions(int rate, int bits, int channels) {
    return "-rate=" + std::to_string(rate) + " -bits=" + std::to_string(bits) + (channels == 2 ? " -stereo" : " -mono");
}

// Builds the channel list for the configuration with zero-based index k, which is named by k + 1.
// Video is added before audio on purpose: WriteTick hangs the tick's audio on the first camera and
// relies on meeting it first.
Config BuildConfig(const Options& o, int k) {
    // k counts from 0; configurations 2, 4, ... (k odd) fit, 3, 5, ... do not.
    const bool fitting = k == 0 || k % 2 == 1;
    const Numbering& n = fitting ? kFitting : kOther;
    Config c;
    c.name = ConfigName(k + 1, o.koi8);
    // Appends one channel and derives the entry's kind from the generator kind, so a new Kind
    // needs a case here as well as in WriteTick.
    auto add = [&](Kind kind, int number, int index, std::string format, std::string title, std::string options) {
        GenChannel g{kind, index, ktr::ChannelEntry{number, 0, std::move(format), std::move(title), std::move(options)}};
        switch (kind) {
            case Kind::Video: g.entry.kind = ktr::kKindVideo; break;
            case Kind::Pcm:
            case Kind::Ima: g.entry.kind = ktr::kKindAudio; break;
            case Kind::Text: g.entry.kind = ktr::kKindText; break;
            case Kind::Image: g.entry.kind = ktr::kKindImage; break;
            case Kind::Level:
            case Kind::Marks:
            case Kind::Binary: g.entry.kind = ktr::kKindBinary; break;
            case Kind::Unknown: g.entry.kind = ktr::kKindUnknown; break;
        }
        c.channels.push_back(std::move(g));
    };
    const ChannelMix& m = o.mix;
    const std::string size = "-width=" + std::to_string(o.width) + " -height=" + std::to_string(o.height);
    if (m.video)
        for (int v = 0; v < o.videoChannels; ++v)
            add(Kind::Video, n.video[v], v, "mp4v", ChannelTitle(Title::Camera, v + 1, o.koi8), size);
    if (m.pcm) add(Kind::Pcm, n.pcm, 0, "audio/pcm", ChannelTitle(Title::Microphone, 0, o.koi8),
                   AudioOptions(o.rate, o.bits, o.audioChannels));
    // Extra microphones (a hall with many of them) in the configurations that
    // keep the first one's numbers.
    if (fitting)
        for (int i = 0; i < o.mics; ++i)
            add(Kind::Pcm, kFirstMic + i, 0, "audio/pcm", ChannelTitle(Title::HallMicrophone, i + 1, o.koi8),
                AudioOptions(o.rate, o.bits, o.audioChannels));
    // The options state 16 bits whatever o.bits says, because the encoder works on 16-bit samples
    // and WriteAudioChannel ignores the bits option for this kind.
    if (m.ima) add(Kind::Ima, n.ima, 0, "audio/ima-adpcm", ChannelTitle(Title::Radio, 0, o.koi8),
                   AudioOptions(o.rate, 16, o.audioChannels));
    if (m.text) {
        add(Kind::Text, n.text, 0, "text/plain", ChannelTitle(Title::Notes, 0, o.koi8), o.koi8 ? "-koi8" : "");
        // With text enabled, fitting configurations after the first carry one channel more than
        // the first: k = 1 and k = 3 get the extra log, k = 0 and k = 2 do not.
        if (k > 0 && fitting)
            add(Kind::Text, kExtraText, 1, "text/plain", ChannelTitle(Title::ShiftLog, 0, o.koi8), o.koi8 ? "-koi8" : "");
    }
    // The size in the options must agree with the 64 and 36 passed to PatternBmp in WriteTick.
    if (m.image) add(Kind::Image, n.image, 0, "bmp", ChannelTitle(Title::Snapshots, 0, o.koi8), "-width=64 -height=36");
    if (m.binary) add(Kind::Binary, n.binary, 0, "telemetry", ChannelTitle(Title::Telemetry, 0, o.koi8), "");
    if (m.unknown) add(Kind::Unknown, n.unknown, 0, "raw", ChannelTitle(Title::Service, 0, o.koi8), "");
    if (m.level) add(Kind::Level, kLevelChannel, 0, "levels", ChannelTitle(Title::Levels, 0, o.koi8), "");
    if (m.marks) add(Kind::Marks, kMarksChannel, 0, "marks", ChannelTitle(Title::Sections, 0, o.koi8), "");
    // The detection threshold goes on the first audio channel, else on the first video channel.
    for (Kind want : {Kind::Pcm, Kind::Ima, Kind::Video}) {
        auto it = std::find_if(c.channels.begin(), c.channels.end(), [&](const GenChannel& g) { return g.kind == want; });
        if (it != c.channels.end()) {
            // The threshold is put in front of the existing options: a dval of 20 turns
            // "-rate=8000 ..." into "-dval=20 -rate=8000 ...". The break below keeps it on a
            // single channel, and a list with neither audio nor video gets none.
            it->entry.options = "-dval=" + std::to_string(o.dval) + " " + it->entry.options;
            break;
        }
    }
    return c;
}

// Appends the value low byte first on any platform: 0x12345678 becomes 78 56 34 12.
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

class CGenerator {
public:
    explicit CGenerator(const Options& o) : m_o(o) {}
    int Run();

private:
    // Keeps the first message, since later failures usually follow from it. It returns false so
    // that callers can write "return work() || Fail(...)".
    bool Fail(const std::string& message) {
        if (m_strError.empty()) m_strError = message;
        return false;
    }
    bool WriteData(int channel, uint8_t flags, const uint8_t* data, size_t length);
    bool WriteTime(int64_t time);
    bool WriteHeader(const Config& c);
    bool WriteEarlySection(const Config& first);
    bool WriteGarbage();
    bool WriteSecond(const Config& c, int64_t secondInConfig);
    bool WriteFaults(const Config& c, int64_t second);
    bool Truncate();
    bool WriteEvents(std::vector<std::string>& made);
    bool WriteTick(const Config& c, int64_t second, int tick, int64_t tickInConfig);
    bool WriteVideo(const GenChannel& g, int64_t tickInConfig, bool withAudio, const Config& c, int64_t globalTick);
    bool WriteAudio(const Config& c, int64_t globalTick);
    bool WriteAudioChannel(const GenChannel& g, int64_t globalTick);
    bool WriteLevels(const Config& c, int64_t globalTick, int64_t second, int tick);
    int LevelOf(const GenChannel& g, int64_t second, int tick) const;
    void Progress(bool done);

    // A reference, not a copy: the options must outlive the generator.
    const Options& m_o;
    ktr::CStreamWriter m_writer;
    ktr::COutputFile m_m4v;
    ktr::COutputFile m_imaPcm;
    std::string m_strError;
    // Indexed by GenChannel::index, so the loops must be opened in camera order. It stays empty
    // when the mix has no video.
    std::vector<std::unique_ptr<CVideoLoop>> m_aVideo;
    // Shared by all PCM channels, so the extra microphones carry the same samples as the first
    // one.
    std::unique_ptr<CToneSource> m_pPcmTone;
    std::unique_ptr<CToneSource> m_pImaTone;
    // Its state runs on from tick to tick, because each chunk is encoded from where the previous
    // one ended. It therefore serves a single IMA channel and is reset with each header.
    CImaEncoder m_ima;
    // Runs through the whole file and is not restarted by a header. The record of the early
    // section counts too.
    int64_t m_nTimeRecords = 0;
    int64_t m_nTextLines = 0;
    int64_t m_nMarks = 0;
    // Seconds written so far across all configurations. Time values, tones and fault positions are
    // based on it, so they continue when the configuration changes.
    int64_t m_nGlobalSecond = 0;
    int64_t m_nNextProgress = 0;
    std::vector<int16_t> m_samples;
    std::vector<int16_t> m_decoded;
    std::vector<uint8_t> m_bytes;
    // Faults: the shift of every later time value, the last time written,
    // where the last record starts and its size, and the faults made.
    int64_t m_nTimeShift = 0;
    int64_t m_nLastTime = 0;
    int64_t m_nLastRecordAt = 0;
    int64_t m_nLastRecordSize = 0;
    std::vector<std::string> m_aEvents;
};

// Writes one data record. The offset must be taken before the write, since Truncate needs the
// record's start; the remembered size is the payload plus the four bytes in front of it.
bool CGenerator::WriteData(int channel, uint8_t flags, const uint8_t* data, size_t length) {
    ktr::CDataRecord d;
    d.channel = channel;
    d.flags = flags;
    d.length = static_cast<int>(length);
    d.payload = data;
    m_nLastRecordAt = m_writer.File().Tell();
    m_nLastRecordSize = static_cast<int64_t>(length) + 4;
    return m_writer.WriteData(d) || Fail("writing failed");
}

bool CGenerator::WriteTime(int64_t time) {
    ktr::CTimeRecord t;
    t.time = static_cast<int32_t>(time);
    // The second value is carried through by every reader; a running count of
    // time records makes it easy to recognise.
    t.second = static_cast<uint32_t>(m_nTimeRecords++);
    m_nLastRecordAt = m_writer.File().Tell();
    m_nLastRecordSize = ktr::kTimeRecordSize;
    // WriteFaults measures jumps from this value, so it holds the time as written, with earlier
    // shifts included.
    m_nLastTime = time;
    return m_writer.WriteTime(t) || Fail("writing failed");
}

// Does not update the last-record fields. That is enough because Run writes at least one time
// record after each header, so a header is never the last thing in the file.
bool CGenerator::WriteHeader(const Config& c) {
    ktr::CStreamHeader h;
    h.name = c.name;
    h.channels = c.Table();
    std::vector<int> all;
    for (const auto& e : h.channels) all.push_back(e.number);
    return m_writer.WriteHeader(h, all) || Fail("writing failed");
}

// A time record before any header, followed by one text line and one level
// record that readers must not take for data of a configuration.
bool CGenerator::WriteEarlySection(const Config& first) {
    if (!WriteTime(m_o.startTime - 1)) return false;
    for (const auto& g : first.channels) {
        if (g.kind == Kind::Text && g.index == 0) {
            // The changed seed draws this line apart from those of the main text channel, and
            // m_nTextLines is not advanced, so the regular lines still start from number 0.
            std::string line = TextLine(m_o.seed ^ 0xEA51, 0, m_o.startTime - 1, 1, m_o.koi8);
            if (!WriteData(g.entry.number, ktr::kFragmentWhole, reinterpret_cast<const uint8_t*>(line.data()), line.size()))
                return false;
        }
    }
    // Same layout as in WriteLevels: a zero millisecond count, then one pair giving channel 16 the
    // level 0. It is written even when the mix has no level channel.
    std::vector<uint8_t> level;
    PutU32(level, 0);
    level.push_back(0x10);
    level.push_back(0);
    return WriteData(kLevelChannel, ktr::kFragmentWhole, level.data(), level.size());
}

// Random bytes that never hold 0xA5, so no sync word can appear in them.
bool CGenerator::WriteGarbage() {
    std::vector<uint8_t> buf;
    // Counts the bytes still to come, so the last block may be short: 10 bytes take all eight of
    // one hash and two of the next.
    uint64_t left = m_o.garbage;
    for (uint64_t i = 0; left > 0; ++i) {
        buf.clear();
        for (int k = 0; k < 4096 && left > 0; k += 8) {
            uint64_t h = Hash64(m_o.seed, 0x6A4BA6E, i * 512 + static_cast<uint64_t>(k));
            for (int b = 0; b < 8 && left > 0; ++b, --left) {
                uint8_t x = static_cast<uint8_t>(h >> (8 * b));
                // Replacing the byte rather than dropping it keeps the total at exactly
                // m_o.garbage bytes.
                buf.push_back(x == 0xA5 ? 0x5A : x);
            }
        }
        if (!m_writer.File().Write(buf.data(), buf.size())) return Fail("writing failed");
    }
    return true;
}

// The faults due just before the time record of `second`, in the order given.
// Damage bytes are drawn from 0xC1..0xFE: never 0xA5, so no sync word appears
// in them, and a reader in the middle of data takes their first four bytes
// for a data record of a channel that no configuration lists.
bool CGenerator::WriteFaults(const Config& c, int64_t second) {
    // A jump is listed at the time record after it, which follows every
    // fault of the second: its offset is known once they are all written.
    struct Jump {
        // Index of the unfinished line in m_aEvents. The line is added at once to keep the events
        // in the order given, and the loop at the end of the function completes it.
        size_t event;
        std::string words;
    };
    std::vector<Jump> jumps;
    for (const Fault& f : m_o.faults) {
        if (f.second != second) continue;
        const int64_t at = m_writer.File().Tell();
        // The time the coming record would carry with the shifts made so far, including those from
        // earlier faults of the same second.
        const int64_t next = m_o.startTime + second + m_nTimeShift;
        switch (f.kind) {
            case Fault::kGap:
                // With a start of 1000, second 5 and an amount of 60, the last time is 1004 and
                // the next would be 1005. The shift moves it to 1065, and the event ends in "1004
                // 1065".
                m_nTimeShift += f.amount;
                jumps.push_back({m_aEvents.size(), std::to_string(m_nLastTime) + " " + std::to_string(next + f.amount)});
                m_aEvents.push_back("gap ");
                break;
            case Fault::kBackwards:
                // Also cancels the step the clock would have made, so the new time lies exactly
                // f.amount before the last one. With a start of 1000, second 5 and an amount of
                // 10, the shift drops by 10 + 1 and the record carries 1005 - 11 = 994, which is
                // 1004 - 10.
                m_nTimeShift -= f.amount + (next - m_nLastTime);
                jumps.push_back({m_aEvents.size(), std::to_string(m_nLastTime) + " " + std::to_string(m_nLastTime - f.amount)});
                m_aEvents.push_back("backwards ");
                break;
            case Fault::kDamage: {
                std::vector<uint8_t> bytes;
                for (int64_t i = 0; i < f.amount; ++i) {
                    uint64_t h = Hash64(m_o.seed, 0xDA4A6E + static_cast<uint64_t>(second), static_cast<uint64_t>(i));
                    // The remainder is 0..61, which gives 0xC1..0xFE. Changing either constant
                    // must keep 0xA5 out of the range.
                    bytes.push_back(static_cast<uint8_t>(0xC1 + h % (0xFF - 0xC1)));
                }
                if (!m_writer.File().Write(bytes.data(), bytes.size())) return Fail("writing failed");
                m_aEvents.push_back("damage " + std::to_string(at) + " " + std::to_string(f.amount));
                break;
            }
            case Fault::kUnlisted: {
                // The check is made against the configuration in force at this second, since a
                // number may be listed in one configuration and absent from another.
                for (const auto& g : c.channels)
                    if (g.entry.number == f.amount)
                        return Fail("--unlisted: channel " + std::to_string(f.amount) + " is listed in \"" + c.name +
                                    "\"");
                static const char kPayload[] = "record of an unlisted channel";
                if (!WriteData(static_cast<int>(f.amount), ktr::kFragmentWhole,
                               reinterpret_cast<const uint8_t*>(kPayload), sizeof kPayload - 1))
                    return false;
                // The size is that of the whole record: sizeof counts the closing zero, which is
                // not written, so 30 - 1 + 4 gives 33.
                m_aEvents.push_back("unlisted " + std::to_string(at) + " " + std::to_string(sizeof kPayload - 1 + 4) +
                                    " " + std::to_string(f.amount));
                break;
            }
        }
    }
    // Run writes the time record right after this function returns. Anything written in between
    // would make these offsets wrong.
    const int64_t timeRecordAt = m_writer.File().Tell();
    for (const Jump& j : jumps) m_aEvents[j.event] += std::to_string(timeRecordAt) + " " + j.words;
    return true;
}

// Cuts the file inside its last record.
bool CGenerator::Truncate() {
    // Works on the file by its path, so Run calls it once the writer is closed. The cut must leave
    // at least one byte of the record: for a record at 1000 of 20 bytes, truncating 5 ends the
    // file at 1015 and logs "truncated 1000 20 15".
    if (m_o.truncate == 0) return true;
    if (m_o.truncate >= static_cast<uint64_t>(m_nLastRecordSize))
        return Fail("--truncate " + std::to_string(m_o.truncate) + " must be below the size of the last record (" +
                    std::to_string(m_nLastRecordSize) + " bytes)");
    const int64_t end = m_nLastRecordAt + m_nLastRecordSize - static_cast<int64_t>(m_o.truncate);
    if (::truncate(m_o.output.c_str(), end) != 0) return Fail("cannot truncate " + m_o.output);
    m_aEvents.push_back("truncated " + std::to_string(m_nLastRecordAt) + " " + std::to_string(m_nLastRecordSize) + " " +
                        std::to_string(end - m_nLastRecordAt));
    return true;
}

// Must come after Truncate, which may add the last event. The path joins made as soon as the file
// exists, so that a later failure removes it.
bool CGenerator::WriteEvents(std::vector<std::string>& made) {
    if (m_o.eventsPath.empty()) return true;
    ktr::COutputFile out;
    if (out.Open(m_o.eventsPath) != ktr::IoFailure::kNone) return Fail("cannot create " + m_o.eventsPath);
    made.push_back(m_o.eventsPath);
    for (const std::string& line : m_aEvents) {
        std::string l = line + "\n";
        // A failed write just ends the loop; the result is taken from Close.
        if (!out.Write(l.data(), l.size())) break;
    }
    return out.Close() == ktr::IoFailure::kNone || Fail("writing " + m_o.eventsPath + " failed");
}

// Uses the same plan and the same half-second test as WriteAudioChannel, so the reported level
// falls to 0 on the tick where the silence requests begin. At 25 fps those are ticks 12 to 24 of a
// quiet second. The video figure lies in 10..39.
int CGenerator::LevelOf(const GenChannel& g, int64_t second, int tick) const {
    const CToneSource* tone = g.kind == Kind::Pcm ? m_pPcmTone.get() : g.kind == Kind::Ima ? m_pImaTone.get() : nullptr;
    if (tone) {
        CToneSource::Plan p = tone->PlanOf(second);
        if (p.quietSecondHalf && tick >= m_o.fps / 2) return 0;
        return p.percent;
    }
    // Video: a slowly changing activity figure.
    return 10 + static_cast<int>(Hash64(m_o.seed, 0x1E7E1 + static_cast<uint64_t>(g.index), static_cast<uint64_t>(second)) % 30);
}

// Four level records a second: a 4-byte millisecond count since the start,
// then (channel, level) pairs for the audio channels and the first camera.
bool CGenerator::WriteLevels(const Config& c, int64_t globalTick, int64_t second, int tick) {
    std::vector<uint8_t> p;
    // Taken from the global tick, so time faults do not shift it: tick 6 at 25 fps gives 240.
    PutU32(p, static_cast<uint32_t>(globalTick * 1000 / m_o.fps));
    for (const auto& g : c.channels) {
        if (g.kind == Kind::Pcm || g.kind == Kind::Ima || (g.kind == Kind::Video && g.index == 0)) {
            p.push_back(static_cast<uint8_t>(g.entry.number));
            p.push_back(static_cast<uint8_t>(LevelOf(g, second, tick)));
        }
    }
    return WriteData(kLevelChannel, ktr::kFragmentWhole, p.data(), p.size());
}

// Writes one tick of one audio channel, either as samples or as silence requests. A tick's sample
// range is computed from the global tick rather than added up, so rounding never accumulates and
// each tick starts where the previous one ended.
bool CGenerator::WriteAudioChannel(const GenChannel& g, int64_t globalTick) {
    const bool ima = g.kind == Kind::Ima;
    const CToneSource& tone = ima ? *m_pImaTone : *m_pPcmTone;
    const int channels = tone.Channels();
    // IMA packs two samples in a byte: mono chunks hold an even number of frames.
    const int64_t unit = ima && channels == 1 ? 2 : 1;
    const int64_t fps = m_o.fps, rate = m_o.rate;
    // At 8000 Hz and 15 fps, ticks 0, 1 and 2 cover frames 0-533, 533-1066 and 1066-1600. Mono IMA
    // rounds to even frames instead: 0-532, 532-1066 and 1066-1600.
    const int64_t first = unit * (globalTick * rate / (unit * fps));
    const int64_t end = unit * ((globalTick + 1) * rate / (unit * fps));
    // A tick can hold no frame when the rate is low against fps. Leaving here also keeps pieces
    // below from becoming 0, which would be a division by zero.
    if (end <= first) return true;
    const int64_t second = globalTick / fps;
    const int tick = static_cast<int>(globalTick % fps);
    // For IMA this is the size of a decoded frame, two bytes per channel, because silence is
    // counted in output bytes and not in encoded ones.
    const int bytesPerFrame = channels * (ima ? 2 : m_o.bits / 8);
    if (tone.PlanOf(second).quietSecondHalf && tick >= m_o.fps / 2) {
        // A request for silence: a 16-bit count of silent output bytes.
        int64_t left = (end - first) * bytesPerFrame;
        while (left > 0) {
            // The largest multiple of a frame that fits in 16 bits, so no request ends inside a
            // frame: with 4-byte frames it is 65532.
            int64_t n = std::min<int64_t>(left, 0xFFFF - 0xFFFF % bytesPerFrame);
            uint8_t req[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
            if (!WriteData(g.entry.number, ktr::kFragmentWhole, req, 2)) return false;
            left -= n;
        }
        return true;
    }
    tone.Render(first, end - first, m_samples);
    m_bytes.clear();
    if (ima) {
        m_decoded.clear();
        // Encode needs an even number of samples. Mono ranges were rounded to even frames above,
        // and a stereo frame already holds two samples.
        m_ima.Encode(m_samples.data(), m_samples.size(), m_bytes, m_imaPcm.IsOpen() ? &m_decoded : nullptr);
        if (m_imaPcm.IsOpen() && !m_imaPcm.Write(m_decoded.data(), m_decoded.size() * 2))
            return Fail("writing " + m_o.imaPcmPath + " failed");
    } else if (m_o.bits == 8) {
        // 8-bit samples are unsigned around 128: the high byte, -128..127, becomes 0..255.
        for (int16_t s : m_samples) m_bytes.push_back(static_cast<uint8_t>(128 + (s >> 8)));
    } else {
        for (int16_t s : m_samples) {
            m_bytes.push_back(static_cast<uint8_t>(s));
            m_bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    // Chunks longer than a payload can be are cut at sample boundaries into
    // pieces of about equal size, so that no piece is short enough (2 bytes)
    // to read as a silence request.
    const size_t align = ima ? static_cast<size_t>(channels) : static_cast<size_t>(bytesPerFrame);
    // For 65536 bytes of 16-bit mono, most is 65534, and cutting at that size would leave a 2-byte
    // tail. Here pieces is 2 and both chunks are 32768 bytes. Rounding chunk up to align keeps
    // samples whole, and the min keeps it within a payload.
    const size_t most = kMaxPayload - kMaxPayload % align;
    const size_t pieces = (m_bytes.size() + most - 1) / most;
    size_t chunk = (m_bytes.size() + pieces - 1) / pieces;
    chunk = std::min(most, (chunk + align - 1) / align * align);
    for (size_t at = 0; at < m_bytes.size(); at += chunk) {
        size_t n = std::min(chunk, m_bytes.size() - at);
        if (!WriteData(g.entry.number, ktr::kFragmentWhole, m_bytes.data() + at, n)) return false;
    }
    return true;
}

// Writes the tick for all audio channels of the configuration, so it must run just once per tick.
bool CGenerator::WriteAudio(const Config& c, int64_t globalTick) {
    for (const auto& g : c.channels)
        if ((g.kind == Kind::Pcm || g.kind == Kind::Ima) && !WriteAudioChannel(g, globalTick)) return false;
    return true;
}

// One video frame, split into first/middle/last records when it is larger
// than the fragment limit. With withAudio the tick's audio goes right after
// the first fragment, as a recorder interleaves its inputs.
bool CGenerator::WriteVideo(const GenChannel& g, int64_t tickInConfig, bool withAudio, const Config& c,
                            int64_t globalTick) {
    // The frame number comes from the tick within the configuration, so each configuration starts
    // at frame 0 of the loop. On failure Frame is handed m_strError directly, so no Fail is
    // needed.
    CVideoLoop& loop = *m_aVideo[static_cast<size_t>(g.index)];
    const std::vector<uint8_t>* frame =
        loop.Frame(static_cast<int>(tickInConfig % loop.LoopFrames()), m_strError);
    if (!frame) return false;
    // The side file takes the first camera's frames whole, before they are split into fragments.
    if (g.index == 0 && m_m4v.IsOpen() && !m_m4v.Write(frame->data(), frame->size()))
        return Fail("writing " + m_o.m4vPath + " failed");
    const size_t limit = static_cast<size_t>(m_o.maxFragment);
    const size_t size = frame->size();
    if (size <= limit) {
        if (!WriteData(g.entry.number, ktr::kFragmentWhole, frame->data(), size)) return false;
        return !withAudio || WriteAudio(c, globalTick);
    }
    // With a limit of 1000, a frame of 2500 bytes gives a first piece of 1000, a middle one of
    // 1000 and a last one of 500. The frame is larger than the limit here, so the first piece is
    // never also the last. The limit must be above 0 or the loop would not advance.
    for (size_t at = 0; at < size; at += limit) {
        size_t n = std::min(limit, size - at);
        uint8_t flags = at == 0 ? ktr::kFragmentFirst : at + n == size ? ktr::kFragmentLast : ktr::kFragmentMiddle;
        if (!WriteData(g.entry.number, flags, frame->data() + at, n)) return false;
        if (at == 0 && withAudio && !WriteAudio(c, globalTick)) return false;
    }
    return true;
}

// Writes everything due in one frame tick: the level record first, then the channels in list
// order. Audio and levels follow the global tick, while video and snapshots follow the tick within
// the configuration.
bool CGenerator::WriteTick(const Config& c, int64_t second, int tick, int64_t tickInConfig) {
    const int64_t globalTick = second * m_o.fps + tick;
    bool levelDue = false;  // four level records a second, at ticks k * fps / 4
    // At 25 fps the ticks are 0, 6, 12 and 18. Below 4 fps some of them coincide and are written
    // once: at 2 fps just ticks 0 and 1.
    for (int k = 0; k < 4; ++k) levelDue = levelDue || k * m_o.fps / 4 == tick;
    if (levelDue && m_o.mix.level && !WriteLevels(c, globalTick, second, tick)) return false;
    // WriteAudio covers all audio channels at once, so without this flag each further audio
    // channel in the list would write the whole tick again. The first camera sets it; without
    // video, the first audio channel does.
    bool audioDone = false;
    for (const auto& g : c.channels) {
        switch (g.kind) {
            case Kind::Marks:
                if (tick == 0 && second % kMarkEverySeconds == 2) {
                    std::string s = "section " + std::to_string(++m_nMarks);
                    if (!WriteData(g.entry.number, ktr::kFragmentWhole, reinterpret_cast<const uint8_t*>(s.data()), s.size()))
                        return false;
                }
                break;
            case Kind::Video:
                if (!WriteVideo(g, tickInConfig, g.index == 0, c, globalTick)) return false;
                if (g.index == 0) audioDone = true;
                break;
            case Kind::Pcm:
            case Kind::Ima:
                if (!audioDone) {
                    if (!WriteAudio(c, globalTick)) return false;
                    audioDone = true;
                }
                break;
            case Kind::Text:
                // Main notes on even seconds, the extra log on odd ones, half way through the second.
                if (tick == m_o.fps / 2 && second % 2 == g.index) {
                    // The line counter is shared by both text channels. The max avoids a division
                    // by zero when there are no cameras; with four of them, second 5 names camera
                    // 2.
                    std::string line = TextLine(m_o.seed + static_cast<uint64_t>(g.index), m_nTextLines++,
                                                m_o.startTime + second, 1 + static_cast<int>(second % std::max(1, m_o.videoChannels)),
                                                m_o.koi8);
                    if (!WriteData(g.entry.number, ktr::kFragmentWhole, reinterpret_cast<const uint8_t*>(line.data()),
                                   line.size()))
                        return false;
                }
                break;
            case Kind::Image:
                if (tick == 0 && second % kImageEverySeconds == 1) {
                    // Takes the pattern at the position in the loop that the tick has, so
                    // snapshots repeat with the same period as the video.
                    std::vector<uint8_t> bmp = PatternBmp(0, m_o.width, m_o.height, m_o.fps, tickInConfig % (kLoopSeconds * m_o.fps), 64, 36);
                    if (!WriteData(g.entry.number, ktr::kFragmentWhole, bmp.data(), bmp.size())) return false;
                }
                break;
            case Kind::Binary:
                // Sent on the last tick of the second: two 32-bit values and three hashes, 32
                // bytes in all.
                if (tick == m_o.fps - 1) {
                    std::vector<uint8_t> p;
                    PutU32(p, static_cast<uint32_t>(m_o.startTime + second));
                    PutU32(p, static_cast<uint32_t>(second));
                    for (int i = 0; i < 3; ++i) {
                        uint64_t h = Hash64(m_o.seed, 0xB1AA + static_cast<uint64_t>(i), static_cast<uint64_t>(second));
                        for (int b = 0; b < 8; ++b) p.push_back(static_cast<uint8_t>(h >> (8 * b)));
                    }
                    if (!WriteData(g.entry.number, ktr::kFragmentWhole, p.data(), p.size())) return false;
                }
                break;
            case Kind::Unknown:
                // Tick 1, or tick 0 at 1 fps, where a tick 1 would never come.
                if (tick == std::min(1, m_o.fps - 1)) {
                    std::vector<uint8_t> p;
                    for (int i = 0; i < 2; ++i) {
                        uint64_t h = Hash64(m_o.seed, 0x0DD + static_cast<uint64_t>(i), static_cast<uint64_t>(second));
                        for (int b = 0; b < 8; ++b) p.push_back(static_cast<uint8_t>(h >> (8 * b)));
                    }
                    if (!WriteData(g.entry.number, ktr::kFragmentWhole, p.data(), p.size())) return false;
                }
                break;
            // Level records were already written at the top of this function, since they are due
            // at several ticks of a second.
            case Kind::Level:
                break;
        }
    }
    return true;
}

// Rewrites one line on stderr, at most once per 64 MiB written unless done is set, which also ends
// the line.
void CGenerator::Progress(bool done) {
    if (!m_o.progress) return;
    int64_t at = m_writer.File().Tell();
    if (!done && at < m_nNextProgress) return;
    m_nNextProgress = at + (64 << 20);
    if (m_o.sizeLimit > 0)
        std::fprintf(stderr, "\rktrgen: %lld of %llu MiB", static_cast<long long>(at >> 20),
                     static_cast<unsigned long long>(m_o.sizeLimit >> 20));
    else
        std::fprintf(stderr, "\rktrgen: %lld MiB, %lld s", static_cast<long long>(at >> 20),
                     static_cast<long long>(m_nGlobalSecond));
    if (done) std::fputc('\n', stderr);
    std::fflush(stderr);
}

int CGenerator::Run() {
    // The files made so far: a run that fails or refuses an option leaves none of them.
    std::vector<std::string> made;
    // Closes the files before removing them. A path enters made after its open succeeded, so a
    // file that could not be created is not unlinked.
    auto fail = [&]() {
        std::fprintf(stderr, "ktrgen: %s\n", m_strError.c_str());
        m_writer.Close();
        if (m_m4v.IsOpen()) m_m4v.Close();
        if (m_imaPcm.IsOpen()) m_imaPcm.Close();
        for (const std::string& path : made) ::unlink(path.c_str());
        return 1;
    };
    if (m_writer.Open(m_o.output) != ktr::IoFailure::kNone) {
        m_strError = "cannot create " + m_o.output;
        return fail();
    }
    made.push_back(m_o.output);
    if (!m_o.m4vPath.empty()) {
        if (m_m4v.Open(m_o.m4vPath) != ktr::IoFailure::kNone) {
            m_strError = "cannot create " + m_o.m4vPath;
            return fail();
        }
        made.push_back(m_o.m4vPath);
    }
    if (!m_o.imaPcmPath.empty()) {
        if (m_imaPcm.Open(m_o.imaPcmPath) != ktr::IoFailure::kNone) {
            m_strError = "cannot create " + m_o.imaPcmPath;
            return fail();
        }
        made.push_back(m_o.imaPcmPath);
    }
    if (m_o.mix.video) {
        for (int v = 0; v < m_o.videoChannels; ++v) {
            auto loop = std::make_unique<CVideoLoop>();
            if (!loop->Open(v, m_o.width, m_o.height, m_o.fps, m_o.quality, kLoopSeconds * m_o.fps, m_strError))
                return fail();
            m_aVideo.push_back(std::move(loop));
        }
    }
    // Both tones use the same seed; the stream numbers 1 and 2 keep their plans apart.
    m_pPcmTone = std::make_unique<CToneSource>(m_o.seed, 1, m_o.rate, m_o.audioChannels);
    m_pImaTone = std::make_unique<CToneSource>(m_o.seed, 2, m_o.rate, m_o.audioChannels);

    std::vector<Config> configs;
    // All configurations are built up front because the early section needs the first one before
    // any header. At least one is required.
    for (int k = 0; k < m_o.configs; ++k) configs.push_back(BuildConfig(m_o, k));

    bool ok = true;
    if (m_o.earlyTime) ok = WriteEarlySection(configs[0]);
    if (ok && m_o.garbage > 0) ok = WriteGarbage();
    const bool bySize = m_o.sizeLimit > 0;
    // Without a size limit the seconds decide. With one, they count only if given explicitly, and
    // then whichever limit is reached first ends the run.
    const bool bySeconds = !bySize || m_o.secondsGiven;
    bool stop = false;
    for (int k = 0; ok && !stop && k < m_o.configs; ++k) {
        const Config& c = configs[static_cast<size_t>(k)];
        // The remainder goes to the first configurations: 10 seconds over 3 give 4, 3 and 3. Each
        // gets at least one second, so 2 seconds over 3 configurations give a total of 3.
        int64_t seconds = m_o.seconds / m_o.configs + (k < m_o.seconds % m_o.configs ? 1 : 0);
        seconds = std::max<int64_t>(seconds, 1);
        // File offset at which configuration k gives way to the next: a limit of 300 MiB over 3
        // gives 100, 200 and 300 MiB. The last configuration is ended by the check on the full
        // limit below instead.
        const uint64_t sizeEnd = m_o.sizeLimit / static_cast<uint64_t>(m_o.configs) * static_cast<uint64_t>(k + 1);
        ok = WriteHeader(c);
        m_ima.Reset();  // a new configuration starts a new decoder
        int64_t tickInConfig = 0;
        for (int64_t s = 0; ok && !stop; ++s) {
            if (bySeconds && s >= seconds) break;
            if (bySize && k + 1 < m_o.configs && s > 0 && static_cast<uint64_t>(m_writer.File().Tell()) >= sizeEnd) break;
            const int64_t second = m_nGlobalSecond;
            // The order matters: WriteFaults changes m_nTimeShift, and the time record must carry
            // the new shift.
            ok = WriteFaults(c, second) && WriteTime(m_o.startTime + second + m_nTimeShift);
            for (int tick = 0; ok && tick < m_o.fps; ++tick, ++tickInConfig) {
                ok = WriteTick(c, second, tick, tickInConfig);
                // Checked after each tick, so a second may be cut short and the file may pass the
                // limit by part of a tick's records. Setting stop ends the outer loops too.
                if (bySize && static_cast<uint64_t>(m_writer.File().Tell()) >= m_o.sizeLimit) stop = true;
                if (stop) break;
            }
            ++m_nGlobalSecond;
            Progress(false);
        }
    }
    if (ok && m_m4v.IsOpen() && m_m4v.Close() != ktr::IoFailure::kNone) ok = Fail("writing " + m_o.m4vPath + " failed");
    if (ok && m_imaPcm.IsOpen() && m_imaPcm.Close() != ktr::IoFailure::kNone)
        ok = Fail("writing " + m_o.imaPcmPath + " failed");
    // Closed even after a failure, because a full disk is reported in preference to any earlier
    // message.
    ktr::IoFailure e = m_writer.Close();
    if (e == ktr::IoFailure::kDiskFull || m_writer.Error() == ktr::IoFailure::kDiskFull)
        m_strError = "writing " + m_o.output + " failed: insufficient disk space";
    else if (ok && e != ktr::IoFailure::kNone)
        m_strError = "writing " + m_o.output + " failed";
    else if (!ok && m_strError == "writing failed")
        m_strError = "writing " + m_o.output + " failed";
    if (!ok || e != ktr::IoFailure::kNone) return fail();
    // Both steps need the finished stream: Truncate cuts the closed file, and WriteEvents then
    // records the cut.
    if (!Truncate() || !WriteEvents(made)) return fail();
    Progress(true);
    return 0;
}

}  // namespace

// Collects into a local mix, so the caller's value stays unchanged on an error. Names add up in
// any order, and empty ones are skipped: "pcm,,text" is accepted while "," counts as an empty
// list.
bool ParseChannelList(const std::string& list, ChannelMix& mix, std::string& error) {
    ChannelMix m;
    // Starts with all kinds off, since a plain ChannelMix has the defaults on. The values are
    // positional and must match the number and order of the struct's fields.
    m = ChannelMix{false, false, false, false, false, false, false, false, false};
    std::stringstream ss(list);
    std::string name;
    bool any = false;
    while (std::getline(ss, name, ',')) {
        if (name.empty()) continue;
        any = true;
        if (name == "all") {
            m = ChannelMix{true, true, true, true, true, true, true, true, true};
        } else if (name == "default") {
            ChannelMix d;
            // Merges the defaults into what was named before, so "image,default" keeps image.
            m.video |= d.video, m.pcm |= d.pcm, m.ima |= d.ima, m.text |= d.text, m.level |= d.level, m.marks |= d.marks;
        } else if (name == "video") m.video = true;
        else if (name == "pcm") m.pcm = true;
        else if (name == "ima") m.ima = true;
        else if (name == "text") m.text = true;
        else if (name == "level" || name == "levels") m.level = true;
        else if (name == "marks") m.marks = true;
        else if (name == "binary") m.binary = true;
        else if (name == "image") m.image = true;
        else if (name == "unknown") m.unknown = true;
        else {
            error = "unknown channel kind \"" + name +
                    "\" (known: video, pcm, ima, text, level, marks, binary, image, unknown, all, default)";
            return false;
        }
    }
    if (!any) {
        error = "the channel list is empty";
        return false;
    }
    mix = m;
    return true;
}

// Parses "SECOND:NUMBER" and checks the number's range for the kind. Unlike the other parsers it
// writes into its result as it goes, so fault may be partly filled when it returns false.
bool ParseFault(Fault::Kind kind, const std::string& text, Fault& fault, std::string& error) {
    size_t colon = text.find(':');
    auto number = [](const std::string& t, int64_t& v) {
        // Twelve digits fit easily in 64 bits, so stoll cannot overflow. Signs and a second colon
        // are rejected as non-digits.
        if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::stoll(t);
        return true;
    };
    fault.kind = kind;
    if (colon == std::string::npos || !number(text.substr(0, colon), fault.second) ||
        !number(text.substr(colon + 1), fault.amount)) {
        error = "expected SECOND:NUMBER, got \"" + text + "\"";
        return false;
    }
    if (fault.second < 1) {
        error = "the second must be 1 or later (a fault comes before that second's time record)";
        return false;
    }
    bool ok = true;
    switch (kind) {
        case Fault::kGap:
        case Fault::kBackwards: ok = fault.amount >= 1 && fault.amount <= 100LL * 365 * 86400; break;
        case Fault::kDamage: ok = fault.amount >= 1 && fault.amount <= (1 << 30); break;
        // Zero is allowed here and negatives never get this far. 0xA5 is kept out for the same
        // reason as in the garbage: it must not appear where a reader looks for a sync word.
        case Fault::kUnlisted: ok = fault.amount <= 255 && fault.amount != 0xA5; break;
    }
    if (!ok) error = "\"" + text + "\": the number is out of range";
    return ok;
}

// Reads digits with an optional binary unit: "10k", "10kb" and "10KiB" all give 10240. A unit
// needs its k, m or g, so "10b" fails. On failure bytes is left alone.
bool ParseSize(const std::string& text, uint64_t& bytes) {
    if (text.empty()) return false;
    size_t i = 0;
    uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The bound leaves room for any next digit: a v that passes gives at most UINT64_MAX after
        // v * 10 + 9.
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(text[i++] - '0');
    }
    if (i == 0) return false;
    int shift = 0;
    if (i < text.size()) {
        switch (text[i]) {
            case 'k': case 'K': shift = 10; break;
            case 'm': case 'M': shift = 20; break;
            case 'g': case 'G': shift = 30; break;
            default: return false;
        }
        ++i;
        if (i < text.size() && (text[i] == 'i' || text[i] == 'I')) ++i;
        if (i < text.size() && (text[i] == 'b' || text[i] == 'B')) ++i;
    }
    if (i != text.size()) return false;
    // Tests before shifting, since bits pushed out at the top would be lost without notice.
    if (shift > 0 && v > (UINT64_MAX >> shift)) return false;
    bytes = v << shift;
    return true;
}

// Returns 0 on success and 1 on failure, after the message has gone to stderr.
int Generate(const Options& options) {
    CGenerator g(options);
    return g.Run();
}

}  // namespace ktrgen
