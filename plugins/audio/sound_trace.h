#pragma once
// The audio plug-in's trace: diagnostic lines that are discarded unless a
// sink is installed (tests install one to see which failure was met).
namespace ktr {

using SoundTraceSink = void (*)(const char* line);

void SetSoundTraceSink(SoundTraceSink sink);
bool SoundTraceEnabled();
void SoundTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ktr
