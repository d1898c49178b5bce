/*
 * Builds the test tones and packs them as IMA ADPCM. A tone is a pure function of seed, stream and
 * position: Hash64 picks the plan for a second, Render turns plans into samples through an integer
 * sine table, and nothing is remembered between calls, so ranges can be rendered in any order. The
 * encoder is the opposite: its predictor and step index carry over from one Encode call to the
 * next, so chunks must be encoded in stream order, with Reset where a decoder starts afresh.
 */
#include "tools/ktrgen/audio_source.h"

#include <algorithm>
#include <array>

#include "stream/ima_adpcm.h"

namespace ktrgen {

uint64_t Hash64(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t x = a ^ 0x9E3779B97F4A7C15ull;
    for (uint64_t v : {b, c, uint64_t{0x5851F42D4C957F2Dull}}) {
        x += v + 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
    }
    return x;
}

namespace {

constexpr int kSineBits = 12;
constexpr int kSineSize = 1 << kSineBits;

// Bhaskara's rational approximation of the sine, in integers: within 0.2% of
// the true curve, plenty for test tones.
std::array<int16_t, kSineSize> MakeSineTable() {
    std::array<int16_t, kSineSize> t{};
    const int64_t h = kSineSize / 2;
    for (int64_t i = 0; i < h; ++i) {
        int64_t p = i * (h - i);
        // At the peak, i = 1024 and h = 2048: p is h * h / 4, the divisor is 4 * h * h, and v
        // comes to exactly 32767. The products pass 32 bits, hence int64_t.
        int64_t v = 32767 * 16 * p / (5 * h * h - 4 * p);
        t[static_cast<size_t>(i)] = static_cast<int16_t>(v);
        t[static_cast<size_t>(i + h)] = static_cast<int16_t>(-v);
    }
    return t;
}

const std::array<int16_t, kSineSize> kSine = MakeSineTable();

constexpr int kNotes[] = {262, 294, 330, 349, 392, 440, 494, 523, 587, 659, 698, 784};

}  // namespace

int SineQ15(uint32_t phase) { return kSine[phase >> (32 - kSineBits)]; }

CToneSource::CToneSource(uint64_t seed, uint64_t stream, int rate, int channels)
    : m_nSeed(seed), m_nStream(stream), m_nRate(rate), m_nChannels(channels) {}

CToneSource::Plan CToneSource::PlanOf(int64_t second) const {
    uint64_t h = Hash64(m_nSeed, m_nStream, static_cast<uint64_t>(second));
    Plan p;
    p.frequency = kNotes[h % std::size(kNotes)];
    p.percent = 5 + static_cast<int>((h >> 8) % 86);
    p.quietSecondHalf = (h >> 20) % 5 == 0;
    return p;
}

void CToneSource::Render(int64_t first, int64_t count, std::vector<int16_t>& out) const {
    out.resize(static_cast<size_t>(count * m_nChannels));
    const int64_t rate = m_nRate;
    size_t k = 0;
    for (int64_t n = first; n < first + count;) {
        // One run of samples inside one second: the phase starts at 0 with each
        // second and advances by a fixed 32-bit step per sample.
        const int64_t second = n / rate;
        const int64_t end = std::min(first + count, (second + 1) * rate);
        const Plan plan = PlanOf(second);
        uint32_t step[2], phase[2];
        for (int c = 0; c < m_nChannels; ++c) {
            // The right channel plays a fifth above the left one.
            const uint64_t f = static_cast<uint64_t>(c == 0 ? plan.frequency : plan.frequency * 3 / 2);
            // At 8000 samples a second, 440 Hz gives 0.055 * 2^32 = 236223201. The 32-bit phase
            // wraps where a full turn ends, so starting inside a second lands on the same phase as
            // stepping there sample by sample.
            step[c] = static_cast<uint32_t>((f << 32) / static_cast<uint64_t>(rate));
            phase[c] = static_cast<uint32_t>(static_cast<uint64_t>(n - second * rate) * step[c]);
        }
        for (; n < end; ++n) {
            for (int c = 0; c < m_nChannels; ++c) {
                out[k++] = static_cast<int16_t>(SineQ15(phase[c]) * plan.percent / 100);
                phase[c] += step[c];
            }
        }
    }
}

// With step 7, predictor 0 and sample 10, bit 2 takes 7 and bit 1 the remaining 3, so the code is
// 6; delta is 0 + 7 + 3 and the predictor becomes 10.
int CImaEncoder::EncodeOne(int sample) {
    int step = ktr::kImaStepTable[m_nIndex];
    int diff = sample - m_nPredictor;
    int code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    // The same sum the decoder forms: step/8, plus step, step/2, step/4 for bits 2, 1, 0.
    int delta = step >> 3;
    if (diff >= step) {
        code |= 4;
        diff -= step;
        delta += step;
    }
    if (diff >= (step >> 1)) {
        code |= 2;
        diff -= step >> 1;
        delta += step >> 1;
    }
    if (diff >= (step >> 2)) {
        code |= 1;
        delta += step >> 2;
    }
    m_nPredictor += (code & 8) ? -delta : delta;
    if (m_nPredictor > 32767) m_nPredictor = 32767;
    if (m_nPredictor < -32767) m_nPredictor = -32767;
    m_nIndex += ktr::kImaIndexTable[code];
    if (m_nIndex < 0) m_nIndex = 0;
    if (m_nIndex > 88) m_nIndex = 88;
    return code;
}

void CImaEncoder::Encode(const int16_t* samples, size_t count, std::vector<uint8_t>& out,
                         std::vector<int16_t>* decoded) {
    // An odd last sample would be dropped, since a byte needs two codes.
    for (size_t i = 0; i + 1 < count; i += 2) {
        int hi = EncodeOne(samples[i]);
        if (decoded) decoded->push_back(static_cast<int16_t>(m_nPredictor));
        int lo = EncodeOne(samples[i + 1]);
        if (decoded) decoded->push_back(static_cast<int16_t>(m_nPredictor));
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
}

}  // namespace ktrgen
