// The two-microphone beamformers on simulated plane waves: delay set-up,
// time-difference-of-arrival estimates, gain calibration, and the measured
// rejection of an interferer against the loss of the talker.
#include "driver/voice/beamformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "driver/voice/broadside_beamformer.h"
#include "driver/voice/endfire_beamformer.h"
#include "driver/voice/tdoa_estimator.h"
#include "tests/driver/voice/voice_signal_lab.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

constexpr double kRate = 16000;
constexpr size_t kHop = 256;

// Runs the pair through the core in 10 ms calls; returns the output.
std::vector<double> RunPair(CBeamformer& core, const vlab::MicPair& pair) {
  auto m0 = vlab::ToFloats(pair.mic0);
  auto m1 = vlab::ToFloats(pair.mic1);
  for (size_t start = 0; start < m0.size(); start += 160) {
    const size_t n = std::min<size_t>(160, m0.size() - start);
    core.Process(static_cast<ULONG>(n), m0.data() + start, m0.data() + start, m1.data() + start, nullptr);
  }
  return vlab::ToDoubles(m0);
}

using BeamformerTest = ktest::KernelTest;

TEST_F(BeamformerTest, EndfireDelaySetUpFollowsTheSpacing) {
  struct Case {
    float spacing;
    BOOLEAN reduced;
    bool fractional;
    int c;
    float fraction;
  } cases[] = {
      {21.0f, FALSE, false, 1, 0.0f},    // b = 0.982
      {21.0f, TRUE, true, 0, 0.491f},    // b = 0.491 at 8 kHz
      {20.0f, FALSE, false, 1, 0.0f},    // b = 0.936
      {30.0f, FALSE, true, 1, 0.4035f},  // b = 1.4035: the whole delay is applied
      {42.0f, FALSE, false, 2, 0.0f},    // b = 1.965
  };
  for (const auto& c : cases) {
    CEndfireBeamformer core(16000, 8.0f, 32.0f, 16.0f, c.reduced, c.spacing, 32768.0f);
    ASSERT_TRUE(core.IsValid());
    const double rate = c.reduced ? 8000.0 : 16000.0;
    EXPECT_NEAR(core.DelaySamples(), rate * c.spacing / 1000.0 / 342.0, 1e-5) << c.spacing;
    EXPECT_EQ(core.IsFractional(), c.fractional) << c.spacing;
    EXPECT_EQ(core.RoundedDelay(), c.c) << c.spacing;
    EXPECT_EQ(core.PrimaryDelay(), 32) << c.spacing;
  }
}

TEST_F(BeamformerTest, TdoaEstimatorFindsInjectedDelays) {
  const auto source = ktest::WhiteNoise(static_cast<size_t>(kRate), 3000.0, 3);
  for (double delay : {-1.0, -0.5, 0.0, 0.3, 0.75, 1.0}) {
    CTdoaEstimator estimator(16000, 32768.0f);
    ASSERT_TRUE(estimator.IsValid());
    const auto m0 = vlab::ToFloats(source);
    const auto m1 = vlab::ToFloats(vlab::FractionalDelay(source, delay));
    float tau = 0;
    for (size_t start = 0; start + kHop <= m0.size(); start += kHop) {
      tau = estimator.Estimate(m0.data() + start, m1.data() + start, static_cast<int>(kHop));
    }
    EXPECT_NEAR(tau, delay, 0.1) << delay;
  }
}

TEST_F(BeamformerTest, CalibrationMatchesMicrophoneGainsOnlyWhenTheyAreClose) {
  const size_t frames = static_cast<size_t>(7 * kRate);
  const auto talker = ktest::PinkNoise(frames, 3000.0, 5);
  struct Case {
    double ratio;  // mic1 / mic0
    LONG side;
    float gain;
  } cases[] = {{0.8, 2, 1.25f}, {1.0 / 0.8, 1, 1.25f}, {0.5, 0, 1.0f}, {2.0, 0, 1.0f}};
  for (bool broadside : {false, true}) {
    for (const auto& c : cases) {
      vlab::MicPair pair{talker, talker};
      for (double& v : pair.mic1) v *= c.ratio;
      CBeamformer* core = broadside ? static_cast<CBeamformer*>(new (NonPagedPool, kVoicePoolTag)
                                                                    CBroadsideBeamformer(16000, 6.0f, 32.0f, 16.0f, FALSE, 32768.0f))
                                    : new (NonPagedPool, kVoicePoolTag)
                                          CEndfireBeamformer(16000, 8.0f, 32.0f, 16.0f, FALSE, 21.0f, 32768.0f);
      ASSERT_NE(core, nullptr);
      RunPair(*core, pair);
      EXPECT_EQ(core->CalibratedSide(), c.side) << c.ratio << (broadside ? " broadside" : " endfire");
      EXPECT_NEAR(core->CalibrationGain(), c.gain, 0.01f) << c.ratio << (broadside ? " broadside" : " endfire");
      delete core;
    }
  }
}

// A talker and a continuous interferer at once, with a 1 dB gain mismatch
// of the microphones and uncorrelated sensor noise 40 dB down. The
// interferer's level is read in the talker's pauses, the talker's by a
// least-squares fit of its own microphone-0 signal against the output.
struct Rejection {
  double interfererDb;
  double talkerDb;
};

template <typename MakeCore>
Rejection MeasureRejection(MakeCore make, double spacingMm, double talkerAngle, double interfererAngle) {
  const size_t frames = static_cast<size_t>(10 * kRate);
  const size_t from = static_cast<size_t>(5 * kRate);
  const auto talker = vlab::PlaneWave(vlab::SpeechLike(frames, kRate, 2000.0, 32), kRate, spacingMm, talkerAngle);
  const auto interferer = vlab::PlaneWave(ktest::PinkNoise(frames, 1000.0, 33), kRate, spacingMm, interfererAngle);
  const auto active = vlab::SpeechActivity(frames, kRate, 32);
  vlab::MicPair pair = talker;
  vlab::AddInto(pair, interferer);
  const auto sensor0 = ktest::WhiteNoise(frames, 20.0, 34), sensor1 = ktest::WhiteNoise(frames, 20.0, 35);
  for (size_t i = 0; i < frames; ++i) {
    pair.mic0[i] += sensor0[i];
    pair.mic1[i] = 0.89 * pair.mic1[i] + sensor1[i];
  }
  CBeamformer* core = make();
  const auto out = RunPair(*core, pair);
  delete core;

  // Pauses: 100 ms clear of the talker on both sides.
  const size_t margin = static_cast<size_t>(0.1 * kRate);
  double inPause = 0, outPause = 0;
  for (size_t i = from + margin; i + margin < frames - kHop - 64; ++i) {
    bool clear = true;
    for (size_t j = i - margin; j <= i + margin && clear; j += 40) clear = !active[j];
    if (!clear) continue;
    inPause += pair.mic0[i] * pair.mic0[i];
    outPause += out[i + kHop + 32] * out[i + kHop + 32];
  }
  const auto fit = ktest::SnrAfterFit(std::span(talker.mic0).subspan(from), std::span(out).subspan(from), 400);
  return {10 * std::log10(outPause / inPause), ktest::AmplitudeToDb(fit.gain)};
}

CBeamformer* NewEndfire(float spacing) {
  auto* core = new (NonPagedPool, kVoicePoolTag) CEndfireBeamformer(16000, 8.0f, 32.0f, 16.0f, FALSE, spacing, 32768.0f);
  core->m_PostFilterOn = 0;
  return core;
}

CBeamformer* NewBroadside() {
  auto* core = new (NonPagedPool, kVoicePoolTag) CBroadsideBeamformer(16000, 6.0f, 32.0f, 16.0f, FALSE, 32768.0f);
  core->SetCriteria(0);  // no output gain stage: the canceller alone
  core->m_PostFilterOn = 0;
  return core;
}

TEST_F(BeamformerTest, EndfireRejectsAnInterfererFromBehind) {
  // 30 mm needs the integer part of the delay as well as the fraction.
  for (auto [spacing, interferer] : {std::pair{21.0f, 180.0}, std::pair{30.0f, 120.0}, std::pair{42.0f, 180.0}}) {
    {
      const float mm = spacing;
      const auto r = MeasureRejection([&] { return NewEndfire(mm); }, spacing, 0.0, interferer);
      // Measured: interferer -18.6 to -20.6 dB, talker -1.1 to -1.2 dB.
      std::printf("endfire %2.0f mm: interferer at %3.0f deg %+.1f dB, talker at 0 deg %+.1f dB\n", spacing,
                  interferer, r.interfererDb, r.talkerDb);
      EXPECT_LT(r.interfererDb, -10.0) << spacing << " mm, " << interferer << " deg";
      EXPECT_GT(r.talkerDb, -3.0) << spacing << " mm";
    }
  }
}

TEST_F(BeamformerTest, BroadsideRejectsAnInterfererFromTheSide) {
  for (double interferer : {0.0, 30.0}) {
    // Measured: interferer -18.7 to -19.5 dB, talker -1.1 dB.
    const auto r = MeasureRejection(NewBroadside, 70.0, 90.0, interferer);
    std::printf("broadside 70 mm: interferer at %2.0f deg %+.1f dB, talker at 90 deg %+.1f dB\n", interferer,
                r.interfererDb, r.talkerDb);
    EXPECT_LT(r.interfererDb, -10.0) << interferer << " deg";
    EXPECT_GT(r.talkerDb, -3.0);
  }
}

}  // namespace
