/*
 * Turns a recording's time stamps into output positions that never run backwards, and works out
 * how much silence brings lagging sound up to such a position. Place measures from the previous
 * call, so records must be passed in order.
 */
#include "export/output_clock.h"

#include <algorithm>
#include <cstdio>

#include "stream/utc_text.h"

namespace ktr {

std::string PlaceText(int64_t ms) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return buf;
}

int64_t SilenceBytes(int64_t placeMs, int64_t written, const PcmFormat& format) {
    const int64_t frameBytes = format.blockAlign, rate = format.samplesPerSec;
    if (frameBytes <= 0 || rate <= 0) return 0;
    const int64_t frames = written / frameBytes;
    if (frames * kSecondMs / rate + kSoundSlackMs >= placeMs) return 0;
    // At 8000 frames a second and 2 bytes a frame, 16001 bytes written and a place of 5000 ms give
    // 40000 - 8000 = 32000 frames: 64000 bytes, plus 1 to finish the odd frame.
    const int64_t silence = std::min(placeMs * rate / kSecondMs - frames, kMaxSilenceMs * rate / kSecondMs);
    return silence * frameBytes + (frameBytes - written % frameBytes) % frameBytes;
}

void COutputClock::Start(int32_t origin) {
    m_bStarted = true;
    m_nLast = origin;
    m_nNowMs = 0;
    m_step = Step::kNextSecond;
    m_aWarnings.clear();
}

int64_t COutputClock::Place(int32_t time) {
    if (!m_bStarted) {
        Start(time);
        return 0;
    }
    // Widened first, so two times far apart cannot overflow.
    const int64_t step = static_cast<int64_t>(time) - m_nLast;
    if (step == 0) {
        m_step = Step::kSameSecond;
        return m_nNowMs;
    }
    if (step > 0) {
        m_nNowMs += step * kSecondMs;
        m_step = step == 1 ? Step::kNextSecond : Step::kGap;
    } else {
        // The second before has had its place; what follows goes on after it.
        m_nNowMs += kSecondMs;
        m_step = Step::kSetBack;
        m_aWarnings.push_back("the recording's clock goes back " + std::to_string(-step) + " s, from " +
                              UtcText(m_nLast) + " to " + UtcText(time) +
                              " UTC; the output goes on without a pause at " + PlaceText(m_nNowMs));
    }
    // Updated after a set back too: times 100, 105, 103, 104 fall at 0, 5000, 6000, 7000 ms.
    m_nLast = time;
    return m_nNowMs;
}

}  // namespace ktr
