#pragma once
// Tone sources for the audio channels and the IMA ADPCM encoder that matches
// the audio plug-in's decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktrgen {

// Mixes up to three values into a well-spread 64-bit hash (splitmix64 rounds).
uint64_t Hash64(uint64_t a, uint64_t b = 0, uint64_t c = 0);

// Integer sine: phase is a fraction of a full turn in 1/2^32, result in
// -32767..32767. Computed without floating point so every platform agrees.
int SineQ15(uint32_t phase);

// A sequence of tones, one per second: frequency and loudness change every
// second, and about one second in five falls silent in its second half.
class CToneSource {
public:
    struct Plan {
        int frequency;  // Hz of the left (or only) channel
        int percent;    // peak level in percent of full scale, 5..90
        bool quietSecondHalf;
    };

    CToneSource(uint64_t seed, uint64_t stream, int rate, int channels);
    Plan PlanOf(int64_t second) const;
    // Interleaved 16-bit samples of sample frames [first, first + count).
    void Render(int64_t first, int64_t count, std::vector<int16_t>& out) const;
    int Rate() const { return m_nRate; }
    int Channels() const { return m_nChannels; }

private:
    uint64_t m_nSeed;
    uint64_t m_nStream;
    int m_nRate;
    int m_nChannels;
};

// IMA ADPCM encoder: two 4-bit codes per byte, high nibble first, on one
// stream of samples (stereo samples interleaved). It tracks the decoder's
// predictor exactly, including its clamp at -32767.
class CImaEncoder {
public:
    void Reset() { m_nPredictor = 0; m_nIndex = 0; }
    // Encodes an even number of samples; appends count / 2 bytes to out and,
    // when decoded is not null, the samples a decoder reconstructs.
    void Encode(const int16_t* samples, size_t count, std::vector<uint8_t>& out, std::vector<int16_t>* decoded);

private:
    int EncodeOne(int sample);
    int m_nPredictor = 0;
    int m_nIndex = 0;
};

}  // namespace ktrgen
