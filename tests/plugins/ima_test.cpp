// IMA ADPCM decoding against values worked out from the published tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "stream/ima_adpcm.h"

namespace {

std::vector<int16_t> Decode(const std::vector<uint8_t>& in, ktr::ImaState& state) {
    std::vector<uint8_t> out(in.size() * 4);
    ktr::DecodeIma(in.data(), in.size(), out.data(), state);
    std::vector<int16_t> samples(in.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    return samples;
}

// A plain transcription of the algorithm, one nibble at a time, written
// apart from the decoder's table-driven loop.
struct Reference {
    int predictor = 0;
    int index = 0;
    int Next(int code) {
        static const int steps[89] = {
            7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
            25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
            88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
            307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
            1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
            3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
            12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
        static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        int step = steps[index];
        int diff = step >> 3;
        if (code & 4) diff += step;
        if (code & 2) diff += step >> 1;
        if (code & 1) diff += step >> 2;
        predictor += (code & 8) ? -diff : diff;
        if (predictor > 32767) predictor = 32767;
        if (predictor < -32767) predictor = -32767;
        index += adjust[code & 7];
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        return predictor;
    }
};

TEST(ImaAdpcm, WorkedValuesHighNibbleFirst) {
    // 0x70: code 7 (step 7: 0+7+3+1 = 11, index 0->8), then code 0 (step 16: +2, index 7).
    // 0x8F: code 8 (step 14: -1, index 6), then code 15 (step 13: -(1+13+6+3) = -23, index 14).
    ktr::ImaState state;
    std::vector<int16_t> samples = Decode({0x70, 0x8F}, state);
    EXPECT_EQ(samples, (std::vector<int16_t>{11, 13, 12, -11}));
    EXPECT_EQ(state.predictor, -11);
    EXPECT_EQ(state.index, 14);
}

TEST(ImaAdpcm, PredictorClampsAtBothEnds) {
    // Runs of code 7 climb to the top, runs of code 15 to the bottom, which is
    // -32767, not -32768.
    ktr::ImaState state;
    std::vector<int16_t> up = Decode(std::vector<uint8_t>(40, 0x77), state);
    EXPECT_EQ(up.back(), 32767);
    std::vector<int16_t> down = Decode(std::vector<uint8_t>(60, 0xFF), state);
    EXPECT_EQ(down.back(), -32767);
    EXPECT_EQ(*std::min_element(down.begin(), down.end()), -32767);
    EXPECT_EQ(state.index, 88);
}

TEST(ImaAdpcm, MatchesReferenceAcrossCallsAndSplits) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(20000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    Reference ref;
    std::vector<int16_t> expected;
    for (uint8_t b : data) {
        expected.push_back(static_cast<int16_t>(ref.Next(b >> 4)));
        expected.push_back(static_cast<int16_t>(ref.Next(b & 15)));
    }
    // The state carries over from one call to the next, whatever the split.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}, data.size()}) {
        ktr::ImaState state;
        std::vector<int16_t> got;
        for (size_t at = 0; at < data.size(); at += piece) {
            std::vector<uint8_t> part(data.begin() + at, data.begin() + std::min(data.size(), at + piece));
            std::vector<int16_t> s = Decode(part, state);
            got.insert(got.end(), s.begin(), s.end());
        }
        ASSERT_EQ(got, expected) << "pieces of " << piece;
        EXPECT_EQ(state.predictor, ref.predictor);
        EXPECT_EQ(state.index, ref.index);
    }
}

}  // namespace
