// The noise-reduction core as a suppressor: measured SNR gain on a speech-
// like talker in white and pink noise, a tone burst kept at its level, and
// noise alone brought down to the gain floor.
#include "driver/voice/noise_reducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <ksim/pool.h>

#include "tests/driver/voice/voice_signal_lab.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tests/support/test_artifacts.h"

namespace {

constexpr double kRate = 16000;
constexpr int64_t kLatency = 512;  // one hop of the framework plus the overlap

// Mean power over the samples a mask selects, the output read `lag` later.
double MeanPower(std::span<const double> x, const std::vector<bool>& mask, size_t from, int64_t lag) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = from; i < mask.size() && i + static_cast<size_t>(lag) < x.size(); ++i) {
    if (!mask[i]) continue;
    const double v = x[i + static_cast<size_t>(lag)];
    sum += v * v;
    ++count;
  }
  return count ? sum / static_cast<double>(count) : 0.0;
}

// Speech: well inside the syllables (30 ms from either edge). Pauses: from
// 60 ms after a syllable to 20 ms before the next.
std::vector<double> HighPassed(const std::vector<double>& x) {
  CVoiceIirFilter filter;
  filter.Init(16000, CVoiceIirFilter::kHighPass);
  auto f = vlab::ToFloats(x);
  filter.Process(f.data(), static_cast<int>(f.size()), nullptr);
  return vlab::ToDoubles(f);
}

struct Segments {
  std::vector<bool> speech;
  std::vector<bool> pause;
};
Segments Segment(const std::vector<bool>& active, double rate) {
  const size_t n = active.size();
  const size_t inner = static_cast<size_t>(0.03 * rate), after = static_cast<size_t>(0.06 * rate),
               before = static_cast<size_t>(0.02 * rate);
  Segments s{std::vector<bool>(n, false), std::vector<bool>(n, false)};
  for (size_t i = 0; i < n; ++i) {
    bool speech = true, pause = true;
    for (size_t j = (i > inner ? i - inner : 0); j <= i + inner && j < n; ++j) speech = speech && active[j];
    for (size_t j = (i > after ? i - after : 0); j <= i + before && j < n; ++j) pause = pause && !active[j];
    s.speech[i] = speech;
    s.pause[i] = pause;
  }
  return s;
}

class NoiseReducerTest : public ktest::KernelTest {
 protected:
  std::vector<double> Run(const std::vector<double>& input, bool highPass = false) {
    auto* reducer = new (NonPagedPool, kVoicePoolTag) CNoiseReducer(16000, 32.0f, 16.0f, 32768.0f);
    EXPECT_NE(reducer, nullptr);
    EXPECT_TRUE(reducer->IsValid());
    reducer->m_HighPassOn = highPass ? 1 : 0;
    std::vector<float> x = vlab::ToFloats(input);
    for (size_t start = 0; start < x.size(); start += 160) {
      const size_t n = std::min<size_t>(160, x.size() - start);
      reducer->Process(static_cast<ULONG>(n), x.data() + start, x.data() + start, nullptr, nullptr);
    }
    delete reducer;
    return vlab::ToDoubles(x);
  }
};

// SNR = talker power in the syllables / noise power in the pauses. At the
// input both are known apart; at the output the noise is read in the pauses
// and the talker is what the syllables carry beyond it, and its level also
// comes from a least-squares fit against the clean talker.
TEST_F(NoiseReducerTest, ImprovesSnrOfSpeechInStationaryNoise) {
  const size_t frames = static_cast<size_t>(10 * kRate);
  const auto speech = vlab::SpeechLike(frames, kRate, 3000.0, 21);
  const Segments segments = Segment(vlab::SpeechActivity(frames, kRate, 21), kRate);
  const size_t from = static_cast<size_t>(2 * kRate);  // after the noise estimate has settled
  for (bool pink : {false, true}) {
    for (double snrDb : {0.0, 5.0, 10.0}) {
      const double noiseRms = 3000.0 / std::pow(10.0, snrDb / 20.0);
      const auto noise = pink ? ktest::PinkNoise(frames, noiseRms, 31) : ktest::WhiteNoise(frames, noiseRms, 31);
      std::vector<double> noisy(frames);
      for (size_t i = 0; i < frames; ++i) noisy[i] = speech[i] + noise[i];
      const auto out = Run(noisy, true);
      // The core's own high-pass is part of what it should do to the input:
      // the references go through the same filter.
      const auto speechHp = HighPassed(speech), noiseHp = HighPassed(noise);

      const double talkerIn = MeanPower(speechHp, segments.speech, from, 0);
      const double noiseIn = MeanPower(noiseHp, segments.pause, from, 0);
      const double noiseOut = MeanPower(out, segments.pause, from, kLatency);
      const double talkerOut = MeanPower(out, segments.speech, from, kLatency) - noiseOut;
      const double before = 10 * std::log10(talkerIn / noiseIn);
      const double after = 10 * std::log10(talkerOut / noiseOut);
      const auto fit = ktest::SnrAtLag(std::span(speechHp).subspan(from), std::span(out).subspan(from), kLatency);
      std::printf("noise reducer, %s noise at %2.0f dB: SNR %+.1f -> %+.1f dB (%+.1f dB); noise %+.1f dB, talker %+.1f dB\n",
                  pink ? "pink " : "white", snrDb, before, after, after - before, 10 * std::log10(noiseOut / noiseIn),
                  ktest::AmplitudeToDb(fit.gain));
      const char* kind = pink ? "pink" : "white";
      // Measured: +16.7 to +18.7 dB; noise in the pauses -18 to -20 dB.
      EXPECT_GT(after - before, 15.0) << kind << " at " << snrDb << " dB";
      // The talker keeps its level within a few dB (measured -1.1 to -3.1 dB) and is never clipped.
      EXPECT_GT(ktest::AmplitudeToDb(fit.gain), snrDb < 5.0 ? -4.0 : -2.5) << kind << " at " << snrDb << " dB";
      EXPECT_LT(ktest::Peak(out), 32767.0);
      ktest::SaveWavIfFailed("out", vlab::ToFloats(out), 1, kRate, 32768.0);
    }
  }
}

TEST_F(NoiseReducerTest, KeepsAToneBurstAndLowersNoiseToTheFloor) {
  const size_t frames = static_cast<size_t>(6 * kRate);
  const auto noise = ktest::WhiteNoise(frames, 300.0, 41);
  auto input = noise;
  const size_t burstFrom = static_cast<size_t>(4 * kRate), burstTo = static_cast<size_t>(5 * kRate);
  const auto tone = ktest::Sine(1000.0, kRate, burstTo - burstFrom, 3000.0);
  for (size_t i = burstFrom; i < burstTo; ++i) input[i] += tone[i - burstFrom];
  const auto out = Run(input, true);
  // Noise alone: down by the gain floor, -20 dB.
  const double noiseIn = vlab::Energy(input, static_cast<size_t>(2 * kRate), static_cast<size_t>(4 * kRate));
  const double noiseOut = vlab::Energy(out, static_cast<size_t>(2 * kRate) + kLatency,
                                       static_cast<size_t>(4 * kRate) + kLatency);
  EXPECT_NEAR(10 * std::log10(noiseOut / noiseIn), -20.0, 2.0);
  // The tone (SNR 17 dB) keeps its level once the burst is under way.
  const auto burst = std::span(out).subspan(burstFrom + kLatency + 1600, 8000);
  EXPECT_NEAR(ktest::ToneLevelDb(burst, 1000.0, kRate, 3000.0), 0.0, 1.0);
}

TEST_F(NoiseReducerTest, WithoutItsMemoryTheCoreIsInvalid) {
  for (uint64_t nth = 1; nth <= 12; ++nth) {
    ksim::FailNthAllocation(nth);
    auto* reducer = new (NonPagedPool, kVoicePoolTag) CNoiseReducer(16000, 32.0f, 16.0f, 32768.0f);
    ksim::ClearPoolFaults();
    if (reducer == nullptr) continue;
    EXPECT_FALSE(reducer->IsValid()) << nth;
    delete reducer;
  }
}

}  // namespace
