// The effect-module frame and its building blocks as signal processing: the
// zero-phase filter's measured response and delay, the delay line across
// calls, block handling from arbitrary call sizes, in-place processing, and
// the frame's latency with and without resampling and band split.
#include "driver/voice/modules/effect_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <ksim/pool.h>

#include "tests/support/kernel_fixture.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

// |H(e^jw)| of b/a evaluated directly, in double.
double Magnitude(const std::vector<double>& b, const std::vector<double>& a, double f, double rate) {
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / rate);
  std::complex<double> num = 0, den = 0, zk = 1;
  for (size_t k = 0; k < b.size() || k < a.size(); ++k) {
    if (k < b.size()) num += b[k] * zk;
    if (k < a.size()) den += a[k] * zk;
    zk *= z;
  }
  return std::abs(num / den);
}

// A module whose block routine is the identity: what comes out is the frame alone.
class CIdentityModule : public CEffectModule {
 public:
  CIdentityModule(int deviceRate, int internalRate, int block, int channels, bool bandSplit, int extra = 0)
      : CEffectModule(deviceRate, block, channels, channels, 32768.0f) {
    m_BandSplit = bandSplit;
    m_BandSplitExtra = extra;
    ok = SetUp(deviceRate, internalRate, block);
  }
  bool ok;
  int blocks = 0;

 protected:
  void ProcessBlock(float* const* out, int outCount, float* const* in, int, int n) override {
    ++blocks;
    for (int c = 0; c < outCount; ++c) {
      const int lag = m_BandSplitExtra;  // the routine's own delay, when a test asks for one
      for (int i = 0; i < n; ++i) out[c][i] = i >= lag ? in[c][i - lag] : history[c][n - lag + i];
      for (int i = 0; i < n; ++i) history[c][i] = in[c][i];
    }
  }
  float history[8][1024] = {};
};

// Runs a mono module over the whole signal in calls of the given sizes.
std::vector<float> RunModule(CEffectModule& m, std::vector<float> x, const std::vector<int>& sizes) {
  size_t pos = 0, k = 0;
  while (pos < x.size()) {
    int n = sizes[k++ % sizes.size()];
    if (pos + n > x.size()) n = static_cast<int>(x.size() - pos);
    float* plane = x.data() + pos;
    m.Process(&plane, 1, &plane, 1, n);
    pos += n;
  }
  return x;
}

class EffectModuleTest : public ktest::KernelTest {};

TEST_F(EffectModuleTest, IirFilterOfDifferenceDecaysOnConstantInput) {
  CIirFilter f;
  const float b[2] = {1.0f, -1.0f}, a[2] = {1.0f, -0.9f};
  ASSERT_TRUE(f.Create(b, 2, a, 2));
  std::vector<float> x(400, 1.0f);
  f.Filter(nullptr, x.data(), 400);
  EXPECT_FLOAT_EQ(x[0], 1.0f);
  EXPECT_LT(std::fabs(x[399]), 1e-15f + 1e-12f);
}

// One numerator tap is no numerator: the output starts from the input itself.
TEST_F(EffectModuleTest, IirFilterWithOneNumeratorTapIgnoresIt) {
  const float half = 0.5f, a[2] = {1.0f, -0.5f};
  CIirFilter pole;
  ASSERT_TRUE(pole.Create(&half, 1, a, 2));
  std::vector<float> x(200, 1.0f);
  pole.Filter(nullptr, x.data(), 200);
  EXPECT_NEAR(x[199], 2.0f, 1e-5f);  // 1 / (1 - 0.5) at DC
  CIirFilter none;
  ASSERT_TRUE(none.Create(&half, 1, nullptr, 0));
  const auto noise = ktest::ToFloat(ktest::WhiteNoise(256, 0.3, 2));
  std::vector<float> y(256);
  none.Filter(y.data(), noise.data(), 256);
  EXPECT_EQ(y, noise);
}

TEST_F(EffectModuleTest, ZeroPhaseFilterDelaysBy64AndSquaresTheMagnitude) {
  CZeroPhaseFilter pass;
  const float one = 1.0f;
  ASSERT_TRUE(pass.Create());
  ASSERT_TRUE(pass.SetCoefficients(&one, 1, nullptr, 0));
  const auto noise = ktest::ToFloat(ktest::WhiteNoise(2048, 0.3, 5));
  std::vector<float> out(2048);
  for (int i = 0; i < 2048; i += 256) ASSERT_TRUE(pass.Process(out.data() + i, noise.data() + i, 256));
  for (int i = 64; i < 2048; ++i) ASSERT_EQ(out[i], noise[i - 64]) << i;

  // Forward-backward filtering: magnitude squared, no phase beyond the 64-sample lag.
  const float lp[4] = {0.16666667f, 0.5f, 0.5f, 0.16666667f}, den[4] = {1.0f, 0.0f, 0.33333334f, 0.0f};
  const std::vector<double> bd = {0.16666667, 0.5, 0.5, 0.16666667}, ad = {1, 0, 0.33333334, 0};
  const double rate = 48000;
  for (double f : {1000.0, 6000.0, 12000.0, 18000.0}) {
    CZeroPhaseFilter zp;
    ASSERT_TRUE(zp.Create());
    ASSERT_TRUE(zp.SetCoefficients(lp, 4, den, 4));
    const auto x = ktest::ToFloat(ktest::Sine(f, rate, 16384, 0.5));
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); i += 1000) {
      const int n = static_cast<int>(std::min<size_t>(1000, x.size() - i));
      zp.Process(y.data() + i, x.data() + i, n);
    }
    const auto yd = ktest::ToDouble(y);
    const std::span<const double> settled(yd.data() + 4096, 8192);
    const auto r = ktest::MeasureTone(settled, f, rate);
    const double expected = std::pow(Magnitude(bd, ad, f, rate), 2.0) * 0.5;
    EXPECT_NEAR(r.amplitude, expected, 1e-3 + 1e-3 * expected) << f;
    if (expected > 0.05) {
      const double wantPhase = std::remainder(-2.0 * M_PI * f * 64.0 / rate + 2.0 * M_PI * f * 4096 / rate, 2 * M_PI);
      EXPECT_NEAR(std::remainder(r.phaseRad - wantPhase, 2 * M_PI), 0.0, 0.01) << f;
    }
  }
  std::vector<float> big(1025);
  EXPECT_FALSE(pass.Process(big.data(), big.data(), 1025));
}

TEST_F(EffectModuleTest, DelayLineDelaysAcrossCalls) {
  CDelayLine d;
  ASSERT_TRUE(d.Create(64, 256));
  std::vector<float> x(1024);
  for (int i = 0; i < 1024; ++i) x[i] = static_cast<float>(i + 1);
  for (int b = 0; b < 4; ++b) {
    const float* y = d.Push(x.data() + 256 * b, 256);
    for (int i = 0; i < 256; ++i) {
      const int t = 256 * b + i - 64;
      ASSERT_EQ(y[i], t >= 0 ? x[t] : 0.0f);
    }
  }
}

TEST_F(EffectModuleTest, FoldDownOfEightChannelsPutsBackLeftOnTheLeftOnly) {
  std::vector<std::vector<float>> in(8, std::vector<float>(4, 0.0f));
  in[6] = {2, 4, 6, 8};
  const float* planes[8];
  for (int c = 0; c < 8; ++c) planes[c] = in[c].data();
  std::vector<float> l(4), r(4);
  float* out[2] = {l.data(), r.data()};
  DownmixToStereo(out, planes, 8, 4, 2.0f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(l[i], in[6][i] / 2);
    EXPECT_EQ(r[i], 0.0f);
  }
}

// Four planes have no surround pair to fold: the front pair is copied and the
// planes past the fourth are never read (here they hold NaN).
TEST_F(EffectModuleTest, FourPlanesToStereoCopyTheFrontPair) {
  std::vector<std::vector<float>> in(6, std::vector<float>(4, std::nanf("")));
  in[0] = {1, 2, 3, 4};
  in[1] = {-1, -2, -3, -4};
  in[2] = {5, 5, 5, 5};
  in[3] = {7, 7, 7, 7};
  const float* planes[6];
  for (int c = 0; c < 6; ++c) planes[c] = in[c].data();
  std::vector<float> l(4), r(4);
  float* out[2] = {l.data(), r.data()};
  PassThroughOrDownmix(out, 2, planes, 4, 4, 2.0f);
  EXPECT_EQ(l, in[0]);
  EXPECT_EQ(r, in[1]);
}

TEST_F(EffectModuleTest, ReturnsCompletedBlocksAndKeepsThePhase) {
  CIdentityModule m(48000, 48000, 256, 1, false);
  ASSERT_TRUE(m.ok);
  std::vector<float> x(1024, 0.0f);
  float* p = x.data();
  EXPECT_EQ(m.Process(&p, 1, &p, 1, 0), 0);
  const int expected[] = {0, 1, 0, 1};
  for (int e : expected) EXPECT_EQ(m.Process(&p, 1, &p, 1, 128), e);
  EXPECT_EQ(m.Process(&p, 1, &p, 1, 300), 1);  // phase 0 -> 44
  EXPECT_EQ(m.Process(&p, 1, &p, 1, 212), 1);  // 44 + 212 completes the next block
  EXPECT_EQ(m.blocks, 4);
}

TEST_F(EffectModuleTest, OutputIsOneBlockLateWhateverTheCallSizes) {
  const auto x = ktest::ToFloat(ktest::WhiteNoise(20000, 3000, 9));
  CIdentityModule whole(48000, 48000, 256, 1, false);
  const auto a = RunModule(whole, x, {20000});
  for (size_t i = 0; i < x.size(); ++i) {
    // The frame's denormal guard is the only change: full scale x 1e-10.
    const float want = i >= 256 ? x[i - 256] + 32768.0f * 1e-10f : 0.0f;
    ASSERT_EQ(a[i], want) << i;
  }
  CIdentityModule chunked(48000, 48000, 256, 1, false);
  const auto b = RunModule(chunked, x, {1, 37, 128, 255, 256, 257, 300, 1000, 3});
  EXPECT_EQ(a, b);

  // Separate planes give what in-place planes give.
  CIdentityModule separate(48000, 48000, 256, 1, false);
  std::vector<float> in = x, out(x.size());
  for (size_t pos = 0; pos < x.size(); pos += 300) {
    const int n = static_cast<int>(std::min<size_t>(300, x.size() - pos));
    float* pi = in.data() + pos;
    float* po = out.data() + pos;
    separate.Process(&po, 1, &pi, 1, n);
  }
  EXPECT_EQ(a, out);
}

struct RateCase {
  int device;
  int internal;
  bool bandSplit;
  int extra;
  double tone;
};

class FrameRateTest : public EffectModuleTest, public ::testing::WithParamInterface<RateCase> {};

// Resampled frames add the look-back of both resampling filters; the band
// split brings content above the internal Nyquist back in line with the rest
// (tones well clear of the split: near it the third-order split's aliasing
// through the low band sets the limit).
TEST_P(FrameRateTest, ToneComesBackWholeAtTheStatedLatency) {
  const RateCase c = GetParam();
  CIdentityModule m(c.device, c.internal, 256, 1, c.bandSplit, c.extra);
  ASSERT_TRUE(m.ok);
  const size_t n = static_cast<size_t>(c.device);  // one second
  const auto ref = ktest::Sine(c.tone, c.device, n, 8000.0);
  const auto y = ktest::ToDouble(RunModule(m, ktest::ToFloat(ref), {128}));
  const int64_t latency = m.DeviceBlock() + m.ResamplingDelay() + static_cast<int64_t>(c.extra) * m.Factor();
  const std::span<const double> r(ref.data() + 4096, n - 8192);
  const std::span<const double> p(y.data() + 4096 + latency, n - 8192);
  const auto fit = ktest::SnrAtLag(r, p, 0);
  EXPECT_NEAR(fit.gain, 1.0, 0.02) << c.device << " " << c.tone;
  EXPECT_GT(fit.snrDb, 40.0) << c.device << " " << c.tone;
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRateTest,
                         ::testing::Values(RateCase{48000, 48000, false, 0, 1000}, RateCase{96000, 48000, false, 0, 1000},
                                           RateCase{192000, 48000, false, 0, 3000},
                                           RateCase{96000, 48000, true, 0, 1000}, RateCase{96000, 48000, true, 0, 40000},
                                           RateCase{96000, 48000, true, 16, 40000}, RateCase{96000, 48000, true, 16, 1000},
                                           RateCase{192000, 48000, true, 0, 70000},
                                           RateCase{22050, 44100, false, 0, 1000}, RateCase{11025, 44100, false, 0, 1000}));

TEST_F(EffectModuleTest, RefusesChannelCountsAndBlocksBeyondTheFrame) {
  CIdentityModule nine(48000, 48000, 256, 9, false);
  EXPECT_FALSE(nine.ok);
  CIdentityModule huge(48000, 48000, 2048, 1, false);
  EXPECT_FALSE(huge.ok);
  // A refused module passes its input through.
  std::vector<float> x = {1, 2, 3};
  float* p = x.data();
  EXPECT_EQ(huge.Process(&p, 1, &p, 1, 3), 0);
  EXPECT_EQ(x, (std::vector<float>{1, 2, 3}));
}

}  // namespace
