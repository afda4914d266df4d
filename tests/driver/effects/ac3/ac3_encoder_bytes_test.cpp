// The AC-3 encoder stream's exact output on fixed seeded inputs, as digests:
// the encoder's speed work must leave every byte as it was. The digests were
// recorded from the encoder before that work; a change here is a change of
// the coded stream and needs its own reason.
#include <gtest/gtest.h>

#include <numbers>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/driver/effects/ac3/ac3_test_rig.h"

namespace {


uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// Two and a half seconds per channel that walk the encoder through its
// paths: steady tones (long blocks, D25), noise loud enough to strain the
// budget, clicks and bursts after quiet (short blocks, D45), near silence
// (skip bytes) and a full-scale square (clamped peaks).
std::vector<std::vector<double>> SeededProgramme(size_t channels, uint32_t seed) {
  const size_t frames = 120000;
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<std::vector<double>> planes(channels, std::vector<double>(frames));
  for (size_t ch = 0; ch < channels; ++ch) {
    const double f = 110.0 * static_cast<double>(ch + 1) + 37.0;
    for (size_t n = 0; n < frames; ++n) {
      const double t = static_cast<double>(n) / 48000.0;
      const size_t part = n / 20000;
      double v = 0;
      switch (part) {
        case 0: v = 0.4 * std::sin(2 * std::numbers::pi * f * t) + 0.01 * gauss(rng); break;
        case 1: v = 0.3 * gauss(rng); break;
        case 2: v = (n % 4000 < 60 ? 0.8 * gauss(rng) : 0.0005 * gauss(rng)); break;
        case 3: v = 1e-5 * gauss(rng); break;
        case 4: v = std::sin(2 * std::numbers::pi * 50.0 * t) >= 0 ? 0.9999 : -0.9999; break;
        default: v = 0.2 * std::sin(2 * std::numbers::pi * f * t * (1 + t)) * std::exp(-3.0 * std::fmod(t, 0.3)); break;
      }
      planes[ch][n] = v;
    }
  }
  return planes;
}

struct BytesCase {
  const char* name;
  size_t channels;
  uint32_t seed;
  uint64_t digest;
};

class Ac3EncoderBytesTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(Ac3EncoderBytesTest, OutputIsByteForByteAsRecorded) {
  const BytesCase& c = GetParam();
  const auto run = ac3test::EncodeThroughStream(SeededProgramme(c.channels, c.seed));
  ASSERT_TRUE(NT_SUCCESS(run.formatStatus));
  ASSERT_GT(run.output.size(), 70u * kAc3BurstBytes);
  EXPECT_EQ(Fnv1a(run.output), c.digest) << std::hex << Fnv1a(run.output);
}

// Six channels, and two (the other four coded as absent).
INSTANTIATE_TEST_SUITE_P(SeededInputs, Ac3EncoderBytesTest,
                         ::testing::Values(BytesCase{"SixChannels", 6, 11, 0x4756dd195c677889ull},
                                           BytesCase{"TwoChannels", 2, 12, 0xae8fe9b11fd24f65ull}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
