// lanyx-screenshots OUTDIR LANG [HALL.ktr [TIMELINE.ktr]]: opens Lanyx's main
// window on a generated recording with many channels and grabs the main
// window, the recording-mode dialog, the progress dialog and the windows of
// "Save the same from other recordings" as PNG files
// OUTDIR/NAME-LANG.png; with HALL.ktr (a recording with many microphones,
// made by ktrgen) also the File menu, a channel's tooltip, the microphone tab
// scrolled to its end and the merge order; with TIMELINE.ktr (a recording
// with a camera, levels and a gap) the timeline being read, then read with a
// range dragged out, the hover text and the camera at the cursor, and the
// Mode dialog showing that range. Run by scripts/screenshots under Xvfb so
// the pictures can be looked at.
#include <iconv.h>

#include <QApplication>
#include <QListWidget>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QToolTip>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "resources/text_source.h"
#include "splitter/batch_save_dlg.h"
#include "splitter/main_window.h"
#include "splitter/merge_order_dlg.h"
#include "splitter/widget_names.h"
#ifdef LANYX_HAS_VIDEO
#include "splitter/codec_dlg.h"
#endif
#include "stream/stream_writer.h"

using namespace ktr;

namespace {

std::string ToKoi8(const std::string& utf8) {
    iconv_t cd = iconv_open("KOI8-R", "UTF-8");
    std::string out(utf8.size() * 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// One configuration: 16 microphones (Russian titles in KOI8-R), two cameras,
// a text channel, telemetry and a channel of an unknown kind; ten seconds.
void WriteSample(const std::string& path, int mics = 16) {
    CStreamHeader h;
    h.name = "Screenshots";
    for (int i = 1; i <= mics; ++i)
        h.channels.push_back({i + 15, kKindAudio, "audio/pcm", ToKoi8("Микрофон " + std::to_string(i)),
                              "-rate=8000 -bits=16 -mono"});
    h.channels.push_back({1, kKindVideo, "mp4v", "Camera north", "-width=512 -height=288"});
    h.channels.push_back({2, kKindVideo, "mp4v", ToKoi8("Камера юг"), "-width=512 -height=288"});
    h.channels.push_back({40, kKindText, "text/plain", ToKoi8("Журнал оператора"), "-koi8"});
    h.channels.push_back({48, kKindBinary, "telemetry", "Telemetry", ""});
    h.channels.push_back({80, 32, "x-raw", "Spare", ""});
    h.bodyLength = static_cast<uint16_t>(ComputeBodyLength(h.name, h.channels));
    CStreamWriter w;
    w.Open(path);
    w.WriteParsedHeader(h);
    std::vector<uint8_t> payload(200, 0x55);
    for (int s = 0; s < 10; ++s) {
        CTimeRecord t;
        t.time = 1709294700 + s;
        w.WriteTime(t);
        for (const auto& e : h.channels) {
            CDataRecord d;
            d.channel = e.number;
            d.flags = kFragmentWhole;
            d.length = static_cast<int>(payload.size());
            d.payload = payload.data();
            w.WriteData(d);
        }
    }
    w.Close();
}

// The screen around a window (with its menus and tooltips, which are
// windows of their own).
bool SaveScreen(QWidget* around, const QString& file, int extraBelow = 0) {
    QRect r = around->frameGeometry().adjusted(-4, -4, 4, 4 + extraBelow);
    bool ok = around->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

// The window as it draws itself, with the tooltip shown over it painted in
// where it is on the screen.
bool SaveWithTooltip(QWidget* w, const QString& file) {
    QPixmap shot = w->grab();
    QPainter p(&shot);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->inherits("QTipLabel")) p.drawPixmap(w->mapFromGlobal(top->pos()), top->grab());
    p.end();
    bool ok = shot.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

bool Save(QWidget* w, const QString& file) {
    bool ok = w->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

// Lets the windows draw themselves.
void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// "Save the same from other recordings": the dialog, the progress window and
// the summary of a real batch over a copy of the sample, a recording without
// its microphones and a file that is not a recording.
bool GrabBatch(CMainWindow& window, const QString& outDir, const QString& lang, const std::string& sample) {
    namespace fs = std::filesystem;
    const fs::path dir = outDir.toStdString();
    const std::string copy = (dir / "north-2.ktr").string(), cameras = (dir / "cameras-only.ktr").string(),
                      broken = (dir / "broken.ktr").string();
    fs::copy_file(sample, copy, fs::copy_options::overwrite_existing);
    WriteSample(cameras, 0);
    std::ofstream(broken, std::ios::binary) << "not a recording";
    window.Views().CollectSelection(window.Controller().Selection());
    bool ok = true;
    CBatchSaveDlg dlg(window.Controller(), window.Texts(), window.OutputFormats(), &window);
    dlg.AddInputs({QString::fromStdString(copy), QString::fromStdString(cameras), QString::fromStdString(broken)});
    dlg.Folder()->setText(QString::fromStdString((dir / "batch").string()));
    dlg.show();
    Settle(300);
    ok &= Save(&dlg, outDir + "/batch-dialog-" + lang + ".png");
    dlg.hide();
    CPassControl control;
    CBatchProgress progress(control, window.Texts(), &window);
    progress.StartFile(1, 3, "cameras-only.ktr");
    progress.SetFilePercent(40);
    progress.show();
    Settle(300);
    ok &= Save(&progress, outDir + "/batch-progress-" + lang + ".png");
    progress.hide();
    CBatchSaveRequest request = dlg.Request();
    request.overwrite = true;
    CBatchSaveRun run(window.Texts(), &window);
    CBatchSummaryDlg summary(run.Run(request), window.Texts(), &window);
    summary.show();
    Settle(300);
    ok &= Save(&summary, outDir + "/batch-summary-" + lang + ".png");
    summary.hide();
    std::error_code ec;
    for (const auto& p : {copy, cameras, broken}) fs::remove(p, ec);
    fs::remove_all(dir / "batch", ec);
    return ok;
}

// Calls `act` with the modal window once one of type T is on top.
template <class T>
void WhenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* w = dynamic_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            QTimer::singleShot(150, w, [w, act] { act(w); });
        }
    });
    timer->start(20);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: lanyx-screenshots OUTDIR en|de|ru [HALL.ktr [TIMELINE.ktr]]\n");
        return 2;
    }
    // Settings of its own: no recent files or size limit from a user's run.
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
    QString hall = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QString timeline = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    QString outDir = QString::fromLocal8Bit(argv[1]);
    QString lang = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(outDir);
    auto language = ParseTextLanguage(argv[2]).value_or(ETextLanguage::English);
    std::string sample = (std::filesystem::path(argv[1]) / "screenshots-sample.ktr").string();
    WriteSample(sample);

    CTextSource texts(language);
    LoadQtTranslations(language);
    CMainWindow window(texts);
    window.resize(window.sizeHint());
    window.show();
    bool ok = true;

    // The timeline: being read, then read with a range dragged out and the
    // mouse over it; then the Mode dialog showing the range.
    std::function<void()> timelineShots = [&] {
        if (timeline.isEmpty()) return window.done(0);
        // As wide as a user would make it to look along a recording, as far
        // as the screen allows (a small screen shows the rows scrolled under
        // the axis).
        window.resize(QSize(1180, 860).boundedTo(window.screen()->availableSize()));
        QTimer::singleShot(400, [&] {
            window.OpenPath(timeline);
            ok &= Save(&window, outDir + "/timeline-reading-" + lang + ".png");
            auto* wait = new QTimer(&window);
            QObject::connect(wait, &QTimer::timeout, [&, wait] {
                CTimelineStrip& strip = window.Timeline();
                if (!strip.Ready()) return;
                wait->stop();
                const TimelineLayout& l = strip.Layout();
                const int64_t first = l.first;
                strip.onRangeSelected(first + l.span / 5, first + l.span * 2 / 5);
                const QRect row = l.rows.front().rect;
                const QPoint at(static_cast<int>(l.X(first + l.span * 3 / 10)), row.center().y());
                QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(strip.mapToGlobal(at)), Qt::NoButton,
                                 Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(&strip, &move);
                QTimer::singleShot(1500, [&] {
                    ok &= SaveWithTooltip(&window, outDir + "/timeline-" + lang + ".png");
                    QToolTip::hideText();
                    WhenModal<CSplitDlg>([&](CSplitDlg* dlg) {
                        ok &= Save(dlg, outDir + "/mode-from-timeline-" + lang + ".png");
                        dlg->reject();
                        window.done(0);
                    });
                    window.OnMode();
                });
            });
            wait->start(50);
        });
    };

    QTimer::singleShot(200, [&] {
        window.OpenPath(QString::fromStdString(sample));
        // Tick a few microphones and show them.
        const auto& rows = window.Views().Rows();
        for (size_t i : {0u, 2u, 3u}) rows[i].box->setChecked(true);
        window.findChild<QLineEdit*>(widget::kOutput)->setText(QDir(outDir).filePath("north-camera.ktr"));
        QTimer::singleShot(200, [&] {
            ok &= Save(&window, outDir + "/main-" + lang + ".png");
            window.findChild<QTabBar*>(widget::kTabs)->setCurrentIndex(1);
            QTimer::singleShot(100, [&] {
                ok &= Save(&window, outDir + "/main-video-tab-" + lang + ".png");
                WhenModal<CSplitDlg>([&](CSplitDlg* dlg) {
                    ok &= Save(dlg, outDir + "/mode-" + lang + ".png");
                    dlg->reject();
                });
                window.OnMode();
                WhenModal<CProgressBar>([&](CProgressBar* dlg) {
                    dlg->Bar()->setValue(42);
                    dlg->PauseButton()->click();
                    ok &= Save(dlg, outDir + "/progress-paused-" + lang + ".png");
                    dlg->PauseButton()->click();
                    ok &= Save(dlg, outDir + "/progress-" + lang + ".png");
                    dlg->Close();
                });
                window.Progress().Run();
                WhenModal<QMessageBox>([&](QMessageBox* box) {
                    ok &= Save(box, outDir + "/message-" + lang + ".png");
                    box->accept();
                });
                window.ShowMessage(kTextSaved, kCaptionNotification, UiIcon::kInformation, true);
#ifdef LANYX_HAS_VIDEO
                WhenModal<CCodecDlg>([&](CCodecDlg* dlg) {
                    ok &= Save(dlg, outDir + "/codec-" + lang + ".png");
                    dlg->reject();
                });
                window.ChooseCodec("avi");
                WhenModal<CCodecDlg>([&](CCodecDlg* dlg) {
                    ok &= Save(dlg, outDir + "/codec-mkv-" + lang + ".png");
                    dlg->reject();
                });
                window.ChooseCodec("mkv");
                WhenModal<CCodecDlg>([&](CCodecDlg* dlg) {
                    ok &= Save(dlg, outDir + "/codec-mp4-" + lang + ".png");
                    dlg->reject();
                });
                window.ChooseCodec("mp4");
#endif
                WhenModal<CMyFileDialog>([&](CMyFileDialog* dlg) {
                    ok &= Save(dlg, outDir + "/save-dialog-" + lang + ".png");
                    dlg->reject();
                });
                window.ChooseOutputFile(FileDialogPurpose::kSave, {sample});
                QTimer::singleShot(100, [&] {
                    ok &= Save(&window, outDir + "/main-after-save-" + lang + ".png");
                    ok &= GrabBatch(window, outDir, lang, sample);
                    if (hall.isEmpty()) return timelineShots();
                    // The File menu, open.
                    QMenu* file = window.findChild<QMenu*>("menuFile");
                    window.MenuBar()->setActiveAction(file->menuAction());
                    QTimer::singleShot(300, [&, file] {
                        ok &= SaveScreen(&window, outDir + "/menu-" + lang + ".png");
                        file->close();
                        window.OpenPath(hall);
                        window.resize(window.sizeHint());
                        // The microphones' tab.
                        const auto& kinds = window.Views().TabKinds();
                        for (size_t t = 0; t < kinds.size(); ++t)
                            if (kinds[t] == kKindAudio)
                                window.findChild<QTabBar*>(widget::kTabs)->setCurrentIndex(static_cast<int>(t));
                        QTimer::singleShot(300, [&] {
                            // The tooltip of a microphone.
                            const auto& rows = window.Views().Rows();
                            QCheckBox* mic = rows[std::min<size_t>(12, rows.size() - 1)].box;
                            QToolTip::showText(mic->mapToGlobal(QPoint(60, mic->height())), mic->toolTip(), mic);
                            QTimer::singleShot(400, [&] {
                                ok &= SaveScreen(&window, outDir + "/tooltip-" + lang + ".png");
                                QToolTip::hideText();
                                // The microphones scrolled to the last one.
                                window.findChild<QScrollBar*>(widget::kChannelScroll)->triggerAction(QAbstractSlider::SliderToMaximum);
                                QTimer::singleShot(200, [&] {
                                    ok &= Save(&window, outDir + "/main-scrolled-end-" + lang + ".png");
                                    // The merge order: chosen in the wrong order, shown sorted,
                                    // then one moved so that time goes backwards.
                                    CMergeOrderDlg order({hall.toStdString(), sample}, window.Texts(), &window);
                                    order.show();
                                    QTimer::singleShot(200, [&] {
                                        ok &= Save(&order, outDir + "/merge-order-" + lang + ".png");
                                        order.Move(0, 1);
                                        QTimer::singleShot(200, [&] {
                                            ok &= Save(&order, outDir + "/merge-order-backwards-" + lang + ".png");
                                            order.close();
                                            QTimer::singleShot(0, [&] { timelineShots(); });
                                        });
                                    });
                                    order.exec();
                                });
                            });
                        });
                    });
                });
            });
        });
    });
    window.exec();
    std::filesystem::remove(sample);
    return ok ? 0 : 1;
}
