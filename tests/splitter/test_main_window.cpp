// Lanyx's main window driven as a user drives it: buttons clicked, file
// dialogs and message boxes answered by a script, recordings written to a
// temporary folder.
#include <QDropEvent>
#include <QProgressBar>
#include <QSettings>
#include <nlohmann/json.hpp>
#include <QStandardPaths>
#include <QWheelEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "lanyx_test_util.h"
#include "resources/window_texts.h"
#include "splitter/main_window.h"
#include "splitter/merge_order_dlg.h"
#ifdef LANYX_HAS_VIDEO
#include "splitter/codec_dlg.h"
#include "video/codecs.h"
#include "video/media_formats.h"
#endif
#ifdef KTRGEN_PATH
#include "ktrgen_fixture.h"
#endif

using namespace ktr;
using lanyx_test::Channel;

namespace {

// Drives the main window through its own controls and checks texts, stored state and the files
// written. A test usually builds a Fixture, which writes a recording and shows a window, then
// opens the recording, ticks rows, clicks Save and waits in Idle before it looks at results. Modal
// windows are answered by the CModalDriver: files and answers are scripts used in order, onOther
// handles further dialogs, and boxes keeps what was shown. QSettings is shared between tests. The
// table here supplies two audio channels, one video and one text channel, hence three tabs.
ChannelTable MixedTable() {
    return {Channel(1, 2, "left"), Channel(2, 1, "camera", "mp4v", ""), Channel(3, 2, "right"),
            Channel(4, 4, "notes", "txt", "")};
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
    CTextSource m_texts{ETextLanguage::English};

    struct Fixture {
        std::filesystem::path dir;
        std::string source;
        CMainWindow window;
        lanyx_test::CModalDriver driver;
        explicit Fixture(CTextSource& texts, const char* name, const ChannelTable& table = MixedTable())
            : dir(lanyx_test::FreshDir(name)), source((dir / "source.ktr").string()), window(texts) {
            lanyx_test::WriteRecording(source, table);
            window.show();
        }
        template <class T>
        T* Find(const char* id) const {
            T* w = window.findChild<T*>(id);
            if (!w) qFatal("no control %s", id);
            return w;
        }
        void Click(const char* id) { Find<QPushButton>(id)->click(); }
        // Idle once the run has ended and its progress window is gone: on a
        // busy machine the window can still be on screen (and hold the focus)
        // for a moment after the run has ended.
        void Idle() {
            QTRY_VERIFY_WITH_TIMEOUT(!window.Controller().Busy() && !window.Progress().Running() &&
                                         !window.Progress().isVisible(),
                                     10000);
        }
        void OpenByDialog() {
            driver.files.push_back(QString::fromStdString(source));
            Click("1007");
            Idle();
            driver.fileDialogs = 0;
            driver.boxes.clear();
        }
        QCheckBox* Row(int i) { return window.Views().Rows()[static_cast<size_t>(i)].box; }
        // A click on a line of the recovery-point list, as the user makes it.
        void ClickPoint(int row) {
            auto* list = Find<QListWidget>("1030");
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
            Idle();
        }
        void ShowTab(const QString& name) {
            auto* tabs = Find<QTabBar>("1017");
            for (int t = 0; t < tabs->count(); ++t)
                if (tabs->tabText(t) == name) tabs->setCurrentIndex(t);
        }
        // Saves to `name` in the folder, answering the success box.
        void SaveTo(const std::string& name) {
            Find<QLineEdit>("1010")->setText(QString::fromStdString((dir / name).string()));
            Click("1012");
            Idle();
        }
        QString Status() const { return window.StatusLine()->text(); }
    };

private slots:
    void initTestCase() {
        // Settings of the tests' own, empty at the start.
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
#ifdef LANYX_HAS_VIDEO
        RegisterMediaFormats();
#endif
    }

    void controlsCarryTheirIdsAndTexts() {
        Fixture f(m_texts, "texts");
        QCOMPARE(f.window.windowTitle(), QString("KTR splitter"));
        QCOMPARE(f.Find<QPushButton>("1007")->text(), QString("Open"));
        QCOMPARE(f.Find<QPushButton>("1012")->text(), QString("Save"));
        QCOMPARE(f.Find<QPushButton>("1076")->text(), QString("Mode"));
        QCOMPARE(f.Find<QPushButton>("1082")->text(), QString("Merge"));
        QCOMPARE(f.Find<QPushButton>("2")->text(), QString("Quit"));
        // The instructions are shown in the empty fields, not typed into them.
        QCOMPARE(f.Find<QLineEdit>("1008")->placeholderText(), QString("Enter the name of the stream to split"));
        QCOMPARE(f.Find<QLineEdit>("1010")->placeholderText(), QString("Enter the name of the output stream"));
        QVERIFY(f.Find<QLineEdit>("1008")->text().isEmpty());
        QVERIFY(f.Find<QLineEdit>("1010")->text().isEmpty());
        QCOMPARE(f.Find<QLabel>("1054")->text(), QString("Configuration recovery points"));
        QCOMPARE(f.Status(), QString("Welcome to the program!"));
        QVERIFY(f.window.StatusIcon()->isVisible());
        QVERIFY(f.window.findChild<QTabBar*>("1017"));
        QVERIFY(f.window.findChild<QListWidget*>("1030"));
        QVERIFY(!f.Find<QScrollBar>("1051")->isVisible());
    }

    // def.slf is looked for in the current folder. Keys in the file replace the built-in texts,
    // here _176 for the status line and _184 for the Save button, and a key that is absent keeps
    // the built-in one.
    void aLanguageFileReplacesTexts() {
        auto dir = lanyx_test::FreshDir("slf");
        std::ofstream(dir / "def.slf") << "_176 = \"Hello\";\n_184 = \"Store\";\n";
        auto old = std::filesystem::current_path();
        // The current folder belongs to the whole process. It is switched just while the text
        // source and the window are constructed and put back before the checks, so later tests are
        // not affected.
        std::filesystem::current_path(dir);
        CTextSource texts(ETextLanguage::English);
        CMainWindow window(texts);
        std::filesystem::current_path(old);
        QCOMPARE(window.StatusLine()->text(), QString("Hello"));
        QCOMPARE(window.findChild<QPushButton*>("1012")->text(), QString("Store"));
        QCOMPARE(window.windowTitle(), QString("KTR splitter"));  // no _182 in the file
    }

    void russianTextsFillEveryControl() {
        CTextSource texts(ETextLanguage::Russian);
        CMainWindow window(texts);
        QCOMPARE(window.windowTitle(), QString::fromUtf8("Деление потоков"));
        QCOMPARE(window.findChild<QPushButton*>("1076")->text(), QString::fromUtf8("Режим"));
        QCOMPARE(window.findChild<QPushButton*>("1082")->text(), QString::fromUtf8("Объединить"));
        // The main window's own controls; the dialogs set theirs when they open.
        for (auto* b : window.findChildren<QPushButton*>())
            if (b->window() == &window) QVERIFY2(!b->text().isEmpty(), qPrintable(b->objectName()));
        for (auto* l : window.findChildren<QLabel*>())
            if (l->window() == &window && l != window.StatusIcon())
                QVERIFY2(!l->text().isEmpty(), qPrintable(l->objectName()));
    }

    // Sends the keys to the output field, to the Quit button and to the window itself. None may
    // close the window or raise a message box; a real click on Quit must still close it.
    void enterAndEscapeDoNotCloseTheWindow() {
        Fixture f(m_texts, "keys");
        QTest::keyClick(f.Find<QLineEdit>("1010"), Qt::Key_Escape);
        QTest::keyClick(f.Find<QLineEdit>("1010"), Qt::Key_Return);
        QTest::keyClick(f.Find<QPushButton>("2"), Qt::Key_Enter);
        QTest::keyClick(&f.window, Qt::Key_Escape);
        QVERIFY(f.window.isVisible());
        QCOMPARE(f.driver.boxes.size(), size_t(0));
        f.Click("2");
        QVERIFY(!f.window.isVisible());
    }

    void openThroughTheWindowShowsTabsRowsAndThePoint() {
        Fixture f(m_texts, "open");
        f.OpenByDialog();
        QCOMPARE(f.Find<QLineEdit>("1008")->text(), QString::fromStdString(f.source));
        auto* tabs = f.Find<QTabBar>("1017");
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QString("Audio"));
        QCOMPARE(tabs->tabText(1), QString("Video"));
        QCOMPARE(tabs->tabText(2), QString("Text"));
        QCOMPARE(f.window.Views().Shown(), 2);
        QCOMPARE(f.Row(0)->text(), QString("1: left (pcm)"));
        auto* list = f.Find<QListWidget>("1030");
        QCOMPARE(list->count(), 1);
        // To the second, with the configuration's name.
        QCOMPARE(list->item(0)->text(), QString("14:05 (3 Mar 2006) \u00b7 14:05:00\ntest"));
        QCOMPARE(list->item(0)->toolTip(), QString("Configuration \"test\", 4 channels, from 14:05:00 (3 Mar 2006)"));
        // The title names the file; the status line sums the recording up.
        QCOMPARE(f.window.windowTitle(), QString("source.ktr — KTR splitter"));
        QTRY_VERIFY(f.window.SummaryReady());
        QCOMPARE(f.Status(), QString("Configurations: 1, channels: 4, duration: 0:03"));
        QCOMPARE(list->currentRow(), -1);
    }

    // A recording's duration runs from its first second to the end of its
    // last: 60 time records are a minute, not 0:59.
    void theSummaryCountsWholeSeconds_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one second") << 1 << "0:01";
        QTest::newRow("a minute") << 60 << "1:00";
        QTest::newRow("an hour") << 3600 << "1:00:00";
    }
    void theSummaryCountsWholeSeconds() {
        QFETCH(int, seconds);
        QFETCH(QString, shown);
        Fixture f(m_texts, "duration", {Channel(1, 2, "left")});
        lanyx_test::WriteRecording(f.source, {Channel(1, 2, "left")}, seconds, 1141394700, 8);
        f.OpenByDialog();
        QTRY_VERIFY(f.window.SummaryReady());
        QCOMPARE(f.Status(), "Configurations: 1, channels: 1, duration: " + shown);
    }

    // A switch of language reaches Qt's own buttons and the months of the
    // recovery points read before it, and comes back.
    void switchingTheLanguageReachesQtAndThePoints() {
        Fixture f(m_texts, "switch");
        f.OpenByDialog();
        auto* list = f.Find<QListWidget>("1030");
        const struct {
            const char* action;
            const char* month;
            QStringList buttons;
        } languages[] = {
            {"language-de", "(3 M\u00e4r 2006)", {"&Ja", "&Nein"}},
            {"language-ru", "(3 \u043c\u0430\u0440 2006)", {"&\u0414\u0430", "&\u041d\u0435\u0442"}},
            {"language-en", "(3 Mar 2006)", {"&No", "&Yes"}},
        };
        QTRY_VERIFY(f.window.SummaryReady());
        for (const auto& l : languages) {
            f.window.findChild<QAction*>(l.action)->trigger();
            QVERIFY2(list->item(0)->text().contains(QString::fromUtf8(l.month)), qPrintable(list->item(0)->text()));
            // The summary is said again in the language.
            QCOMPARE(f.Status(), f.window.Document().Summary());
            QVERIFY(f.Status().endsWith("0:03"));
            f.driver.boxes.clear();
            f.window.AskYesNo(kTextFileExists, kCaptionNotification);
            QCOMPARE(f.driver.boxes.size(), size_t(1));
            QStringList expected = l.buttons;
            expected.sort();
            QCOMPARE(f.driver.boxes[0].buttons, expected);
        }
        QSettings().remove("language");
    }

    void cancellingTheOpenDialogChangesNothing() {
        Fixture f(m_texts, "open-cancel");
        f.OpenByDialog();
        // A null string in the script stands for a file dialog closed without a choice.
        f.driver.files.push_back(QString());
        f.Click("1007");
        QCOMPARE(f.Find<QTabBar>("1017")->count(), 3);
        QCOMPARE(f.Find<QListWidget>("1030")->count(), 1);
    }

    // The file exists, can be read and is not empty, but holds no records. The message gives the
    // file name without its folder, and no tabs appear since nothing was open before.
    void openingAnUnreadableFileReportsInTheStatusLine() {
        Fixture f(m_texts, "unreadable");
        std::string junk = (f.dir / "junk.ktr").string();
        std::ofstream(junk) << "no records here";
        f.window.OpenPath(QString::fromStdString(junk));
        f.Idle();
        QCOMPARE(f.Status(), QString("Unable to read file: junk.ktr"));
        QCOMPARE(f.Find<QTabBar>("1017")->count(), 0);
    }

    // A file that holds no recording, or is missing, leaves the window as it
    // was: the open recording, its point, its ticks; one notice, no box.
    void aFailedOpenLeavesTheWindowAsItWas() {
        Fixture f(m_texts, "open-keeps");
        f.OpenByDialog();
        f.Row(0)->setChecked(true);
        std::string junk = (f.dir / "junk.ktr").string();
        std::ofstream(junk) << "no records here";
        const std::pair<std::string, QString> cases[] = {{junk, "Unable to read file: junk.ktr"},
                                                         {(f.dir / "none.ktr").string(), "File not found: none.ktr"}};
        for (const auto& [bad, status] : cases) {
            f.Find<QLineEdit>("1008")->setText(QString::fromStdString(bad));
            f.window.OpenPath(QString::fromStdString(bad));
            f.Idle();
            QCOMPARE(f.Status(), status);
            QCOMPARE(f.Find<QLineEdit>("1008")->text(), QString::fromStdString(f.source));
            QCOMPARE(f.Find<QTabBar>("1017")->count(), 3);
            QCOMPARE(f.Find<QListWidget>("1030")->count(), 1);
            QVERIFY(f.Row(0)->isChecked());
            QCOMPARE(f.window.windowTitle(), QString("source.ktr — KTR splitter"));
            QVERIFY(f.driver.boxes.empty());
        }
        // The open recording saves as before.
        f.SaveTo("after.ktr");
        QVERIFY(f.driver.SawText("The stream has been saved successfully"));
        QVERIFY(std::filesystem::file_size(f.dir / "after.ktr") > 0);
    }

    // A missing, an empty and an unreadable file each say so, and what was
    // open stays open.
    void openErrorsSayWhatIsWrong_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("missing") << "missing" << "File not found: none.ktr";
        QTest::newRow("empty") << "empty" << "Unable to open empty file: none.ktr";
        QTest::newRow("unreadable") << "unreadable" << "Access denied: none.ktr";
    }
    void openErrorsSayWhatIsWrong() {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        if (kind == "unreadable" && ::geteuid() == 0) QSKIP("root reads every file");
        Fixture f(m_texts, "open-errors");
        f.OpenByDialog();
        std::string bad = (f.dir / "none.ktr").string();
        if (kind != "missing") std::ofstream(bad).flush();
        if (kind == "unreadable") {
            std::ofstream(bad) << "x";
            std::filesystem::permissions(bad, std::filesystem::perms::none);
        }
        f.window.OpenPath(QString::fromStdString(bad));
        f.Idle();
        QCOMPARE(f.Status(), status);
        QCOMPARE(f.Find<QTabBar>("1017")->count(), 3);
        QCOMPARE(f.window.Controller().SourcePath(), f.source);
    }

#ifdef KTRGEN_PATH
    // 36 microphones on one tab: the wheel, the bar and the keyboard reach
    // the last row and stop there; a tall window shows every row from the
    // top; the focus never rests on a row out of sight.
    void manyChannelsScrollToTheLastRowAndNoFurther() {
        Fixture f(m_texts, "hall");
        std::string rec = ktr::test::GenerateRecording("--seconds 2 --channels pcm --mics 35", "hall.ktr");
        f.window.OpenPath(QString::fromStdString(rec));
        f.Idle();
        f.window.resize(f.window.sizeHint());
        QCoreApplication::processEvents();
        CChannelViews& views = f.window.Views();
        QCOMPARE(views.Shown(), 36);
        auto* bar = f.Find<QScrollBar>("1051");
        QVERIFY(bar->isVisible());
        QWidget* page = f.window.findChild<CChannelWnd*>("154");
        auto lastRowFits = [&] {
            QRect last = f.Row(35)->geometry();
            return last.bottom() < page->height() && last.bottom() >= page->height() - CChannelViews::kRowPitch;
        };
        // The wheel, many times down: the last row is at the bottom, no blank page.
        for (int i = 0; i < 40; ++i) {
            QWheelEvent wheel(QPointF(10, 10), page->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(page, &wheel);
        }
        QVERIFY(lastRowFits());
        QCOMPARE(bar->value(), 100);
        // Line down at the end and a drag of the thumb to the end do the same.
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QVERIFY(lastRowFits());
        bar->setSliderPosition(0);
        QCOMPARE(f.Row(0)->y(), 0);
        bar->setSliderPosition(100);
        QVERIFY(lastRowFits());
        // A window tall enough for every row shows them from the top, without the bar.
        f.window.resize(f.window.width(), 1400);
        QCoreApplication::processEvents();
        if (page->height() >= views.ContentHeight()) {
            QCOMPARE(f.Row(0)->y(), 0);
            QVERIFY(!bar->isVisible());
        }
        f.window.resize(f.window.sizeHint());
        QCoreApplication::processEvents();
        QVERIFY(bar->isVisible());
        // Tab through the rows: each one that takes the focus is on the page.
        // On a busy machine the activation of the open's progress window can
        // be delivered after it has closed: wait until the main window holds
        // the focus for good before the first Tab.
        f.window.activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == &f.window && f.window.isActiveWindow());
        f.Row(0)->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.Row(0)));
        for (int i = 1; i < 36; ++i) {
            QTest::keyClick(f.Row(i - 1), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.Row(i)));
            QRect r = f.Row(i)->geometry();
            QVERIFY2(r.top() >= 0 && r.bottom() < page->height(), qPrintable(QString::number(i)));
        }
        QTest::keyClick(f.Row(35), Qt::Key_Space);
        QVERIFY(f.Row(35)->isChecked());
        // Whole titles with the channel number, everything in the tooltip.
        QCheckBox* mic = f.Row(12);
        QCOMPARE(mic->accessibleName(), QString("111: Conference hall microphone 12 (audio/pcm)"));
        QVERIFY(mic->toolTip().startsWith("Channel 111: Conference hall microphone 12\nKind: Audio\nFormat: audio/pcm\n"
                                          "Options: -rate=8000"));
        // Select all and none act on the tab shown.
        f.Click("selectAll");
        for (int i = 0; i < 36; ++i) QVERIFY(f.Row(i)->isChecked());
        f.Click("selectNone");
        for (int i = 0; i < 36; ++i) QVERIFY(!f.Row(i)->isChecked());
    }
#endif

    // Fifteen audio channels share one tab and do not fit its page, so the bar appears. Shown()
    // gives the 15 rows of the tab and not the smaller number in view.
    void manyChannelsOfOneKindScroll() {
        ChannelTable t;
        for (int i = 1; i <= 15; ++i) t.push_back(Channel(i, 2, "mic " + std::to_string(i)));
        Fixture f(m_texts, "many", t);
        f.OpenByDialog();
        QVERIFY(f.Find<QScrollBar>("1051")->isVisible());
        QCOMPARE(f.window.Views().Shown(), 15);
    }

    void saveWithoutSelectionIsRefused() {
        Fixture f(m_texts, "nosel");
        f.OpenByDialog();
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString((f.dir / "out.ktr").string()));
        f.Click("1012");
        QCOMPARE(f.driver.boxes.size(), size_t(1));
        QCOMPARE(f.driver.boxes[0].text, QString("No channels are selected for saving"));
        QCOMPARE(f.driver.boxes[0].caption, QString("Error"));
        QCOMPARE(f.driver.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(f.Status(), QString("No channels are selected for saving"));
        QVERIFY(!std::filesystem::exists(f.dir / "out.ktr"));
    }

    // A WAV save takes a single audio channel here, so ticking both audio rows is turned down.
    // This box is an information box titled Notification, unlike the warning for an empty
    // selection.
    void twoAudioChannelsAreNoWav() {
        Fixture f(m_texts, "wav2");
        f.OpenByDialog();
        f.Row(0)->setChecked(true);
        f.Row(1)->setChecked(true);
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString((f.dir / "out.wav").string()));
        f.Click("1012");
        QCOMPARE(f.driver.boxes.size(), size_t(1));
        QCOMPARE(f.driver.boxes[0].text, QString("Selected channels cannot be saved as audio file"));
        QCOMPARE(f.driver.boxes[0].caption, QString("Notification"));
        QCOMPARE(f.driver.boxes[0].icon, QMessageBox::Information);
        QVERIFY(!std::filesystem::exists(f.dir / "out.wav"));
    }

    // A save leaves the ticks, the tab and the point as they were: the next
    // Save writes the same again.
    void aSaveKeepsTicksTabAndPoint() {
        Fixture f(m_texts, "save");
        f.OpenByDialog();
        f.Row(1)->setChecked(true);  // audio channel 3
        f.Find<QTabBar>("1017")->setCurrentIndex(2);
        f.Row(0)->setChecked(true);  // text channel 4
        QVERIFY2(f.window.ScopeLine()->text().contains("2 of 4 channels ticked"), qPrintable(f.window.ScopeLine()->text()));
        f.SaveTo("out.ktr");
        QVERIFY(f.driver.SawText("The stream has been saved successfully"));
        QCOMPARE(f.Status(), QString("The stream has been saved successfully"));
        const std::string out = (f.dir / "out.ktr").string();
        QVERIFY(std::filesystem::file_size(out) > 0);
        QCOMPARE(f.Find<QTabBar>("1017")->currentIndex(), 2);
        QVERIFY(f.Row(0)->isChecked());
        QCOMPARE(f.window.Controller().Selection().Chosen(), (std::vector<int>{3, 4}));
        QVERIFY(f.window.ScopeLine()->text().contains("2 of 4 channels ticked"));
        f.SaveTo("again.ktr");
        std::ifstream a(out, std::ios::binary), b((f.dir / "again.ktr").string(), std::ios::binary);
        QVERIFY(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}));
        // A failed save keeps them too.
        f.driver.boxes.clear();
        f.SaveTo("nowhere.mov");
        QVERIFY(!f.driver.boxes.empty());
        QCOMPARE(f.window.Controller().Selection().Chosen(), (std::vector<int>{3, 4}));
        QVERIFY(f.Row(0)->isChecked());
        QCOMPARE(f.Find<QListWidget>("1030")->count(), 1);
    }

    // The Save dialog's "Keep time" box: its choice is kept in the settings
    // and reaches the save (WAV fills gaps with silence), and the next
    // dialog shows it as left.
    void keepTimeIsAChoiceOfTheSaveDialogAndRemembered() {
        QSettings().remove("save/keepTime");
        for (bool keep : {true, false}) {
            Fixture f(m_texts, keep ? "keep1" : "keep0", {Channel(1, 2, "mic", "pcm", "-rate=8000 -bits=16 -mono")});
            f.OpenByDialog();
            f.Row(0)->setChecked(true);
            bool shown = false, was = !keep;
            f.driver.onFileDialog = [&](QFileDialog* dlg) {
                auto* box = dlg->findChild<QCheckBox*>("keepTime");
                if (!box) return;
                shown = box->isVisibleTo(dlg);
                was = box->isChecked();
                box->setChecked(keep);
            };
            f.driver.files = {QString::fromStdString((f.dir / "out.wav").string())};
            f.Find<QLineEdit>("1010")->clear();
            f.Click("1012");
            f.Idle();
            QVERIFY(shown);
            QCOMPARE(was, !keep);  // as the dialog before left it (unticked at first)
            QCOMPARE(f.window.Controller().Context().KeepTime(), keep);
            QCOMPARE(QSettings().value("save/keepTime").toBool(), keep);
            QVERIFY(f.driver.SawText("The stream has been saved successfully"));
        }
    }

    // The bar says 100 only once the files are complete (the output's tail
    // written and closed), never while the save still runs.
    void progressReachesAHundredOnlyWhenTheFilesAreComplete() {
        Fixture f(m_texts, "progress-end");
        lanyx_test::WriteRecording(f.source, MixedTable(), 600, 1141394700, 512);
        f.OpenByDialog();
        f.Row(0)->setChecked(true);
        const std::string out = (f.dir / "whole.ktr").string();
        std::vector<std::pair<bool, qint64>> atHundred;  // (saving, output size) when the bar shows 100
        auto* bar = f.window.Progress().findChild<QProgressBar*>("1042");
        QVERIFY(bar);
        auto c = connect(bar, &QProgressBar::valueChanged, [&](int v) {
            if (v == 100) atHundred.emplace_back(f.window.Controller().Saving(), QFileInfo(QString::fromStdString(out)).size());
        });
        f.SaveTo("whole.ktr");
        disconnect(c);
        QVERIFY(f.driver.SawText("The stream has been saved successfully"));
        // The save's run, then the reading of the point again.
        QVERIFY(!atHundred.empty());
        for (const auto& [saving, size] : atHundred) {
            QVERIFY(!saving);
            QCOMPARE(size, qint64(std::filesystem::file_size(out)));
        }
    }

#ifdef KTRGEN_PATH
    // A save of seconds 20 to 40 of a minute counts the bytes it reads, up
    // to where the timeline scan places the end: the bar starts near 0 and
    // reaches the end of the range near 100, then says "Finishing…".
    void aRangeSaveCountsTheBytesOfTheRange() {
        Fixture f(m_texts, "range-progress");
        std::string rec = ktr::test::GenerateRecording("--seconds 60 --seed 11", "range-progress.ktr");
        f.window.OpenPath(QString::fromStdString(rec));
        f.Idle();
        QTRY_VERIFY_WITH_TIMEOUT(f.window.Document().Scan() != nullptr, 20000);
        f.Row(0)->setChecked(true);
        const int32_t first = f.window.Controller().RecoveryPoints().at(0).firstTime;
        QVERIFY(f.window.Controller().ApplyMode(0, first + 20, first + 40));
        std::vector<int> shown;
        bool finishing = false;
        QProgressBar* bar = f.window.Progress().Bar();
        auto c = connect(bar, &QProgressBar::valueChanged, [&](int v) {
            // The 100 of the files complete comes after "Finishing…".
            if (v == 100) finishing |= f.window.Progress().StatusLabel()->text() == "Finishing…";
            if (v == 100 || v == 0 || !f.window.Controller().Saving()) return;  // not the reading of the point afterwards
            shown.push_back(v);
        });
        f.SaveTo("range.ktr");
        disconnect(c);
        QVERIFY(f.driver.SawText("The stream has been saved successfully"));
        QVERIFY(finishing);
        QVERIFY(shown.size() >= 3);
        QVERIFY2(shown.front() <= 10, qPrintable(QString::number(shown.front())));
        QVERIFY2(shown.back() >= 90, qPrintable(QString::number(shown.back())));
        QVERIFY(std::is_sorted(shown.begin(), shown.end()));
    }
#endif

#if defined(LANYX_HAS_VIDEO) && defined(KTRGEN_PATH)
    // A film's bar follows what is in its file, not only what is read: the
    // encoder's pictures in flight, a muxer's open cluster and the write
    // buffer hold it back. It says "Finishing…" once the source is read, and
    // 100 only when the film is complete.
    void filmProgressKeepsToTheOutput_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("mp4") << "film.mp4";
        QTest::newRow("mkv") << "film.mkv";
    }
    void filmProgressKeepsToTheOutput() {
        QFETCH(QString, file);
        auto dir = lanyx_test::FreshDir("film-progress");
        std::string rec = ktr::test::GenerateRecording("--seconds 120 --seed 7", "film-progress.ktr");
        CMainWindow window(m_texts);
        window.show();
        lanyx_test::CModalDriver driver;
        driver.onOther = [](QWidget* w) {
            auto* dlg = dynamic_cast<CCodecDlg*>(w);
            if (dlg) dlg->accept();  // the container's default compressor
            return dlg != nullptr;
        };
        window.OpenPath(QString::fromStdString(rec));
        QTRY_VERIFY(!window.Controller().Busy());
        window.Views().Rows()[0].box->setChecked(true);  // the camera
        const std::string out = (dir / file.toStdString()).string();
        struct Look {
            int percent;
            qint64 size;
            bool saving;
            bool finishing;
        };
        std::vector<Look> looks;
        QProgressBar* bar = window.Progress().Bar();
        auto c = connect(bar, &QProgressBar::valueChanged, [&](int v) {
            if (!window.Controller().Saving() && v != 100) return;  // the reading of the point afterwards
            looks.push_back({v, QFileInfo(QString::fromStdString(out)).size(), window.Controller().Saving(),
                             window.Progress().StatusLabel()->text() == "Finishing…"});
        });
        window.findChild<QLineEdit*>("1010")->setText(QString::fromStdString(out));
        window.findChild<QPushButton*>("1012")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Controller().Busy() && !window.Progress().Running(), 60000);
        disconnect(c);
        QVERIFY(driver.SawText("The stream has been saved successfully"));
        const qint64 whole = static_cast<qint64>(std::filesystem::file_size(out));
        QVERIFY(whole > 0);
        int most = 0;
        bool finished = false;
        for (const Look& l : looks) {
            finished |= l.finishing;
            if (l.percent == 100) {
                // Only once the film is complete and the save is over.
                QVERIFY(!l.saving);
                QCOMPARE(l.size, whole);
                continue;
            }
            // What the file holds, with a little room for the index and the
            // header sizes written at the end.
            QVERIFY2(l.percent <= 100 * l.size / whole + 3,
                     qPrintable(QString("%1 % shown with %2 of %3 bytes written").arg(l.percent).arg(l.size).arg(whole)));
            most = std::max(most, l.percent);
        }
        QVERIFY(most >= 40);  // the bar did move while the film was made
        QVERIFY(finished);
        QCOMPARE(looks.back().percent, 100);
    }
#endif

    // Tab into the recovery-point list and on: nothing is read again, no tick
    // is lost; a click or Enter chooses the point.
    void focusingThePointListChangesNothing() {
        Fixture f(m_texts, "tab-points");
        f.OpenByDialog();
        f.Row(0)->setChecked(true);
        auto* list = f.Find<QListWidget>("1030");
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Tab);
        QTest::qWait(50);
        QVERIFY(!f.window.Controller().Busy());
        QVERIFY(f.Row(0)->isChecked());
        QVERIFY(f.window.ScopeLine()->text().contains("1 of 4 channels ticked"));
        // Enter on a line reads it again: its views start unchecked.
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Return);
        f.Idle();
        QTRY_VERIFY(!f.Row(0)->isChecked());
    }

    // A range that holds no record is refused before a file is asked for or
    // made; the range stays in force and is what Mode, the timeline and the
    // scope line show.
    void anEmptyRangeIsRefusedBeforeAnythingIsWritten() {
        Fixture f(m_texts, "empty-range");
        f.OpenByDialog();
        f.Row(0)->setChecked(true);
        const int32_t first = 1141394700;
        for (auto [start, end] : {std::pair<int32_t, int32_t>{first - 100, first - 50}, {first + 10, first + 5}}) {
            QVERIFY(f.window.Controller().ApplyMode(0, start, end));
            f.driver.boxes.clear();
            f.SaveTo("empty.ktr");
            QCOMPARE(f.driver.boxes.size(), size_t(1));
            QVERIFY2(f.driver.boxes[0].text.contains("holds no record"), qPrintable(f.driver.boxes[0].text));
            QCOMPARE(f.driver.fileDialogs, 0);
            QVERIFY(!std::filesystem::exists(f.dir / "empty.ktr"));
            QCOMPARE(f.window.Controller().Context().StartTime(), start);
            QVERIFY(f.Row(0)->isChecked());
        }
        // After the recording's end, once the timeline knows it.
        QTRY_VERIFY(f.window.Timeline().Result());
        QVERIFY(f.window.Controller().ApplyMode(0, first + 60, kNoEnd));
        f.driver.boxes.clear();
        f.SaveTo("late.ktr");
        QCOMPARE(f.driver.boxes.size(), size_t(1));
        QVERIFY(f.driver.boxes[0].text.contains("begins after the recording ends"));
        QVERIFY(!std::filesystem::exists(f.dir / "late.ktr"));
        // Opening another recording clears the range.
        f.OpenByDialog();
        QCOMPARE(f.window.Controller().Context().StartTime(), kNoStart);
        QVERIFY(f.window.ScopeLine()->text().contains("whole recording"));
    }

    // Ogg is written now; a channel whose options do not say mono or stereo
    // is refused with the reason, before a file is made.
    void oggOfSoundWithoutChannelCountIsRefused() {
        Fixture f(m_texts, "ogg");
        f.OpenByDialog();
        f.Row(0)->setChecked(true);
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString((f.dir / "out.ogg").string()));
        f.Click("1012");
        QCOMPARE(f.driver.boxes.size(), size_t(1));
#ifdef LANYX_HAS_VIDEO
        // With video support the refusal comes from the channel's options and mentions -mono.
        // Without it the refusal concerns the .ogg type as a whole. Both cases end in one box and
        // no file.
        QVERIFY(f.driver.boxes[0].text.contains("-mono"));
#else
        QVERIFY(f.driver.boxes[0].text.contains("Cannot save as .ogg"));
#endif
        QVERIFY(!std::filesystem::exists(f.dir / "out.ogg"));
    }

    // Filters, the engine's fixed messages and the tabs in the window's language.
    void russianFiltersMessagesAndWholeTabs() {
        CTextSource texts(ETextLanguage::Russian);
        ChannelTable t = MixedTable();
        t.push_back(Channel(9, kKindBinary, "telemetry", "raw", ""));
        t.push_back(Channel(10, kKindUnknown, "spare", "raw", ""));
        Fixture f(texts, "russian", t);
        f.OpenByDialog();
        auto formats = f.window.OutputFormats();
        QCOMPARE(formats.front().second, QString::fromUtf8("Записи KTR"));
        auto avi = std::find_if(formats.begin(), formats.end(), [](const auto& f) { return f.first == "avi"; });
        QVERIFY(avi != formats.end());
        QCOMPARE(avi->second, QString::fromUtf8("Видеофайлы"));
        // Every format is named in the window's language, by its row of the format table.
        QCOMPARE(formats.back().first, QString("vtt"));
        QCOMPARE(formats.back().second, QString::fromUtf8("Субтитры WebVTT"));
        f.Row(0)->setChecked(true);
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString((f.dir / "out.xyz").string()));
        f.Click("1012");
        QCOMPARE(f.driver.boxes.size(), size_t(1));
        QCOMPARE(f.driver.boxes[0].text,
                 QString::fromUtf8("Неизвестный тип выходного файла. Имя должно оканчиваться на .ktr, .txt, .wav, "
                                   ".ogg, .flac, .avi, .mkv, .mp4, .srt, .vtt."));
        // Every tab shows its whole name: no eliding, no scroll arrows.
        auto* tabs = f.Find<QTabBar>("1017");
        QVERIFY(!tabs->usesScrollButtons());
        QCOMPARE(tabs->elideMode(), Qt::ElideNone);
        QVERIFY(tabs->tabRect(tabs->count() - 1).right() <= tabs->width());
        QCOMPARE(tabs->tabText(tabs->count() - 1), QString::fromUtf8("Неизвестный"));
    }

    void mergeJoinsTheChosenInputsAndRefusesThemAsOutput() {
        Fixture f(m_texts, "merge");
        std::string second = (f.dir / "second.ktr").string();
        lanyx_test::WriteRecording(second, MixedTable(), 2, 1141394800);
        std::string out = (f.dir / "merged.ktr").string();
        f.driver.files = {QString::fromStdString(f.dir.string()) + "\n\"second.ktr\" \"source.ktr\"",
                          QString::fromStdString(second), QString::fromStdString(out)};
        QStringList shown;
        f.driver.onOther = [&](QWidget* w) {
            auto* order = dynamic_cast<CMergeOrderDlg*>(w);
            if (!order) return false;
            for (int i = 0; i < order->List()->count(); ++i) shown << order->List()->item(i)->text();
            order->accept();
            return true;
        };
        f.Click("1082");
        f.Idle();
        // Shown sorted by first time, whatever order they were chosen in.
        QCOMPARE(shown, QStringList({"source.ktr  —  14:05:00 (3 Mar 2006)", "second.ktr  —  14:06:40 (3 Mar 2006)"}));
        QCOMPARE(f.driver.fileDialogs, 3);
        QVERIFY(!f.driver.boxes.empty());
        QCOMPARE(f.driver.boxes[0].text, QString("The source file is selected.\n\nPlease select a different file."));
        QVERIFY(f.driver.SawText("The stream has been saved successfully"));
        QCOMPARE(std::filesystem::file_size(out),
                 std::filesystem::file_size(f.source) + std::filesystem::file_size(second));
    }

#if defined(LANYX_HAS_VIDEO)
    // The uncompressed choice of the compressor dialog is labelled by the
    // format: 24-bit BGR in an AVI, plain pictures in a film.
    void compressorDialogLabelsTheUncompressedChoice_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("label");
        QTest::newRow("avi") << "avi" << "Uncompressed 24-bit BGR (default)";
        QTest::newRow("mkv") << "mkv" << "Uncompressed pictures (very large)";
    }
    void compressorDialogLabelsTheUncompressedChoice() {
        QFETCH(QString, extension);
        QFETCH(QString, label);
        CCodecDlg dlg(ktr::ETextLanguage::English, extension.toStdString(), nullptr);
        QListWidgetItem* uncompressed = nullptr;
        for (int i = 0; i < dlg.List()->count(); ++i)
            if (dlg.List()->item(i)->data(Qt::UserRole).toString() == QString(ktr::kAviCodecDib))
                uncompressed = dlg.List()->item(i);
        QVERIFY(uncompressed);
        QCOMPARE(uncompressed->text(), label);
    }
#endif

#if defined(LANYX_HAS_VIDEO) && defined(KTRGEN_PATH)
    // An AVI save asks for the compressor; a cancelled choice ends with the
    // encoding-error text, a chosen one writes the AVI file.
    void aviSaveAsksForTheCompressor_data() {
        QTest::addColumn<bool>("choose");
        QTest::newRow("uncompressed") << true;
        QTest::newRow("cancelled") << false;
    }
    void aviSaveAsksForTheCompressor() {
        QFETCH(bool, choose);
        auto dir = lanyx_test::FreshDir(choose ? "avi" : "avi-cancel");
        std::string rec = ktr::test::GenerateRecording("--seconds 2 --seed 5", "avi-source.ktr");
        CMainWindow window(m_texts);
        window.show();
        lanyx_test::CModalDriver driver;
        bool codecAsked = false;
        QString offered;
        driver.onOther = [&](QWidget* w) {
            auto* dlg = dynamic_cast<CCodecDlg*>(w);
            if (!dlg) return false;
            codecAsked = true;
            offered = dlg->List()->currentItem()->data(Qt::UserRole).toString();
            if (choose)
                dlg->accept();
            else
                dlg->reject();
            return true;
        };
        window.OpenPath(QString::fromStdString(rec));
        QTRY_VERIFY(!window.Controller().Busy());
        auto* tabs = window.findChild<QTabBar*>("1017");
        QCOMPARE(tabs->tabText(0), QString("Video"));
        window.Views().Rows()[0].box->setChecked(true);
        std::string out = (dir / "camera.avi").string();
        window.findChild<QLineEdit*>("1010")->setText(QString::fromStdString(out));
        window.findChild<QPushButton*>("1012")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Controller().Busy() && !window.Progress().Running(), 60000);
        QVERIFY(codecAsked);
        QCOMPARE(offered, QString("DIB "));
        if (choose) {
            QVERIFY(driver.SawText("The stream has been saved successfully"));
            QVERIFY(!driver.SawText("Encoding error. Try another codec."));
            std::ifstream f(out, std::ios::binary);
            char head[12] = {};
            f.read(head, 12);
            QCOMPARE(QByteArray(head, 4), QByteArray("RIFF"));
            QCOMPARE(QByteArray(head + 8, 4), QByteArray("AVI "));
        } else {
            QVERIFY(driver.SawText("Encoding error. Try another codec."));
        }
    }
#endif

#if defined(LANYX_HAS_VIDEO) && defined(KTRGEN_PATH)
    // A film save asks for the compressor too: first the container's default
    // (the pictures copied in MKV, H.264 in MP4), then what its muxer holds;
    // the video track is made with the one chosen.
    void filmSaveAsksForTheCompressor_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("codec");
        QTest::newRow("mkv default") << "camera.mkv" << "" << "mpeg4";
        QTest::newRow("mkv mjpeg") << "camera-mjpeg.mkv" << "mjpeg" << "mjpeg";
        QTest::newRow("mp4 default") << "camera.mp4" << "" << "h264";
        QTest::newRow("mp4 mpeg4") << "camera-mpeg4.mp4" << "mpeg4" << "mpeg4";
    }
    void filmSaveAsksForTheCompressor() {
        QFETCH(QString, file);
        QFETCH(QString, choice);
        QFETCH(QString, codec);
        const bool mp4 = file.endsWith(".mp4");
        auto dir = lanyx_test::FreshDir("film-codec");
        std::string rec = ktr::test::GenerateRecording("--seconds 2 --seed 5", "film-source.ktr");
        CMainWindow window(m_texts);
        window.show();
        lanyx_test::CModalDriver driver;
        QStringList offered;
        driver.onOther = [&](QWidget* w) {
            auto* dlg = dynamic_cast<CCodecDlg*>(w);
            if (!dlg) return false;
            for (int i = 0; i < dlg->List()->count(); ++i) {
                QListWidgetItem* item = dlg->List()->item(i);
                offered << item->data(Qt::UserRole).toString();
                if (item->data(Qt::UserRole).toString() == choice) dlg->List()->setCurrentItem(item);
            }
            dlg->accept();
            return true;
        };
        window.OpenPath(QString::fromStdString(rec));
        QTRY_VERIFY(!window.Controller().Busy());
        window.Views().Rows()[0].box->setChecked(true);
        std::string out = (dir / file.toStdString()).string();
        window.findChild<QLineEdit*>("1010")->setText(QString::fromStdString(out));
        window.findChild<QPushButton*>("1012")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Controller().Busy() && !window.Progress().Running(), 60000);
        QVERIFY(driver.SawText("The stream has been saved successfully"));
        QVERIFY(!offered.isEmpty());
        QCOMPARE(offered.front(), QString());                          // the default first
        QCOMPARE(offered.contains("ffv1"), !mp4);                      // MP4 cannot hold FFV1
        QCOMPARE(offered.contains("libx264"), !mp4);                   // MP4's default already
        QCOMPARE(lanyx_test::VideoCodecOf(out), codec);
    }
#endif

#ifdef KTRGEN_PATH
    // A save that meets a fitting second configuration adds its line after the
    // first; choosing the first line afterwards reads that configuration again.
    void recoveryPointsGrowDuringASaveAndCanBeChosen() {
        Fixture f(m_texts, "points");
        std::string rec = ktr::test::GenerateRecording("--seconds 6 --configs 2 --seed 9", "two-configs.ktr");
        f.window.OpenPath(QString::fromStdString(rec));
        f.Idle();
        auto* list = f.Find<QListWidget>("1030");
        QCOMPARE(list->count(), 1);
        auto* tabs = f.Find<QTabBar>("1017");
        for (int t = 0; t < tabs->count(); ++t)
            if (tabs->tabText(t) == "Audio") tabs->setCurrentIndex(t);
        f.Row(0)->setChecked(true);
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString((f.dir / "audio.ktr").string()));
        f.Click("1012");
        f.Idle();
        QVERIFY(f.driver.SawText("The stream has been saved successfully"));
        // The point the save met is listed and marked; the user's stays current.
        QCOMPARE(list->count(), 2);
        QCOMPARE(f.window.Controller().CurrentPoint(), 0);
        QVERIFY(list->item(0)->font().bold());
        QVERIFY(!list->item(1)->font().bold());
        QVERIFY(list->item(1)->font().italic());
        QVERIFY(list->item(1)->toolTip().contains("found by a save"));
        QCOMPARE(list->currentRow(), -1);
        QVERIFY(f.Row(0)->isChecked());

        f.ClickPoint(1);
        QTRY_COMPARE(f.window.Controller().CurrentPoint(), 1);
        f.Idle();
        QCOMPARE(list->count(), 2);
        QVERIFY(list->item(1)->font().bold());
        QVERIFY(tabs->count() > 0);
        QVERIFY(!f.window.Controller().Selection().AnySelected());
    }
#endif

#ifdef KTRGEN_PATH
    // Two configurations: a whole save follows the second, and a second
    // whole save, with or without a range, writes what the first wrote; the
    // range in force is the same before and after and everywhere shown.
    void aSecondSaveWritesWhatTheFirstWrote() {
        Fixture f(m_texts, "second-save");
        std::string rec = ktr::test::GenerateRecording("--seconds 6 --configs 2 --seed 9", "two-configs-again.ktr");
        f.window.OpenPath(QString::fromStdString(rec));
        f.Idle();
        f.ShowTab("Audio");
        f.Row(0)->setChecked(true);
        auto bytes = [&](const char* name) {
            std::ifstream in((f.dir / name).string(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        f.SaveTo("w1.ktr");
        f.Row(0)->setChecked(true);  // as the user ticks again, to be sure
        f.SaveTo("w2.ktr");
        QVERIFY(!bytes("w1.ktr").empty());
        QCOMPARE(bytes("w2.ktr"), bytes("w1.ktr"));
        QCOMPARE(lanyx_test::HeaderNames((f.dir / "w2.ktr").string()).at(0), std::string("Recording 1"));

        const int32_t first = f.window.Controller().RecoveryPoints().at(0).firstTime;
        QVERIFY(f.window.Controller().ApplyMode(0, first + 1, first + 4));
        f.SaveTo("r1.ktr");
        f.SaveTo("r2.ktr");
        QCOMPARE(bytes("r2.ktr"), bytes("r1.ktr"));
        const CSplitContext& ctx = f.window.Controller().Context();
        QCOMPARE(ctx.StartTime(), first + 1);
        QCOMPARE(ctx.EndTime(), first + 4);
        QCOMPARE(f.window.Controller().CurrentPoint(), 0);
        QVERIFY2(f.window.ScopeLine()->text().contains(TimeWithSeconds(first + 4, m_texts)),
                 qPrintable(f.window.ScopeLine()->text()));
        // Mode opens on the same range and Apply keeps it.
        f.driver.onOther = [&](QWidget* w) {
            auto* dlg = dynamic_cast<CSplitDlg*>(w);
            if (!dlg) return false;
            dlg->findChild<QPushButton*>("1077")->click();
            return true;
        };
        f.Click("1076");
        QCOMPARE(ctx.StartTime(), first + 1);
        QCOMPARE(ctx.EndTime(), first + 4);
    }

    // Every part of a split save carries the configuration in force where the
    // part begins, also when the save starts again from an earlier point and
    // meets a configuration that is already a recovery point.
    // With "Write a manifest" ticked (remembered in the settings) a save
    // writes OUT.manifest.json: the request as the engine ran it, and the ktr
    // command that makes the same output; unticked, none.
    void aManifestFollowsTheRememberedCheckBox() {
        Fixture f(m_texts, "manifest");
        f.window.OpenPath(QString::fromStdString(f.source));
        f.Idle();
        f.Row(0)->setChecked(true);
        std::string out = (f.dir / "left.ktr").string();
        QSettings().setValue("save/manifest", true);
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString(out));
        f.Click("1012");
        f.Idle();
        QSettings().setValue("save/manifest", false);
        QVERIFY(f.driver.SawText("The stream has been saved successfully"));
        std::ifstream in(out + ".manifest.json");
        QVERIFY(in.good());
        nlohmann::json doc = nlohmann::json::parse(in);
        QCOMPARE(doc["tool"]["name"].get<std::string>(), std::string("lanyx"));
        QCOMPARE(doc["request"]["channels"], nlohmann::json({1}));
        QCOMPARE(doc["request"]["format"].get<std::string>(), std::string("ktr"));
        QCOMPARE(doc["outputs"][0]["name"].get<std::string>(), std::string("left.ktr"));
        QCOMPARE(doc["outputs"][0]["size"].get<int64_t>(), static_cast<int64_t>(std::filesystem::file_size(out)));
        std::vector<std::string> command = doc["command_line"];
        QCOMPARE(command[0] + " " + command[1], std::string("ktr save"));
        QVERIFY(std::find(command.begin(), command.end(), "--manifest") != command.end());

        std::string other = (f.dir / "other.ktr").string();
        f.Row(0)->setChecked(true);
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString(other));
        f.Click("1012");
        f.Idle();
        QVERIFY(std::filesystem::exists(other));
        QVERIFY(!std::filesystem::exists(other + ".manifest.json"));
    }

    void partsCarryTheConfigurationInForceOnEverySave() {
        Fixture f(m_texts, "part-names");
        std::string rec = ktr::test::GenerateRecording("--seconds 8 --configs 2 --seed 4", "two-configs-parts.ktr");
        f.window.OpenPath(QString::fromStdString(rec));
        f.Idle();
        QVERIFY(f.window.Controller().ApplyMode(100 * 1024, -1, 2147483647));
        auto saveVideo = [&](const std::string& name, std::vector<std::string>& names) {
            auto* tabs = f.Find<QTabBar>("1017");
            for (int t = 0; t < tabs->count(); ++t)
                if (tabs->tabText(t) == "Video") tabs->setCurrentIndex(t);
            f.Row(0)->setChecked(true);
            std::string out = (f.dir / name).string();
            f.Find<QLineEdit>("1010")->setText(QString::fromStdString(out));
            f.Click("1012");
            f.Idle();
            QVERIFY(f.driver.SawText("The stream has been saved successfully"));
            f.driver.boxes.clear();
            // The configuration names of the parts, in part order.
            for (int part = 0;; ++part) {
                std::string path = PartName(out, part);
                if (!std::filesystem::exists(path)) break;
                names.push_back(lanyx_test::HeaderNames(path).at(0));
            }
        };
        std::vector<std::string> first, second;
        saveVideo("first.ktr", first);
        QVERIFY(first.size() >= 3);
        QCOMPARE(first.front(), std::string("Recording 1"));
        QCOMPARE(first.back(), std::string("Recording 2"));
        auto* list = f.Find<QListWidget>("1030");
        QCOMPARE(list->count(), 2);
        // The save left the first configuration in force: the same again.
        QCOMPARE(f.window.Controller().CurrentPoint(), 0);
        saveVideo("second.ktr", second);
        QCOMPARE(second, first);
        QCOMPARE(list->count(), 2);
    }
#endif

    void overwriteQuestionAndSourceRefusal() {
        Fixture f(m_texts, "same");
        f.OpenByDialog();
        f.Row(0)->setChecked(true);
        auto sourceSize = std::filesystem::file_size(f.source);
        std::string out = (f.dir / "other.ktr").string();
        // The source is refused before anything is asked about overwriting.
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString(f.source));
        f.driver.files = {QString::fromStdString(f.source), QString::fromStdString(out)};
        f.Click("1012");
        f.Idle();
        QVERIFY(f.driver.boxes.size() >= 3);
        QCOMPARE(f.driver.boxes[0].text, QString("The source file is selected.\n\nPlease select a different file."));
        QCOMPARE(f.driver.boxes[1].text, QString("The source file is selected.\n\nPlease select a different file."));
        QCOMPARE(f.driver.fileDialogs, 2);
        QVERIFY(f.driver.SawText("The stream has been saved successfully"));
        QCOMPARE(std::filesystem::file_size(f.source), sourceSize);
        QVERIFY(std::filesystem::exists(out));
        QCOMPARE(f.Find<QLineEdit>("1010")->text(), QString::fromStdString(out));
        // The success box names the file written.
        QVERIFY(f.driver.SawText("The stream has been saved successfully\n\nFiles written:\n" +
                                 QString::fromStdString(out) + " (" +
                                 QLocale().formattedDataSize(qint64(std::filesystem::file_size(out))) + ")"));

        // An existing output: the question's default is No, and No asks for another name.
        f.driver.boxes.clear();
        f.driver.answers = {false};
        f.driver.files = {QString()};
        f.Row(0)->setChecked(true);
        f.Click("1012");
        f.Idle();
        QCOMPARE(f.driver.boxes.at(0).text, QString("The file already exists, overwrite?"));
        QVERIFY(f.driver.boxes[0].defaultNo);
        QCOMPARE(f.driver.fileDialogs, 3);
    }

    // Applies a size in the mode dialog and checks that it reaches both the dialog's own mode and
    // the controller's context. The untouched time fields hand over 14:05:00 as the start and
    // leave the end at 2147483647.
    void modeApplyStoresTheSizeLimitAndTimes() {
        Fixture f(m_texts, "mode");
        f.OpenByDialog();
        f.driver.onOther = [&](QWidget* w) {
            auto* dlg = dynamic_cast<CSplitDlg*>(w);
            if (!dlg) return false;
            // The dialog counts as unhandled until its year field is filled, so Apply is not
            // clicked on fields that are still empty.
            if (dlg->StartField(2)->text() != "2006") return false;
            dlg->SizeCombo()->setEditText("700M");
            dlg->findChild<QPushButton*>("1077")->click();
            return true;
        };
        f.Click("1076");
        const CSplitContext& ctx = f.window.Controller().Context();
        QCOMPARE(ctx.StartTime(), 1141394700);
        QCOMPARE(ctx.EndTime(), 2147483647);
        QCOMPARE(f.window.ModeDialog().m_mode.m_nSizeChoice, int64_t(734003200));
        QCOMPARE(ctx.SizeLimit(), int64_t(734003200));
    }

    // Mode's Default is the whole recording: a range in force is gone from
    // the context, the timeline and the scope line, and nothing is washed
    // orange from the start to the end.
    void modeDefaultMeansTheWholeRecording() {
        Fixture f(m_texts, "default");
        f.OpenByDialog();
        QTRY_VERIFY(f.window.Timeline().Result());
        QVERIFY(f.window.Controller().ApplyMode(0, 1141394701, 1141394702));
        f.driver.onOther = [&](QWidget* w) {
            auto* dlg = dynamic_cast<CSplitDlg*>(w);
            if (!dlg) return false;
            dlg->findChild<QPushButton*>("1076")->click();
            dlg->findChild<QPushButton*>("1077")->click();
            return true;
        };
        f.Click("1076");
        const CSplitContext& ctx = f.window.Controller().Context();
        QCOMPARE(ctx.StartTime(), -1);
        QCOMPARE(ctx.EndTime(), 2147483647);
        QCOMPARE(f.window.Timeline().RangeColumns(), std::make_pair(0, 0));
        QVERIFY2(f.window.ScopeLine()->text().contains("whole recording"), qPrintable(f.window.ScopeLine()->text()));
    }

    // The menu bar's commands, their shortcuts, and what is remembered.
    void menusShortcutsAndSettings() {
        // Earlier tests have opened files and so left entries in the settings. The exact
        // comparison with a single recent file needs an empty start.
        QSettings().clear();
        Fixture f(m_texts, "menus");
        auto* save = f.window.findChild<QAction*>("actionSave");
        auto* mode = f.window.findChild<QAction*>("actionMode");
        QVERIFY(save && mode);
        // Nothing open: nothing to save, no mode to set.
        QVERIFY(!save->isEnabled());
        QVERIFY(!mode->isEnabled());
        QVERIFY(!f.Find<QPushButton>("1012")->isEnabled());
        QVERIFY(!f.Find<QPushButton>("1076")->isEnabled());
        QCOMPARE(f.window.findChild<QAction*>("actionOpen")->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(save->shortcut(), QKeySequence(QKeySequence::Save));
        QCOMPARE(f.window.findChild<QAction*>("actionQuit")->shortcut(), QKeySequence("Ctrl+Q"));
        QStringList menus;
        for (QAction* a : f.window.MenuBar()->actions()) menus << a->text();
        QCOMPARE(menus, QStringList({"&File", "S&ettings", "&Help"}));

        f.OpenByDialog();
        QVERIFY(save->isEnabled());
        QVERIFY(mode->isEnabled());
        QSettings settings;
        QCOMPARE(settings.value("recentFiles").toStringList(), QStringList({QString::fromStdString(f.source)}));
        QCOMPARE(settings.value("lastFolder").toString(), QString::fromStdString(f.dir.string()));
        QStringList recent;
        for (QAction* a : f.window.RecentMenu()->actions()) recent << a->text();
        // The entries of the recent menu carry their number as keyboard mnemonic, followed by the
        // file name without its folder.
        QCOMPARE(recent.first(), QString("&1 source.ktr"));

        // The size limit applied is remembered for the next start.
        f.driver.onOther = [&](QWidget* w) {
            auto* dlg = dynamic_cast<CSplitDlg*>(w);
            if (!dlg) return false;
            dlg->SizeCombo()->setEditText("650M");
            dlg->findChild<QPushButton*>("1077")->click();
            return true;
        };
        mode->trigger();
        // 650M is 650 * 1024 * 1024 = 681574400 bytes; the setting holds the number and not the
        // text typed.
        QCOMPARE(settings.value("mode/sizeLimit").toLongLong(), qint64(681574400));
        // A second window stands in for the next start. The remembered limit has to reach the
        // dialog's mode and the splitting context, or the dialog would show a limit that a save
        // does not use.
        CMainWindow next(m_texts);
        QCOMPARE(next.ModeDialog().m_mode.m_nSizeChoice, int64_t(681574400));
        QCOMPARE(next.Controller().Context().SizeLimit(), int64_t(681574400));
        // Removed so that windows built later do not begin with this limit and split their output.
        QSettings().remove("mode/sizeLimit");

        // The language is switched at once and remembered.
        f.window.findChild<QAction*>("language-de")->trigger();
        QCOMPARE(f.Find<QPushButton>("1012")->text(), QString("Speichern"));
        QCOMPARE(f.Find<QTabBar>("1017")->tabText(0), QString("Audio"));
        QCOMPARE(settings.value("language").toString(), QString("de"));
        // The language is put back because the following tests compare English texts and share
        // m_texts with this window.
        f.window.findChild<QAction*>("language-en")->trigger();
        QCOMPARE(f.Find<QPushButton>("1012")->text(), QString("Save"));
        QSettings().clear();
    }

    // The window shows the icon that is installed for the desktop entry.
    void theWindowIconIsTheInstalledIcon() {
        CMainWindow window(m_texts);
        const QIcon installed(QStringLiteral(KTR_SOURCE_DIR "/dist/lanyx.svg"));
        if (installed.pixmap(64).isNull()) QSKIP("Qt's SVG icon engine is not installed");
        QCOMPARE(window.windowIcon().pixmap(64).toImage(), installed.pixmap(64).toImage());
        QCOMPARE(window.ModeDialog().windowIcon().pixmap(32).toImage(), installed.pixmap(32).toImage());
    }

    // Every control can be told by name; the labels lead to their fields.
    void everyControlHasAnAccessibleName() {
        Fixture f(m_texts, "a11y");
        f.OpenByDialog();
        for (QWidget* w : f.window.findChildren<QWidget*>()) {
            if (w->window() != &f.window || w->isHidden() || w->focusPolicy() == Qt::NoFocus) continue;
            QString name = w->accessibleName();
            if (auto* b = qobject_cast<QAbstractButton*>(w)) name += b->text();
            QVERIFY2(!name.isEmpty(), qPrintable(w->objectName() + " " + w->metaObject()->className()));
        }
        // The status line, the scope line and the progress bar say their
        // name and, as description, what they show.
        auto* status = f.Find<QLabel>("1014");
        QCOMPARE(status->accessibleName(), QString("Status line"));
        QVERIFY(!status->text().isEmpty());
        QCOMPARE(status->accessibleDescription(), status->text());
        QCOMPARE(f.window.ScopeLine()->accessibleDescription(), f.window.ScopeLine()->text());
        QVERIFY(!f.window.ScopeLine()->accessibleName().isEmpty());
        auto* bar = f.window.Progress().findChild<QProgressBar*>();
        QVERIFY(bar);
        QCOMPARE(bar->accessibleName(), QString("Progress"));
        QCOMPARE(f.Find<QLabel>("1052")->buddy(), static_cast<QWidget*>(f.Find<QLineEdit>("1008")));
        QCOMPARE(f.Find<QLabel>("1053")->buddy(), static_cast<QWidget*>(f.Find<QLineEdit>("1010")));
        QCOMPARE(f.Find<QLabel>("1054")->buddy(), static_cast<QWidget*>(f.Find<QListWidget>("1030")));
        // The timeline of the open recording is shown under the channels.
        QVERIFY(f.window.TimelineSlot() && f.window.TimelineSlot()->isVisible());
        QVERIFY(f.window.TimelineSlot()->isAncestorOf(&f.window.Timeline()));
    }

    // Enter in the source field opens what it names; Enter in the output
    // field saves; the open dialog starts where the typed path points.
    void enterInTheFileNameFieldsRunsTheirCommands() {
        Fixture f(m_texts, "enter");
        auto* source = f.Find<QLineEdit>("1008");
        source->setText(QString::fromStdString(f.source));
        QTest::keyClick(source, Qt::Key_Return);
        f.Idle();
        QTRY_COMPARE(f.Find<QTabBar>("1017")->count(), 3);
        f.Idle();
        f.Row(0)->setChecked(true);
        std::string out = (f.dir / "entered.ktr").string();
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString(out));
        QTest::keyClick(f.Find<QLineEdit>("1010"), Qt::Key_Enter);
        QTRY_VERIFY(f.driver.SawText("The stream has been saved successfully"));
        f.Idle();
        QVERIFY(std::filesystem::exists(out));

        // The open dialog: in the typed path's folder.
        auto other = f.dir / "elsewhere";
        std::filesystem::create_directories(other);
        source->setText(QString::fromStdString((other / "x.ktr").string()));
        f.driver.folders.clear();
        f.driver.files.push_back(QString());
        f.Click("1007");
        QCOMPARE(f.driver.folders, QStringList({QString::fromStdString(other.string())}));
    }

    // Cancel says what was kept and offers to delete the incomplete file;
    // nothing goes without a Yes.
    void cancelSaysWhatWasKept_data() {
        QTest::addColumn<bool>("remove");
        QTest::newRow("kept") << false;
        QTest::newRow("deleted") << true;
    }
    void cancelSaysWhatWasKept() {
        QFETCH(bool, remove);
        auto dir = lanyx_test::FreshDir(remove ? "cancel-delete" : "cancel-keep");
        std::string big = (dir / "big.ktr").string();
        lanyx_test::WriteRecording(big, {Channel(1, 2, "hall")}, 900, 1141394700, 60000);
        CMainWindow window(m_texts);
        window.show();
        lanyx_test::CModalDriver driver;
        window.OpenPath(QString::fromStdString(big));
        QTRY_VERIFY(!window.Controller().Busy());
        window.Views().Rows()[0].box->setChecked(true);
        std::string out = (dir / "partial.ktr").string();
        window.findChild<QLineEdit*>("1010")->setText(QString::fromStdString(out));
        QString title;
        int percent = -1;
        // Holds the save at its first blocks until the progress dialog is up,
        // so that Cancel always comes before the end.
        CPassControl& control = window.Controller().Control();
        std::atomic<bool> hold{true};
        std::thread holder([&] {
            while (hold) {
                if (!control.Paused()) control.TogglePause();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        driver.answers = {remove};
        driver.onOther = [&](QWidget* w) {
            auto* progress = dynamic_cast<CProgressBar*>(w);
            if (!progress || percent >= 0) return false;  // the save's only, not the reload's
            hold = false;
            holder.join();
            title = progress->windowTitle();
            percent = progress->Bar()->value();
            progress->CancelButton()->click();
            return true;
        };
        window.findChild<QPushButton*>("1012")->click();
        if (holder.joinable()) {
            hold = false;
            holder.join();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.Controller().Busy() && !window.Progress().Running(), 30000);
        QCOMPARE(title, QString("Saving..."));
        QVERIFY(percent >= 0 && percent < 100);
        QVERIFY(!driver.boxes.empty());
        const auto& box = driver.boxes.back();
        QVERIFY2(box.text.startsWith("Saving was interrupted by the user\n\nKept on disk:\n" + QString::fromStdString(out)),
                 qPrintable(box.text));
        QVERIFY(box.text.contains("Delete the incomplete output?"));
        QVERIFY(box.defaultNo);
        QCOMPARE(std::filesystem::exists(out), !remove);
        QVERIFY(!driver.SawText("The stream has been saved successfully"));
    }

    // Sends the enter and drop events straight to the window in place of a real drag. The enter
    // event has to be accepted first, as it decides whether a drop is offered at all.
    void droppingAKtrFileOpensIt() {
        Fixture f(m_texts, "drop");
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(f.source))});
        QPoint at = f.window.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f.window, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f.window, &drop);
        // The drop starts an open that finishes later, so the list is polled before the idle check
        // and the tab count follow.
        QTRY_COMPARE(f.Find<QListWidget>("1030")->count(), 1);
        f.Idle();
        QCOMPARE(f.Find<QTabBar>("1017")->count(), 3);

        QMimeData other;
        other.setUrls({QUrl::fromLocalFile("/tmp/picture.png")});
        QDragEnterEvent refused(at, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
        // Cleared by hand so that an accepted state afterwards could only come from the window.
        // The picture need not exist on disk, because the refusal happens on entering, before a
        // drop.
        refused.setAccepted(false);
        QApplication::sendEvent(&f.window, &refused);
        QVERIFY(!refused.isAccepted());
    }
};

// Generates main with an application object for the widgets and runs the class above. The moc
// output is included here because the Q_OBJECT class lives in this source file.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
