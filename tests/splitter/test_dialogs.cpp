// The progress dialog, the output file dialog and the recording-mode dialog
// on their own.
#include <QLineEdit>
#include <QtTest>
#include <fstream>

#include "lanyx_test_util.h"
#include "splitter/file_dialog.h"
#include "splitter/progress_bar.h"
#include "splitter/split_dlg.h"

using namespace ktr;

class DialogsTest : public QObject {
    Q_OBJECT
    CTextSource m_texts{ETextLanguage::English};

private slots:
    void progressShowsPostedPercentagesAndEndsWhenClosed() {
        CPassControl control;
        QObject notify;
        CQtPassSink sink(&notify);
        CProgressBar dlg(control, sink, nullptr);
        dlg.SetTexts(&m_texts);
        std::vector<int> seen;
        QTimer::singleShot(0, [&] {
            QCOMPARE(dlg.StatusLabel()->text(), QString("Processing..."));
            QCOMPARE(dlg.PauseButton()->text(), QString("Pause"));
            QCOMPARE(dlg.CancelButton()->text(), QString("Cancel"));
            QCOMPARE(sink.ProgressWindow(), &dlg);
            sink.PostProgress(40);
            QTimer::singleShot(0, [&] {
                seen.push_back(dlg.Bar()->value());
                dlg.Close();
            });
        });
        QCOMPARE(dlg.Run(), CProgressBar::kClosedResult);
        QCOMPARE(seen, std::vector<int>{40});
        QCOMPARE(sink.ProgressWindow(), nullptr);
    }

    void pauseThenPauseTogglesTheTextAndTheFlag() {
        CPassControl control;
        QObject notify;
        CQtPassSink sink(&notify);
        CProgressBar dlg(control, sink, nullptr);
        dlg.SetTexts(&m_texts);
        QStringList texts;
        std::vector<int> flags;
        QTimer::singleShot(0, [&] {
            dlg.PauseButton()->click();
            texts << dlg.StatusLabel()->text();
            flags.push_back(control.pause.load());
            dlg.PauseButton()->click();
            texts << dlg.StatusLabel()->text();
            flags.push_back(control.pause.load());
            QCOMPARE(dlg.PauseButton()->text(), QString("Pause"));
            dlg.Close();
        });
        dlg.Run();
        QCOMPARE(texts, QStringList({"Processing paused", "Processing..."}));
        QCOMPARE(flags, (std::vector<int>{1, 0}));
    }

    void cancelAndEscapeEndWithTheCancelResult_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelAndEscapeEndWithTheCancelResult() {
        QFETCH(bool, escape);
        CPassControl control;
        QObject notify;
        CQtPassSink sink(&notify);
        CProgressBar dlg(control, sink, nullptr);
        dlg.SetTexts(&m_texts);
        QTimer::singleShot(0, [&] {
            if (escape)
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                dlg.CancelButton()->click();
        });
        QCOMPARE(dlg.Run(), CProgressBar::kCancelResult);
        QCOMPARE(sink.ProgressWindow(), nullptr);
    }

    void fileFiltersConvert() {
        QCOMPARE(FileDialogFilters("KTR files (*.ktr)|*.ktr|Text files (*.txt)|*.txt||"),
                 QStringList({"KTR files (*.ktr)", "Text files (*.txt)"}));
        QCOMPARE(FileDialogFilters("Streams|*.ktr;*.KTR||"), QStringList({"Streams (*.ktr *.KTR)"}));
    }

    void saveDialogRefusesTheSourceAndStaysOpen() {
        auto dir = lanyx_test::FreshDir("refuse");
        std::string source = (dir / "source.ktr").string();
        std::ofstream(source) << "x";
        CMyFileDialog dlg(false, "ktr", "*.ktr", "KTR files (*.ktr)|*.ktr||", m_texts, nullptr);
        dlg.m_sourcePath = source;
        dlg.m_otherPaths = {(dir / "input2.ktr").string()};
        lanyx_test::CModalDriver driver;
        driver.files = {QString::fromStdString(source), QString::fromStdString((dir / "input2.ktr").string()),
                        QString::fromStdString((dir / "out.ktr").string())};
        auto chosen = dlg.Run();
        QVERIFY(chosen.has_value());
        QCOMPARE(*chosen, (dir / "out.ktr").string());
        QCOMPARE(driver.fileDialogs, 3);
        QCOMPARE(driver.boxes.size(), size_t(2));
        for (const auto& b : driver.boxes) {
            QCOMPARE(b.text, QString("Source file selected!!!\n \nPlease select a different file!"));
            QCOMPARE(b.caption, QString("Error"));
            QCOMPARE(b.icon, QMessageBox::Warning);
        }
    }

    void refusedPathsCompareAsFiles() {
        auto dir = lanyx_test::FreshDir("same");
        std::string source = (dir / "a.ktr").string();
        std::ofstream(source) << "x";
        std::filesystem::create_symlink(source, dir / "link.ktr");
        CMyFileDialog dlg(false, "ktr", "", "KTR files (*.ktr)|*.ktr||", m_texts, nullptr);
        dlg.m_sourcePath = source;
        QVERIFY(dlg.Refuses(source));
        QVERIFY(dlg.Refuses((dir / "." / "a.ktr").string()));
        QVERIFY(dlg.Refuses((dir / "link.ktr").string()));
        QVERIFY(!dlg.Refuses((dir / "A.ktr").string()));  // another name on a case-sensitive disk
        QVERIFY(!dlg.Refuses((dir / "b.ktr").string()));
    }

    void saveDialogAsksBeforeOverwriting() {
        auto dir = lanyx_test::FreshDir("overwrite");
        std::string existing = (dir / "old.ktr").string();
        std::ofstream(existing) << "x";
        CMyFileDialog dlg(false, "ktr", "", "KTR files (*.ktr)|*.ktr||", m_texts, nullptr);
        lanyx_test::CModalDriver driver;
        driver.files = {QString::fromStdString(existing), QString::fromStdString(existing)};
        driver.answers = {false, true};
        auto chosen = dlg.Run();
        QVERIFY(chosen.has_value());
        QCOMPARE(*chosen, existing);
        QCOMPARE(driver.boxes.size(), size_t(2));
        QCOMPARE(driver.boxes[0].text, QString("The file already exists, overwrite?"));
        QCOMPARE(driver.boxes[0].caption, QString("Notification"));
    }

    void modeDialogShowsTextsAndEmptyFieldsBeforeAnyFile() {
        CSplitDlg dlg;
        dlg.SetTexts(&m_texts);
        QTimer::singleShot(0, [&] {
            QCOMPARE(dlg.windowTitle(), QString("Recording mode settings"));
            QCOMPARE(dlg.findChild<QLabel*>("1085")->text(), QString("day"));
            QCOMPARE(dlg.findChild<QPushButton*>("1077")->text(), QString("Apply"));
            QCOMPARE(dlg.SizeCombo()->count(), 3);
            QCOMPARE(dlg.SizeCombo()->itemText(1), QString("650M"));
            QCOMPARE(dlg.SizeCombo()->currentText(), QString());
            QCOMPARE(dlg.StartField(0)->text(), QString());
            dlg.findChild<QPushButton*>("1077")->click();
        });
        QCOMPARE(dlg.Run(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_mode.m_nStart, -1);
        QCOMPARE(dlg.m_mode.m_nEnd, 2147483647);
        QCOMPARE(dlg.m_mode.m_nSizeChoice, int64_t(0));
    }

    void modeDialogShowsTheConfigurationTimeAndDefaultClearsTheSize() {
        CSplitDlg dlg;
        dlg.SetTexts(&m_texts);
        dlg.m_mode.m_nSizeChoice = 734003200;
        dlg.m_mode.Prepare(1141394709);  // 2006-03-03 14:05:09 UTC
        QStringList start, end;
        QTimer::singleShot(0, [&] {
            for (int i = 0; i < 6; ++i) start << dlg.StartField(i)->text();
            dlg.SizeCombo()->setEditText("650M");
            dlg.StartField(4)->setText("7");
            dlg.findChild<QPushButton*>("1076")->click();  // Default
            for (int i = 0; i < 6; ++i) end << dlg.EndField(i)->text();
            QTimer::singleShot(0, [&] { dlg.findChild<QPushButton*>("1077")->click(); });
        });
        QCOMPARE(dlg.Run(), int(QDialog::Accepted));
        QCOMPARE(start, QStringList({"3", "3", "2006", "14", "5", "9"}));
        QCOMPARE(end, start);
        QCOMPARE(dlg.SizeCombo()->currentText(), QString());
        QCOMPARE(dlg.m_mode.m_nSizeChoice, int64_t(0));
        QCOMPARE(dlg.m_mode.m_nStart, 1141394709);
        QCOMPARE(dlg.m_mode.m_nEnd, 2147483647);
    }

    void modeDialogSizeTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("100k") << "100k" << qint64(102400) << true;
        QTest::newRow("700M") << "700M" << qint64(734003200) << true;
        QTest::newRow("empty keeps") << "" << qint64(5000) << true;
        QTest::newRow("negative refused") << "-5M" << qint64(5000) << false;
    }
    void modeDialogSizeTexts() {
        QFETCH(QString, text);
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        CSplitDlg dlg;
        dlg.SetTexts(&m_texts);
        dlg.m_mode.m_nSizeChoice = 5000;
        lanyx_test::CModalDriver driver;  // answers the refusal's message box
        QTimer::singleShot(0, [&] {
            dlg.SizeCombo()->setEditText(text);
            dlg.findChild<QPushButton*>("1077")->click();
            QTimer::singleShot(50, [&] {
                if (dlg.isVisible()) dlg.reject();  // a refused size leaves it open
            });
        });
        QCOMPARE(dlg.Run(), int(accepted ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(dlg.m_mode.m_nSizeChoice, int64_t(size));
        QCOMPARE(driver.boxes.size(), size_t(accepted ? 0 : 1));
    }

    void modeDialogFieldsTakeDigitsOnly() {
        CSplitDlg dlg;
        dlg.SetTexts(&m_texts);
        QTimer::singleShot(0, [&] {
            QLineEdit* year = dlg.findChild<QLineEdit*>("1060");
            QTest::keyClicks(year, "2a0-0.6");
            QCOMPARE(year->text(), QString("2006"));
            dlg.reject();
        });
        QCOMPARE(dlg.Run(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(DialogsTest)
#include "test_dialogs.moc"
