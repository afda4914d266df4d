// The echo-canceller cores on a simulated room: echo return loss
// enhancement after convergence, double talk, a silent reference, and the
// array canceller with one echo path per microphone.
#include "driver/voice/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <ksim/pool.h>

#include "driver/voice/array_echo_canceller.h"
#include "tests/driver/voice/voice_signal_lab.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

constexpr double kRate = 16000;
constexpr size_t kHop = 256;  // the framework's delay

// Far end, echo at the microphone through a room, near-end noise 40 dB below the echo.
struct EchoScene {
  std::vector<double> far;
  std::vector<double> mic;
};

EchoScene MakeScene(const std::vector<double>& far, uint32_t roomSeed) {
  vlab::RoomOptions room;
  room.seed = roomSeed;
  const auto echo = vlab::Convolve(far, vlab::RoomImpulseResponse(room));
  const double echoRms = std::sqrt(vlab::Energy(echo, 0, echo.size()) / static_cast<double>(echo.size()));
  const auto noise = ktest::WhiteNoise(far.size(), echoRms / 100.0, roomSeed + 50);
  // Whole 16-bit sample values, as captured, on a line noise far below one
  // step: the talker's decaying tails never reach the denormal range (the
  // voice processor guards its inputs the same way).
  const auto line = ktest::WhiteNoise(far.size(), 1e-3, roomSeed + 60);
  EchoScene scene{far, echo};
  for (size_t i = 0; i < far.size(); ++i) {
    scene.far[i] = std::round(far[i]) + line[i];
    scene.mic[i] = std::round(scene.mic[i] + noise[i]);
  }
  return scene;
}

std::vector<double> RunCanceller(CEchoCanceller& canceller, const std::vector<double>& far,
                                 const std::vector<double>& mic) {
  auto ref = vlab::ToFloats(far);
  auto m = vlab::ToFloats(mic);
  for (size_t start = 0; start < m.size(); start += 160) {
    const size_t n = std::min<size_t>(160, m.size() - start);
    canceller.Process(static_cast<ULONG>(n), m.data() + start, ref.data() + start, m.data() + start, nullptr);
  }
  return vlab::ToDoubles(m);
}

// 10 log10 of microphone energy over output energy (output read one hop later).
double ErleDb(const std::vector<double>& mic, const std::vector<double>& out, size_t from, size_t to) {
  return 10 * std::log10(vlab::Energy(mic, from, to) / vlab::Energy(out, from + kHop, to + kHop));
}

class EchoCancellerTest : public ktest::KernelTest {
 protected:
  CEchoCanceller* NewCanceller(LONG mode, bool postFilter) {
    auto* canceller =
        new (NonPagedPool, kVoicePoolTag) CEchoCanceller(mode, 16000, 32.0f, 16.0f, 32.0f, FALSE, 32768.0f);
    EXPECT_NE(canceller, nullptr);
    EXPECT_TRUE(canceller->IsValid());
    canceller->m_PostFilterOn = postFilter ? 1 : 0;
    return canceller;
  }
};

TEST_F(EchoCancellerTest, RemovesTheEchoOfARoom) {
  const size_t frames = static_cast<size_t>(6 * kRate);
  const auto noiseFar = ktest::WhiteNoise(frames, 3000.0, 3);
  const auto speechFar = vlab::SpeechLike(frames, kRate, 4000.0, 4);
  const auto active = vlab::SpeechActivity(frames, kRate, 4);
  struct Case {
    LONG mode;
    bool speech;  // speech far end (activity-gated modes) or white noise
  } cases[] = {{2, false}, {3, false}, {0, true}, {1, true}};
  for (const auto& c : cases) {
    const auto scene = MakeScene(c.speech ? speechFar : noiseFar, 7);
    double erle[2] = {};
    for (bool postFilter : {false, true}) {
      CEchoCanceller* canceller = NewCanceller(c.mode, postFilter);
      const auto out = RunCanceller(*canceller, scene.far, scene.mic);
      delete canceller;
      // After 3 s; with a speech far end only over its syllables.
      double micEnergy = 0, outEnergy = 0;
      for (size_t i = static_cast<size_t>(3 * kRate); i + kHop < frames; ++i) {
        if (c.speech && !active[i]) continue;
        micEnergy += scene.mic[i] * scene.mic[i];
        outEnergy += out[i + kHop] * out[i + kHop];
      }
      erle[postFilter] = 10 * std::log10(micEnergy / outEnergy);
    }
    std::printf("echo canceller mode %ld, %s far end: ERLE %.1f dB, with post-filter %.1f dB\n",
                static_cast<long>(c.mode), c.speech ? "speech" : "noise ", erle[0], erle[1]);
    EXPECT_GT(erle[0], 20.0) << "mode " << c.mode << (c.speech ? " speech" : " noise");
    EXPECT_GT(erle[1], erle[0] + 3.0) << "mode " << c.mode << (c.speech ? " speech" : " noise");
  }
}

TEST_F(EchoCancellerTest, KeepsTheNearEndTalkerDuringDoubleTalk) {
  const size_t frames = static_cast<size_t>(8 * kRate);
  const auto far = ktest::WhiteNoise(frames, 3000.0, 5);
  auto scene = MakeScene(far, 9);
  // A near-end tone as loud as the echo from 4 s to 6 s.
  const size_t dtFrom = static_cast<size_t>(4 * kRate), dtTo = static_cast<size_t>(6 * kRate);
  const double echoRms = std::sqrt(vlab::Energy(scene.mic, 0, dtFrom) / static_cast<double>(dtFrom));
  const auto tone = ktest::Sine(700.0, kRate, dtTo - dtFrom, echoRms * std::sqrt(2.0));
  for (size_t i = dtFrom; i < dtTo; ++i) scene.mic[i] += tone[i - dtFrom];
  for (LONG mode : {2, 3}) {
    CEchoCanceller* canceller = NewCanceller(mode, false);
    const auto out = RunCanceller(*canceller, scene.far, scene.mic);
    delete canceller;
    // The tone comes through at its level...
    const auto during = std::span(out).subspan(dtFrom + kHop + 8000, 16000);
    const double toneDb = ktest::ToneLevelDb(during, 700.0, kRate, echoRms * std::sqrt(2.0));
    // The output is the a-posteriori error: while the filter adapts it is
    // scaled by 1 - a Px / (beta Pe + Px), about -1.7 dB with (0.4, 5) and
    // -7.7 dB with (0.7, 0.75) for a near end as loud as the echo.
    EXPECT_GT(toneDb, mode == 2 ? -3.0 : -10.0) << "mode " << mode;
    EXPECT_LT(toneDb, 0.5) << "mode " << mode;
    // ...and the echo filter has not been wrecked by it.
    EXPECT_GT(ErleDb(scene.mic, out, dtTo + 8000, frames - kHop), 20.0) << "mode " << mode;
    std::printf("echo canceller mode %ld, double talk: near-end tone %+.2f dB, ERLE after %.1f dB\n",
                static_cast<long>(mode), toneDb, ErleDb(scene.mic, out, dtTo + 8000, frames - kHop));
  }
}

TEST_F(EchoCancellerTest, SilentReferenceStopsAdaptationInGatedModes) {
  const size_t frames = static_cast<size_t>(4 * kRate);
  const auto scene = MakeScene(vlab::SpeechLike(frames, kRate, 4000.0, 6), 11);
  for (LONG mode : {0, 1}) {
    CEchoCanceller* canceller = NewCanceller(mode, true);
    RunCanceller(*canceller, scene.far, scene.mic);
    // A silent far end (a line at -130 dBFS), near-end noise only.
    const auto quiet = ktest::WhiteNoise(static_cast<size_t>(kRate), 0.01, 14);
    const auto nearNoise = ktest::WhiteNoise(quiet.size(), 300.0, 12);
    RunCanceller(*canceller, quiet, nearNoise);  // the envelopes fall
    const std::vector<float> held(canceller->Nlms().Coefficients(), canceller->Nlms().Coefficients() + 512);
    const LONG counter = canceller->Nlms().AdaptationCounter();
    RunCanceller(*canceller, ktest::WhiteNoise(2 * quiet.size(), 0.01, 15), ktest::WhiteNoise(2 * quiet.size(), 300.0, 13));
    EXPECT_EQ(canceller->Nlms().AdaptationCounter(), counter) << "mode " << mode;
    EXPECT_EQ(std::vector<float>(canceller->Nlms().Coefficients(), canceller->Nlms().Coefficients() + 512), held);
    delete canceller;
  }
}

TEST_F(EchoCancellerTest, ArrayCancellerRemovesTheEchoAtBothMicrophones) {
  const size_t frames = static_cast<size_t>(6 * kRate);
  const auto far = ktest::WhiteNoise(frames, 3000.0, 15);
  const auto scene0 = MakeScene(far, 21);
  const auto scene1 = MakeScene(far, 22);
  for (BOOLEAN endfire : {FALSE, TRUE}) {
    auto* canceller = new (NonPagedPool, kVoicePoolTag)
        CArrayEchoCanceller(endfire, 2, 16000, 32.0f, 16.0f, 32.0f, 21.0f, FALSE, 32768.0f);
    ASSERT_NE(canceller, nullptr);
    ASSERT_TRUE(canceller->IsValid());
    canceller->SetCriteria(0);  // no broadside output gain stage
    canceller->m_PostFilterOn = 0;
    auto ref = vlab::ToFloats(far);
    auto m0 = vlab::ToFloats(scene0.mic);
    auto m1 = vlab::ToFloats(scene1.mic);
    for (size_t start = 0; start < frames; start += 160) {
      canceller->Process(160, m0.data() + start, ref.data() + start, m0.data() + start, m1.data() + start);
    }
    const auto out = vlab::ToDoubles(m0);
    const double erle = ErleDb(scene0.mic, out, static_cast<size_t>(3 * kRate), frames - kHop);
    std::printf("array echo canceller (%s): ERLE %.1f dB\n", endfire ? "endfire" : "broadside", erle);
    EXPECT_GT(erle, 20.0) << (endfire ? "endfire" : "broadside");
    delete canceller;
  }
}

TEST_F(EchoCancellerTest, AnyMissingAllocationMakesTheCoreInvalid) {
  for (uint64_t nth = 1; nth <= 40; ++nth) {
    ksim::FailNthAllocation(nth);
    auto* canceller = new (NonPagedPool, kVoicePoolTag)
        CArrayEchoCanceller(TRUE, 0, 16000, 32.0f, 16.0f, 32.0f, 21.0f, FALSE, 32768.0f);
    const uint64_t failed = ksim::PoolAllocationsFailed();
    ksim::ClearPoolFaults();
    if (canceller != nullptr) {
      EXPECT_EQ(canceller->IsValid(), failed == 0) << nth;
      delete canceller;
    }
  }
}

}  // namespace
