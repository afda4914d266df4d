// The voice cores' signal primitives as signal processing: the FFT pair
// against a direct DFT, the overlap-add window, the fixed IIR tables'
// measured responses, the frame framework's hop schedule and rate reduction,
// and the third-band resampling filter.
#include "driver/voice/signal_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "driver/voice/frame_processor.h"
#include "driver/voice/third_band_resampler.h"
#include "driver/voice/voice_iir_filter.h"
#include "tests/driver/voice/voice_signal_lab.h"
#include "tests/support/block_response.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

#include <ksim/pool.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

using PrimitivesTest = ktest::KernelTest;

std::vector<std::complex<double>> DirectDft(const std::vector<double>& re, const std::vector<double>& im, int sign) {
  const size_t n = re.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> acc = 0.0;
    for (size_t t = 0; t < n; ++t) {
      acc += std::complex<double>(re[t], im[t]) *
             std::polar(1.0, sign * 2.0 * kPi * static_cast<double>((t * k) % n) / static_cast<double>(n));
    }
    out[k] = acc;
  }
  return out;
}

double PeakMagnitude(const std::vector<std::complex<double>>& x) {
  double m = 0;
  for (const auto& v : x) m = std::max(m, std::abs(v));
  return m;
}

TEST_F(PrimitivesTest, ComplexFftMatchesADirectDftWithPositiveExponent) {
  for (int n : {2, 8, 128, 256, 512, 1024}) {
    const auto a = ktest::WhiteNoise(static_cast<size_t>(n), 1000.0, 1u + static_cast<uint32_t>(n));
    const auto b = ktest::WhiteNoise(static_cast<size_t>(n), 1000.0, 2u + static_cast<uint32_t>(n));
    std::vector<float> re = vlab::ToFloats(a), im = vlab::ToFloats(b);
    FftComplex(re.data(), im.data(), n);
    const auto expected = DirectDft(a, b, +1);
    const double scale = PeakMagnitude(expected);
    double worst = 0;
    for (int k = 0; k < n; ++k) {
      worst = std::max(worst, std::abs(std::complex<double>(re[k], im[k]) - expected[k]) / scale);
    }
    EXPECT_LT(worst, 1e-5) << "N = " << n;
  }
}

TEST_F(PrimitivesTest, RealForwardIsTheOrdinaryDftAndInverseRestoresTheSignal) {
  for (int n : {128, 512, 1024}) {
    const auto x = ktest::WhiteNoise(static_cast<size_t>(n), 3000.0, 7u + static_cast<uint32_t>(n));
    std::vector<float> re = vlab::ToFloats(x), im(static_cast<size_t>(n), 123.0f);
    FftForwardReal(re.data(), im.data(), n);
    const auto expected = DirectDft(x, std::vector<double>(x.size(), 0.0), -1);
    const double scale = PeakMagnitude(expected);
    for (int k = 0; k < n; ++k) {
      ASSERT_LT(std::abs(std::complex<double>(re[k], im[k]) - expected[k]) / scale, 1e-5) << "N " << n << " k " << k;
    }
    FftInverseReal(re.data(), im.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(re[i], x[i], 3000.0 * 2e-5) << "N " << n << " i " << i;
  }
  // A length that is not a power of two is left alone.
  std::vector<float> re(12, 1.0f), im(12, 0.0f);
  FftComplex(re.data(), im.data(), 12);
  EXPECT_EQ(re, std::vector<float>(12, 1.0f));
}

TEST_F(PrimitivesTest, SqrtHannWindowOverlapsToUnitPower) {
  std::vector<float> w(512);
  MakeSqrtHannWindow(w.data(), 256, 512);
  EXPECT_FLOAT_EQ(w[255], 1.0f);
  EXPECT_FLOAT_EQ(w[511], 0.0f);
  for (int i = 0; i < 256; ++i) {
    EXPECT_NEAR(w[i] * w[i] + w[i + 256] * w[i + 256], 1.0, 1e-6) << i;
    EXPECT_NEAR(w[i], std::sin(kPi * (i + 1) / 512.0), 1e-6) << i;
  }
  EXPECT_EQ(SqrtFloat(6.25f), 2.5f);
  EXPECT_TRUE(std::isnan(SqrtFloat(-1.0f)));
  EXPECT_NEAR(CosFloat(static_cast<float>(kPi / 3)), 0.5f, 1e-7);
  EXPECT_NEAR(SinFloat(static_cast<float>(kPi / 6)), 0.5f, 1e-7);
}

TEST_F(PrimitivesTest, OverlapAddWithUnitGainsDelaysByTheOverlap) {
  const WolaGeometry g{512, 256, 256, 257};
  std::vector<float> window(512), kept(256), tail(256), re(512), im(512), power(257), gains(257, 1.0f);
  MakeSqrtHannWindow(window.data(), 256, 512);
  const auto x = ktest::WhiteNoise(256 * 20, 5000.0, 3);
  std::vector<float> in = vlab::ToFloats(x), out(in.size());
  for (size_t hop = 0; hop < 20; ++hop) {
    WolaAnalyze(g, window.data(), kept.data(), in.data() + hop * 256, re.data(), im.data(), power.data());
    WolaSynthesize(g, window.data(), gains.data(), re.data(), im.data(), tail.data(), out.data() + hop * 256);
  }
  for (size_t i = 256; i < out.size(); ++i) ASSERT_NEAR(out[i], in[i - 256], 5000.0 * 1e-4) << i;
}

// A core that passes its first block through: the framework's own delay and scheduling.
class CPassThroughCore : public CFrameProcessor {
 public:
  CPassThroughCore(BOOLEAN reduced)
      : CFrameProcessor(16000, 1, 32.0f, 16.0f, reduced, 32768.0f) {
    m_HighPassOn = 0;
  }
  void ProcessFrame(float* out, float* block0, float*, float*) override {
    ++frames;
    for (int i = 0; i < m_Hop; ++i) out[i] = block0[i];
    m_Fill = 0;
  }
  int frames = 0;
};

TEST_F(PrimitivesTest, FrameProcessorRunsOneFramePerHopAndTrailsByOneHop) {
  auto* core = new (NonPagedPool, 'tseT') CPassThroughCore(FALSE);
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(core->IsValid());
  EXPECT_EQ(core->HopLength(), 256);
  EXPECT_EQ(core->FrameLength(), 512);
  EXPECT_EQ(core->BinCount(), 257);
  std::vector<float> in(1200), out(1200);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i + 1);
  core->Process(200, out.data(), in.data(), nullptr, nullptr);
  EXPECT_EQ(core->frames, 0);  // fewer samples than the hop: only fills
  core->Process(1000, out.data() + 200, in.data() + 200, nullptr, nullptr);
  EXPECT_EQ(core->frames, 4);  // after 56, 312, 568 and 824 samples of the call
  EXPECT_EQ(core->Phase(), 176);
  for (size_t i = 256; i < 1024; ++i) ASSERT_EQ(out[i], in[i - 256]) << i;
  delete core;
}

TEST_F(PrimitivesTest, ReducedRateHalvesTheCoreAndKeepsTheVoiceBand) {
  auto* core = new (NonPagedPool, 'tseT') CPassThroughCore(TRUE);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->InternalRate(), 8000u);
  EXPECT_EQ(core->InternalHop(), 128);
  EXPECT_EQ(core->FrameLength(), 256);
  EXPECT_EQ(core->BinCount(), 129);
  ktest::ResponseOptions options;
  options.sampleRate = 16000;
  options.blockFrames = 160;
  options.amplitude = 8000;
  options.settleSeconds = 0.2;
  auto processor = ktest::MonoProcessor([&](std::span<float> block) {
    core->Process(static_cast<ULONG>(block.size()), block.data(), block.data(), nullptr, nullptr);
  });
  const std::vector<double> frequencies = {300, 1000, 2500, 3000, 4500, 6000};
  const auto response = ktest::MeasureResponse(processor, frequencies, options)[0];
  // Two passes through the ninth-order low-pass, each with its pass-band ripple.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(response[i].gainDb, 0.0, 2.0) << frequencies[i];
  EXPECT_LT(response[4].gainDb, -40.0);  // images of the 8 kHz rate are removed
  EXPECT_LT(response[5].gainDb, -40.0);
  delete core;
}

TEST_F(PrimitivesTest, IirTablesHaveTheirDocumentedResponses) {
  struct Case {
    ULONG rate;
    int kind;
    double hz;
    double lowDb;
    double highDb;
  } cases[] = {
      {16000, CVoiceIirFilter::kHighPass, 100, -5.3, -3.3},  // about -4.3 dB
      {16000, CVoiceIirFilter::kHighPass, 300, -1.0, 0.5},
      {16000, CVoiceIirFilter::kHighPass, 3000, -0.3, 0.3},
      {8000, CVoiceIirFilter::kHighPass, 100, -5.3, -3.3},
      {8000, CVoiceIirFilter::kHighPass, 1000, -0.3, 0.3},
      {16000, CVoiceIirFilter::kLowPass, 1000, -1.0, 1.0},
      {16000, CVoiceIirFilter::kLowPass, 3400, -3.0, 1.0},
      {16000, CVoiceIirFilter::kLowPass, 4000, -32.0, -26.0},  // about -29 dB
      {16000, CVoiceIirFilter::kLowPass, 6000, -200.0, -60.0},
  };
  for (const auto& c : cases) {
    CVoiceIirFilter filter;
    filter.Init(c.rate, c.kind);
    ktest::ResponseOptions options;
    options.sampleRate = c.rate;
    options.blockFrames = 64;
    options.amplitude = 10000;
    options.settleSeconds = 0.3;
    options.reset = [&] { filter.Reset(); };
    auto processor = ktest::MonoProcessor(
        [&](std::span<float> block) { filter.Process(block.data(), static_cast<int>(block.size()), nullptr); });
    const std::vector<double> f = {c.hz};
    const double db = ktest::MeasureResponse(processor, f, options)[0][0].gainDb;
    EXPECT_GT(db, c.lowDb) << c.rate << " kind " << c.kind << " at " << c.hz;
    EXPECT_LT(db, c.highDb) << c.rate << " kind " << c.kind << " at " << c.hz;
  }
}

TEST_F(PrimitivesTest, ThirdBandFilterIsAKaiserWindowedThirdBand) {
  float taps[kThirdBandTaps];
  MakeThirdBandFilter(taps);
  EXPECT_FLOAT_EQ(taps[35], 1.0f / 3.0f);
  double sum = 0;
  for (int n = -35; n <= 35; ++n) {
    if (n != 0 && n % 3 == 0) {
      EXPECT_EQ(taps[n + 35], 0.0f) << n;
    }
    EXPECT_FLOAT_EQ(taps[n + 35], taps[35 - n]) << n;
    sum += taps[n + 35];
  }
  EXPECT_NEAR(sum, 0.99966, 2e-4);
  // Decimation of a 1 kHz tone keeps it; 9 kHz (beyond the 8 kHz band) is gone.
  for (double hz : {1000.0, 9000.0}) {
    ResampleHistory history;
    ResetSampleBlock(&history, kThirdBandTaps);
    const auto x = vlab::ToFloats(ktest::Sine(hz, 48000, 48000, 10000.0));
    std::vector<float> y(16000);
    for (size_t block = 0; block < 16; ++block) {
      ASSERT_EQ(Decimate3(taps, &history, x.data() + block * 3000, y.data() + block * 1000, 3000), 1000);
    }
    const auto yd = vlab::ToDoubles(y);
    const double level = ktest::ToneLevelDb(std::span(yd).subspan(4000), hz >= 8000 ? 16000 - hz : hz, 16000, 10000.0);
    if (hz < 8000) {
      EXPECT_NEAR(level, 0.0, 0.05);
    } else {
      EXPECT_LT(level, -40.0);
    }
  }
}

TEST_F(PrimitivesTest, FrameProcessorReportsAFailedAllocation) {
  ksim::FailAllocationsWithTag(kVoiceCorePoolTag, 1);
  auto* core = new (NonPagedPool, 'tseT') CPassThroughCore(FALSE);
  ksim::ClearPoolFaults();
  ASSERT_NE(core, nullptr);
  EXPECT_FALSE(core->IsValid());
  std::vector<float> buffer(600, 1.0f);
  core->Process(600, buffer.data(), buffer.data(), nullptr, nullptr);  // refused, nothing touched
  EXPECT_EQ(core->frames, 0);
  delete core;
}

}  // namespace
