// The main window fits small screens and large scales: its least size, with
// a recording of many channels open, in each language. Run at scale 1 and,
// as a second test, with QT_SCALE_FACTOR=2.
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "lanyx_test_util.h"
#include "splitter/main_window.h"

using namespace ktr;

class WindowSizeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
    }

    void theLeastSizeFitsTheScreen_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("English") << static_cast<int>(ETextLanguage::English);
        QTest::newRow("German") << static_cast<int>(ETextLanguage::German);
        QTest::newRow("Russian") << static_cast<int>(ETextLanguage::Russian);
    }

    void theLeastSizeFitsTheScreen() {
        QFETCH(int, language);
        const double scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
        // In device pixels: a 1024 x 600 netbook at scale 1; a 1280 x 1024
        // screen at 2x, less a title bar.
        const QSize screen = scale > 1.5 ? QSize(1280, 1024 - 60) : QSize(1024, 600);
        auto dir = lanyx_test::FreshDir("size");
        ChannelTable table;
        for (int i = 1; i <= 42; ++i)
            table.push_back(i % 3 ? lanyx_test::Channel(i, 2, "microphone " + std::to_string(i))
                                  : lanyx_test::Channel(i, 1, "camera " + std::to_string(i), "mp4v", ""));
        const std::string source = (dir / "many.ktr").string();
        lanyx_test::WriteRecording(source, table, 30);

        CTextSource texts(static_cast<ETextLanguage>(language));
        CMainWindow window(texts);
        window.show();
        window.OpenPath(QString::fromStdString(source));
        QTRY_VERIFY_WITH_TIMEOUT(!window.Controller().Busy() && !window.Progress().Running(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window.Timeline().Result() != nullptr, 10000);
        QApplication::processEvents();
        const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
        const QSize device(qRound(least.width() * scale), qRound(least.height() * scale));
        qInfo("least size %d x %d device pixels", device.width(), device.height());
        QVERIFY2(device.width() <= screen.width() && device.height() <= screen.height(),
                 qPrintable(QString("least size %1 x %2 device pixels").arg(device.width()).arg(device.height())));
        // Shrunk to it, the window still shows the channels and the timeline.
        window.resize(least);
        QApplication::processEvents();
        QVERIFY(window.findChild<QWidget*>("1017")->isVisible());
        QVERIFY(window.TimelineSlot()->isVisible());
        QVERIFY(window.TimelineSlot()->height() > 0);
        // The timeline's rows scroll; its time axis is on screen, whole.
        CTimelineStrip& strip = window.Timeline();
        const TimelineLayout& l = strip.Layout();
        const int axis = strip.StripY(l.axis.top());
        QVERIFY2(axis >= 0 && axis + (strip.sizeHint().height() - l.axis.top()) <= strip.height(),
                 qPrintable(QString("axis at %1 of a strip %2 high").arg(axis).arg(strip.height())));
        // Inside what the timeline's frame shows of the strip.
        QWidget* shown = strip.parentWidget();
        const QPoint bottom(l.plot.left() + 5, strip.height() - 1);
        QVERIFY(shown->rect().contains(strip.mapTo(shown, QPoint(l.plot.left() + 5, axis))));
        QVERIFY(shown->rect().contains(strip.mapTo(shown, bottom)));
        // The axis line, in device pixels of the scale in force.
        const QImage shot = strip.grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        QVERIFY(qGray(shot.pixel(qRound((l.plot.left() + 5) * ratio), qRound(axis * ratio))) < 64);
    }
};

QTEST_MAIN(WindowSizeTest)
#include "test_window_size.moc"
