// Table-driven tests of the pure rules of a save: size texts, command-line
// times, part names, output modes, selection rules, the WAV format block and
// its size fields, and the recording-mode state.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "export/batch_plan.h"
#include "export/failure_text.h"
#include "export/recording_mode.h"
#include "export/split_context.h"
#include "export/wave_writer.h"
#include "export/output_format.h"
#include "resources/string_table.h"

namespace ktr {
namespace {

TEST(ParseSize, DialogRule) {
    struct Case {
        const char* text;
        int64_t bytes;
    } cases[] = {
        {"", 0},           {"100K", 102400},         {"100k", 102400},    {"650m", 681574400},
        {"700M", 734003200}, {"2G", 2147483648LL},   {"1.5M", 1048576},   {"123", 123},
        {"abc", 0},        {"12X", 12},              {" 42", 42},         {"-5M", -5242880},
        {"K", 0},          {"8G", 8589934592LL},     {"+7", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSize(c.text), c.bytes) << c.text;
}

TEST(ParseSize, StrictCommandLineForm) {
    struct Case {
        const char* text;
        std::optional<int64_t> bytes;
    } cases[] = {
        {"0", 0},        {"100K", 102400}, {"650m", 681574400}, {"2G", 2147483648LL}, {"2g", 2147483648LL},
        {"1234", 1234},  {"1.5M", {}},     {"abc", {}},         {"-5M", {}},          {"", {}},
        {"M", {}},       {"5T", {}},       {" 5", {}},          {"5 ", {}},           {"99999999999999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSizeStrict(c.text), c.bytes) << c.text;
}

TEST(ParseUtcTime, AcceptedForms) {
    struct Case {
        const char* text;
        std::optional<int32_t> t;
    } cases[] = {
        {"2006-03-03 14:05:09", 1141394709}, {"2006-03-03T14:05:09", 1141394709}, {"1141394709", 1141394709},
        {"0", 0},                            {"1970-01-01 00:00:00", 0},          {"2038-01-19 03:14:07", INT_MAX},
        {"2038-01-19 03:14:08", {}},         {"2006-02-29 00:00:00", {}},         {"2004-02-29 00:00:00", 1078012800},
        {"2006-13-01 00:00:00", {}},         {"2006-03-03 24:00:00", {}},         {"2006-3-3 1:2:3", {}},
        {"yesterday", {}},                   {"-5", {}},                          {"", {}},
        {"99999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseUtcTime(c.text), c.t) << c.text;
}

TEST(PartName, InsertedBeforeTheLastFourCharacters) {
    struct Case {
        const char* path;
        int n;
        const char* part;
    } cases[] = {
        {"/rec/out.ktr", 0, "/rec/out.part0.ktr"},
        {"/rec/out.ktr", 12, "/rec/out.part12.ktr"},
        {"/rec/x.mpeg", 1, "/rec/x..part1mpeg"},  // a longer extension is cut all the same
        {"/rec/name", 3, "/rec/.part3name"},
        {"abc", 0, ".part0abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(PartName(c.path, c.n), c.part) << c.path;
}

// A save step's text: a file that cannot be made says "writing failed"
// whatever its kind; a later step says its kind; a cancel or none goes on.
TEST(SaveStep, TextOfEachOutcome) {
    const IoFailure full{IoFailure::Kind::kDiskFull, ENOSPC, "out.ktr"};
    struct Case {
        SaveStep step;
        bool goesOn;
        bool nameTaken;
        int text;
    } cases[] = {
        {SaveStep::GoOn(), true, false, kTextNone},
        {SaveStep::NameTaken(), false, true, kTextNone},
        {SaveStep::OpenFailed(full), false, false, kTextWritingFailed},
        {SaveStep::Of(full), false, false, kTextDiskFull},
        {SaveStep::Of(IoFailure::kReadFailed), false, false, kTextUnableToRead},
        {SaveStep::Of(IoFailure::kCancelled), true, false, kTextNone},
        {SaveStep::Of(IoFailure::kNone), true, false, kTextNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.step.GoesOn(), c.goesOn);
        EXPECT_EQ(c.step.NameWasTaken(), c.nameTaken);
        EXPECT_EQ(c.step.Text(), c.text);
    }
    // The failure keeps the file and the system's reason for the message.
    EXPECT_EQ(SaveStep::OpenFailed(full).failure.path, "out.ktr");
    EXPECT_EQ(SaveStep::Of(full).failure.systemError, ENOSPC);
}

TEST(OutputFormats, ExtensionsAreCaseSensitive) {
    for (const char* ext : {"ktr", "txt", "wav", "ogg", "flac", "avi", "mkv", "mp4", "srt", "vtt"}) {
        const FormatInfo* f = FindFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_NE(f->create, nullptr) << ext;
        EXPECT_EQ(f->splits, std::string(ext) == "ktr") << ext;
    }
    for (const char* ext : {"KTR", "Wav", "", "mp3", "SRT"}) EXPECT_EQ(FindFormat(ext), nullptr) << ext;
}

// The dialog's filter, the help and the refusal of an unknown extension
// are read from the table.
TEST(OutputFormats, TheTableGivesTheListsThatNameThem) {
    EXPECT_EQ(SaveDialogFilter(),
              "KTR recordings (*.ktr)|*.ktr|Text files (*.txt)|*.txt|PCM sound (*.wav)|*.wav|Compressed sound (*.ogg)|*.ogg|"
              "Lossless sound (*.flac)|*.flac|Video files (*.avi)|*.avi|Matroska films (*.mkv)|*.mkv|"
              "MP4 films (*.mp4)|*.mp4|SubRip subtitles (*.srt)|*.srt|"
              "WebVTT subtitles (*.vtt)|*.vtt||");
    EXPECT_EQ(WritableExtensions(), "ktr, txt, wav, ogg, flac, avi, mkv, mp4, srt, vtt");
    // The window names each format by its row's text: the same label in
    // English, and a label of its own in every language.
    for (const FormatInfo* f : OutputFormats()) {
        const char* en = WindowTextFor(ETextLanguage::English, f->filterText);
        ASSERT_NE(en, nullptr) << f->extension;
        EXPECT_STREQ(en, f->filterLabel) << f->extension;
        for (ETextLanguage language : {ETextLanguage::German, ETextLanguage::Russian}) {
            const char* text = WindowTextFor(language, f->filterText);
            ASSERT_NE(text, nullptr) << f->extension;
            EXPECT_NE(*text, '\0') << f->extension;
        }
    }
    EXPECT_EQ(UnknownExtensionText(),
              "Unknown output file type. Use a name ending in .ktr, .txt, .wav, .ogg, .flac, .avi, .mkv, .mp4, .srt or "
              ".vtt.");
}

// The file line and the detail of a failure, each on a line of its own;
// either alone when the other is missing.
TEST(Rules, FailureDetailJoinsTheFileAndTheDetail) {
    auto with = [](IoFailure f, const char* detail) {
        f.detail = detail;
        return f;
    };
    struct Case {
        IoFailure failure;
        std::string text;
    } cases[] = {
        {IoFailure::kFailed, ""},
        {{IoFailure::kDiskFull, EFBIG, "/o/a.flac"}, "/o/a.flac: File too large"},
        {{IoFailure::kFailed, 0, "/o/a.flac"}, "/o/a.flac: failed"},
        {with(IoFailure::kFailed, "Channel 16 holds 32-bit sound."), "Channel 16 holds 32-bit sound."},
        {with({IoFailure::kDiskFull, EFBIG, "/o/a.mkv"}, "/o/a.mkv was removed."),
         "/o/a.mkv: File too large\n/o/a.mkv was removed."},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureDetail(c.failure), c.text) << c.text;
    // What a writer could not do comes after what the file said.
    const IoFailure removed = with({IoFailure::kFailed, ENOSPC, "/o/a.avi"}, "/o/a.avi was removed.");
    EXPECT_EQ(FailureDetail(AddDetail(removed, "Out of memory.")),
              "/o/a.avi: No space left on device\n/o/a.avi was removed.\nOut of memory.");
    EXPECT_EQ(FailureDetail(AddDetail(IoFailure::kFailed, "Out of memory.")), "Out of memory.");
    EXPECT_EQ(FailureDetail(AddDetail(removed, "")), "/o/a.avi: No space left on device\n/o/a.avi was removed.");
}

// A selection built from (number, kind) pairs, in the order ticked.
CChannelSelection Sel(std::initializer_list<std::pair<int, int>> chosen, size_t slots = 6) {
    CChannelSelection s;
    ChannelTable t(slots);
    s.Reset(t);
    for (auto [n, k] : chosen) s.Select(n, k);
    return s;
}

TEST(SelectionRules, TextWavAvi) {
    struct Case {
        const char* what;
        CChannelSelection sel;
        bool text, wav, avi;
        bool film = true;  // MKV and MP4: any video, sound and text channels
    } cases[] = {
        {"two text", Sel({{4, kKindText}, {5, kKindText}}), true, false, false},
        {"one audio", Sel({{2, kKindAudio}}), false, true, false},
        {"two audio", Sel({{2, kKindAudio}, {3, kKindAudio}}), false, false, false},
        {"audio and text", Sel({{2, kKindAudio}, {4, kKindText}}), false, false, false},
        {"video", Sel({{1, kKindVideo}}), false, false, true},
        {"video and audio", Sel({{1, kKindVideo}, {2, kKindAudio}}), false, false, true},
        {"four video one audio",
         Sel({{1, kKindVideo}, {2, kKindVideo}, {3, kKindVideo}, {4, kKindVideo}, {5, kKindAudio}}), false, false,
         true},
        {"five video",
         Sel({{1, kKindVideo}, {2, kKindVideo}, {3, kKindVideo}, {4, kKindVideo}, {5, kKindVideo}}), false, false,
         false},
        {"video and text", Sel({{1, kKindVideo}, {4, kKindText}}), false, false, false},
        {"video and binary", Sel({{1, kKindVideo}, {5, kKindBinary}}), false, false, false, false},
        {"image", Sel({{5, kKindImage}}), false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SuitsText(c.sel), c.text) << c.what;
        EXPECT_EQ(SuitsWav(c.sel), c.wav) << c.what;
        EXPECT_EQ(SuitsAvi(c.sel), c.avi) << c.what;
        // Each format applies its rule.
        EXPECT_EQ(FindFormat("txt")->accepts(c.sel), c.text) << c.what;
        EXPECT_EQ(FindFormat("wav")->accepts(c.sel), c.wav) << c.what;
        EXPECT_EQ(FindFormat("avi")->accepts(c.sel), c.avi) << c.what;
        EXPECT_TRUE(FindFormat("ktr")->accepts(c.sel)) << c.what;
        for (const char* sound : {"flac", "ogg"}) EXPECT_EQ(FindFormat(sound)->accepts(c.sel), c.wav) << c.what;
        for (const char* texts : {"srt", "vtt"}) EXPECT_EQ(FindFormat(texts)->accepts(c.sel), c.text) << c.what;
        for (const char* film : {"mkv", "mp4"}) EXPECT_EQ(FindFormat(film)->accepts(c.sel), c.film) << c.what;
    }
    // A deselected slot keeps its kind but no longer counts.
    CChannelSelection s = Sel({{1, kKindVideo}, {4, kKindText}});
    s.Deselect(4);
    EXPECT_TRUE(SuitsAvi(s));
    // Subtitles and films need a channel.
    CChannelSelection none = Sel({});
    for (const char* ext : {"srt", "vtt", "mkv", "mp4"}) EXPECT_FALSE(FindFormat(ext)->accepts(none)) << ext;
}

// The channels of another recording that stand for the ones chosen in the
// first: by number (same kind), or by kind and title where numbers differ.
TEST(SelectionRules, ChannelsOfAnotherRecording) {
    auto ch = [](int n, int kind, const char* title) { return ChannelEntry{n, kind, "pcm", title, ""}; };
    const ChannelTable chosen = {ch(3, kKindAudio, "right"), ch(1, kKindAudio, "left")};
    struct Case {
        const char* what;
        ChannelTable other;
        ChannelMatch how;
        std::vector<int> numbers;  // empty: no match
        int missing;               // the chosen channel reported missing
    } cases[] = {
        {"same table", {ch(1, kKindAudio, "left"), ch(3, kKindAudio, "right")}, ChannelMatch::kNumber, {3, 1}, 0},
        {"number of another kind", {ch(1, kKindAudio, "left"), ch(3, kKindVideo, "right")}, ChannelMatch::kNumber, {}, 3},
        {"renumbered, by number", {ch(5, kKindAudio, "right"), ch(6, kKindAudio, "left")}, ChannelMatch::kNumber, {}, 3},
        {"renumbered, by title", {ch(5, kKindAudio, "right"), ch(6, kKindAudio, "left")}, ChannelMatch::kKindTitle, {5, 6}, 0},
        {"title of another kind", {ch(5, kKindText, "right"), ch(6, kKindAudio, "left")}, ChannelMatch::kKindTitle, {}, 3},
        {"same number preferred", {ch(2, kKindAudio, "right"), ch(3, kKindAudio, "right"), ch(1, kKindAudio, "left")},
         ChannelMatch::kKindTitle, {3, 1}, 0},
        {"no title", {ch(1, kKindAudio, "left")}, ChannelMatch::kKindTitle, {}, 3},
    };
    for (const auto& c : cases) {
        ChannelEntry missing;
        auto found = MatchChannels(chosen, c.other, c.how, &missing);
        std::vector<int> numbers;
        if (found) {
            for (const auto& e : *found) numbers.push_back(e.number);
        } else {
            EXPECT_EQ(missing.number, c.missing) << c.what;
        }
        EXPECT_EQ(numbers, c.numbers) << c.what;
    }
    // Two chosen channels with one title take two channels, never one twice.
    const ChannelTable twins = {ch(1, kKindAudio, "mic"), ch(2, kKindAudio, "mic")};
    auto found = MatchChannels(twins, {ch(7, kKindAudio, "mic"), ch(8, kKindAudio, "mic")}, ChannelMatch::kKindTitle);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)[0].number, 7);
    EXPECT_EQ((*found)[1].number, 8);
    EXPECT_FALSE(MatchChannels(twins, {ch(7, kKindAudio, "mic")}, ChannelMatch::kKindTitle));
}

TEST(WaveFormat, ParseAudioOptions) {
    struct Case {
        const char* options;
        bool ok;
        PcmFormat f;
    } cases[] = {
        {"-rate=8000 -bits=16 -mono", true, {1, 1, 8000, 16000, 2, 16}},
        {"-stereo -rate=22050 -bits=8", true, {1, 2, 22050, 44100, 2, 8}},
        {"-mono -stereo -rate=44100 -bits=16", true, {1, 1, 44100, 88200, 2, 16}},
        {"-pcm -rate=16000 -bits=16 -stereo -nosnd", true, {1, 2, 16000, 64000, 4, 16}},
        // Incomplete strings stop at the first missing option; the later fields keep their values (zero).
        {"-rate=8000 -mono", false, {0, 0, 0, 0, 0, 0}},
        {"-bits=16 -mono", false, {0, 0, 0, 0, 0, 16}},
        {"-bits=16 -rate=8000", false, {0, 0, 8000, 0, 0, 16}},
    };
    for (const auto& c : cases) {
        PcmFormat f;
        EXPECT_EQ(ParseAudioOptions(c.options, f), c.ok) << c.options;
        EXPECT_EQ(f, c.f) << c.options;
    }
}

TEST(WaveFormat, SizeFields) {
    struct Case {
        int64_t length;
        uint32_t riff, data;
        bool tooLarge;
    } cases[] = {
        {44, 36, 0, false},
        {1044, 1036, 1000, false},
        {0xFFFFFFFFLL, 0xFFFFFFF7u, 0xFFFFFFD3u, false},
        {0xFFFFFFFFLL + 8, 0xFFFFFFFFu, 0xFFFFFFDBu, false},
        // From here the RIFF size no longer fits: both fields say "to the end of the file".
        {0xFFFFFFFFLL + 9, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
        {(1LL << 33) + 44, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
    };
    for (const auto& c : cases) {
        WaveSizes s = WaveSizesFor(c.length);
        EXPECT_EQ(s.riff, c.riff) << c.length;
        EXPECT_EQ(s.data, c.data) << c.length;
        EXPECT_EQ(s.tooLarge, c.tooLarge) << c.length;
    }
}

// Runs a block with TZ set, then restores it.
template <typename F>
void WithZone(const char* zone, F f) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", zone, 1);
    tzset();
    f();
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(RecordingMode, FieldsAreUtcInEveryZone) {
    // Summer and winter times, around a daylight-saving change, and the range ends.
    const int32_t times[] = {1141394709, 1152000000, 1143334800, 1143338400, 0, INT_MAX};
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        WithZone(zone, [&] {
            for (int32_t t : times) {
                TimeFields f = FieldsFromTime(t);
                EXPECT_EQ(TimeFromFields(f), t) << zone << " " << t;
            }
            EXPECT_EQ(FieldsFromTime(1141394709), (TimeFields{"3", "3", "2006", "14", "5", "9"}));
            // Year 05 and years after 2038 are not representable; empty fields are 1900.
            EXPECT_EQ(TimeFromFields({"3", "3", "05", "14", "5", "9"}), std::nullopt);
            EXPECT_EQ(TimeFromFields({"1", "1", "2040", "0", "0", "0"}), std::nullopt);
            EXPECT_EQ(TimeFromFields({"", "", "", "", "", ""}), std::nullopt);
            // Fields are normalised like a calendar conversion does: 32 March is 1 April.
            EXPECT_EQ(TimeFromFields({"32", "3", "2006", "0", "0", "0"}), ParseUtcTime("2006-04-01 00:00:00"));
        });
    }
}

TEST(RecordingMode, ApplyAndDefault) {
    WithZone("Europe/Berlin", [] {
        CRecordingMode m;
        // Before any file: empty fields, no start, no end.
        EXPECT_FALSE(m.FieldsShown());
        EXPECT_EQ(m.Apply("", {}, {}), CRecordingMode::ApplyResult::kApplied);
        EXPECT_EQ(m.m_nStart, kNoStart);
        EXPECT_EQ(m.m_nEnd, kNoEnd);

        // After reading (a summer time): unchanged fields give that start and no end.
        const int32_t first = 1152000000;
        m.Prepare(first);
        ASSERT_TRUE(m.FieldsShown());
        m.Apply("700M", m.StartFields(), m.EndFields());
        EXPECT_EQ(m.m_nStart, first);
        EXPECT_EQ(m.m_nEnd, kNoEnd);
        EXPECT_EQ(m.m_nSizeChoice, 734003200);

        // An end one hour later; an empty size keeps 700M; an unparsable one too.
        m.Prepare(first);
        m.Apply("", m.StartFields(), FieldsFromTime(first + 3600));
        EXPECT_EQ(m.m_nEnd, first + 3600);
        EXPECT_EQ(m.m_nSizeChoice, 734003200);
        m.Apply("abc", m.StartFields(), m.EndFields());
        EXPECT_EQ(m.m_nSizeChoice, 734003200);

        // A negative size is refused and changes nothing.
        m.Prepare(first);
        EXPECT_EQ(m.Apply("-5M", FieldsFromTime(first + 10), m.EndFields()), CRecordingMode::ApplyResult::kBadSize);
        EXPECT_EQ(m.m_nSizeChoice, 734003200);
        EXPECT_EQ(m.m_nStart, first);

        // Default, then Apply: no split and the whole recording (empty
        // fields: no start, no end), not a range that ends where it starts.
        m.Apply("", FieldsFromTime(first + 10), FieldsFromTime(first + 20));
        m.Default();
        EXPECT_EQ(m.m_nSizeChoice, 0);
        EXPECT_EQ(m.StartFields(), TimeFields{});
        EXPECT_EQ(m.EndFields(), TimeFields{});
        m.Apply("", m.StartFields(), m.EndFields());
        EXPECT_EQ(m.m_nSizeChoice, 0);
        EXPECT_EQ(m.m_nStart, kNoStart);
        EXPECT_EQ(m.m_nEnd, kNoEnd);
    });
}

}  // namespace
}  // namespace ktr

namespace {
struct QuietSink : ktr::IPassSink {
    void PostNotify(int, int) override {}
    void PostProgress(int) override {}
};

ktr::CStreamHeader Header(int64_t offset, int32_t first, const std::string& name, const std::string& title) {
    ktr::CStreamHeader h;
    h.offset = offset;
    h.size = 40 + static_cast<int64_t>(name.size());
    h.name = name;
    h.channels = {{32, ktr::kKindText, "text/plain", title, "-koi8"}, {16, ktr::kKindAudio, "audio/pcm", "mic", "-rate=8000"}};
    h.firstTime = first;
    h.bodyLength = static_cast<uint16_t>(30 + name.size());
    return h;
}

void ExpectSameHeader(const ktr::CStreamHeader& got, const ktr::CStreamHeader& want) {
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.firstTime, want.firstTime);
    EXPECT_EQ(got.bodyLength, want.bodyLength);
}
}  // namespace

// Points that repeat the name and channel table of the point made before
// share them; every point still gives back its own header, also after the
// point in force moved back and forth and points were inserted before it.
TEST(RecoveryPoints, RepeatedTablesAreSharedAndEveryHeaderComesBack) {
    QuietSink sink;
    ktr::CSplitContext ctx(sink);
    const std::vector<ktr::CStreamHeader> made = {
        Header(0, 100, "hall", "notes"),   Header(60, 101, "hall", "notes"),
        Header(120, 102, "hall", "other"), Header(180, 103, "a longer name than fits in place", "other"),
        Header(240, 104, "a longer name than fits in place", "other"),
    };
    for (const auto& h : made) ctx.AddRecoveryPoint(h, false);
    const auto& points = ctx.Points();
    ASSERT_EQ(points.size(), made.size());
    EXPECT_EQ(points[0].shape, points[1].shape);
    EXPECT_NE(points[1].shape, points[2].shape);
    EXPECT_NE(points[2].shape, points[3].shape);
    EXPECT_EQ(points[3].shape, points[4].shape);
    for (int i : {4, 0, 2, 1, 3}) {
        ctx.SetCurrent(i);
        ASSERT_NE(ctx.Current(), nullptr);
        ExpectSameHeader(*ctx.Current(), made[static_cast<size_t>(i)]);
        ExpectSameHeader(points[static_cast<size_t>(i)].Header(), made[static_cast<size_t>(i)]);
    }
    // A point inserted after the current one (not at the end) moves the
    // others; the current point's header follows the index in force.
    ctx.SetCurrent(1);
    ExpectSameHeader(*ctx.Current(), made[1]);
    ctx.SetCurrent(0);
    const ktr::CStreamHeader inserted = Header(30, 99, "hall", "notes");
    EXPECT_EQ(ctx.AddRecoveryPoint(inserted, false), 1);
    ExpectSameHeader(*ctx.Current(), inserted);
    ctx.SetCurrent(2);
    ExpectSameHeader(*ctx.Current(), made[1]);
    // A first time met again is the point already made.
    EXPECT_EQ(ctx.AddRecoveryPoint(Header(999, 102, "x", "y"), false), 3);
    EXPECT_EQ(ctx.Points().size(), made.size() + 1);
    ctx.ResetPoints();
    EXPECT_EQ(ctx.Current(), nullptr);
}

// Configurations met by a running save, in time order and not: a first time
// met before is its point wherever the point stands (appended last, moved by
// an insertion, put back by RestorePoints), and a table the pass shared
// gives one shape only while name and table stay the same.
TEST(RecoveryPoints, MetConfigurationsFindTheirPointInAnyOrder) {
    QuietSink sink;
    ktr::CSplitContext ctx(sink);
    const auto table = std::make_shared<const ktr::ChannelTable>(Header(0, 0, "", "notes").channels);
    const auto other = std::make_shared<const ktr::ChannelTable>(Header(0, 0, "", "other").channels);
    const auto met = [&](int32_t first, const std::shared_ptr<const ktr::ChannelTable>& t,
                         const std::string& name = "hall") {
        ktr::MetConfiguration m;
        m.offset = 1000 + first;
        m.size = 50;
        m.name = name;
        m.channels = t;
        m.firstTime = first;
        m.bodyLength = 40;
        return ctx.AddPointUnderSelection(m);
    };
    for (int32_t t = 100; t < 110; ++t) EXPECT_EQ(met(t, table), t - 100);
    // Met again, newest first and oldest last: no index was asked so far.
    for (int32_t t : {109, 105, 100}) EXPECT_EQ(met(t, table), t - 100);
    ctx.SetCurrent(9);
    EXPECT_EQ(met(110, table), 10);
    EXPECT_EQ(met(110, other), 10);
    // Inserted after point 2: those after it move one on.
    ctx.SetCurrent(2);
    EXPECT_EQ(met(50, table), 3);
    EXPECT_EQ(met(103, table), 4);
    EXPECT_EQ(met(110, table), 11);
    EXPECT_EQ(met(50, table), 3);
    ctx.SetCurrent(11);
    EXPECT_EQ(met(111, other), 12);
    EXPECT_EQ(met(112, other, "stage"), 13);
    EXPECT_EQ(met(113, other, "stage"), 14);
    const auto& points = ctx.Points();
    ASSERT_EQ(points.size(), 15U);
    EXPECT_EQ(points[0].shape, points[11].shape);
    EXPECT_NE(points[11].shape, points[12].shape);
    EXPECT_EQ(points[12].shape->channels, *other);
    EXPECT_NE(points[12].shape, points[13].shape);
    EXPECT_EQ(points[13].shape, points[14].shape);
    EXPECT_EQ(points[14].Header().name, "stage");
    // Put back as a failed open does: the first times are found again.
    std::vector<ktr::RecoveryPoint> kept = points;
    ctx.ResetPoints();
    ctx.RestorePoints(std::move(kept), 14);
    EXPECT_EQ(met(105, table), 6);
    EXPECT_EQ(met(113, table), 14);
    EXPECT_EQ(met(114, table), 15);
    EXPECT_EQ(ctx.Points().size(), 16U);
}
