// Lanyx's main window driven as a user drives it: buttons clicked, file
// dialogs and message boxes answered by a script, recordings written to a
// temporary folder.
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QtTest>
#include <fstream>

#include "lanyx_test_util.h"
#include "splitter/main_window.h"
#ifdef LANYX_HAS_VIDEO
#include "splitter/codec_dlg.h"
#include "video/video_writer.h"
#endif
#ifdef KTRGEN_PATH
#include "ktrgen_fixture.h"
#endif

using namespace ktr;
using lanyx_test::Channel;

namespace {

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
        void Idle() { QTRY_VERIFY_WITH_TIMEOUT(!window.Controller().Busy() && !window.Progress().Running(), 10000); }
        void OpenByDialog() {
            driver.files.push_back(QString::fromStdString(source));
            Click("1007");
            Idle();
            driver.fileDialogs = 0;
            driver.boxes.clear();
        }
        QCheckBox* Row(int i) { return window.Views().Rows()[static_cast<size_t>(i)].box; }
        QString Status() const { return window.StatusLine()->text(); }
    };

private slots:
    void initTestCase() {
#ifdef LANYX_HAS_VIDEO
        RegisterVideoExport();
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
        QCOMPARE(f.Find<QLineEdit>("1008")->text(), QString("Enter stream name to be split"));
        QCOMPARE(f.Find<QLineEdit>("1010")->text(), QString("Enter the name of output stream"));
        QCOMPARE(f.Find<QLabel>("1054")->text(), QString("Configuration recovery points"));
        QCOMPARE(f.Status(), QString("Welcome to the program!\""));
        QVERIFY(f.window.StatusIcon()->isVisible());
        QVERIFY(f.window.findChild<QTabBar*>("1017"));
        QVERIFY(f.window.findChild<QListWidget*>("1030"));
        QVERIFY(!f.Find<QScrollBar>("1051")->isVisible());
    }

    void aLanguageFileReplacesTexts() {
        auto dir = lanyx_test::FreshDir("slf");
        std::ofstream(dir / "def.slf") << "_176 = \"Hello\";\n_184 = \"Store\";\n";
        auto old = std::filesystem::current_path();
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
        QCOMPARE(f.Row(0)->text(), QString("left (pcm)"));
        auto* list = f.Find<QListWidget>("1030");
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QString("14:05 (3 Mar 2006)"));
        QCOMPARE(list->currentRow(), -1);
    }

    void cancellingTheOpenDialogChangesNothing() {
        Fixture f(m_texts, "open-cancel");
        f.OpenByDialog();
        f.driver.files.push_back(QString());
        f.Click("1007");
        QCOMPARE(f.Find<QTabBar>("1017")->count(), 3);
        QCOMPARE(f.Find<QListWidget>("1030")->count(), 1);
    }

    void openingAnUnreadableFileReportsInTheStatusLine() {
        Fixture f(m_texts, "unreadable");
        std::string junk = (f.dir / "junk.ktr").string();
        std::ofstream(junk) << "no records here";
        f.window.OpenPath(QString::fromStdString(junk));
        f.Idle();
        QCOMPARE(f.Status(), QString("Unable to read file"));
        QCOMPARE(f.Find<QTabBar>("1017")->count(), 0);
    }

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
        QCOMPARE(f.driver.boxes[0].text, QString("There is no selected channels for saving"));
        QCOMPARE(f.driver.boxes[0].caption, QString("Error"));
        QCOMPARE(f.driver.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(f.Status(), QString("There is no selected channels for saving"));
        QVERIFY(!std::filesystem::exists(f.dir / "out.ktr"));
    }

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

    void aSaveRunsToTheEndAndReloadsThePoint() {
        Fixture f(m_texts, "save");
        f.OpenByDialog();
        f.Row(1)->setChecked(true);  // audio channel 3
        f.Find<QTabBar>("1017")->setCurrentIndex(2);
        f.Row(0)->setChecked(true);  // text channel 4
        std::string out = (f.dir / "out.ktr").string();
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString(out));
        f.Click("1012");
        f.Idle();
        QVERIFY(f.driver.SawText("Stream has been save successfully"));
        QCOMPARE(f.Status(), QString("Stream has been save successfully"));
        QVERIFY(std::filesystem::file_size(out) > 0);
        // Reloaded: the same configuration, every box unchecked, the selection empty.
        QCOMPARE(f.Find<QTabBar>("1017")->count(), 3);
        QVERIFY(!f.window.Controller().Selection().AnySelected());
        for (int tab = 0; tab < 3; ++tab) {
            f.Find<QTabBar>("1017")->setCurrentIndex(tab);
            for (const auto& r : f.window.Views().Rows())
                if (!r.box->isHidden()) QVERIFY(!r.box->isChecked());
        }
        QCOMPARE(f.Find<QListWidget>("1030")->count(), 1);
    }

    void oggIsNotSupported() {
        Fixture f(m_texts, "ogg");
        f.OpenByDialog();
        f.Row(0)->setChecked(true);
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString((f.dir / "out.ogg").string()));
        f.Click("1012");
        QCOMPARE(f.driver.boxes.size(), size_t(1));
        QCOMPARE(f.driver.boxes[0].text, QString::fromUtf8("Конвертация в этот формат временно не поддерживается"));
        QVERIFY(!std::filesystem::exists(f.dir / "out.ogg"));
    }

    void mergeJoinsTheChosenInputsAndRefusesThemAsOutput() {
        Fixture f(m_texts, "merge");
        std::string second = (f.dir / "second.ktr").string();
        lanyx_test::WriteRecording(second, MixedTable(), 2, 1141394800);
        std::string out = (f.dir / "merged.ktr").string();
        f.driver.files = {QString::fromStdString(f.dir.string()) + "\n\"source.ktr\" \"second.ktr\"",
                          QString::fromStdString(second), QString::fromStdString(out)};
        f.Click("1082");
        f.Idle();
        QCOMPARE(f.driver.fileDialogs, 3);
        QVERIFY(!f.driver.boxes.empty());
        QCOMPARE(f.driver.boxes[0].text, QString("Source file selected!!!\n \nPlease select a different file!"));
        QVERIFY(f.driver.SawText("Stream has been save successfully"));
        QCOMPARE(std::filesystem::file_size(out),
                 std::filesystem::file_size(f.source) + std::filesystem::file_size(second));
    }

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
            QVERIFY(driver.SawText("Stream has been save successfully"));
            QVERIFY(!driver.SawText(QString::fromUtf8("Ошибка кодирования. Попробуёте другой кодек.")));
            std::ifstream f(out, std::ios::binary);
            char head[12] = {};
            f.read(head, 12);
            QCOMPARE(QByteArray(head, 4), QByteArray("RIFF"));
            QCOMPARE(QByteArray(head + 8, 4), QByteArray("AVI "));
        } else {
            QVERIFY(driver.SawText(QString::fromUtf8("Ошибка кодирования. Попробуёте другой кодек.")));
        }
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
        QVERIFY(f.driver.SawText("Stream has been save successfully"));
        QCOMPARE(list->count(), 2);
        QCOMPARE(f.window.Controller().CurrentPoint(), 1);
        QVERIFY(list->item(1)->font().bold());
        QVERIFY(!list->item(0)->font().bold());
        QCOMPARE(list->currentRow(), -1);

        list->setCurrentRow(0);  // as a click on the first line
        f.Idle();
        QTRY_COMPARE(f.window.Controller().CurrentPoint(), 0);
        f.Idle();
        QCOMPARE(list->count(), 2);
        QVERIFY(list->item(0)->font().bold());
        QVERIFY(tabs->count() > 0);
        QVERIFY(!f.window.Controller().Selection().AnySelected());
    }
#endif

    void overwriteQuestionAndSourceRefusal() {
        Fixture f(m_texts, "same");
        f.OpenByDialog();
        f.Row(0)->setChecked(true);
        auto sourceSize = std::filesystem::file_size(f.source);
        std::string out = (f.dir / "other.ktr").string();
        f.Find<QLineEdit>("1010")->setText(QString::fromStdString(f.source));
        f.driver.answers = {true};  // overwrite? yes -> it is the source: 169, then the dialog
        f.driver.files = {QString::fromStdString(f.source), QString::fromStdString(out)};
        f.Click("1012");
        f.Idle();
        QVERIFY(f.driver.boxes.size() >= 3);
        QCOMPARE(f.driver.boxes[0].text, QString("The file already exists, overwrite?"));
        QCOMPARE(f.driver.boxes[1].text, QString("Source file selected!!!\n \nPlease select a different file!"));
        QCOMPARE(f.driver.boxes[2].text, QString("Source file selected!!!\n \nPlease select a different file!"));
        QCOMPARE(f.driver.fileDialogs, 2);
        QVERIFY(f.driver.SawText("Stream has been save successfully"));
        QCOMPARE(std::filesystem::file_size(f.source), sourceSize);
        QVERIFY(std::filesystem::exists(out));
        QCOMPARE(f.Find<QLineEdit>("1010")->text(), QString::fromStdString(out));
    }

    void modeApplyStoresTheSizeLimitAndTimes() {
        Fixture f(m_texts, "mode");
        f.OpenByDialog();
        f.driver.onOther = [&](QWidget* w) {
            auto* dlg = dynamic_cast<CSplitDlg*>(w);
            if (!dlg) return false;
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
        QTRY_COMPARE(f.Find<QListWidget>("1030")->count(), 1);
        f.Idle();
        QCOMPARE(f.Find<QTabBar>("1017")->count(), 3);

        QMimeData other;
        other.setUrls({QUrl::fromLocalFile("/tmp/picture.png")});
        QDragEnterEvent refused(at, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
        refused.setAccepted(false);
        QApplication::sendEvent(&f.window, &refused);
        QVERIFY(!refused.isAccepted());
    }
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
