// The timeline strip in Lanyx's main window: it is read after Open while the
// window goes on, a drag on it sets the recording mode's range (shown back
// by Mode and drawn on the strip), and a click on a configuration band
// chooses that configuration as the list would.
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QtTest>
#include <fstream>

#include "ktrgen_fixture.h"
#include "lanyx_test_util.h"
#include "splitter/main_window.h"
#ifdef LANYX_HAS_VIDEO
#include "video/mpeg4_decoder.h"
#endif

using namespace ktr;

namespace {
constexpr int64_t kStart = 1709280000;  // ktrgen's first second

// The middle of second t on the strip, in the row `row`.
QPoint At(const TimelineLayout& l, int64_t t, const QRect& row) {
    return QPoint(static_cast<int>((l.X(t) + l.X(t + 1)) / 2), row.center().y());
}
}  // namespace

class WindowTimelineTest : public QObject {
    Q_OBJECT
    CTextSource m_texts{ETextLanguage::English};

    struct Fixture {
        CMainWindow window;
        lanyx_test::CModalDriver driver;
        explicit Fixture(CTextSource& texts) : window(texts) {
            window.resize(1100, 700);
            window.show();
        }
        void Idle() {
            QTRY_VERIFY_WITH_TIMEOUT(!window.Controller().Busy() && !window.Progress().Running() &&
                                         !window.Progress().isVisible(),
                                     10000);
        }
        void Open(const std::string& path) {
            window.OpenPath(QString::fromStdString(path));
            Idle();
        }
        CTimelineStrip& Strip() { return window.Timeline(); }
        void WaitForStrip() { QTRY_VERIFY_WITH_TIMEOUT(Strip().Ready(), 30000); }
        const CSplitContext& Ctx() { return window.Controller().Context(); }
    };

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
    }

    void openReadsTheTimelineBesideTheWindowAndAnotherOpenReplacesIt() {
        Fixture f(m_texts);
        QVERIFY(!f.window.TimelineSlot()->isVisible());
        std::string longer = ktr::test::GenerateRecording("--seconds 600 --seed 5", "ten-minutes.ktr");
        std::string shorter = ktr::test::GenerateRecording("--seconds 20 --configs 2", "twenty-seconds.ktr");
        f.Open(longer);
        QVERIFY(f.window.TimelineSlot()->isVisible());
        // The second file is opened while the first may still be read: its
        // scan replaces the first one's.
        f.Open(shorter);
        f.WaitForStrip();
        QCOMPARE(f.Strip().Result()->file, shorter);
        QCOMPARE(f.Strip().Result()->configurations.size(), size_t{2});
        QVERIFY(!f.Strip().Scanning());

        // A file that is not a recording leaves the open one and its strip.
        ktr::test::TempDir dir;
        std::string junk = dir.File("junk.ktr");
        std::ofstream(junk) << "not a recording at all";
        f.Open(junk);
        QVERIFY(f.window.TimelineSlot()->isVisible());
        QCOMPARE(f.Strip().Result()->file, shorter);
    }

    // The document reads the scan beside the window: the strip shows its
    // progress, then the timeline; a window closed while it reads waits
    // only for the worker's next piece.
    void theDocumentScansBesideTheWindowAndStopsWithIt() {
        std::string hour = ktr::test::GenerateRecording("--seconds 3600 --seed 3", "hour.ktr");
        {
            Fixture f(m_texts);
            std::vector<int> seen;
            f.window.Document().onScanProgress = [&] { seen.push_back(f.window.Document().ScanPercent()); };
            f.Open(hour);
            QVERIFY(f.Strip().Scanning() || f.Strip().Ready());
            f.WaitForStrip();
            QCOMPARE(f.window.Document().Scan()->file, hour);
            QCOMPARE(f.Strip().Result(), f.window.Document().Scan().get());
            QVERIFY(std::is_sorted(seen.begin(), seen.end()));
            QVERIFY(f.window.StatusLine()->text().endsWith("duration: 1:00:00"));
        }
        Fixture g(m_texts);
        g.Open(hour);
        QVERIFY(g.window.Document().Scanning() || g.window.Document().Scan());
    }

    // The first Open makes room for the timeline; once the user has moved
    // the border, Opens leave it, and the next run starts with it where it was.
    void theSplitterKeepsTheSizesTheUserGaveIt() {
        std::string rec = ktr::test::GenerateRecording("--seconds 60 --mics 40", "many-mics.ktr");
        QSettings().remove("window");
        QList<int> chosen;
        {
            Fixture f(m_texts);
            auto* splitter = f.window.findChild<QSplitter*>("channelsAndTimeline");
            const int before = splitter->sizes()[1];
            f.Open(rec);
            f.WaitForStrip();
            QVERIFY(splitter->sizes()[1] > before);
            const int whole = splitter->sizes()[0] + splitter->sizes()[1];
            splitter->setSizes({whole - 90, 90});
            emit splitter->splitterMoved(whole - 90, 1);  // as a drag of the border says
            chosen = splitter->sizes();
            f.Open(rec);
            f.WaitForStrip();
            QCOMPARE(splitter->sizes(), chosen);
            f.window.done(0);  // Quit remembers the sizes
        }
        Fixture f(m_texts);
        f.Open(rec);
        f.WaitForStrip();
        QApplication::processEvents();
        QCOMPARE(f.window.findChild<QSplitter*>("channelsAndTimeline")->sizes(), chosen);
        QSettings().remove("window");  // the other tests start with the window's own sizes
    }

    void aDragSetsTheModeRangeWhichModeShowsAndTheStripDraws() {
        Fixture f(m_texts);
        f.Open(ktr::test::GenerateRecording("--seconds 60 --seed 7", "minute.ktr"));
        f.WaitForStrip();
        CTimelineStrip& strip = f.Strip();
        const TimelineLayout& l = strip.Layout();
        const QRect row = l.rows.front().rect;
        // No range in force: nothing drawn.
        QCOMPARE(strip.RangeColumns().first, strip.RangeColumns().second);
        const QImage before = strip.grab().toImage();

        QTest::mousePress(&strip, Qt::LeftButton, {}, At(l, kStart + 10, row));
        QTest::mouseMove(&strip, At(l, kStart + 15, row));
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, At(l, kStart + 20, row));
        QCOMPARE(f.Ctx().StartTime(), int32_t(kStart + 10));
        QCOMPARE(f.Ctx().EndTime(), int32_t(kStart + 20));

        // Drawn over seconds 10..20 only.
        auto [x0, x1] = strip.RangeColumns();
        QCOMPARE(x0, static_cast<int>(l.X(kStart + 10)));
        QCOMPARE(x1, static_cast<int>(l.X(kStart + 21)));
        const QImage after = strip.grab().toImage();
        for (int64_t t : {kStart + 12, kStart + 19})
            QVERIFY(after.pixelColor(At(l, t, row)) != before.pixelColor(At(l, t, row)));
        for (int64_t t : {kStart + 5, kStart + 30})
            QCOMPARE(after.pixelColor(At(l, t, row)), before.pixelColor(At(l, t, row)));

        // Mode shows the dragged range; Apply keeps it.
        QStringList shown;
        f.driver.onOther = [&](QWidget* w) {
            auto* dlg = dynamic_cast<CSplitDlg*>(w);
            if (!dlg) return false;
            QStringList fields;
            for (int i = 0; i < 6; ++i) fields << dlg->StartField(i)->text();
            for (int i = 0; i < 6; ++i) fields << dlg->EndField(i)->text();
            shown << fields.join(' ');
            dlg->findChild<QPushButton*>("1077")->click();
            return true;
        };
        f.window.findChild<QPushButton*>("1076")->click();
        QCOMPARE(shown, QStringList{"1 3 2024 8 0 10 1 3 2024 8 0 20"});
        QCOMPARE(f.Ctx().StartTime(), int32_t(kStart + 10));
        QCOMPARE(f.Ctx().EndTime(), int32_t(kStart + 20));
        // Every opening shows the range in force: Apply without a change
        // keeps it (it once became "from the configuration's time to the end").
        f.window.findChild<QPushButton*>("1076")->click();
        QCOMPARE(shown.last(), QString("1 3 2024 8 0 10 1 3 2024 8 0 20"));
        QCOMPARE(f.Ctx().StartTime(), int32_t(kStart + 10));
        QCOMPARE(f.Ctx().EndTime(), int32_t(kStart + 20));
        QCOMPARE(strip.RangeColumns(), std::make_pair(static_cast<int>(l.X(kStart + 10)), static_cast<int>(l.X(kStart + 21))));
    }

    void aClickOnAConfigurationBandChoosesThatRecoveryPoint() {
        Fixture f(m_texts);
        f.Open(ktr::test::GenerateRecording("--seconds 30 --configs 3 --seed 2", "three.ktr"));
        f.WaitForStrip();
        auto* list = f.window.findChild<QListWidget*>("1030");
        QCOMPARE(list->count(), 1);
        CTimelineStrip& strip = f.Strip();
        const ScanResult& scan = *strip.Result();
        QCOMPARE(scan.configurations.size(), size_t{3});
        auto click = [&](size_t i) {
            const ScanConfiguration& c = scan.configurations[i];
            QTest::mouseClick(&strip, Qt::LeftButton, {},
                              At(strip.Layout(), (int64_t{c.firstTime} + c.lastTime) / 2, strip.Layout().bands.rect));
            QTRY_COMPARE_WITH_TIMEOUT(f.window.Controller().CurrentConfiguration()->offset, c.offset, 20000);
            f.Idle();
        };
        // The third is read (the second on the way, as a save would meet it).
        click(2);
        QCOMPARE(list->count(), 3);
        QCOMPARE(f.window.Controller().CurrentPoint(), 2);
        QCOMPARE(f.window.Controller().CurrentConfiguration()->offset, scan.configurations[2].offset);
        QCOMPARE(f.window.Controller().CurrentConfiguration()->firstTime, scan.configurations[2].firstTime);
        QVERIFY(list->item(2)->font().bold());
        // The first is a recovery point already: chosen as a click on its line.
        click(0);
        QCOMPARE(list->count(), 3);
        QCOMPARE(f.window.Controller().CurrentPoint(), 0);
        QVERIFY(list->item(0)->font().bold());
        QVERIFY(f.window.Views().Rows().size() > 0);
    }

#ifdef LANYX_HAS_VIDEO
    // Hovering decodes the camera at the cursor; the pictures follow the
    // cursor (the test pattern moves). Without Xvid nothing is decoded.
    void hoverShowsTheCameraAtTheCursor() {
        if (!CCameraPreview::Available()) QSKIP("Xvid is not installed");
        Fixture f(m_texts);
        const std::string rec = ktr::test::GenerateRecording("--seconds 12 --seed 4", "camera.ktr");
        f.Open(rec);
        f.WaitForStrip();
        CCameraPreview& preview = f.window.Preview();
        QTRY_VERIFY(preview.isVisible());
        CTimelineStrip& strip = f.Strip();
        const TimelineLayout& l = strip.Layout();
        // The decoding itself: a picture of the camera's size from the real
        // library; none from a library that is not there.
        auto request = f.window.PreviewAt(kStart + 6);
        QVERIFY(request);
        QCOMPARE(request->channel, 1);
        std::atomic<bool> stop{false};
        CXvidLibrary xvid;
        QVERIFY(xvid.Load() && xvid.Init() >= 0);
        QImage picture = DecodeCameraPicture(xvid, *request, stop);
        QCOMPARE(picture.size(), QSize(512, 288));
        CXvidLibrary missing("libxvidcore-not-there.so");
        QVERIFY(!missing.Load());
        QVERIFY(DecodeCameraPicture(missing, *request, stop).isNull());
        std::vector<QImage> shown;
        for (int64_t t : {kStart + 3, kStart + 8}) {
            QTest::mouseMove(&strip, At(l, t, l.rows.front().rect));
            QTRY_COMPARE_WITH_TIMEOUT(preview.ShownTime(), t, 20000);
            QImage picture = preview.Picture();
            QVERIFY(!picture.isNull());
            // A picture, not a blank: the pattern has many colours.
            QSet<QRgb> colours;
            for (int y = 0; y < picture.height(); y += 4)
                for (int x = 0; x < picture.width(); x += 4) colours.insert(picture.pixel(x, y));
            QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
            shown.push_back(picture);
        }
        QVERIFY(shown[0] != shown[1]);

        // Nothing is asked for a second the recording does not hold.
        QVERIFY(!f.window.PreviewAt(kStart + 100));
    }
#endif
};

QTEST_MAIN(WindowTimelineTest)
#include "test_window_timeline.moc"
