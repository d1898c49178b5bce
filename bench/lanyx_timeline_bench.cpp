// Lanyx's timeline strip: how long a day's timeline takes to appear once its
// scan has ended (the strip's poll interval plus drawing it), and how long
// the window's event loop is kept waiting while a large recording is read
// beside it. Run offscreen: QT_QPA_PLATFORM=offscreen lanyx_timeline_bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "resources/text_source.h"
#include "splitter/main_window.h"
#include "splitter/timeline_strip.h"

using namespace ktr;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "lanyx_timeline_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// A day of one-second sections of one configuration with four channels and
// their levels, as a scan of a day's recording gives it.
ScanResult DayScan() {
    ScanResult scan;
    scan.file = "day.ktr";
    ScanConfiguration c;
    c.name = "Day";
    c.hasTime = true;
    c.firstTime = 1709251200;
    c.lastTime = c.firstTime + 86399;
    for (int number : {1, 16, 17, 32}) {
        ScanChannel ch;
        ch.entry.number = number;
        ch.entry.kind = number == 1 ? 1 : 2;
        ch.entry.title = "channel " + std::to_string(number);
        c.channels.push_back(ch);
    }
    scan.configurations.push_back(c);
    scan.sections.reserve(86400);
    for (int s = 0; s < 86400; ++s) {
        ScanSection sec;
        sec.time = c.firstTime + s;
        sec.offset = static_cast<int64_t>(s) * 4096;
        sec.pairCount = 3;
        sec.pairs = {1, static_cast<uint8_t>(s % 100), 16, static_cast<uint8_t>(s * 7 % 100), 17,
                     static_cast<uint8_t>(s * 13 % 100)};
        sec.mark = s % 600 == 0 ? 0xFF : 0;
        scan.sections.push_back(sec);
    }
    return scan;
}

// From a finished day's scan to its timeline drawn in a strip 1200 pixels wide.
void BM_DayTimelineShown(benchmark::State& state) {
    App();
    const ScanResult day = DayScan();
    CTimelineStrip strip;
    strip.resize(1200, 300);
    for (auto _ : state) {
        strip.SetScan(day);
        benchmark::DoNotOptimize(strip.grab());
    }
}
BENCHMARK(BM_DayTimelineShown)->Unit(benchmark::kMillisecond);

// The recording of LANYX_BENCH_SECONDS (default 1800) seconds the window
// benchmarks read, made by ktrgen once and kept in the temporary folder;
// empty, with the benchmark skipped, when it cannot be made.
std::string BenchRecording(benchmark::State& state) {
#ifndef KTRGEN_PATH
    state.SkipWithError("ktrgen was not built");
    return {};
#else
    const char* env = std::getenv("LANYX_BENCH_SECONDS");
    const std::string seconds = env ? env : "1800";
    const std::string path = (std::filesystem::temp_directory_path() / ("lanyx-bench-" + seconds + ".ktr")).string();
    if (std::filesystem::exists(path)) return path;
    const std::string cmd = std::string(KTRGEN_PATH) + " -o " + path + " --seconds " + seconds + " --quiet";
    if (std::system(cmd.c_str()) == 0) return path;
    state.SkipWithError("ktrgen failed");
    return {};
#endif
}

// A recording of LANYX_BENCH_SECONDS (default 1800) seconds read by the
// window's document (and shown by its strip) while a 10 ms timer runs on the window's thread: the longest wait
// between two ticks is the longest the window went without answering.
void BM_EventLoopWhileReading(benchmark::State& state) {
    App();
    const std::string path = BenchRecording(state);
    if (path.empty()) return;
    double worstMs = 0, scanMs = 0;
    for (auto _ : state) {
        CTextSource texts(ETextLanguage::English);
        CMainWindow window(texts);
        window.resize(1200, 700);
        QElapsedTimer clock, sinceTick;
        qint64 worst = 0;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worst = std::max(worst, sinceTick.restart());
        });
        clock.start();
        sinceTick.start();
        tick.start();
        window.Document().StartScan(path);
        while (!window.Timeline().Ready()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        scanMs = static_cast<double>(clock.elapsed());
        worstMs = static_cast<double>(worst);
    }
    state.counters["scan_and_show_ms"] = scanMs;
    state.counters["longest_wait_ms"] = worstMs;
}
BENCHMARK(BM_EventLoopWhileReading)->Unit(benchmark::kMillisecond)->Iterations(1);

// Open of the same recording in the window, to the window painted with its
// channels, point and status: the scan goes on behind (its time is not in
// this figure; scan_ms says when it was shown).
void BM_OpenToFirstPaint(benchmark::State& state) {
    App();
    const std::string path = BenchRecording(state);
    if (path.empty()) return;
    double paintMs = 0, scanMs = 0;
    for (auto _ : state) {
        CTextSource texts(ETextLanguage::English);
        CMainWindow window(texts);
        window.resize(1200, 700);
        window.show();
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        window.OpenPath(QString::fromStdString(path));
        window.repaint();
        paintMs = static_cast<double>(clock.elapsed());
        while (!window.Timeline().Ready()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        scanMs = static_cast<double>(clock.elapsed());
    }
    state.counters["open_to_paint_ms"] = paintMs;
    state.counters["scan_shown_ms"] = scanMs;
}
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
