/*
 * Formats printf-style lines and hands them to one process-wide sink, dropping them while none is
 * set.
 */
#include "plugins/audio/sound_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace ktr {

namespace {
std::atomic<SoundTraceSink> g_sink{nullptr};
}

void SetSoundTraceSink(SoundTraceSink sink) { g_sink.store(sink); }

bool SoundTraceEnabled() { return g_sink.load() != nullptr; }

void SoundTrace(const char* format, ...) {
    SoundTraceSink sink = g_sink.load();
    if (!sink) return;
    // Longer lines are cut to 511 characters plus the terminating zero.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink(line);
}

}  // namespace ktr
