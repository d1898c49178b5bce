// Katalox under Qt's offscreen platform: Indexing end to end with its message
// boxes closed by the test, the dialog's keys and texts, the gradient bar's
// pixels, the shipped texts, and the shared library's single export.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "index_test_util.h"
#include "indexer/gradient_progress.h"
#include "indexer/index_messages.h"
#include "indexer/index_pass.h"
#include "indexer/katalox.h"
#include "indexer/progress_dlg.h"

namespace ktr::test {
namespace {

// Creates the single application object on the first call and returns the same one afterwards.
// Widgets and running timers need it, so whatever builds one must call this first, directly or
// through CUiDriver. QApplication keeps references to argc and argv, so both are static and
// outlive the call.
QApplication& App() {
    static int argc = 1;
    static char name[] = "katalox_test";
    static char* argv[] = {name, nullptr};
    // The boxes are shown off-screen, for the driver below to close.
    ::setenv("KTR_DIALOGS_OFFSCREEN", "1", 1);
    // Never deleted, so no widget or timer can outlast it when the program's statics are torn
    // down.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Watches the top-level windows while Indexing runs: records and closes
// every message box, and hands each progress dialog to `onDialog` until that
// returns true.
class CUiDriver {
public:
    // App() comes before start() because a timer needs the application's event dispatcher. Ticks
    // arrive only while some event loop runs, so they reach the driver from inside the loops that
    // Indexing blocks in. The lambda holds `this`, so a driver must stay where it was built.
    explicit CUiDriver(std::function<bool(QDialog*)> onDialog = {}) : m_onDialog(std::move(onDialog)) {
        App();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(10);
    }
    std::vector<std::string> boxes;  // "caption|text"
    // Counts each progress dialog once, however many ticks it stays visible.
    int dialogs = 0;

private:
    // Runs about every 10 ms and takes one look at the visible windows. Hidden ones are skipped
    // because topLevelWidgets() also lists dialogs that are already closed.
    void Tick() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                // Boxes live on the stack and may reuse an address: mark them.
                if (box->property("closedByTest").toBool()) continue;
                // The mark is set before accept(), so a later tick that still finds the box
                // visible does not record it twice. It vanishes with the box, which leaves a new
                // box at the same address unmarked.
                box->setProperty("closedByTest", true);
                // A box without a caption gives an entry that starts with the bar, such as "|File
                // name is empty.".
                boxes.push_back((box->windowTitle() + "|" + box->text()).toStdString());
                box->accept();
            } else if (w->inherits("ktr::CProgressDlg") && !w->property("handledByTest").toBool()) {
                // Two marks are kept apart: "seenByTest" limits the count to one, while
                // "handledByTest" ends the calls to the callback. A callback that returns false is
                // therefore asked again on the next tick without the dialog being counted again.
                if (!w->property("seenByTest").toBool()) ++dialogs;
                w->setProperty("seenByTest", true);
                // Without a callback the dialog is left to finish by itself. The callback may
                // close the dialog but must not delete it, since the property is set on it
                // afterwards.
                if (!m_onDialog || m_onDialog(static_cast<QDialog*>(w))) w->setProperty("handledByTest", true);
            }
        }
    }
    // Empty when the test only wants dialogs counted and boxes closed.
    std::function<bool(QDialog*)> m_onDialog;
    // Declared last, so it is destroyed first and no tick can reach members that are already gone.
    QTimer m_timer;
};

// sendEvent delivers at once, so the widget has dealt with the key when this returns and a test
// can check its state on the next line. It does not take ownership, which allows the event to live
// on the stack.
void PressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Builds a stream of one header and five timed sections with 2000 data bytes each. Tests rely on
// these numbers: the section index decodes to 5 entries and the header index to the single offset
// 0.
Bytes SmallStream() {
    CStreamBytes s;
    s.Header("cam", {Channel(1, "-dval=10 ")});
    for (int i = 0; i < 5; ++i) {
        s.Time(2000 + i);
        s.Levels({{1, 20}});
        s.Data(1, Bytes(2000, 7));
    }
    return s.Get();
}

// No configuration folder exists beside the test program, so every text is
// its message key.
TEST(Indexing, EmptyPathShowsTwoBoxesAndFails) {
    CUiDriver ui;
    EXPECT_EQ(Indexing("", nullptr, nullptr, nullptr), kIndexingFailed);
    // Order matters in this comparison: the fixed text comes first, then the general message for a
    // file of the wrong kind.
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"|File name is empty.", "not_ktr_file_caption|not_ktr_file"}));
    EXPECT_EQ(ui.dialogs, 0);
    EXPECT_EQ(Indexing(nullptr, nullptr, nullptr, nullptr), kIndexingFailed);
}

TEST(Indexing, NotAKtrFileClosesTheDialogAndFails) {
    CScratch dir;
    // 3000 equal bytes hold no header, so the dialog opens but the pass finds nothing to index.
    WriteFile(dir / "junk.ktr", Bytes(3000, 0x33));
    CUiDriver ui;
    EXPECT_EQ(Indexing((dir / "junk.ktr").c_str(), nullptr, nullptr, nullptr), kIndexingFailed);
    EXPECT_EQ(ui.dialogs, 1);
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"not_ktr_file_caption|not_ktr_file"});
    // file_size throws when the file is missing, so this checks that the index file was created as
    // well as that it stayed empty.
    EXPECT_EQ(std::filesystem::file_size(dir / "junk.id3"), 0u);
}

TEST(Indexing, IndexesThenFindsTheIndexComplete) {
    CScratch dir;
    WriteFile(dir / "rec.ktr", SmallStream());
    {
        // The inner scope destroys this driver before the second run, so the second driver starts
        // with its own count of 0.
        CUiDriver ui;
        EXPECT_EQ(Indexing((dir / "rec.ktr").c_str(), nullptr, nullptr, nullptr), kIndexingDone);
        EXPECT_EQ(ui.dialogs, 1);
        EXPECT_TRUE(ui.boxes.empty());
    }
    EXPECT_EQ(DecodeID3(ReadFile(dir / "rec.id3")).size(), 5u);
    EXPECT_EQ(DecodeHdr(ReadFile(dir / "rec.hdr")), std::vector<uint64_t>{0});
    CUiDriver ui;
    EXPECT_EQ(Indexing((dir / "rec.ktr").c_str(), nullptr, nullptr, nullptr), kIndexingComplete);
    // A complete index is recognised before any dialog is shown.
    EXPECT_EQ(ui.dialogs, 0);
}

TEST(Indexing, StreamThatCannotBeOpenedEndsNormallyAfterItsMessage) {
    CScratch dir;
    CUiDriver ui;
    // The result equals that of a successful pass, so the message box is what tells the two cases
    // apart.
    EXPECT_EQ(Indexing((dir / "missing.ktr").c_str(), nullptr, nullptr, nullptr), kIndexingDone);
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"ktr_file_not_opened_caption|ktr_file_not_opened"});
}

TEST(Indexing, FallbackFileTakesTheSectionIndex) {
    CScratch dir;
    WriteFile(dir / "rec.ktr", SmallStream());
    // A directory that already has the index file's name keeps that file from being opened for
    // writing, which forces the use of the fallback.
    std::filesystem::create_directory(dir / "rec.id3");
    CFile fallback((dir / "fallback.id3").c_str());
    ASSERT_TRUE(fallback.IsOpen());
    CUiDriver ui;
    EXPECT_EQ(Indexing((dir / "rec.ktr").c_str(), nullptr, &fallback, nullptr), kIndexingDone);
    EXPECT_TRUE(fallback.IsOpen());  // the caller's file stays open
    // Read by path while `fallback` is still open, so the entries must have reached the file
    // without waiting for the caller to close it.
    EXPECT_EQ(DecodeID3(ReadFile(dir / "fallback.id3")).size(), 5u);
}

TEST(Indexing, CancelEscAndCloseBoxCancel) {
    const std::pair<const char*, std::function<void(QDialog*)>> ways[] = {
        {"Cancel button", [](QDialog* d) { d->findChild<QPushButton*>("cancel")->click(); }},
        {"Esc", [](QDialog* d) { PressKey(d, Qt::Key_Escape); }},
        {"close box", [](QDialog* d) { d->close(); }},
    };
    for (const auto& [name, act] : ways) {
        SCOPED_TRACE(name);
        // A fresh folder for each way: an index left by the previous round could make the next
        // call return kIndexingComplete without a dialog.
        CScratch dir;
        WriteFile(dir / "rec.ktr", SmallStream());
        // Cancelled once the pass has taken the header: a cancel before it
        // counts as a failed pass (-1), like a stream without header.
        CUiDriver ui([&act](QDialog* d) {
            // Returning false makes Tick ask again about 10 ms later. This needs the dialog to
            // stay visible for at least one tick after Finished() turns true, because hidden
            // windows are skipped.
            if (!static_cast<CProgressDlg*>(d)->Finished()) return false;
            act(d);
            return true;
        });
        EXPECT_EQ(Indexing((dir / "rec.ktr").c_str(), nullptr, nullptr, nullptr), kIndexingCancelled);
        EXPECT_EQ(ui.dialogs, 1);
        EXPECT_TRUE(ui.boxes.empty());
    }
}

// Enter is ignored: the dialog has no OK, and a stray Enter must not end it
// while the pass goes on, nor cancel a long pass.
TEST(Indexing, EnterIsIgnored) {
    CScratch dir;
    WriteFile(dir / "rec.ktr", SmallStream());
    bool stillOpen = false;
    CUiDriver ui([&](QDialog* d) {
        // The button gets the key directly as well, since a push button in a dialog is
        // auto-default and would normally take Return as a click. Qt has separate codes for Return
        // and the keypad's Enter, so the dialog is sent both.
        PressKey(d->findChild<QPushButton*>("cancel"), Qt::Key_Return);
        PressKey(d, Qt::Key_Enter);
        PressKey(d, Qt::Key_Return);
        // Sampled inside the callback, because the dialog is no longer there to ask once Indexing
        // has returned.
        stillOpen = d->isVisible();
        return true;
    });
    EXPECT_EQ(Indexing((dir / "rec.ktr").c_str(), nullptr, nullptr, nullptr), kIndexingDone);
    EXPECT_TRUE(stillOpen);
}

// A configuration folder holding the given files.
std::string ConfigFolder(const CScratch& dir, const char* orv, const char* lang) {
    std::filesystem::create_directories(dir / "cfg");
    auto put = [&](const char* name, const char* text) {
        if (!text) return;
        std::FILE* f = std::fopen((dir / ("cfg/" + std::string(name))).c_str(), "w");
        std::fputs(text, f);
        std::fclose(f);
    };
    put("orv.cfg", orv);
    put("lang.cfg", lang);
    return dir / "cfg";
}

TEST(ProgressDialog, TextsComeFromTheLanguageFile) {
    // Defines three of the four texts under test; `remain` is left out so that the last case meets
    // a known language with a missing key.
    const char* lang =
        "class test { class indexer { class messages { cancel = \"Stop\"; indexing = \"Busy\"; "
        "finished = \"50% %s done\"; } } }";
    struct Case {
        const char* name;
        const char* orv;
        std::string cancel, caption, remain, barText;
    };
    // The bar text is a format: percent signs from the language file are doubled and "... %d%%" is
    // appended. So "50% %s done" becomes "50%% %%s done... %d%%", which FormatText turns into "50%
    // %s done... 45%" for the value 45.
    const Case cases[] = {
        {"no orv.cfg: keys", nullptr, "cancel", "indexing", "remain", "finished... %d%%"},
        {"language not in lang.cfg: keys", "language = \"other\";", "cancel", "indexing", "remain",
         "finished... %d%%"},
        {"language present, key missing: empty", "language = \"test\";", "Stop", "Busy", "",
         "50%% %%s done... %d%%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratch dir;
        std::string folder = ConfigFolder(dir, c.orv, lang);
        WriteFile(dir / "rec.ktr", SmallStream());
        // Needed here because the dialog, a widget, is built before the driver that would
        // otherwise create the application.
        App();
        CProgressDlg dlg(nullptr, folder, dir.Path());
        dlg.m_strFileName = dir / "rec.ktr";
        std::string cancel, caption, remain, barText, shown;
        // Copies the texts while the dialog is on screen; the comparisons follow once Run has
        // returned.
        CUiDriver ui([&](QDialog* d) {
            auto* p = static_cast<CProgressDlg*>(d);
            cancel = p->CancelButton().text().toStdString();
            caption = p->windowTitle().toStdString();
            remain = p->RemainLabel().text().toStdString();
            barText = p->Progress().Text().toStdString();
            shown = CGradientProgressCtrl::FormatText(p->Progress().Text(), 45).toStdString();
            return true;
        });
        EXPECT_EQ(dlg.Run(nullptr, nullptr, nullptr), kIndexingDone);
        EXPECT_EQ(cancel, c.cancel);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(remain, c.remain);
        EXPECT_EQ(barText, c.barText);
        // A percent sign in the text shows as it is; "%s" is not a directive.
        if (c.barText.rfind("50", 0) == 0) {
            EXPECT_EQ(shown, "50% %s done... 45%");
        }
        EXPECT_EQ(dlg.Progress().value(), 100);
        // The trace log lies in the folder given for it (the host's by default).
        EXPECT_TRUE(std::filesystem::exists(dir / "log.txt"));
    }
}

TEST(ShippedTexts, EveryKeyInEveryLanguage) {
    CConfig lang, main;
    LoadIndexerConfig(std::string(KTR_SOURCE_DIR) + "/indexer/cfg", lang, main);
    EXPECT_EQ(main.FirstValue("language"), "english");
    const char* keys[] = {"not_ktr_file", "not_ktr_file_caption", "ktr_file_not_opened",
                          "ktr_file_not_opened_caption", "id3_file_not_opened", "id3_file_not_opened_caption",
                          "hdr_file_not_opened", "hdr_file_not_opened_caption", "index_would_be_recording",
                          "index_would_be_recording_caption", "index_link_outside", "index_link_outside_caption",
                          "indexing_failed", "indexing",
                          "cancel", "remain", "finished"};
    for (const char* language : {"english", "german", "russian"}) {
        // Holds nothing but one language, so each shipped language is looked up without touching
        // the main configuration.
        CConfig chosen;
        chosen.Child("language").AddValue(language);
        for (const char* key : keys) {
            std::string text = LookupMessage(chosen, lang, key);
            // Covers the two ways a lookup can fail: an empty text means the language lacks the
            // key, and the key itself comes back when the language is not found.
            EXPECT_FALSE(text.empty()) << language << " " << key;
            EXPECT_NE(text, key) << language;
        }
    }
}

class GradientBar : public ::testing::Test {
protected:
    void SetUp() override {
        bar.resize(300, 24);
        bar.setRange(0, 100);
        // Colours are written 0x00BBGGRR: 0x00960000 is blue 150 and 0x00009600 is green 150, so
        // the bar runs from blue on the left to green on the right.
        bar.SetBarColour(0x00960000, 0x00009600);
        bar.m_crBackground = 0x00FFFFFF;
        bar.m_crTextOnBar = 0x000000FF;         // red
        bar.m_crTextOnBackground = 0x00FF00FF;  // magenta
        bar.SetText("%d%%", CGradientProgressCtrl::kTextPercent);
        // Glyphs without smoothing, so that text pixels have exactly the pen colour.
        QFont font = bar.font();
        font.setStyleStrategy(QFont::NoAntialias);
        font.setPixelSize(16);
        bar.setFont(font);
    }
    // Renders straight into an image, so the bar never has to be shown.
    QImage At(int position) {
        bar.setValue(position);
        return bar.Render();
    }
    // Columns where a pixel of exactly `colour` appears.
    static std::pair<int, int> Span(const QImage& img, QColor colour) {
        // Both ends stay -1 when the colour does not occur. The match is exact, which works for
        // text only because the font is not smoothed.
        int first = -1, last = -1;
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y)
                if (img.pixelColor(x, y) == colour) {
                    if (first < 0) first = x;
                    last = x;
                }
        return {first, last};
    }
    // Members are built in order of declaration, so this one must stay above `bar`: a widget
    // cannot be created before the application.
    struct AppFirst {
        AppFirst() { App(); }
    } app;
    CGradientProgressCtrl bar;
};

TEST_F(GradientBar, EmptyHalfAndFull) {
    const QColor white(255, 255, 255), red(255, 0, 0), magenta(255, 0, 255);

    QImage empty = At(0);
    // Row 0 serves for all checks of bar and background, as the text does not reach it.
    for (int x = 0; x < 300; ++x) EXPECT_EQ(empty.pixelColor(x, 0), white) << x;
    EXPECT_EQ(Span(empty, red).first, -1);
    EXPECT_GE(Span(empty, magenta).first, 0);

    // 50 of 0..100 on 300 pixels: 150 pixels filled with the left half of a
    // gradient that spans the whole width in 150 bands of 2 pixels.
    QImage half = At(50);
    EXPECT_EQ(half.pixelColor(0, 0), QColor(0, 0, 150));
    EXPECT_EQ(half.pixelColor(1, 0), QColor(0, 0, 150));
    EXPECT_EQ(half.pixelColor(2, 0), QColor(0, 1, 149));
    // Pixel 149 lies in band 149 / 2 = 74, so green has risen to 74 and blue has dropped to 150 -
    // 74 = 76.
    EXPECT_EQ(half.pixelColor(149, 0), QColor(0, 74, 76));
    EXPECT_EQ(half.pixelColor(150, 0), white);
    EXPECT_EQ(half.pixelColor(299, 0), white);
    // The text "50%" straddles the bar's end and changes colour exactly there.
    auto onBar = Span(half, red), onBackground = Span(half, magenta);
    EXPECT_GE(onBar.first, 0);
    EXPECT_LE(onBar.second, 149);
    // Also fails when no magenta is found, since Span then gives -1.
    EXPECT_GE(onBackground.first, 150);

    QImage full = At(100);
    EXPECT_EQ(full.pixelColor(0, 0), QColor(0, 0, 150));
    // The last pixel is in band 149, one step short of pure green: 149 green and 1 blue.
    EXPECT_EQ(full.pixelColor(299, 0), QColor(0, 149, 1));
    EXPECT_EQ(Span(full, magenta).first, -1);
    EXPECT_GE(Span(full, red).first, 0);

    // Outside the range only the background is drawn.
    bar.reset();
    // Differs from At(0), which still draws its text on the empty bar.
    QImage none = bar.Render();
    EXPECT_EQ(Span(none, red).first, -1);
    EXPECT_EQ(Span(none, magenta).first, -1);
}

TEST(GradientBarText, FormatKnowsOnlyValueAndPercent) {
    // Unknown directives and a lone percent sign at the end are copied unchanged, and only "%d"
    // and "%%" are replaced: "100%% %d" with 3 gives "100% 3".
    const std::tuple<const char*, int, const char*> cases[] = {
        {"%d%%", 45, "45%"},
        {"Indexing... %d%%", 7, "Indexing... 7%"},
        {"%s %x %", 1, "%s %x %"},
        {"100%% %d", 3, "100% 3"},
    };
    for (auto [format, value, text] : cases)
        EXPECT_EQ(CGradientProgressCtrl::FormatText(format, value).toStdString(), text) << format;
}

TEST(SharedLibrary, ExportsOnlyIndexing) {
    std::string command = std::string("nm -D --defined-only ") + KATALOX_LIBRARY;
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        // The symbol name is the last word of an nm line. With no space in the line, rfind gives
        // npos, and npos + 1 wraps to 0, which keeps the whole line.
        names.push_back(s.substr(s.rfind(' ') + 1));
    }
    // A non-zero status means that nm itself failed, so an incomplete list is not taken for the
    // library's exports.
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(names, std::vector<std::string>{"Indexing"});

    // The library's own copy runs under the host's application object.
    void* lib = ::dlopen(KATALOX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    // Looking up the plain name works only while the function is exported without C++ name
    // mangling.
    auto indexing = reinterpret_cast<IndexingFunction>(::dlsym(lib, "Indexing"));
    ASSERT_NE(indexing, nullptr);
    CScratch dir;
    WriteFile(dir / "rec.ktr", SmallStream());
    // Creates the application before the library is called. Tick knows the dialog by its class
    // name, so it also recognises one made by the library's own copy of the class.
    CUiDriver ui;
    EXPECT_EQ(indexing((dir / "rec.ktr").c_str(), nullptr, nullptr, nullptr), kIndexingDone);
    EXPECT_EQ(indexing((dir / "rec.ktr").c_str(), nullptr, nullptr, nullptr), kIndexingComplete);
    EXPECT_EQ(ui.dialogs, 1);
    ::dlclose(lib);
}

#ifdef ORVHOST_PATH
// orvhost, the viewer's stand-in, loads the library and prints the result;
// the trace log lies beside orvhost, not beside the library.
TEST(Orvhost, IndexCommand) {
    CScratch dir;
    WriteFile(dir / "rec.ktr", SmallStream());
    const std::string log = std::filesystem::path(ORVHOST_PATH).parent_path() / "log.txt";
    // Counts the log lines that name the indexing procedure, and gives 0 when there is no log yet.
    auto lines = [&] {
        std::ifstream in(log);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.find("CProgressDlg::IndexingProc") != std::string::npos;
        return n;
    };
    // The log stays in orvhost's folder between test runs, so only the increase is compared.
    int before = lines();
    // Runs orvhost as a separate process, where no CUiDriver can act, so the dialog must end by
    // itself. `env -u` removes the variable that App() may have set here and the child would
    // inherit. The return value is the wait status, which is 0 only for a normal exit with code 0.
    auto run = [&](std::string& out) {
        std::string command = "env -u KTR_DIALOGS_OFFSCREEN " + std::string(ORVHOST_PATH) + " index " +
                              (dir / "rec.ktr") + " 2>/dev/null";
        std::FILE* p = ::popen(command.c_str(), "r");
        char buf[256];
        // Cleared so that the second run's output is not appended to the first.
        out.clear();
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        return ::pclose(p);
    };
    std::string out;
    EXPECT_EQ(run(out), 0);
    EXPECT_EQ(out, "0 (done)\n");
    EXPECT_EQ(lines(), before + 7);
    EXPECT_EQ(run(out), 0);
    EXPECT_EQ(out, "2 (index complete, nothing done)\n");
    EXPECT_EQ(DecodeID3(ReadFile(dir / "rec.id3")).size(), 5u);
}
#endif

}  // namespace
}  // namespace ktr::test
