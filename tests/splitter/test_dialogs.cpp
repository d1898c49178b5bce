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

// Checks each dialog by running it for real. Run does not return until the dialog ends, so a slot
// first queues a zero single-shot timer, and its lambda then acts as the user from inside the
// dialog's event loop. A slot ending in _data supplies the rows for the slot of the same name,
// which runs once per row.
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
        // Must be queued before Run, which blocks until something inside its event loop ends the
        // dialog. The lambda captures locals by reference, which holds because they outlive Run.
        QTimer::singleShot(0, [&] {
            QCOMPARE(dlg.StatusLabel()->text(), QString("Processing..."));
            QCOMPARE(dlg.PauseButton()->text(), QString("Pause"));
            QCOMPARE(dlg.CancelButton()->text(), QString("Cancel"));
            QCOMPARE(sink.ProgressWindow(), &dlg);
            sink.PostProgress(40);
            // The bar is read from a second zero timer and not straight after the post, so that
            // the event loop has a turn to deliver the posted 40 first.
            QTimer::singleShot(0, [&] {
                seen.push_back(dlg.Bar()->value());
                dlg.Close();
            });
        });
        QCOMPARE(dlg.Run(), CProgressBar::kClosedResult);
        QCOMPARE(seen, std::vector<int>{40});
        // While the dialog runs the sink points at it, as checked inside the lambda. The dialog is
        // still in scope here, so the pointer has to be cleared by the end of the run and not by
        // the destructor.
        QCOMPARE(sink.ProgressWindow(), nullptr);
    }

    // One button does both jobs: the first click sets the flag in the shared CPassControl, the
    // second clears it. Text and flag are sampled after each click, giving 1 with "Processing
    // paused", then 0 with "Processing...".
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
            flags.push_back(control.Paused());
            dlg.PauseButton()->click();
            texts << dlg.StatusLabel()->text();
            flags.push_back(control.Paused());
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
    // Both ways out must give kCancelResult, which a caller can tell from the kClosedResult that
    // Close gives in the first test. The sink has to let go of the dialog on this path too.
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

    // The input is a list of label|patterns pairs closed by "||". Labels that already show their
    // pattern in brackets come out unchanged.
    void fileFiltersConvert() {
        QCOMPARE(FileDialogFilters("KTR files (*.ktr)|*.ktr|Text files (*.txt)|*.txt||"),
                 QStringList({"KTR files (*.ktr)", "Text files (*.txt)"}));
        // A label without brackets gets its patterns appended, with the semicolon between them
        // turned into the space that Qt filters use.
        QCOMPARE(FileDialogFilters("Streams|*.ktr;*.KTR||"), QStringList({"Streams (*.ktr *.KTR)"}));
    }

    void saveDialogRefusesTheSourceAndStaysOpen() {
        auto dir = lanyx_test::FreshDir("refuse");
        std::string source = (dir / "source.ktr").string();
        std::ofstream(source) << "x";
        CMyFileDialog dlg(false, "ktr", "*.ktr", "KTR files (*.ktr)|*.ktr||", m_texts, nullptr);
        dlg.m_sourcePath = source;
        // Only source.ktr is written to disk. input2.ktr is just a path, so a refusal must not
        // depend on the refused file existing.
        dlg.m_otherPaths = {(dir / "input2.ktr").string()};
        lanyx_test::CModalDriver driver;
        // The driver answers successive file dialogs from this list: the source, the other input,
        // then a free name. Two refusals and one success make three file dialogs and two boxes. As
        // out.ktr does not exist, no overwrite question adds a third box.
        driver.files = {QString::fromStdString(source), QString::fromStdString((dir / "input2.ktr").string()),
                        QString::fromStdString((dir / "out.ktr").string())};
        auto chosen = dlg.Run();
        QVERIFY(chosen.has_value());
        QCOMPARE(*chosen, (dir / "out.ktr").string());
        QCOMPARE(driver.fileDialogs, 3);
        QCOMPARE(driver.boxes.size(), size_t(2));
        for (const auto& b : driver.boxes) {
            QCOMPARE(b.text, QString("The source file is selected.\n\nPlease select a different file."));
            QCOMPARE(b.caption, QString("Error"));
            QCOMPARE(b.icon, QMessageBox::Warning);
        }
    }

    // Refusal goes by which file a path leads to and not by its spelling: a "." in the middle or a
    // symbolic link still reaches the source.
    void refusedPathsCompareAsFiles() {
        auto dir = lanyx_test::FreshDir("same");
        std::string source = (dir / "a.ktr").string();
        std::ofstream(source) << "x";
        // This overload of create_symlink throws if the link already exists, so the test relies on
        // FreshDir handing over a directory without one.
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
        // The same path is listed twice because answering No to the overwrite question brings the
        // file dialog back. The second time the answer is Yes and the path is returned. No source
        // path is set, so the only boxes are the two questions.
        driver.files = {QString::fromStdString(existing), QString::fromStdString(existing)};
        driver.answers = {false, true};
        auto chosen = dlg.Run();
        QVERIFY(chosen.has_value());
        QCOMPARE(*chosen, existing);
        QCOMPARE(driver.boxes.size(), size_t(2));
        QCOMPARE(driver.boxes[0].text, QString("The file already exists, overwrite?"));
        QCOMPARE(driver.boxes[0].caption, QString("Notification"));
    }

    // Prepare is not called here, so there is no recording time to show. Applying empty fields
    // must give the open range, -1 to 2147483647, and a size choice of 0. Labels and buttons are
    // looked up by object names that are numbers, so renaming them breaks these lookups.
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

    void modeDialogShowsTheConfigurationTimeAndDefaultMeansTheWholeRecording() {
        CSplitDlg dlg;
        dlg.SetTexts(&m_texts);
        dlg.m_mode.m_nSizeChoice = 734003200;
        // The third field is the year and the last three are hour, minute and second, without
        // leading zeros: 14:05:09 shows as 14, 5, 9.
        dlg.m_mode.Prepare(1141394709);  // 2006-03-03 14:05:09 UTC
        QStringList start, end;
        QTimer::singleShot(0, [&] {
            for (int i = 0; i < 6; ++i) start << dlg.StartField(i)->text();
            // The size and one start field are edited first, so that Default has unsaved typing to
            // discard as well as the 734003200 set before the run.
            dlg.SizeCombo()->setEditText("650M");
            dlg.StartField(4)->setText("7");
            dlg.findChild<QPushButton*>("1076")->click();  // Default
            for (int i = 0; i < 6; ++i) end << dlg.EndField(i)->text();
            QTimer::singleShot(0, [&] { dlg.findChild<QPushButton*>("1077")->click(); });
        });
        QCOMPARE(dlg.Run(), int(QDialog::Accepted));
        QCOMPARE(start, QStringList({"3", "3", "2006", "14", "5", "9"}));
        // Default is the whole recording: the fields empty, no start, no end.
        QCOMPARE(end, QStringList({"", "", "", "", "", ""}));
        QCOMPARE(dlg.SizeCombo()->currentText(), QString());
        QCOMPARE(dlg.m_mode.m_nSizeChoice, int64_t(0));
        QCOMPARE(dlg.m_mode.m_nStart, -1);
        QCOMPARE(dlg.m_mode.m_nEnd, 2147483647);
    }

    // Suffixes count in steps of 1024 and may be lower case: 100 * 1024 = 102400 and 700 * 1024 *
    // 1024 = 734003200. An empty text leaves the earlier 5000 in place, unlike the Default button,
    // which resets the size to 0.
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
            // An accepted size has closed the dialog by now, while a refused one leaves it open
            // and Run would wait on, so it is rejected here. Passing &dlg as context drops the
            // callback if the dialog is destroyed before the 50 ms are up.
            QTimer::singleShot(50, &dlg, [&] {
                if (dlg.isVisible()) dlg.reject();  // a refused size leaves it open
            });
        });
        QCOMPARE(dlg.Run(), int(accepted ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(dlg.m_mode.m_nSizeChoice, int64_t(size));
        QCOMPARE(driver.boxes.size(), size_t(accepted ? 0 : 1));
    }

    // The reopened dialog shows the limit in force; what is not a size is
    // refused in the dialog's language, and the dialog stays open.
    void modeDialogShowsTheLimitAndRefusesNonSizes_data() {
        // The language travels as an int and is cast back in the test. The rows cover text that is
        // no number, a number that comes to zero (0 * 1024) and a negative one, each with the full
        // message expected.
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("letters") << int(ETextLanguage::English) << "abc"
                                 << "\"abc\" is not a size. Type a number, optionally followed by K, M or G.";
        QTest::newRow("zero") << int(ETextLanguage::English) << "0K"
                              << "The size limit must be a positive number of bytes.";
        QTest::newRow("negative, Russian") << int(ETextLanguage::Russian) << "-5"
                                           << QString::fromUtf8("Предел размера должен быть положительным числом байт.");
    }
    // Runs one dialog twice. The first run stores 1K as 1024, the second must open showing "1K",
    // and the refused text must leave the stored 1024 alone.
    void modeDialogShowsTheLimitAndRefusesNonSizes() {
        QFETCH(int, language);
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        CTextSource texts(static_cast<ETextLanguage>(language));
        CSplitDlg dlg;
        dlg.SetTexts(&texts);
        QTimer::singleShot(0, [&] {
            dlg.SizeCombo()->setEditText("1K");
            dlg.findChild<QPushButton*>("1077")->click();
        });
        QCOMPARE(dlg.Run(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_mode.m_nSizeChoice, int64_t(1024));
        QString shown;
        lanyx_test::CModalDriver driver;
        QTimer::singleShot(0, [&] {
            shown = dlg.SizeCombo()->currentText();
            dlg.SizeCombo()->setEditText(typed);
            dlg.findChild<QPushButton*>("1077")->click();
            QTimer::singleShot(50, &dlg, [&] {
                if (dlg.isVisible()) dlg.reject();
            });
        });
        QCOMPARE(dlg.Run(), int(QDialog::Rejected));
        QCOMPARE(shown, QString("1K"));
        QCOMPARE(driver.boxes.size(), size_t(1));
        QCOMPARE(driver.boxes[0].text, refusal);
        QCOMPARE(dlg.m_mode.m_nSizeChoice, int64_t(1024));
        // Sizes are written back with a suffix where they come out whole: 2147483648 is 2 *
        // 1024^3, so "2G". 1000 is not a multiple of 1024 and stays a plain number.
        QCOMPARE(CSplitDlg::SizeText(734003200), QString("700M"));
        QCOMPARE(CSplitDlg::SizeText(2147483648), QString("2G"));
        QCOMPARE(CSplitDlg::SizeText(1000), QString("1000"));
    }

    // The progress dialog has a title, sits over its parent on every run,
    // offers Resume while paused, names its file and stops below 100 % until
    // it is closed at the end.
    void progressTitleResumeAndPercentages() {
        CPassControl control;
        QWidget parent;
        parent.setGeometry(300, 200, 600, 400);
        parent.show();
        CQtPassSink sink(&parent);
        CProgressBar dlg(control, sink, &parent);
        dlg.SetTexts(&m_texts);
        // The same dialog runs twice because state could carry over: the first run leaves it moved
        // to the corner with its bar at 100, and the second must again be centred and show 40.
        for (int run = 0; run < 2; ++run) {
            dlg.SetRun("Saving...", "/tmp/out.part3.ktr", [] { return qint64(2048); });
            QString title, file, resume, bytes, status;
            QPoint centre;
            std::vector<int> seen;
            QTimer::singleShot(0, [&] {
                title = dlg.windowTitle();
                file = dlg.FileLabel()->text();
                centre = dlg.geometry().center();
                dlg.PauseButton()->click();
                resume = dlg.PauseButton()->text();
                dlg.PauseButton()->click();
                // Called directly so that the byte count is fetched from the function given to
                // SetRun now, without waiting for the dialog to refresh itself.
                dlg.UpdateDetails();
                bytes = dlg.BytesLabel()->text();
                // The source read to its end: the bar keeps the share done,
                // the status says the tail is being written.
                sink.PostProgress(40);
                // Posting 100 must not move the bar from 40, only change the status to
                // "Finishing…". Close is what fills the bar, so the two readings are 40 and 100.
                sink.PostProgress(100);
                QTimer::singleShot(0, [&] {
                    seen.push_back(dlg.Bar()->value());
                    status = dlg.StatusLabel()->text();
                    if (run == 0) dlg.move(0, 0);  // the user moves it away
                    dlg.Close();
                    seen.push_back(dlg.Bar()->value());
                });
            });
            QCOMPARE(dlg.Run(), CProgressBar::kClosedResult);
            QCOMPARE(title, QString("Saving..."));
            QCOMPARE(file, QString("File: out.part3.ktr"));
            QCOMPARE(resume, QString("Resume"));
            QCOMPARE(bytes, QString("Written: ") + dlg.locale().formattedDataSize(2048));
            QCOMPARE(seen, (std::vector<int>{40, 100}));
            QCOMPARE(status, QString("Finishing…"));
            // The parent's centre is about (599, 399). The 40 pixel allowance, across and down
            // added together, leaves room for window frames and rounding.
            QVERIFY((centre - parent.geometry().center()).manhattanLength() < 40);
        }
        // Minutes are padded only when hours come before them: 65 s is 1:05, and 3723 = 3600 + 2 *
        // 60 + 3 is 1:02:03.
        QCOMPARE(CProgressBar::Duration(65), QString("1:05"));
        QCOMPARE(CProgressBar::Duration(3723), QString("1:02:03"));
    }

    void modeDialogFieldsTakeDigitsOnly() {
        CSplitDlg dlg;
        dlg.SetTexts(&m_texts);
        QTimer::singleShot(0, [&] {
            QLineEdit* year = dlg.findChild<QLineEdit*>("1060");
            // Sent as separate key presses, since it is typing that gets filtered: the letter, the
            // minus and the dot are dropped and the digits 2, 0, 0, 6 remain.
            QTest::keyClicks(year, "2a0-0.6");
            QCOMPARE(year->text(), QString("2006"));
            dlg.reject();
        });
        QCOMPARE(dlg.Run(), int(QDialog::Rejected));
    }
};

// Supplies a main with the QApplication that widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_MAIN(DialogsTest)
#include "test_dialogs.moc"
