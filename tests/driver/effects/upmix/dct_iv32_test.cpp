// CDctIv32 against the type-IV transform summed directly from its kernel, and
// the transform's own inverse property (applied twice it gives 16 x the input).
#include "driver/effects/upmix/dct_iv32.h"

#include <gtest/gtest.h>

#include <numbers>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/signal_generators.h"

namespace {

constexpr unsigned N = CDctIv32::kSize;

std::vector<double> DirectDctIv(const std::vector<double>& x) {
  std::vector<double> out(N);
  for (unsigned m = 0; m < N; ++m) {
    double sum = 0;
    for (unsigned k = 0; k < N; ++k) sum += x[k] * std::cos(std::numbers::pi * (2 * k + 1) * (2 * m + 1) / (4.0 * N));
    out[m] = sum;
  }
  return out;
}

// Every unit impulse (each row of the kernel) and seeded noise.
TEST(DctIv32Test, MatchesTheDirectSumAndInvertsItself) {
  CDctIv32 dct;
  dct.BuildTables();
  std::vector<std::vector<double>> inputs;
  for (unsigned k = 0; k < N; ++k) {
    inputs.emplace_back(N, 0.0);
    inputs.back()[k] = 1.0;
  }
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const ktest::Signal noise = ktest::WhiteNoise(N, 1000.0, seed);
    inputs.emplace_back(noise.begin(), noise.end());
  }
  for (size_t c = 0; c < inputs.size(); ++c) {
    const std::vector<double>& x = inputs[c];
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    std::vector<double> fast(N), back(N);
    dct.Transform(x.data(), fast.data());
    const std::vector<double> direct = DirectDctIv(x);
    for (unsigned m = 0; m < N; ++m) EXPECT_NEAR(fast[m], direct[m], 1e-12 * N * peak) << "input " << c << " m " << m;
    dct.Transform(fast.data(), back.data());
    for (unsigned k = 0; k < N; ++k) EXPECT_NEAR(back[k] / (N / 2), x[k], 1e-12 * N * peak) << "input " << c << " k " << k;
  }
}

}  // namespace
