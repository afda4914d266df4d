// STFT processor and its gain estimators measured: perfect reconstruction
// one hop late where the gains are 1, tone kept and noise taken down to the
// floor by the noise kind, centre kept and uncorrelated content floored by
// the centre kind.
#include "driver/voice/modules/stft_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/driver/voice/module_test_support.h"
#include "tests/driver/voice/voice_signal_lab.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

constexpr float kFullScale = 32768.0f;

struct Sizes {
  int rate, fft, frame, hop;
};
// The sizes the capture spectral module uses.
constexpr Sizes kSizes[] = {{48000, 1024, 512, 256}, {16000, 256, 256, 128}, {8000, 128, 128, 64}};

std::vector<float> RunHops(CStftProcessor& p, const std::vector<float>& in1, const std::vector<float>* in2, int hop) {
  std::vector<float> out(in1.size());
  for (size_t pos = 0; pos + hop <= in1.size(); pos += hop) {
    p.Process(out.data() + pos, in1.data() + pos, in2 != nullptr ? in2->data() + pos : nullptr);
  }
  return out;
}

class StftProcessorTest : public ktest::KernelTest {};

// Above 8 kHz the noise kind's gains are exactly 1, so what lies there comes
// back as analysis and synthesis give it: the input one hop late.
TEST_F(StftProcessorTest, ContentAboveEightKilohertzIsReconstructedOneHopLate) {
  CStftProcessor p;
  ASSERT_TRUE(p.Init(CStftProcessor::kOneInput, 48000, 1024, 512, 256, kFullScale));
  const auto x = ktest::MultiTone({{9500, 3000}, {12300, 3000, 1.0}, {15100, 3000, 2.0}, {19700, 3000}}, 48000, 48000);
  const auto in = ktest::ToFloat(x);
  const auto y = ktest::ToDouble(RunHops(p, in, nullptr, 256));
  const std::span<const double> ref(x.data() + 1024, 40000);
  const std::span<const double> got(y.data() + 1024 + 256, 40000);
  const ktest::SnrFit fit = ktest::SnrAtLag(ref, got, 0);
  EXPECT_NEAR(fit.gain, 1.0, 1e-3);
  EXPECT_GT(fit.snrDb, 60.0);
  // The two lowest bins always get the floor.
  const float* g = p.Estimator()->Gains();
  EXPECT_FLOAT_EQ(g[0], p.Floor());
  EXPECT_FLOAT_EQ(g[1], p.Floor());
  EXPECT_FLOAT_EQ(g[513 - 1], 1.0f);
}

// Speech-like syllables 12 dB above stationary noise that fills the
// suppressor's band: once the noise floor is tracked, the pauses fall most
// of the way to the -30 dB floor while the syllables keep their level.
// (A steady tone is stationary too and would be tracked as noise.)
TEST_F(StftProcessorTest, NoiseKindSuppressesStationaryNoiseAndKeepsSpeech) {
  for (const Sizes& s : kSizes) {
    SCOPED_TRACE(s.rate);
    CStftProcessor p;
    ASSERT_TRUE(p.Init(CStftProcessor::kOneInput, s.rate, s.fft, s.frame, s.hop, kFullScale));
    const double top = std::min(7000.0, 0.45 * s.rate);
    const size_t frames = static_cast<size_t>(s.rate) * 8;
    const auto noise = vmtest::BandNoise(frames, 100, top, s.rate, 750, 7);
    const auto speech = vlab::SpeechLike(frames, s.rate, 3000, 5);
    const auto active = vlab::SpeechActivity(frames, s.rate, 5);
    ktest::Signal x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = noise[i] + speech[i];
    const auto y = ktest::ToDouble(RunHops(p, ktest::ToFloat(x), nullptr, s.hop));
    // Pauses counted from 200 ms after the last syllable (the presence
    // probability needs that long to fall).
    double pauseIn = 0, pauseOut = 0, speechIn = 0, speechOut = 0;
    size_t sinceSpeech = 0;
    for (size_t i = static_cast<size_t>(s.rate) * 3; i < frames; ++i) {
      const double in = x[i - s.hop];
      sinceSpeech = active[i - s.hop] ? 0 : sinceSpeech + 1;
      if (active[i - s.hop]) {
        speechIn += in * in;
        speechOut += y[i] * y[i];
      } else if (sinceSpeech > static_cast<size_t>(s.rate) / 5) {
        pauseIn += in * in;
        pauseOut += y[i] * y[i];
      }
    }
    const double pauseDb = 10 * std::log10(pauseOut / pauseIn);
    const double speechDb = 10 * std::log10(speechOut / speechIn);
    EXPECT_LT(pauseDb, -15.0);
    EXPECT_GT(pauseDb, -31.0);
    EXPECT_GT(speechDb, -4.0);
    EXPECT_GT(speechDb - pauseDb, 12.0);  // SNR gain
  }
}

// Both kinds start at the -30 dB default floor.
TEST_F(StftProcessorTest, AttenuationSetsTheFloorWithAtLeastSixDecibels) {
  for (const int kind : {CStftProcessor::kOneInput, CStftProcessor::kTwoInputs}) {
    CStftProcessor p;
    ASSERT_TRUE(p.Init(kind, 48000, 1024, 512, 256, kFullScale));
    EXPECT_NEAR(p.Estimator()->Floor(), 0.0316228f, 1e-6f) << kind;
  }
  CStftProcessor p;
  ASSERT_TRUE(p.Init(CStftProcessor::kOneInput, 48000, 1024, 512, 256, kFullScale));
  for (const auto& [db, floor] : {std::pair{3, 0.5011872f}, {6, 0.5011872f}, {20, 0.1f}, {40, 0.01f}, {60, 0.01f}}) {
    p.SetAttenuation(db);
    EXPECT_NEAR(p.Estimator()->Floor(), floor, 1e-5f) << db;
  }
}

// Mid with silent side is centre content and passes (below 3400 Hz); side as
// strong as mid is no centre and falls to the -30 dB floor; above 3400 Hz
// everything is floored.
TEST_F(StftProcessorTest, CentreKindKeepsMidWithoutSideAndFloorsTheRest) {
  const int rate = 48000;
  const size_t frames = rate * 4;
  const auto mid = vmtest::BandNoise(frames, 200, 3000, rate, 2000, 11);
  const auto side = vmtest::BandNoise(frames, 200, 3000, rate, 2000, 12);
  const auto high = vmtest::BandNoise(frames, 5000, 7000, rate, 2000, 13);
  const std::vector<float> silence(frames, 0.0f);
  struct Case {
    const ktest::Signal* m;
    const ktest::Signal* s;
    double low, highHz, minDb, maxDb;
  };
  for (const Case& c : {Case{&mid, nullptr, 300, 2900, -1.0, 0.5}, Case{&mid, &side, 300, 2900, -32.0, -27.0},
                        Case{&high, nullptr, 5200, 6800, -32.0, -28.0}}) {
    CStftProcessor p;
    ASSERT_TRUE(p.Init(CStftProcessor::kTwoInputs, rate, 1024, 512, 256, kFullScale));
    const auto m = ktest::ToFloat(*c.m);
    const auto s = c.s != nullptr ? ktest::ToFloat(*c.s) : silence;
    const auto y = ktest::ToDouble(RunHops(p, m, &s, 256));
    const std::span<const double> in(c.m->data() + rate * 2 - 256, rate);
    const std::span<const double> out(y.data() + rate * 2, rate);
    const double ratio = vmtest::Db(vmtest::BandRms(out, rate, c.low, c.highHz) / vmtest::BandRms(in, rate, c.low, c.highHz));
    EXPECT_GT(ratio, c.minDb) << c.low;
    EXPECT_LT(ratio, c.maxDb) << c.low;
  }
}

TEST_F(StftProcessorTest, RefusesSizesOutsideItsArrays) {
  CStftProcessor p;
  EXPECT_FALSE(p.Init(CStftProcessor::kOneInput, 48000, 1000, 512, 256, kFullScale));
  EXPECT_FALSE(p.Init(CStftProcessor::kOneInput, 48000, 1024, 2048, 256, kFullScale));
  EXPECT_FALSE(p.Init(CStftProcessor::kOneInput, 48000, 1024, 512, 128, kFullScale));  // overlap > hop
  EXPECT_FALSE(p.Init(2, 48000, 1024, 512, 256, kFullScale));
  EXPECT_FALSE(p.IsOk());
  std::vector<float> out(256, 5.0f), in(256, 1.0f);
  p.Process(out.data(), in.data(), nullptr);  // not ok: nothing written
  EXPECT_EQ(out[0], 5.0f);
}

}  // namespace
