// The timeline strip on its own: it shows a scan's timeline; hovering tells
// the time and levels, dragging selects a time range, clicking a
// configuration band chooses it. (The scan is read by the recording's
// document: test_window_timeline.)
#include <QtTest>

#include "ktrgen_fixture.h"
#include "resources/string_table.h"
#include "resources/window_texts.h"
#include "splitter/recording_document.h"
#include "splitter/timeline_strip.h"

using namespace ktr;

namespace {
constexpr int64_t kStart = 1709280000;
}

class TimelineStripTest : public QObject {
    Q_OBJECT

private slots:
    void drawsTheScanAndAnswersTheMouse() {
        ktr::test::TempDir dir;
        auto rec = ktr::test::GenerateRecording(
            dir, "--seconds 60 --configs 2 --channels pcm,ima,level,marks --gap 40:20", "strip.ktr");
        CTimelineStrip strip;
        strip.resize(900, 200);
        strip.show();
        strip.ShowProgress(40);
        QVERIFY(strip.Scanning());
        QCOMPARE(strip.Progress(), 40);
        ScanResult scan;
        std::string error;
        QVERIFY(ScanFile(rec, scan, {}, {}, error));
        strip.SetScan(std::move(scan));
        QVERIFY(strip.Ready());
        QVERIFY(!strip.Scanning());
        QCOMPARE(strip.Progress(), 100);
        const TimelineLayout& l = strip.Layout();
        QCOMPARE(l.first, kStart);
        QCOMPARE(l.span, int64_t{80});

        // The gap (clock seconds 40..59) is shaded in the picture shown.
        QImage shown = strip.grab().toImage();
        int gapX = static_cast<int>((l.X(kStart + 45) + l.X(kStart + 46)) / 2);
        QCOMPARE(shown.pixelColor(gapX, l.rows.front().rect.center().y()), TimelineColors::Gap());

        // Hovering: the UTC time and the levels of that second.
        int x = static_cast<int>((l.X(kStart + 5) + l.X(kStart + 6)) / 2);
        QString hover = strip.HoverText(QPoint(x, l.rows.front().rect.center().y()));
        QVERIFY2(hover.startsWith("2024-03-01 08:00:05 UTC"), qPrintable(hover));
        QVERIFY2(hover.contains("channel 16: level"), qPrintable(hover));
        QVERIFY(strip.HoverText(QPoint(gapX, l.rows.front().rect.center().y())).contains("nothing recorded"));

        // Dragging from second 10 to second 20 selects that range.
        std::vector<std::pair<int64_t, int64_t>> ranges;
        strip.onRangeSelected = [&](int64_t a, int64_t b) { ranges.emplace_back(a, b); };
        std::vector<int> chosen;
        strip.onConfigurationChosen = [&](int i) { chosen.push_back(i); };
        const int y = l.rows.front().rect.center().y();
        auto xOf = [&](int64_t t) { return static_cast<int>((l.X(t) + l.X(t + 1)) / 2); };
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(xOf(kStart + 10), y));
        QTest::mouseMove(&strip, QPoint(xOf(kStart + 15), y));
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(xOf(kStart + 20), y));
        QCOMPARE(ranges.size(), size_t{1});
        QCOMPARE(ranges[0], std::make_pair(kStart + 10, kStart + 20));

        // A click on the second configuration's band chooses it.
        QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(xOf(kStart + 65), l.bands.rect.center().y()));
        QCOMPARE(chosen, std::vector<int>{1});

        // The save range is drawn over the timeline.
        strip.SetRange(kStart + 2, 2147483647);
        QImage withRange = strip.grab().toImage();
        QVERIFY(withRange.pixelColor(xOf(kStart + 30), y) != shown.pixelColor(xOf(kStart + 30), y));
        QCOMPARE(withRange.pixelColor(xOf(kStart + 1), y), shown.pixelColor(xOf(kStart + 1), y));
    }


    // The verdict over the timeline is said in the window's language.
    void theVerdictIsSaidInTheLanguage_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("verdict");
        const int en = static_cast<int>(ETextLanguage::English), de = static_cast<int>(ETextLanguage::German),
                  ru = static_cast<int>(ETextLanguage::Russian);
        QTest::newRow("whole, English") << "--seconds 20" << en << "whole";
        QTest::newRow("whole, German") << "--seconds 20" << de << QString::fromUtf8("vollständig");
        QTest::newRow("a gap, German") << "--seconds 60 --gap 40:20" << de << QString::fromUtf8("Lücken: 1 (20 s fehlen)");
        QTest::newRow("a gap, Russian") << "--seconds 60 --gap 40:20" << ru
                                        << QString::fromUtf8("пропусков: 1 (не хватает 20 с)");
    }
    void theVerdictIsSaidInTheLanguage() {
        QFETCH(QString, options);
        QFETCH(int, language);
        QFETCH(QString, verdict);
        ktr::test::TempDir dir;
        auto rec = ktr::test::GenerateRecording(dir, options.toStdString(), "verdict.ktr");
        ScanResult scan;
        std::string error;
        QVERIFY(ScanFile(rec, scan, {}, {}, error));
        auto text = [language](int id) {
            return QString::fromUtf8(WindowTextFor(static_cast<ETextLanguage>(language), id));
        };
        QCOMPARE(VerdictText(scan, text), verdict);
    }
};

QTEST_MAIN(TimelineStripTest)
#include "test_timeline_strip.moc"
