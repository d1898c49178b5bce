// The timeline picture, checked by its pixels at known times: a gap's
// columns are shaded, a channel's row is filled where it was active and empty
// where the recording has nothing, damage is marked, section marks are
// ticks. The files written are read back by outside readers.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "indexer/scan.h"
#include "ktrgen_fixture.h"
#include "plot/timeline.h"
#include "run_program.h"

using namespace ktr;
using namespace ktr::test;

namespace {

constexpr int64_t kStart = 1709280000;

class Timeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_timeline";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
    }

    static ScanResult Scan(const std::string& path) {
        ScanResult r;
        std::string error;
        EXPECT_TRUE(ScanFile(path, r, {}, {}, error)) << error;
        return r;
    }

    static QImage Draw(const ScanResult& r, const TimelineLayout& l) {
        QImage image(kTimelineWidth, TimelineHeight(r), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QPainter p(&image);
        DrawTimeline(p, l, r);
        return image;
    }

    static const TimelineLayout::Row& RowOf(const TimelineLayout& l, int channel) {
        for (const auto& r : l.rows)
            if (r.channel == channel) return r;
        throw std::runtime_error("no row for channel " + std::to_string(channel));
    }

    // The colour in the middle of second t of a row.
    static QColor At(const QImage& image, const TimelineLayout& l, const QRect& row, int64_t t) {
        int x = static_cast<int>((l.X(t) + l.X(t + 1)) / 2);
        return image.pixelColor(x, row.center().y());
    }
};

// Ten minutes: the level rows follow the levels, the gap is grey across all
// rows, damage is red, section marks are ticks.
TEST_F(Timeline, PixelsAtKnownTimes) {
    TempDir dir;
    auto rec = GenerateRecording(dir,
                                 "--seconds 600 --channels pcm,ima,text,level,marks --gap 300:60 --damage 450:100",
                                 "ten.ktr");
    ScanResult r = Scan(rec);
    ASSERT_EQ(r.gaps.size(), 1u);
    ASSERT_EQ(r.damage.size(), 1u);
    TimelineLayout l = LayoutTimeline(r, kTimelineWidth);
    EXPECT_EQ(l.first, kStart);
    EXPECT_EQ(l.span, 660);
    QImage image = Draw(r, l);
    const QColor gap = TimelineColors::Gap(), background = TimelineColors::Background();

    // In the gap (seconds 300..359 of the clock) every row is grey.
    for (const auto& row : {l.bands.rect, RowOf(l, 16).rect, RowOf(l, 32).rect, l.marks.rect})
        for (int64_t t : {kStart + 302, kStart + 330, kStart + 357}) EXPECT_EQ(At(image, l, row, t), gap) << t;

    // The microphone's row shows its level where the level records give one.
    int loud = -1, quiet = -1;
    for (const ScanSection& s : r.sections) {
        if (s.time > kStart + 100) break;
        int level = s.LevelOf(16);
        if (level > 50 && loud < 0) loud = s.time;
        if (level >= 0 && level < 15 && quiet < 0) quiet = s.time;
    }
    ASSERT_GE(loud, 0);
    QColor c = At(image, l, RowOf(l, 16).rect, loud);
    EXPECT_NE(c, background);
    EXPECT_EQ(c, TimelineColors::Level(r.sections[static_cast<size_t>(loud - kStart)].LevelOf(16)));
    if (quiet >= 0) EXPECT_NE(At(image, l, RowOf(l, 16).rect, quiet), c);
    // The text channel has no level: its row shows when it recorded.
    EXPECT_EQ(At(image, l, RowOf(l, 32).rect, kStart + 10), TimelineColors::Presence());
    // The configuration band runs across the recording.
    EXPECT_EQ(At(image, l, l.bands.rect, kStart + 200), TimelineColors::Band(0));

    // Section marks at seconds 2, 12, ...: ticks there, nothing between.
    EXPECT_EQ(image.pixelColor(static_cast<int>(l.X(kStart + 12)), l.marks.rect.center().y()), TimelineColors::Mark());
    EXPECT_EQ(At(image, l, l.marks.rect, kStart + 7), background);

    // The damage is a red line where it lies (before the time record of second 450, now 510 on the clock).
    const ScanDamage& d = r.damage[0];
    ASSERT_TRUE(d.hasAfter);
    EXPECT_EQ(d.after, kStart + 510);
    EXPECT_EQ(image.pixelColor(static_cast<int>(l.X(d.after)), RowOf(l, 32).rect.center().y()), TimelineColors::Damage());
}

// A day: each pixel column holds a minute; the gap of an hour is grey and the
// rows are drawn in runs, not second by second.
TEST_F(Timeline, ADayFitsTheWidth) {
    TempDir dir;
    auto rec = GenerateRecording(dir, "--seconds 86400 --fps 1 --channels text,level,marks --gap 43200:3600",
                                 "day.ktr");
    ScanResult r = Scan(rec);
    TimelineLayout l = LayoutTimeline(r, kTimelineWidth);
    EXPECT_EQ(l.span, 86400 + 3600);
    QImage image = Draw(r, l);
    EXPECT_EQ(At(image, l, RowOf(l, 32).rect, kStart + 43200 + 1800), TimelineColors::Gap());
    EXPECT_EQ(At(image, l, RowOf(l, 32).rect, kStart + 3600), TimelineColors::Presence());

    // Written as PNG and SVG; read back by outside readers.
    for (const char* ext : {".png", ".svg"}) {
        std::string out = dir.File(std::string("day") + ext);
        std::string error;
        ASSERT_TRUE(WriteTimeline(r, out, error)) << error;
        ProgramResult probe =
            std::string(ext) == ".png"
                ? RunProgram("ffprobe", "-v error -show_entries stream=width,height -of csv=p=0 " + ShellQuote(out))
                : RunProgram("python3", "-c \"import sys,xml.etree.ElementTree as E; "
                                        "print(E.parse(sys.argv[1]).getroot().get('viewBox'))\" " +
                                            ShellQuote(out));
        ASSERT_EQ(probe.status, 0) << probe.out;
        const std::string& got = probe.out;
        EXPECT_NE(got.find(std::to_string(kTimelineWidth)), std::string::npos) << ext << ": " << got;
        EXPECT_NE(got.find(std::to_string(TimelineHeight(r))), std::string::npos) << ext << ": " << got;
    }
    std::string error;
    EXPECT_FALSE(WriteTimeline(r, dir.File("no/such/folder.png"), error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
