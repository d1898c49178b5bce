// The timeline strip on its own: it shows a scan's timeline; hovering tells
// the time and levels, dragging selects a time range, clicking a
// configuration band chooses it. (The scan is read by the recording's
// document: test_window_timeline.)
#include <QFontMetrics>
#include <QWheelEvent>
#include <QtTest>

#include "ktrgen_fixture.h"
#include "resources/string_table.h"
#include "resources/window_texts.h"
#include "splitter/recording_document.h"
#include "splitter/timeline_strip.h"

using namespace ktr;

namespace {
constexpr int64_t kStart = 1709280000;

// The strip shows what the recording's document would hand it: the scan of `rec`.
void ShowScanOf(CTimelineStrip& strip, const std::string& rec) {
    ScanResult scan;
    std::string error;
    QVERIFY(ScanFile(rec, scan, {}, {}, error));
    strip.SetScan(std::move(scan));
    QVERIFY(strip.Ready());
}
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

    // Lower than its timeline, the strip scrolls the channel rows; the bands
    // and the time axis stay where they are, and at the strip's least height
    // the axis is still there.
    void theAxisStaysInPlaceWhileTheRowsScroll() {
        ktr::test::TempDir dir;
        auto rec = ktr::test::GenerateRecording(dir, "--seconds 60 --mics 40", "many.ktr");
        CTimelineStrip strip;
        strip.resize(900, 240);
        strip.show();
        ShowScanOf(strip, rec);
        const TimelineLayout& l = strip.Layout();
        const int whole = strip.sizeHint().height();
        QVERIFY(whole > 2 * strip.height());
        QVERIFY(strip.ScrollBar()->isVisible());
        const int x = l.plot.left() + 5;
        auto axisShown = [&] {
            const int y = strip.StripY(l.axis.top());
            QCOMPARE(y, strip.height() - (whole - l.axis.top()));
            QCOMPARE(strip.grab().toImage().pixelColor(x, y), QColor(Qt::black));  // the axis line
        };
        axisShown();
        const int band = l.bands.rect.center().y();
        QCOMPARE(strip.StripY(band), band);
        const QRect first = l.rows.front().rect, last = l.rows.back().rect;
        QCOMPARE(strip.StripY(first.center().y()), first.center().y());
        QCOMPARE(strip.StripY(last.center().y()), -1);

        // The wheel scrolls the rows to the end: the last row shows, the first is gone.
        QWheelEvent wheel(QPointF(x, 120), strip.mapToGlobal(QPointF(x, 120)), {}, QPoint(0, -120 * 100), Qt::NoButton,
                          {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&strip, &wheel);
        QCOMPARE(strip.ScrollBar()->value(), strip.ScrollBar()->maximum());
        axisShown();
        QCOMPARE(strip.StripY(band), band);
        QCOMPARE(strip.StripY(first.center().y()), -1);
        const int lastAt = strip.StripY(last.center().y());
        QVERIFY(lastAt > band && lastAt < strip.StripY(l.axis.top()));
        QVERIFY(strip.LabelText(QPoint(10, lastAt)).startsWith(QString::number(l.rows.back().channel) + " "));
        // A drag on the scrolled rows is in the times under the mouse.
        std::vector<std::pair<int64_t, int64_t>> ranges;
        strip.onRangeSelected = [&](int64_t a, int64_t b) { ranges.emplace_back(a, b); };
        auto xOf = [&](int64_t t) { return static_cast<int>((l.X(t) + l.X(t + 1)) / 2); };
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(xOf(kStart + 10), lastAt));
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(xOf(kStart + 20), lastAt));
        QCOMPARE(ranges, (std::vector<std::pair<int64_t, int64_t>>{{kStart + 10, kStart + 20}}));

        // At its least height only the axis stays; what is above it scrolls.
        strip.resize(900, strip.minimumSizeHint().height());
        QApplication::processEvents();
        axisShown();
    }

    // A label that does not fit is elided ("…"), never cut; the tooltip says
    // it whole: a channel's title in the label column, a configuration's name
    // in a narrow band. The axis's labels lie inside the picture, the last
    // one at the right edge too.
    void labelsAreElidedAndTheirTooltipTellsThemWhole() {
        ktr::test::TempDir dir;
        auto rec = ktr::test::GenerateRecording(dir, "--seconds 240 --configs 24 --mics 2", "names.ktr");
        CTimelineStrip strip;
        strip.resize(900, 300);
        strip.show();
        ShowScanOf(strip, rec);
        const TimelineLayout& l = strip.Layout();
        const ScanResult& scan = *strip.Result();
        const QFont font = TimelineFont(strip.font());
        const QFontMetrics metrics(font);

        bool elidedRow = false;
        for (const TimelineLayout::Row& r : l.rows) {
            const int y = strip.StripY(r.rect.center().y());
            if (y < 0) continue;
            const QString whole = strip.LabelText(QPoint(10, y));
            QVERIFY(whole.startsWith(QString::number(r.channel) + " "));
            QVERIFY2(metrics.horizontalAdvance(r.label) <= l.plot.left() - 8, qPrintable(r.label));
            if (r.channel == 100) {
                QCOMPARE(whole, QString("100 Conference hall microphone 1"));
                QVERIFY2(r.label.endsWith(QChar(0x2026)), qPrintable(r.label));
                elidedRow = true;
            } else if (!r.label.endsWith(QChar(0x2026))) {
                QCOMPARE(r.label, whole);
            }
        }
        QVERIFY(elidedRow);

        bool elidedBand = false;
        for (size_t i = 0; i < scan.configurations.size(); ++i) {
            const QRect band = BandRect(l, scan, i);
            const QString name = QString::fromStdString(scan.configurations[i].name);
            const QString shown = BandLabel(l, scan, i, font);
            QVERIFY(metrics.horizontalAdvance(shown) <= band.width() - 5);
            elidedBand |= shown != name;
            if (shown != name && !shown.isEmpty()) QVERIFY(shown.endsWith(QChar(0x2026)));
            const QString tip = strip.HoverText(QPoint(band.center().x(), strip.StripY(band.center().y())));
            QVERIFY2(tip.contains("\n" + name), qPrintable(tip));
        }
        QVERIFY(elidedBand);

        // The axis's labels inside the picture: the times centred on their
        // ticks, the day from the left; also in a strip as narrow as a small
        // window gives it, where the line over the bands is elided too.
        for (int stripWidth : {900, 220}) {
            strip.resize(stripWidth, 300);
            QApplication::processEvents();
            const int width = l.plot.right() + 1 + 16;
            QCOMPARE(width, stripWidth);
            const std::vector<TimelineLabel> axis = AxisLabels(l, scan, font);
            QVERIFY(axis.size() >= 2);
            for (size_t i = 0; i < axis.size(); ++i) {
                const int advance = metrics.horizontalAdvance(axis[i].text);
                const int left = i + 1 < axis.size() ? axis[i].rect.center().x() - advance / 2 : axis[i].rect.left();
                QVERIFY2(left >= 0 && left + advance <= width, qPrintable(axis[i].text + " at " + QString::number(left)));
            }
            QVERIFY(l.plot.width() >= stripWidth / 2);  // the labels leave the times room
            QCOMPARE(strip.LabelText(QPoint(l.plot.center().x(), 5)), TimelineTitle(scan, l.verdict));
        }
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
