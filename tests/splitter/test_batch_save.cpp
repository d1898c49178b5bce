// "Save the same from other recordings": the channels, range and size limit
// chosen for one recording applied to others, each file saved through the
// splitter controller as a single save would be, one progress window, and a
// summary that says which files were saved, skipped or failed.
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "export/queue_ui.h"
#include "ktrgen_fixture.h"
#include "lanyx_test_util.h"
#include "resources/window_texts.h"
#include "splitter/batch_save_dlg.h"
#include "splitter/main_window.h"
#ifdef LANYX_HAS_VIDEO
#include "video/media_formats.h"
#endif

using namespace ktr;
using lanyx_test::Channel;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kT0 = 1141394700;

// A face without windows for the reference saves: every question answered
// Yes, no file dialog.
class CQuietUi : public CQueueUi {
public:
    void ShowMessage(int, int, UiIcon, bool) override {}
    void ShowText(const std::string&, int, UiIcon) override {}
    bool AskYesNo(int, int) override { return true; }
    std::optional<std::string> ChooseOutputFile(FileDialogPurpose, const std::vector<std::string>&) override {
        return std::nullopt;
    }
    void SetStatus(int, UiIcon) override {}
    void ClearViews() override {}
    void BuildViews(const CStreamHeader&, const CChannelSelection&) override {}
};

// The files of a single save of `channels` from `input` into `output` (its
// parts too), by name, with their bytes.
std::map<std::string, std::string> SingleSave(const ITextLookup& texts, const std::string& input,
                                              const std::vector<int>& channels, int64_t limit, int32_t start,
                                              int32_t end, const std::string& output) {
    CQuietUi ui;
    CSplitterController c(ui, ui.Sink());
    ui.Attach(c);
    c.Open(input);
    ui.DrainUntilIdle();
    for (int n : channels) c.SelectChannel(n);
    c.ApplyMode(limit, start, end);
    c.Save(output);
    ui.DrainUntilIdle();
    std::map<std::string, std::string> files;
    if (!c.LastSucceeded()) return files;
    for (const auto& f : c.Context().OutputFiles()) {
        auto bytes = ktr::test::ReadFileBytes(f);
        files[fs::path(f).filename().string()] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

std::map<std::string, std::string> Files(const std::vector<std::string>& paths) {
    std::map<std::string, std::string> files;
    for (const auto& f : paths) {
        auto bytes = ktr::test::ReadFileBytes(f);
        files[fs::path(f).filename().string()] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

}  // namespace

class BatchSaveTest : public QObject {
    Q_OBJECT
    CTextSource m_texts{ETextLanguage::English};
    fs::path m_dir;
    // The recordings of every test: one name, one channel table, one start time.
    struct Recording {
        const char* name;
        ChannelTable table;
        int32_t first;
        int seconds;
    };
    std::vector<Recording> m_recordings;
    std::string Path(const char* name) const { return (m_dir / name).string(); }

    static ChannelEntry Mic(int number, const char* title) {
        return Channel(number, kKindAudio, title, "pcm", "-rate=8000 -bits=16 -mono");
    }
    // The channels chosen in the first recording: right, then left.
    static ChannelTable Chosen() { return {Mic(3, "right"), Mic(1, "left")}; }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        m_dir = lanyx_test::FreshDir("batch");
        const ChannelTable mixed = {Mic(1, "left"), Channel(2, kKindVideo, "camera", "mp4v", ""), Mic(3, "right"),
                                    Channel(4, kKindText, "notes", "txt", "")};
        m_recordings = {
            {"a.ktr", mixed, kT0, 8},
            {"b.ktr", mixed, kT0 + 2, 10},
            // Renumbered: found by kind and title only.
            {"c.ktr", {Mic(6, "left"), Mic(5, "right"), Channel(7, kKindText, "notes", "txt", "")}, kT0, 8},
            // No "right" microphone.
            {"d.ktr", {Mic(1, "left")}, kT0, 8},
            // Long after the range, long before it.
            {"e.ktr", mixed, kT0 + 1000, 8},
            {"f.ktr", mixed, kT0 - 1000, 8},
        };
        for (const auto& r : m_recordings) lanyx_test::WriteRecording(Path(r.name), r.table, r.seconds, r.first);
        // Not a recording at all.
        std::ofstream(Path("bad.ktr")) << std::string(4000, 'x');
    }

    // Each recording gets what a single save with the same channels (found
    // by kind and title), range and size limit writes, byte for byte; the
    // others are reported, not saved, and do not stop the rest.
    void outputsEqualSingleSavesAndTheRestIsReported() {
        CBatchSaveRequest r;
        for (const char* n : {"a.ktr", "b.ktr", "c.ktr", "d.ktr", "bad.ktr", "e.ktr", "f.ktr"}) r.inputs.push_back(Path(n));
        r.folder = (m_dir / "out-title").string();
        r.pattern = "{stem}-cut.ktr";
        r.chosen = Chosen();
        r.match = ChannelMatch::kKindTitle;
        r.sizeLimit = 300;  // several parts per file
        r.start = kT0 + 3;
        r.end = kT0 + 6;
        CBatchSaveRun run(m_texts, nullptr);
        std::vector<CBatchOutcome> out = run.Run(r);
        QCOMPARE(out.size(), size_t(7));

        struct Expect {
            CBatchOutcome::State state;
            std::vector<int> channels;  // of a single save, for the saved ones
            const char* text;
        } expect[] = {
            {CBatchOutcome::kSaved, {3, 1}, "saved"},
            {CBatchOutcome::kSaved, {3, 1}, "saved"},
            {CBatchOutcome::kSaved, {5, 6}, "saved"},
            {CBatchOutcome::kSkipped, {}, "skipped: no channel like 3, Audio \"right\""},
            {CBatchOutcome::kFailed, {}, "failed: Unable to read file"},
            {CBatchOutcome::kSkipped, {}, "skipped: the time range ends before the recording begins"},
            {CBatchOutcome::kSkipped, {}, "skipped: the time range begins after the recording ends"},
        };
        for (size_t i = 0; i < out.size(); ++i) {
            const CBatchOutcome& o = out[i];
            QCOMPARE(o.input, r.inputs[i]);
            QCOMPARE(o.text, QString(expect[i].text));
            QCOMPARE(o.state, expect[i].state);
            if (o.state != CBatchOutcome::kSaved) {
                QVERIFY(o.files.empty());
                continue;
            }
            QVERIFY2(o.files.size() > 1, "the size limit makes parts");
            qint64 bytes = 0;
            for (const auto& f : o.files) bytes += static_cast<qint64>(fs::file_size(f));
            QCOMPARE(o.bytes, bytes);
            fs::path single = m_dir / ("single-" + std::to_string(i));
            fs::create_directories(single);
            std::string name = ExpandOutputPattern(r.pattern, r.inputs[i]);
            auto reference = SingleSave(m_texts, r.inputs[i], expect[i].channels, r.sizeLimit, r.start, r.end,
                                        (single / name).string());
            QVERIFY(!reference.empty());
            QVERIFY2(Files(o.files) == reference, o.input.c_str());
        }
        // The renumbered recording by number: its channels are not there.
        r.inputs = {Path("c.ktr")};
        r.match = ChannelMatch::kNumber;
        r.folder = (m_dir / "out-number").string();
        out = run.Run(r);
        QCOMPARE(out.front().text, QString("skipped: no channel like 3, Audio \"right\""));
    }

    // An output that exists is left alone unless Overwrite is ticked, and no
    // output may be one of the recordings.
    void existingOutputsAndRecordingsAreNotOverwritten() {
        CBatchSaveRequest r;
        r.inputs = {Path("a.ktr"), Path("b.ktr")};
        r.folder = (m_dir / "out-again").string();
        r.pattern = "{stem}.wav";
        r.chosen = {Mic(1, "left")};
        CBatchSaveRun run(m_texts, nullptr);
        auto first = run.Run(r);
        QVERIFY2(first[0].state == CBatchOutcome::kSaved, qPrintable(first[0].text));
        const auto written = Files(first[0].files);
        auto again = run.Run(r);
        for (const auto& o : again) QCOMPARE(o.text, QString("failed: the output exists (tick Overwrite to replace it)"));
        r.overwrite = true;
        again = run.Run(r);
        for (const auto& o : again) QCOMPARE(o.state, CBatchOutcome::kSaved);
        QVERIFY(Files(again[0].files) == written);
        // {stem}.ktr beside the recordings would replace each one.
        r.folder = m_dir.string();
        r.pattern = "{stem}.ktr";
        auto size = fs::file_size(Path("a.ktr"));
        again = run.Run(r);
        QCOMPARE(again[0].state, CBatchOutcome::kFailed);
        QVERIFY(again[0].text.startsWith("failed: The source file is selected"));
        QCOMPARE(fs::file_size(Path("a.ktr")), size);
    }

#if defined(LANYX_HAS_VIDEO) && defined(KTRGEN_PATH)
    // Films ask for the compressor once for the whole batch, with their
    // extension, and every film's pictures are made with it.
    void filmsAskForTheCompressorOnce() {
        RegisterMediaFormats();
        std::string a = ktr::test::GenerateRecording("--seconds 2 --seed 3", "batch-film-a.ktr");
        std::string b = ktr::test::GenerateRecording("--seconds 2 --seed 4", "batch-film-b.ktr");
        CBatchSaveRequest r;
        r.inputs = {a, b};
        r.folder = (m_dir / "out-films").string();
        r.pattern = "{stem}.mkv";
        r.chosen = {Channel(1, kKindVideo, "Camera 1", "mp4v", "")};
        std::vector<std::string> asked;
        r.chooseCodec = [&asked](const std::string& extension) -> std::optional<std::string> {
            asked.push_back(extension);
            return std::string("mjpeg");
        };
        CBatchSaveRun run(m_texts, nullptr);
        auto out = run.Run(r);
        QCOMPARE(out.size(), size_t(2));
        QVERIFY2(out[0].state == CBatchOutcome::kSaved, qPrintable(out[0].text));
        QCOMPARE(asked, std::vector<std::string>{"mkv"});
        for (const auto& o : out) {
            QVERIFY2(o.state == CBatchOutcome::kSaved, qPrintable(o.text));
            QCOMPARE(o.files.size(), size_t(1));
            QCOMPARE(lanyx_test::VideoCodecOf(o.files[0]), QString("mjpeg"));
        }
    }
#endif

    // Cancel stops the file being read and leaves the rest unsaved.
    void cancelStopsTheBatch() {
        CBatchSaveRequest r;
        r.inputs = {Path("a.ktr"), Path("b.ktr"), Path("c.ktr")};
        r.folder = (m_dir / "out-cancel").string();
        r.pattern = "{stem}.ktr";
        r.chosen = Chosen();
        r.match = ChannelMatch::kKindTitle;
        CBatchSaveRun run(m_texts, nullptr);
        // Pressed as soon as events are handled: while the first file opens.
        QTimer::singleShot(0, &run.Progress(), [&run] { run.Progress().CancelButton()->click(); });
        auto out = run.Run(r);
        QCOMPARE(out[0].state, CBatchOutcome::kCancelled);
        for (size_t i = 1; i < out.size(); ++i) QCOMPARE(out[i].text, QString("not run (cancelled)"));
        QVERIFY(!fs::exists(m_dir / "out-cancel" / "a.ktr"));
        QVERIFY(!run.Progress().isVisible());
    }

    // From the File menu: the ticked channels of the open recording, the
    // dialog, one progress window, the summary.
    void fromTheFileMenu() {
        CMainWindow window(m_texts);
        window.show();
        lanyx_test::CModalDriver driver;
        window.OpenPath(QString::fromStdString(Path("a.ktr")));
        QTRY_VERIFY(!window.Controller().Busy());
        auto* action = window.findChild<QAction*>("actionSaveOthers");
        QVERIFY(action && action->isEnabled());
        QCOMPARE(action->text(), QString("Save the same from &other recordings..."));
        // The audio tab: left (1), right (3).
        window.Views().Rows()[0].box->setChecked(true);
        window.Views().Rows()[1].box->setChecked(true);

        const fs::path out = m_dir / "out-menu";
        bool sawProgress = false;
        QStringList what, rows;
        QString counts;
        driver.onOther = [&](QWidget* w) {
            if (auto* dlg = dynamic_cast<CBatchSaveDlg*>(w)) {
                what << dlg->What()->text();
                dlg->AddInputs({QString::fromStdString(Path("b.ktr")), QString::fromStdString(Path("d.ktr")),
                                QString::fromStdString(Path("bad.ktr"))});
                dlg->Folder()->setText(QString::fromStdString(out.string()));
                dlg->Match()->setCurrentIndex(1);
                dlg->Format()->setCurrentIndex(dlg->Format()->findData("ktr"));
                dlg->accept();
                return true;
            }
            if (w->objectName() == "batchProgress") {
                sawProgress = true;
                return true;
            }
            if (auto* sum = dynamic_cast<CBatchSummaryDlg*>(w)) {
                for (int i = 0; i < sum->Table()->rowCount(); ++i)
                    rows << sum->Table()->item(i, 0)->text() + " | " + sum->Table()->item(i, 1)->text() + " | " +
                                sum->Table()->item(i, 2)->text();
                counts = sum->Counts()->text();
                sum->accept();
                return true;
            }
            return false;
        };
        // The progress window may come and go between two looks of the
        // driver when the batch is quick: its showing is watched too.
        struct ShowWatch : QObject {
            bool seen = false;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Show && o->objectName() == "batchProgress") seen = true;
                return false;
            }
        } watch;
        qApp->installEventFilter(&watch);
        action->trigger();
        qApp->removeEventFilter(&watch);
        QVERIFY(driver.boxes.empty());
        QCOMPARE(what, QStringList{"Channels: 1 (Audio \"left\"), 3 (Audio \"right\")\nTime range: the whole "
                                   "recording\nSize limit: none"});
        QVERIFY(sawProgress || watch.seen);
        const QString bytes = QLocale().toString(static_cast<qint64>(fs::file_size(out / "b.ktr")));
        QCOMPARE(rows, (QStringList{"b.ktr | saved | " + bytes, "d.ktr | skipped: no channel like 3, Audio \"right\" | -",
                                    "bad.ktr | failed: Unable to read file | -"}));
        QCOMPARE(counts, QString("3 recordings: 1 saved, 1 skipped, 1 failed"));
        auto reference = SingleSave(m_texts, Path("b.ktr"), {1, 3}, 0, -1, 2147483647, (m_dir / "single-menu.ktr").string());
        QVERIFY(Files({(out / "b.ktr").string()}).begin()->second == reference.begin()->second);
    }
};

QTEST_MAIN(BatchSaveTest)
#include "test_batch_save.moc"
