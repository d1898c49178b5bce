// The channel views on their own: tabs per kind, rows, scrolling arithmetic,
// and the selection kept through tab changes.
#include <QScrollBar>
#include <QTabBar>
#include <QtTest>

#include "lanyx_test_util.h"
#include "splitter/channel_views.h"

using namespace ktr;
using lanyx_test::Channel;

// Drives the channel views through real Qt widgets in a visible window and checks what a user
// would see: tabs, row labels, row positions and the scroll bar. Each test makes its own Fixture,
// so no state passes between tests. Build hands a channel table first to the selection and then to
// the views; the test then ticks boxes, changes tabs or scrolls, and reads back labels, offsets
// and slots. The expected scroll numbers all come from the page height set in the Fixture and from
// a content height of 20 pixels per row plus 12.
class ChannelViewsTest : public QObject {
    Q_OBJECT
    struct Fixture {
        // Declared first because the tab bar, page and scroll bar are its children and are deleted
        // with it. Members are destroyed in reverse order, so the views go before the widgets they
        // work on.
        QWidget window;
        QTabBar* tabs = new QTabBar(&window);
        CChannelWnd* page = new CChannelWnd(&window);
        QScrollBar* bar = new QScrollBar(Qt::Vertical, &window);
        CTextSource texts{ETextLanguage::English};
        CChannelViews views{tabs, page, bar, texts};
        CChannelSelection selection;
        Fixture() {
            // The height of 300 is what the scroll tests count on: 14 rows need 14 * 20 + 12 = 292
            // pixels and fit, 15 need 312 and do not.
            page->setGeometry(0, 30, 360, 300);
            window.resize(400, 340);
            // Without a shown window isVisible() would be false for the scroll bar in every case,
            // and the tests of its appearance would mean nothing.
            window.show();
        }
        void Build(const ChannelTable& t) {
            // The selection must know the table before the views show it, since the boxes take
            // their ticks from it.
            selection.Reset(t);
            views.Build(t, selection);
        }
        QStringList TabLabels() const {
            QStringList l;
            for (int i = 0; i < tabs->count(); ++i) l << tabs->tabText(i);
            return l;
        }
        QStringList ShownLabels() const {
            QStringList l;
            // Row boxes are reused between tabs, so a shorter tab may leave some unused.
            // isHidden() asks about the box itself and does not depend on the window being shown.
            for (const auto& r : views.Rows())
                if (!r.box->isHidden()) l << r.box->text();
            return l;
        }
    };

    // Channels are numbered from 1, so row i of the only tab holds channel i + 1.
    static ChannelTable Many(int kind, int count) {
        ChannelTable t;
        for (int i = 0; i < count; ++i) t.push_back(Channel(i + 1, kind, "ch" + std::to_string(i + 1)));
        return t;
    }

private slots:
    void tabsFollowFirstAppearanceOfEachKind() {
        Fixture f;
        f.Build({Channel(1, 2, "left"), Channel(2, 1, "cam", "mp4v", ""), Channel(3, 2, "right"),
                 Channel(4, 4, "notes", "txt", "")});
        // Kind 2 comes first in the table, so Audio leads although Video has the lower code; the
        // second audio channel joins the existing tab.
        QCOMPARE(f.TabLabels(), QStringList({"Audio", "Video", "Text"}));
        QCOMPARE(f.tabs->currentIndex(), 0);
        QCOMPARE(f.ShownLabels(), QStringList({"1: left (pcm)", "3: right (pcm)"}));
        QCOMPARE(f.views.Rows()[0].box->objectName(), QString("1124"));
        QCOMPARE(f.views.Rows()[1].box->y(), 20);
        f.tabs->setCurrentIndex(2);
        QCOMPARE(f.ShownLabels(), QStringList({"4: notes (txt)"}));
    }

    // Titles and formats are no longer cut at 20 characters: the row shows
    // as much as the page has room for, the tooltip and the accessible name
    // everything.
    void longTitlesAreWholeOrElidedToThePage() {
        Fixture f;
        std::string title = "Conference hall microphone 18";
        f.Build({Channel(118, 2, title, "audio/pcm", "-rate=8000 -bits=16 -mono")});
        QCheckBox* row = f.views.Rows()[0].box;
        QCOMPARE(row->text(), QString("118: Conference hall microphone 18 (audio/pcm)"));
        QCOMPARE(row->toolTip(), QString("Channel 118: Conference hall microphone 18\nKind: Audio\nFormat: audio/pcm\n"
                                         "Options: -rate=8000 -bits=16 -mono"));
        // Narrowing the page alone must shorten the label again, without another Build. The cut is
        // marked by the ellipsis character U+2026, and the channel number at the front stays
        // readable.
        f.page->resize(160, f.page->height());
        QVERIFY(row->text().contains(QChar(0x2026)));
        QVERIFY(row->text().startsWith("118: "));
        QCOMPARE(row->accessibleName(), QString("118: Conference hall microphone 18 (audio/pcm)"));
    }

    void unknownKindCodeIsShownAsItsNumber() {
        Fixture f;
        f.Build({Channel(7, 32, "odd", "raw", ""), Channel(8, 0, "none", "raw", "")});
        QCOMPARE(f.TabLabels(), QStringList({"32", "Unknown"}));
    }

    void labelsAreDecodedFromWindows1251AndKoi8() {
        Fixture f;
        // "Канал" in KOI8-R: the label maps it to Windows-1251, the view decodes that.
        f.Build({Channel(1, 2, "\xEB\xC1\xCE\xC1\xCC", "pcm", "")});
        QCOMPARE(f.ShownLabels(), QStringList({QString::fromUtf8("1: Канал (pcm)")}));
    }

    void scrollBarAppearsWithTheFifteenthRow_data() {
        // QFETCH finds the columns by these names, so they must match the variables in the test of
        // the same name.
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("shown");
        QTest::newRow("14 rows") << 14 << false;
        QTest::newRow("15 rows") << 15 << true;
    }
    void scrollBarAppearsWithTheFifteenthRow() {
        QFETCH(int, rows);
        QFETCH(bool, shown);
        Fixture f;
        f.Build(Many(2, rows));
        QCOMPARE(f.views.Shown(), rows);
        QCOMPARE(f.bar->isVisible(), shown);
        QCOMPARE(f.bar->minimum(), 0);
        // The range is the same whether the bar is shown or not: its value is a percentage of the
        // scrollable height, not pixels.
        QCOMPARE(f.bar->maximum(), 100);
    }

    void checkedRowSurvivesATabSwitch() {
        Fixture f;
        f.Build({Channel(1, 2, "a"), Channel(2, 1, "v", "mp4v", ""), Channel(3, 2, "b")});
        f.views.Rows()[1].box->setChecked(true);  // audio channel 3
        // Leaving the tab is enough to store the tick: the selection is checked next without a
        // call to CollectSelection.
        f.tabs->setCurrentIndex(1);
        QVERIFY(f.selection.IsSelected(3));
        QVERIFY(!f.views.Rows()[0].box->isChecked());  // the video row reuses row 0
        f.tabs->setCurrentIndex(0);
        QVERIFY(!f.views.Rows()[0].box->isChecked());
        QVERIFY(f.views.Rows()[1].box->isChecked());
    }

    void uncheckingFreesTheSlotForTheNextChoice() {
        Fixture f;
        f.Build({Channel(1, 2, "a"), Channel(2, 2, "b"), Channel(3, 2, "c")});
        f.views.Rows()[0].box->setChecked(true);
        f.views.Rows()[1].box->setChecked(true);
        // The boxes have only been ticked so far; collecting carries them into the slots, where -1
        // marks a free one.
        f.views.CollectSelection(f.selection);
        QCOMPARE(f.selection.Slots(), (std::vector<int>{1, 2, -1}));
        f.views.Rows()[0].box->setChecked(false);
        f.views.CollectSelection(f.selection);
        QCOMPARE(f.selection.Slots(), (std::vector<int>{-1, 2, -1}));
        f.views.Rows()[2].box->setChecked(true);
        f.views.CollectSelection(f.selection);
        // Channel 3 takes the first free slot, the one channel 1 left, and not the third. Channel
        // 2 keeps its place, so slot order is not channel order.
        QCOMPARE(f.selection.Slots(), (std::vector<int>{3, 2, -1}));
        QCOMPARE(f.selection.Kinds()[0], 2);
    }

    // The page is 300 pixels high: 30 rows (H = 612) scroll at most 312.
    void lineAndPageMoveTenAndFiftyPixels() {
        Fixture f;
        f.Build(Many(2, 30));
        QCOMPARE(f.views.ContentHeight(), 612);
        QCOMPARE(f.views.MaxOffset(), 312);
        int y0 = f.views.Rows()[0].box->y();
        // Scroll returns the new bar value, the offset as a whole percentage of the maximum: 10 *
        // 100 / 312 gives 3, and 60 * 100 / 312 below gives 19.
        QCOMPARE(f.views.Scroll(CChannelViews::kLineDown), 3);
        QCOMPARE(f.views.ScrollOffset(), 10);
        QCOMPARE(f.views.Rows()[0].box->y(), y0 - 10);
        QCOMPARE(f.views.Scroll(CChannelViews::kPageDown), 19);
        QCOMPARE(f.views.ScrollOffset(), 60);
        QCOMPARE(f.views.Scroll(CChannelViews::kPageUp), 3);
        QCOMPARE(f.views.ScrollOffset(), 10);
        // Less than a page from the top: straight back to the top.
        QCOMPARE(f.views.Scroll(CChannelViews::kPageUp), 0);
        QCOMPARE(f.views.ScrollOffset(), 0);
        QCOMPARE(f.views.Rows()[0].box->y(), y0);
    }

    // Near the end a line moves only as far as the last row, which then sits
    // at the bottom of the page; the bar says 100.
    void scrollingStopsAtTheLastRow() {
        Fixture f;
        f.Build(Many(2, 15));  // H = 312: 12 pixels do not fit
        // The same 10 pixels are a far larger share here: 10 * 100 / 12 gives 83. The next line
        // down has only 2 pixels left to go.
        QCOMPARE(f.views.Scroll(CChannelViews::kLineDown), 83);
        QCOMPARE(f.views.ScrollOffset(), 10);
        QCOMPARE(f.views.Scroll(CChannelViews::kLineDown), 100);
        QCOMPARE(f.views.ScrollOffset(), 12);
        QCOMPARE(f.views.Scroll(CChannelViews::kPageDown), 100);
        QCOMPARE(f.views.ScrollOffset(), 12);
        QRect last = f.views.Rows()[14].box->geometry();
        QVERIFY(last.bottom() < f.page->height());
        QCOMPARE(f.bar->value(), 100);
    }

    void thumbDragSetsItsShareOfTheScrollableHeight() {
        Fixture f;
        f.Build(Many(2, 30));
        int y0 = f.views.Rows()[0].box->y();
        QCOMPARE(f.views.Scroll(CChannelViews::kThumb, 50), 50);
        // Half of the 312 scrollable pixels, not half of the content height of 612.
        QCOMPARE(f.views.ScrollOffset(), 156);
        QCOMPARE(f.views.Rows()[0].box->y(), y0 - 156);
        QCOMPARE(f.views.Scroll(CChannelViews::kThumb, 100), 100);
        QCOMPARE(f.views.ScrollOffset(), 312);
        QVERIFY(f.views.Rows()[29].box->geometry().bottom() < f.page->height());
    }

    void theScrollBarItselfDrivesTheArithmetic() {
        Fixture f;
        f.Build(Many(2, 30));
        // Goes through the bar's own signals instead of calling Scroll. One step must still mean
        // 10 pixels, after which the bar is set to the matching 3.
        f.bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(f.bar->value(), 3);
        QCOMPARE(f.views.ScrollOffset(), 10);
        f.bar->triggerAction(QAbstractSlider::SliderToMaximum);  // End key
        QCOMPARE(f.bar->value(), 100);
        QCOMPARE(f.views.ScrollOffset(), 312);
        f.bar->setSliderPosition(40);  // a drag of the thumb
        // Integer division: 12480 / 100 gives 124, the fraction is dropped.
        QCOMPARE(f.views.ScrollOffset(), 40 * 312 / 100);
    }

    // A taller page brings scrolled rows back down and drops the bar; a row
    // that takes the focus is scrolled into view.
    void resizeAndFocusKeepRowsInView() {
        Fixture f;
        f.Build(Many(2, 30));
        f.views.Scroll(CChannelViews::kThumb, 100);
        // All 612 pixels now fit, so the old offset of 312 has to fall to 0 or the first rows
        // would stay above the page.
        f.page->resize(f.page->width(), 700);
        QCOMPARE(f.views.ScrollOffset(), 0);
        QCOMPARE(f.views.Rows()[0].box->y(), 0);
        QVERIFY(!f.bar->isVisible());
        f.page->resize(f.page->width(), 300);
        QVERIFY(f.bar->isVisible());
        f.window.activateWindow();
        // Focus reaches a box only in the active window, and activation may come later than the
        // request.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.views.Rows()[25].box->setFocus();
        QRect r = f.views.Rows()[25].box->geometry();
        // Row 25 starts at 500 in the content, well below a 300 pixel page at offset 0, so taking
        // the focus must have scrolled it.
        QVERIFY(r.top() >= 0 && r.bottom() < 300);
        f.views.Rows()[2].box->setFocus();
        // Row 2 starts at 40 and now lies above the page; it is brought back just to the top edge,
        // not all the way to offset 0.
        QCOMPARE(f.views.Rows()[2].box->y(), 0);
    }

    void aTabChangeReturnsToTheTop() {
        // Kept scrolled, a short tab would show its rows above the page, with
        // no scroll bar to bring them back.
        Fixture f;
        ChannelTable t = Many(2, 30);
        t.push_back(Channel(99, 4, "notes", "txt", ""));
        f.Build(t);
        int y0 = f.views.Rows()[0].box->y();
        f.views.Scroll(CChannelViews::kThumb, 50);
        f.tabs->setCurrentIndex(1);
        QCOMPARE(f.views.ScrollOffset(), 0);
        QCOMPARE(f.bar->value(), 0);
        QVERIFY(!f.bar->isVisible());
        QCOMPARE(f.views.Rows()[0].box->y(), y0);
        QCOMPARE(f.ShownLabels(), QStringList({"99: notes (txt)"}));
    }

    void clearViewsRemovesTabsAndRows() {
        Fixture f;
        f.Build(Many(2, 20));
        f.views.ClearViews();
        QCOMPARE(f.tabs->count(), 0);
        QVERIFY(f.views.Rows().empty());
        QVERIFY(!f.bar->isVisible());
        QVERIFY(f.views.TabKinds().empty());
    }
};

// Supplies main() with the application object the widgets need. The moc file included after it
// holds the code for Q_OBJECT, which has to follow the class because the class is defined in this
// source file.
QTEST_MAIN(ChannelViewsTest)
#include "test_channel_views.moc"
