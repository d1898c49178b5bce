// `ktr save ... .mkv` on generated recordings, read back with ffprobe and
// ffmpeg: one track per selected channel with its title, the MPEG-4 frames
// copied (decoded, they equal the camera's own stream decoded the same
// way), the sound as the WAV export's samples, the texts as timed
// subtitles, and every track in step with the time records, also across a
// gap in the recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "ktr_bytes.h"
#include "ktrgen_fixture.h"
#include "video_test_util.h"

namespace ktr {
namespace {

#if defined(KTR_CLI_PATH) && defined(KTRGEN_PATH)

int Save(const std::string& rec, const std::string& out, const std::string& args, std::string* msg) {
    int status = 0;
    *msg = test::RunCapture(test::ShellQuote(KTR_CLI_PATH) + " save " + test::ShellQuote(rec) + " -o " +
                                test::ShellQuote(out) + " " + args + " -q --force 2>&1",
                            &status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tag of a stream or of the file, as Matroska stores it (either case).
std::string Tag(const nlohmann::json& j, std::string key) {
    if (!j.contains("tags")) return {};
    if (j["tags"].contains(key)) return j["tags"][key].get<std::string>();
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return j["tags"].value(key, "");
}

// Each track's kind, codec and name (the tag `nameTag`), in order.
struct TrackWant {
    const char* type;
    const char* codec;
    const char* name;
};
void ExpectTracks(const nlohmann::json& probe, const std::vector<TrackWant>& want, const char* nameTag) {
    ASSERT_TRUE(probe.contains("streams"));
    ASSERT_EQ(probe["streams"].size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& s = probe["streams"][i];
        EXPECT_EQ(s.value("codec_type", ""), want[i].type) << i;
        EXPECT_EQ(s.value("codec_name", ""), want[i].codec) << i;
        EXPECT_EQ(Tag(s, nameTag), want[i].name) << i;
    }
}

double Seconds(const nlohmann::json& j, const std::string& key) {
    return j.contains(key) ? std::stod(j[key].get<std::string>()) : -1;
}

// The packet times (seconds) of one track ("v:0", "a:1", "s:0").
std::vector<double> PacketTimes(const std::string& path, const std::string& track) {
    std::string out = test::RunCapture("ffprobe -v error -select_streams " + track +
                                       " -show_entries packet=pts_time -of csv=p=0 " + test::ShellQuote(path));
    std::vector<double> times;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    return times;
}

// The times of the subtitle track's texts (MP4 puts empty samples between them).
std::vector<double> TextTimes(const std::string& path) {
    std::string out = test::RunCapture("ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,size "
                                       "-of csv=p=0 " + test::ShellQuote(path));
    std::vector<double> times;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        size_t comma = line.find(',');
        if (comma != std::string::npos && std::stoi(line.substr(comma + 1)) > 2)
            times.push_back(std::stod(line.substr(0, comma)));
    }
    return times;
}

// The first time at or after `from`.
double FirstFrom(const std::vector<double>& times, double from) {
    for (double t : times)
        if (t >= from - 1e-6) return t;
    return -1;
}

class FilmTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(FilmTest, MkvHoldsEveryChannelAsItsOwnTrack) {
    std::string m4v = dir.File("cam.m4v");
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 6 --m4v " + test::ShellQuote(m4v), "rec.ktr");
    std::string out = dir.File("all.mkv"), msg;
    ASSERT_EQ(Save(rec, out, "-c 1,16,17,32", &msg), 0) << msg;

    auto probe = test::Probe(out);
    ExpectTracks(probe,
                 {{"video", "mpeg4", "Camera 1"},
                  {"audio", "pcm_s16le", "Microphone"},
                  {"audio", "pcm_s16le", "Radio"},
                  {"subtitle", "subrip", "Operator notes"}},
                 "title");
    EXPECT_EQ(Tag(probe["format"], "title"), "Recording 1");
    EXPECT_EQ(Tag(probe["format"], "creation_time"), "2024-03-01T08:00:00.000000Z");
    const auto& v = probe["streams"][0];
    EXPECT_EQ(test::JsonInt(v, "width"), 512);
    EXPECT_EQ(test::JsonInt(v, "height"), 288);
    // The recording spans six seconds: pictures within a frame, sound within 20 ms.
    EXPECT_NEAR(Seconds(probe["format"], "duration"), 6.0, 0.04);
    EXPECT_NEAR(PacketTimes(out, "v:0").back(), 6.0, 0.08);
    for (const char* a : {"a:0", "a:1"}) {
        auto pcm = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(out) + " -map 0:" + a + " -f s16le -");
        EXPECT_NEAR(double(pcm.size()) / 2 / 8000, 6.0, 0.02) << a;
    }
    // Texts every other second, each until the next.
    EXPECT_EQ(TextTimes(out), (std::vector<double>{0, 2, 4}));

    // The copied frames decode to what the camera's own stream decodes to.
    auto source = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(m4v) +
                                        " -vsync passthrough -f rawvideo -pix_fmt yuv420p -");
    auto copied = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(out) +
                                        " -map 0:v -vsync passthrough -f rawvideo -pix_fmt yuv420p -");
    ASSERT_GT(source.size(), 0u);
    EXPECT_EQ(copied.size(), source.size());
    EXPECT_TRUE(copied == source) << "the copied pictures differ from the camera's";

    // The sound tracks hold the samples of the WAV export.
    for (const auto& [channel, track] : {std::pair{"16", "a:0"}, std::pair{"17", "a:1"}}) {
        std::string wav = dir.File(std::string("ch") + channel + ".wav");
        ASSERT_EQ(Save(rec, wav, std::string("-c ") + channel, &msg), 0) << msg;
        auto wavBytes = test::ReadFileBytes(wav);
        auto pcm = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(out) + " -map 0:" + track +
                                         " -f s16le -");
        EXPECT_TRUE(std::equal(wavBytes.begin() + 44, wavBytes.end(), pcm.begin(), pcm.end())) << channel;
    }
}

TEST_F(FilmTest, TracksStayInStepAcrossAGap) {
    // Four seconds are missing before second 3: its time record is at 7 s,
    // and the recording spans ten seconds.
    std::string rec = test::GenerateRecording(dir, "--seed 7 --seconds 6 --gap 3:4", "gap.ktr");
    std::string out = dir.File("gap.mkv"), msg;
    ASSERT_EQ(Save(rec, out, "-c 1,16,32", &msg), 0) << msg;
    auto probe = test::Probe(out);
    EXPECT_NEAR(Seconds(probe["format"], "duration"), 10.0, 0.04);
    std::vector<double> video = PacketTimes(out, "v:0"), sound = PacketTimes(out, "a:0");
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(sound.empty());
    // Both go on at the time record after the gap.
    EXPECT_NEAR(FirstFrom(video, 7.0), 7.0, 1e-6);
    EXPECT_NEAR(FirstFrom(sound, 3.5), 7.0, 1e-6);
    auto pcm = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(out) + " -map 0:a -f s16le -");
    // Six seconds of sound were recorded; a reader fills the gap with silence.
    EXPECT_GE(double(pcm.size()) / 2 / 8000, 6.0 - 0.02);
    EXPECT_NEAR(video.back(), 10.0, 0.08);
}

// The top-level boxes of an MP4 file, in order ("ftyp", "moov", "mdat", ...).
std::vector<std::string> TopBoxes(const std::string& path) {
    std::vector<uint8_t> b = test::ReadFileBytes(path);
    std::vector<std::string> boxes;
    for (size_t at = 0; at + 8 <= b.size();) {
        uint64_t size = (uint64_t(b[at]) << 24) | (uint64_t(b[at + 1]) << 16) | (uint64_t(b[at + 2]) << 8) | b[at + 3];
        boxes.emplace_back(reinterpret_cast<const char*>(&b[at + 4]), 4);
        if (size == 1 && at + 16 <= b.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | b[at + 8 + i];
        }
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

// Films over a gap, a clock set back and another frame rate, read back by
// ffprobe: each second's pictures at the channel's frame rate from the
// second's time record (never stretched over the gap), the gap a jump in
// every track, timestamps that always grow, and the video ending with the
// sound; MP4 has its index first.
TEST_F(FilmTest, FilmsKeepTimeAcrossGapsAndClockJumps) {
    struct Case {
        const char* out;
        const char* gen;
        int fps;
        double span;     // seconds the recording covers
        double gapFrom;  // where a gap begins in the film (0: none) ...
        double gapTo;    // ... and where the next time record lies
        const char* warning;
    } cases[] = {
        {"gap.mkv", "--seconds 8 --gap 3:4", 25, 12, 3, 7, nullptr},
        {"gap.mp4", "--seconds 8 --gap 3:4", 25, 12, 3, 7, nullptr},
        {"gap10.mkv", "--seconds 8 --fps 10 --gap 5:2", 10, 10, 5, 7, nullptr},
        {"back.mkv", "--seconds 8 --backwards 4:3", 25, 8, 0, 0, "clock goes back 3 s"},
        {"back.mp4", "--seconds 8 --backwards 4:3", 25, 8, 0, 0, "clock goes back 3 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + c.gen);
        std::string rec = test::GenerateRecording(dir, std::string("--seed 3 ") + c.gen, std::string(c.out) + ".ktr");
        std::string out = dir.File(c.out), msg;
        ASSERT_EQ(Save(rec, out, "-c 1,16,32", &msg), 0) << msg;
        if (c.warning)
            EXPECT_NE(msg.find(c.warning), std::string::npos) << msg;
        else
            EXPECT_EQ(msg.find("warning"), std::string::npos) << msg;
        std::string notes = test::RunCapture("ffmpeg -v warning -i " + test::ShellQuote(out) + " -f null - 2>&1");
        EXPECT_EQ(notes.find("onotonic"), std::string::npos) << notes;

        std::vector<double> video = PacketTimes(out, "v:0"), sound = PacketTimes(out, "a:0"), texts = TextTimes(out);
        std::sort(video.begin(), video.end());
        ASSERT_EQ(video.size(), size_t(8 * c.fps));
        // The pictures of each second follow at the frame rate from its time record.
        const double frame = 1.0 / c.fps;
        for (size_t i = 0; i < video.size(); i += size_t(c.fps)) {
            EXPECT_NEAR(video[i], std::round(video[i]), 1e-3) << i;
            for (size_t k = 1; k < size_t(c.fps); ++k) EXPECT_NEAR(video[i + k] - video[i + k - 1], frame, 2e-3) << i + k;
        }
        // A gap is a jump in every track; sound and texts do not fall into it either.
        if (c.gapFrom > 0) {
            for (const auto* track : {&video, &sound, &texts})
                for (double t : *track) EXPECT_FALSE(t > c.gapFrom + 0.05 && t < c.gapTo - 0.05) << t;
            EXPECT_NEAR(FirstFrom(video, c.gapFrom), c.gapTo, 1e-3);
            EXPECT_NEAR(FirstFrom(sound, c.gapFrom), c.gapTo, 0.05);
        }
        // The video ends with the sound, when the recording ends.
        EXPECT_NEAR(video.back() + frame, c.span, 2e-3);
        auto probe = test::Probe(out);
        EXPECT_NEAR(Seconds(probe["format"], "duration"), c.span, 0.08);
        ASSERT_FALSE(texts.empty());
        EXPECT_LE(texts.back(), c.span);
        if (std::strstr(c.out, ".mp4")) {
            std::vector<std::string> boxes = TopBoxes(out);
            auto at = [&](const char* box) { return std::find(boxes.begin(), boxes.end(), box) - boxes.begin(); };
            EXPECT_LT(at("moov"), at("mdat")) << "the index comes first";
            EXPECT_LT(at("mdat"), std::ptrdiff_t(boxes.size()));
        }
    }
}

// KTR parts begin with the time record in force, so parts merged again hold
// a repeated time record at each join: the same second going on. The film
// of the merged parts is the film of the recording, picture for picture.
TEST_F(FilmTest, AFilmOfMergedPartsIsTheFilmOfTheRecording) {
    std::string rec = test::GenerateRecording(dir, "--seed 3 --seconds 6", "whole.ktr"), msg;
    ASSERT_EQ(Save(rec, dir.File("parts.ktr"), "-c 1,16 --split 300K", &msg), 0) << msg;
    ASSERT_TRUE(std::filesystem::exists(dir.File("parts.part1.ktr")));
    int status = 0;
    msg = test::RunCapture(test::ShellQuote(KTR_CLI_PATH) + " merge " + test::ShellQuote(dir.File("parts.part0.ktr")) +
                               " " + test::ShellQuote(dir.File("parts.part1.ktr")) + " -o " +
                               test::ShellQuote(dir.File("merged.ktr")) + " -q 2>&1",
                           &status);
    ASSERT_EQ(status, 0) << msg;
    ASSERT_EQ(Save(rec, dir.File("whole.mkv"), "-c 1,16", &msg), 0) << msg;
    ASSERT_EQ(Save(dir.File("merged.ktr"), dir.File("merged.mkv"), "-c 1,16", &msg), 0) << msg;
    EXPECT_EQ(msg.find("warning"), std::string::npos) << msg;
    for (const char* track : {"v:0", "a:0"})
        EXPECT_EQ(PacketTimes(dir.File("merged.mkv"), track), PacketTimes(dir.File("whole.mkv"), track)) << track;
}

// Texts in every UTF-8 output, read back by ffmpeg: KOI8-R with ё/Ё, UTF-8
// in a plain channel, markup, and a line that looks like a cue's timing,
// which costs no cue. Each text is its own cue, the last ending with the
// recording.
TEST_F(FilmTest, TextsComeBackFromEveryUtf8Output) {
    std::string rec = dir.File("texts.ktr");
    const int32_t t0 = 1709280000;
    test::KtrBytes b;
    b.Header("Texts", {test::Chan(32, kKindText, "text/plain", "Notes", "-koi8"),
                       test::Chan(33, kKindText, "text/plain", "Log", "")});
    b.Time(t0).Data(32, "\xA3\xCC\xCB\xC1 \xB3\xD6");  // "ёлка Ёж" in KOI8-R
    b.Time(t0 + 1).Data(33, "Gr\xC3\xBC\xC3\x9F" "e");
    b.Time(t0 + 2).Data(33, "<b>bold</b> & more");
    b.Time(t0 + 3).Data(33, "line\n00:00:01.000 --> 00:00:02.000");
    b.Time(t0 + 4).Data(33, "last");
    b.WriteTo(rec);
    for (const char* name : {"t.srt", "t.vtt", "t.mkv", "t.mp4"}) {
        SCOPED_TRACE(name);
        std::string out = dir.File(name), msg;
        ASSERT_EQ(Save(rec, out, "-c 32,33", &msg), 0) << msg;
        std::string srt;
        for (int track = 0; track < (std::strstr(name, ".m") ? 2 : 1); ++track)
            srt += test::RunCapture("ffmpeg -v error -i " + test::ShellQuote(out) + " -map 0:s:" +
                                    std::to_string(track) + " -f srt -");
        std::erase(srt, '\r');
        for (const char* want : {"ёлка Ёж", "Grüße", "bold", "& more", "00:00:01.000 -- > 00:00:02.000", "last"})
            EXPECT_NE(srt.find(want), std::string::npos) << want << "\n" << srt;
        size_t cues = 0;
        for (size_t at = srt.find(" --> "); at != std::string::npos; at = srt.find(" --> ", at + 1)) ++cues;
        EXPECT_EQ(cues, 5u) << srt;
        EXPECT_NE(srt.find("00:00:04,000 --> 00:00:05,000\n"), std::string::npos) << srt;
    }
}

TEST_F(FilmTest, Mp4IsH264AacAndMovText) {
    std::string m4v = dir.File("cam.m4v");
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 6 --m4v " + test::ShellQuote(m4v), "rec.ktr");
    std::string out = dir.File("all.mp4"), msg;
    ASSERT_EQ(Save(rec, out, "-c 1,17,32", &msg), 0) << msg;
    auto probe = test::Probe(out);
    ExpectTracks(probe, {{"video", "h264", "Camera 1"}, {"audio", "aac", "Radio"}, {"subtitle", "mov_text", "Operator notes"}},
                 "handler_name");
    EXPECT_EQ(probe["streams"][0].value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(Tag(probe["format"], "title"), "Recording 1");
    EXPECT_NEAR(Seconds(probe["format"], "duration"), 6.0, 0.04);
    EXPECT_EQ(TextTimes(out), (std::vector<double>{0, 2, 4}));

    // The pictures: as many as the camera's, and close to them.
    auto source = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(m4v) +
                                        " -vsync passthrough -f rawvideo -pix_fmt gray -");
    auto made = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(out) +
                                      " -map 0:v -vsync passthrough -f rawvideo -pix_fmt gray -");
    ASSERT_EQ(made.size(), source.size());
    double se = 0;
    for (size_t i = 0; i < made.size(); ++i) se += (double(made[i]) - source[i]) * (double(made[i]) - source[i]);
    EXPECT_GT(10 * std::log10(255.0 * 255.0 / (se / double(made.size()) + 1e-9)), 30.0);

    // The sound: the WAV export's length and level.
    std::string wav = dir.File("radio.wav");
    ASSERT_EQ(Save(rec, wav, "-c 17", &msg), 0) << msg;
    auto pcm = test::ReadFileBytes(wav);
    auto aac = test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(out) + " -map 0:a -f s16le -");
    EXPECT_NEAR(double(aac.size()) / 2 / 8000, double(pcm.size() - 44) / 2 / 8000, 0.02);
    double level = test::Rms(test::Samples16(pcm, 44));
    EXPECT_NEAR(test::Rms(test::Samples16(aac)), level, level * 0.15);
}

TEST_F(FilmTest, ChannelsAFilmCannotHoldAreRefused) {
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 2", "rec.ktr");
    std::string odd = dir.File("odd.ktr");
    test::KtrBytes b;
    b.Header("odd", {test::Chan(1, kKindVideo, "mp4v", "Cam", "-width=351 -height=288")}).Time(1141394709).Data(1, "x");
    b.WriteTo(odd);
    struct Case {
        const char* name;
        std::string rec;
        const char* args;
        const char* message;
    } cases[] = {
        {"x.mkv", rec, "-c 1,192", "cannot be saved as video file"},
        {"x.mp4", rec, "-c 255", "cannot be saved as video file"},
        {"y.mp4", odd, "-c 1", "needs an even width and height"},
        {"y.mkv", odd, "-c 1 --codec libx264", "the libx264 encoder does not take 351x288 pictures"},
    };
    for (const auto& c : cases) {
        std::string out = dir.File(c.name), msg;
        EXPECT_EQ(Save(c.rec, out, c.args, &msg), 1) << c.name;
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.name << ": " << msg;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
}

// --codec makes a film's pictures again with a compressor of `ktr codecs`
// (named as for AVI: any case, "DIB" for uncompressed); without it MKV copies
// and MP4 makes H.264. A compressor the container's muxer cannot hold is
// refused before a file is made, naming both.
TEST_F(FilmTest, CodecChoosesTheCompressorOfTheVideoTrack) {
    std::string rec = test::GenerateRecording(dir, "--seed 5 --seconds 3", "rec.ktr");
    struct Case {
        const char* out;
        const char* codec;
        int status;
        const char* want;  // the video track's codec, or a part of the refusal
    } cases[] = {
        {"copy.mkv", "", 0, "mpeg4"},
        {"x264.mkv", "--codec libx264", 0, "h264"},
        {"ffv1.mkv", "--codec FFV1", 0, "ffv1"},
        {"mjpeg.mkv", "--codec mjpeg", 0, "mjpeg"},
        {"raw.mkv", "--codec DIB", 0, "rawvideo"},
        {"h264.mp4", "", 0, "h264"},
        {"mpeg4.mp4", "--codec mpeg4", 0, "mpeg4"},
        {"ffv1.mp4", "--codec ffv1", 1, "An MP4 film cannot hold ffv1 pictures"},
        {"raw.mp4", "--codec raw", 1, "An MP4 film cannot hold DIB pictures"},
        {"hfyu.mkv", "--codec huffyuv", 1, "An MKV film cannot hold huffyuv pictures"},
        {"none.mkv", "--codec nosuch", 2, "not a usable compressor: nosuch"},
        {"sound.wav", "--codec mpeg4", 1, "--codec applies to .avi, .mkv and .mp4 output only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + c.codec);
        std::string out = dir.File(c.out), msg;
        ASSERT_EQ(Save(rec, out, std::string("-c 1,16 ") + c.codec, &msg), c.status) << msg;
        if (c.status != 0) {
            EXPECT_NE(msg.find(c.want), std::string::npos) << msg;
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_EQ(msg.find(" @ 0x"), std::string::npos) << "FFmpeg's notes reached the terminal: " << msg;
        auto probe = test::Probe(out);
        ASSERT_EQ(probe["streams"].size(), 2u);
        EXPECT_EQ(probe["streams"][0].value("codec_name", ""), c.want);
        EXPECT_EQ(Tag(probe["streams"][0], std::strstr(c.out, ".mp4") ? "handler_name" : "title"), "Camera 1");
        EXPECT_NEAR(Seconds(probe["format"], "duration"), 3.0, 0.08);
    }
    // Without pictures the compressor has nothing to do, and that is said.
    std::string msg;
    ASSERT_EQ(Save(rec, dir.File("sound.mkv"), "-c 16 --codec mjpeg", &msg), 0) << msg;
    EXPECT_NE(msg.find("--codec had no effect: no video channel was saved"), std::string::npos) << msg;
}

// Pictures made again are the copied ones: as many, at the same times, and
// with a lossless compressor the same pictures.
TEST_F(FilmTest, RecodedPicturesAreTheCopiedOnes) {
    std::string rec = test::GenerateRecording(dir, "--seed 11 --seconds 4", "rec.ktr");
    std::string copy = dir.File("copy.mkv"), ffv1 = dir.File("ffv1.mkv"), x264 = dir.File("x264.mkv"), msg;
    ASSERT_EQ(Save(rec, copy, "-c 1", &msg), 0) << msg;
    ASSERT_EQ(Save(rec, ffv1, "-c 1 --codec ffv1", &msg), 0) << msg;
    ASSERT_EQ(Save(rec, x264, "-c 1 --codec libx264", &msg), 0) << msg;
    auto decode = [](const std::string& path) {
        return test::RunCaptureBytes("ffmpeg -v error -i " + test::ShellQuote(path) +
                                     " -map 0:v -vsync passthrough -f rawvideo -pix_fmt yuv420p -");
    };
    auto copied = decode(copy);
    const size_t picture = 512 * 288 * 3 / 2;
    ASSERT_GT(copied.size(), 0u);
    ASSERT_EQ(copied.size() % picture, 0u);
    EXPECT_TRUE(decode(ffv1) == copied) << "the FFV1 pictures differ from the copied ones";
    EXPECT_EQ(decode(x264).size(), copied.size()) << "frame count";
    EXPECT_EQ(PacketTimes(ffv1, "v:0"), PacketTimes(copy, "v:0"));
}

// The batch form hands --codec to every recording's save.
TEST_F(FilmTest, BatchSavePassesTheCodecOn) {
    std::string a = test::GenerateRecording(dir, "--seed 3 --seconds 2", "a.ktr");
    std::string b = test::GenerateRecording(dir, "--seed 4 --seconds 2", "b.ktr");
    int status = 0;
    std::string msg = test::RunCapture(test::ShellQuote(KTR_CLI_PATH) + " save " + test::ShellQuote(a) + " " +
                                           test::ShellQuote(b) + " -c 1 -o " + test::ShellQuote(dir.File("{stem}.mkv")) +
                                           " --codec mjpeg -q 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << msg;
    for (const char* name : {"a.mkv", "b.mkv"}) {
        auto probe = test::Probe(dir.File(name));
        ASSERT_EQ(probe["streams"].size(), 1u) << name;
        EXPECT_EQ(probe["streams"][0].value("codec_name", ""), "mjpeg") << name;
    }
}

#endif

}  // namespace
}  // namespace ktr
