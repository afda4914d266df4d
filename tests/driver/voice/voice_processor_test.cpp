// The capture voice processor: bypass, mode switching by the three switches,
// exact 3:1 resampling in chunks of any size, the resampling-only path when a
// core cannot be built, each mode on 48 kHz stereo with an echo reference,
// the run-state notices, the dumps and the capture formats it accepts.
#include "driver/voice/voice_processor.h"

#include <gtest/gtest.h>

#include <ksim/files.h>
#include <ksim/pool.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "driver/voice/array_echo_canceller.h"
#include "driver/voice/endfire_beamformer.h"
#include "tests/driver/voice/voice_signal_lab.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

constexpr double kRate = 48000;

VoiceProcessorConfig Config(SHORT arrayType = 0, SHORT spacing = 21) {
  VoiceProcessorConfig c{};
  c.SpacingMm = spacing;
  c.ArrayType = arrayType;
  c.BroadsideCriteria = 1;
  return c;
}

// The processor with its one reference, released at the end of the scope.
struct Processor {
  explicit Processor(const VoiceProcessorConfig& config) {
    object = new (NonPagedPool, kVoicePoolTag) CVoiceProcessor(nullptr, 16000, config);
    EXPECT_NE(object, nullptr);
    object->NonDelegatingAddRef();
    object->SetCaptureFormat(48000, 16, 2);
  }
  ~Processor() { object->NonDelegatingRelease(); }
  CVoiceProcessor* operator->() const { return object; }
  void Run() {
    LONG four = VOICE_RUN_SELECTOR;
    object->SetValues(&four, nullptr, 0);
  }
  NTSTATUS Feed(std::vector<SHORT>& frames, const std::vector<SHORT>* reference = nullptr, size_t offset = 0,
                size_t count = SIZE_MAX) {
    if (count == SIZE_MAX) count = frames.size() / 2 - offset;
    VoiceBlock block{frames.data() + 2 * offset, reference ? reference->data() + 2 * offset : nullptr};
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    return object->Process(&block, static_cast<ULONG>(count));
  }
  CVoiceProcessor* object;
};

std::vector<SHORT> Stereo(const std::vector<double>& left, const std::vector<double>& right) {
  std::vector<SHORT> frames(2 * left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    frames[2 * i] = static_cast<SHORT>(std::lround(std::clamp(left[i], -32768.0, 32767.0)));
    frames[2 * i + 1] = static_cast<SHORT>(std::lround(std::clamp(right[i], -32768.0, 32767.0)));
  }
  return frames;
}

std::vector<double> Channel(const std::vector<SHORT>& frames, int channel) {
  std::vector<double> x(frames.size() / 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = frames[2 * i + static_cast<size_t>(channel)];
  return x;
}

using VoiceProcessorTest = ktest::KernelTest;

TEST_F(VoiceProcessorTest, FramesPassBitExactUnlessRunningWithASwitchOnAndTheHandledFormat) {
  const auto noise = ktest::WhiteNoise(4800, 8000.0, 1);
  const auto original = Stereo(noise, ktest::WhiteNoise(4800, 8000.0, 2));
  Processor p(Config());
  auto frames = original;
  p->SetNoiseReductionProp(1);
  EXPECT_EQ(p.Feed(frames), STATUS_SUCCESS);  // not running
  EXPECT_EQ(frames, original);
  p.Run();
  p->SetNoiseReductionProp(0);
  EXPECT_EQ(p.Feed(frames), STATUS_SUCCESS);  // running, every switch off
  EXPECT_EQ(frames, original);
  EXPECT_EQ(p->Mode(), VOICE_MODE_NONE);
  EXPECT_EQ(p->CoreKind(), VoiceCoreKind::NoiseReducer);  // built, never run
  // Frames of another layout are refused and pass untouched.
  p->SetNoiseReductionProp(1);
  EXPECT_EQ(p->SetCaptureFormat(48000, 24, 2), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(p->SetCaptureFormat(48000, 16, 1), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(p.Feed(frames), STATUS_SUCCESS);
  EXPECT_EQ(frames, original);
  // 16-bit stereo is processed whatever its rate.
  EXPECT_EQ(p->SetCaptureFormat(44100, 16, 2), STATUS_SUCCESS);
  p.Feed(frames);
  EXPECT_NE(frames, original);
  frames = original;
  EXPECT_EQ(p->SetCaptureFormat(48000, 16, 2), STATUS_SUCCESS);
  p.Feed(frames);
  EXPECT_NE(frames, original);
  const auto out = frames;
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i;  // one voice in both channels
  // Set and Get of the processor itself are refused.
  ULONG word = 0;
  EXPECT_EQ(p->Set(&word, 4), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(p->Get(&word, 4), STATUS_UNSUCCESSFUL);
}

// Two devices, two spacings: a processor made later does not change the
// spacing an earlier one builds its array cores with.
TEST_F(VoiceProcessorTest, EachProcessorKeepsItsOwnMicrophoneSpacing) {
  Processor first(Config(0, 21));
  Processor second(Config(0, 40));
  for (Processor* p : {&first, &second}) {
    p->Run();
    (*p)->SetMicArrayProp(1);
    std::vector<SHORT> frames(2 * 480, 100);
    p->Feed(frames);
    ASSERT_EQ((*p)->CoreKind(), VoiceCoreKind::EndfireBeamformer);
  }
  // b = rate x spacing / 1000 / 342 m/s at 16000 Hz.
  auto delayOf = [](const Processor& p) { return static_cast<CEndfireBeamformer*>(p->Core())->DelaySamples(); };
  EXPECT_NEAR(delayOf(first), 16000 * 21 / 1000.0 / 342, 1e-4);
  EXPECT_NEAR(delayOf(second), 16000 * 40 / 1000.0 / 342, 1e-4);
}

TEST_F(VoiceProcessorTest, SwitchesChooseTheModeAndCoreAtTheNextBlock) {
  struct Case {
    ULONG aec, array, noise;
    LONG mode;
    VoiceCoreKind endfire, broadside;
  } cases[] = {
      {0, 0, 0, 4, VoiceCoreKind::NoiseReducer, VoiceCoreKind::NoiseReducer},
      {0, 0, 1, 3, VoiceCoreKind::NoiseReducer, VoiceCoreKind::NoiseReducer},
      {0, 1, 0, 2, VoiceCoreKind::EndfireBeamformer, VoiceCoreKind::BroadsideBeamformer},
      {0, 1, 1, 2, VoiceCoreKind::EndfireBeamformer, VoiceCoreKind::BroadsideBeamformer},
      {1, 0, 0, 1, VoiceCoreKind::EchoCanceller, VoiceCoreKind::EchoCanceller},
      {1, 0, 1, 1, VoiceCoreKind::EchoCanceller, VoiceCoreKind::EchoCanceller},
      {1, 1, 0, 0, VoiceCoreKind::ArrayEchoCanceller, VoiceCoreKind::ArrayEchoCanceller},
      {1, 1, 1, 0, VoiceCoreKind::ArrayEchoCanceller, VoiceCoreKind::ArrayEchoCanceller},
  };
  for (SHORT arrayType : {SHORT(0), SHORT(1)}) {
    Processor p(Config(arrayType, arrayType == 1 ? 70 : 21));
    p.Run();
    for (const auto& c : cases) {
      std::vector<SHORT> frames(2 * 480, 100);
      CFrameProcessor* before = p->Core();
      const LONG modeBefore = p->Mode();
      p->SetAecProp(c.aec);
      p->SetMicArrayProp(c.array);
      p->SetNoiseReductionProp(c.noise);
      EXPECT_EQ(p->Mode(), modeBefore);  // nothing changes before the next block
      p.Feed(frames);
      EXPECT_EQ(p->Mode(), c.mode) << c.aec << c.array << c.noise;
      EXPECT_EQ(p->CoreKind(), arrayType == 1 ? c.broadside : c.endfire) << c.aec << c.array << c.noise;
      if (c.mode != modeBefore) {
        EXPECT_NE(p->Core(), nullptr);
      } else {
        EXPECT_EQ(p->Core(), before);  // the same mode keeps its core
      }
    }
  }
}

TEST_F(VoiceProcessorTest, ResultDoesNotDependOnHowTheBlockIsCut) {
  const size_t frames = 48000;
  const auto mic0 = vlab::SpeechLike(frames, kRate, 3000.0, 3);
  auto mic1 = mic0;
  for (double& v : mic1) v *= 0.9;
  const auto original = Stereo(mic0, mic1);
  const auto reference = Stereo(ktest::WhiteNoise(frames, 3000.0, 4), ktest::Silence(frames));

  auto runWith = [&](const std::vector<size_t>& cuts) {
    Processor p(Config());
    p.Run();
    p->SetAecProp(1);
    p->SetMicArrayProp(1);  // mode 0: every channel and every stage
    auto block = original;
    size_t at = 0;
    for (size_t cut : cuts) {
      p.Feed(block, &reference, at, cut);
      at += cut;
    }
    p.Feed(block, &reference, at, frames - at);
    return block;
  };
  const auto whole = runWith({});
  std::mt19937 random(7);
  std::vector<size_t> cuts;
  for (size_t total = 0; total < frames - 5000;) {
    const size_t cut = 1 + random() % 2600;
    cuts.push_back(cut);
    total += cut;
  }
  EXPECT_EQ(runWith(cuts), whole);

  // A block of 2500 frames runs as chunks of 1024, 1024 and 452: the phase
  // goes 2 -> 1 -> 0 -> 1 (341, 341 and 151 samples at 16 kHz).
  Processor p(Config());
  p.Run();
  p->SetNoiseReductionProp(1);
  std::vector<SHORT> block(2 * 2500, 0);
  EXPECT_EQ(p->DecimationPhase(), 2);
  p.Feed(block);
  EXPECT_EQ(p->DecimationPhase(), 1);
  p.Feed(block, nullptr, 0, 1024);  // 1024 frames from phase 1: 341 samples, phase 0
  EXPECT_EQ(p->DecimationPhase(), 0);
  p.Feed(block, nullptr, 0, 1024);  // from phase 0: 342 samples, phase 2
  EXPECT_EQ(p->DecimationPhase(), 2);
}

TEST_F(VoiceProcessorTest, WithoutACoreOnlyTheResamplingRuns) {
  Processor p(Config());
  p.Run();
  p->SetNoiseReductionProp(1);
  // Every core allocation fails: the slot stays empty.
  ksim::FailAllocationsWithTag(kVoiceCorePoolTag);
  std::vector<SHORT> warmup(2 * 480, 0);
  p.Feed(warmup);
  ksim::ClearPoolFaults();
  ASSERT_EQ(p->Mode(), VOICE_MODE_NOISE);
  ASSERT_EQ(p->Core(), nullptr);

  // The fixed lag, from a talker (broadband below 8 kHz, so unambiguous).
  const size_t frames = 48000;
  const auto talker = vlab::SpeechLike(frames, kRate, 3000.0, 8);
  auto talkerBlock = Stereo(talker, talker);
  p.Feed(talkerBlock);
  const auto delay = ktest::EstimateDelay(talker, Channel(talkerBlock, 0), 400);
  EXPECT_GT(delay.lag, 0);
  EXPECT_GT(delay.correlation, 0.99);
  // The 1 kHz tone comes back at that lag, clean, in both channels.
  const auto tone = ktest::Sine(1000.0, kRate, frames, 10000.0);
  auto block = Stereo(tone, tone);
  p.Feed(block);
  const auto left = Channel(block, 0), right = Channel(block, 1);
  EXPECT_EQ(left, right);
  const auto fit = ktest::SnrAtLag(std::span(tone).subspan(4800, 40000), std::span(left).subspan(4800, 40000), delay.lag);
  EXPECT_GT(fit.snrDb, 60.0);
  EXPECT_NEAR(fit.gain, 1.0, 0.01);
  std::printf("resampling only: lag %ld samples, 1 kHz SNR %.1f dB\n", static_cast<long>(delay.lag), fit.snrDb);
  // 12 kHz is outside the 16 kHz rate's band.
  const auto high = ktest::Sine(12000.0, kRate, frames, 10000.0);
  auto highBlock = Stereo(high, high);
  p.Feed(highBlock);
  const auto highOut = Channel(highBlock, 0);
  EXPECT_LT(ktest::Rms(std::span(highOut).subspan(4800)), 10000.0 / std::sqrt(2.0) * 0.01);  // 40 dB down
}

TEST_F(VoiceProcessorTest, EveryModeDoesItsWorkOnStereoCaptureWithAReference) {
  const size_t frames = static_cast<size_t>(4 * kRate);
  const size_t from = static_cast<size_t>(3 * kRate);
  const auto far = ktest::WhiteNoise(frames, 4000.0, 9);
  vlab::RoomOptions room;
  room.rate = kRate;
  room.bulkDelay = 120;
  room.lengthMs = 20;
  const auto echo0 = vlab::Convolve(far, vlab::RoomImpulseResponse(room));
  room.seed = 2;
  const auto echo1 = vlab::Convolve(far, vlab::RoomImpulseResponse(room));
  const auto reference = Stereo(far, far);
  struct Case {
    const char* what;
    ULONG aec, array, noise;
    double maxDb;  // output level over the last second against microphone 0
  } cases[] = {
      {"mode 0: echo at both microphones", 1, 1, 0, -15.0},
      {"mode 1: echo at microphone 0", 1, 0, 0, -15.0},
      {"mode 3: stationary noise", 0, 0, 1, -12.0},
  };
  for (const auto& c : cases) {
    Processor p(Config(1, 70));
    p.Run();
    p->SetAecProp(c.aec);
    p->SetMicArrayProp(c.array);
    p->SetNoiseReductionProp(c.noise);
    auto block = c.noise ? Stereo(ktest::WhiteNoise(frames, 2000.0, 10), ktest::WhiteNoise(frames, 2000.0, 11))
                         : Stereo(echo0, echo1);
    const auto input = Channel(block, 0);
    for (size_t at = 0; at < frames; at += 480) p.Feed(block, &reference, at, 480);
    const auto out = Channel(block, 0);
    const double db = 10 * std::log10(vlab::Energy(out, from, frames) / vlab::Energy(input, from, frames));
    std::printf("voice processor %s: %+.1f dB\n", c.what, db);
    EXPECT_LT(db, c.maxDb) << c.what;
  }
  // Mode 2: a broadside talker keeps its level (the output gain stage opens for it).
  Processor p(Config(1, 70));
  p.Run();
  p->SetMicArrayProp(1);
  const auto talker = vlab::SpeechLike(frames, kRate, 3000.0, 12);
  auto block = Stereo(talker, talker);
  for (size_t at = 0; at < frames; at += 480) p.Feed(block, &reference, at, 480);
  const auto out = Channel(block, 0);
  const auto fit = ktest::SnrAfterFit(std::span(talker).subspan(from), std::span(out).subspan(from), 4000);
  std::printf("voice processor mode 2: broadside talker %+.1f dB\n", ktest::AmplitudeToDb(fit.gain));
  EXPECT_GT(ktest::AmplitudeToDb(fit.gain), -6.0);
}

TEST_F(VoiceProcessorTest, RunStateNoticesApplyTheSettingsOnceEachStart) {
  Processor p(Config());
  p->SetNoiseReductionProp(1);
  std::vector<SHORT> frames(2 * 480, 100);
  p.Feed(frames);
  ASSERT_NE(p->Core(), nullptr);
  p->Core()->m_HighPassOn = 0;  // marks whether the settings were applied again
  LONG four = 4, one = 1;
  EXPECT_EQ(p->SetValues(&four, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(p->Core()->m_HighPassOn, 0);  // applied in the capture path, not here
  p.Feed(frames);
  EXPECT_EQ(p->Core()->m_HighPassOn, 1);
  EXPECT_TRUE(p->IsRunning());
  p->Core()->m_HighPassOn = 0;
  p->SetValues(&four, nullptr, 0);  // already running: nothing to apply
  p.Feed(frames);
  EXPECT_EQ(p->Core()->m_HighPassOn, 0);
  p->SetValues(&one, nullptr, 0);
  EXPECT_FALSE(p->IsRunning());
  p->SetValues(nullptr, nullptr, 0);  // a notice without a value is ignored
  EXPECT_FALSE(p->IsRunning());
  p->SetValues(&four, nullptr, 0);
  p.Feed(frames);
  EXPECT_EQ(p->Core()->m_HighPassOn, 1);
}

class VoiceProcessorDumpTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ksim::UseTemporaryStateFolder();
  }
  void TearDown() override {
    MachineTest::TearDown();
    ksim::RemoveTemporaryStateFolder();
  }
};

TEST_F(VoiceProcessorDumpTest, DumpsGrowBySixteenKilohertzSamples) {
  auto config = Config();
  config.DumpFlag = 1;
  size_t samples = 0;
  std::vector<SHORT> frames;
  {
    Processor p(config);
    p.Run();
    p->SetAecProp(1);
    const auto mic = ktest::WhiteNoise(48000, 3000.0, 20);
    frames = Stereo(mic, mic);
    const auto reference = Stereo(mic, mic);
    for (size_t at = 0; at < 48000; at += 480) {
      p.Feed(frames, &reference, at, 480);
      ksim::RunUntilIdle();
    }
    samples = 16000;  // 100 calls of 480 frames from phase 2: 160 samples each
  }
  std::vector<uint8_t> dual, ref, out;
  ASSERT_EQ(ksim::ReadStateFile(u"\\DosDevices\\C:\\DualMic_Record.pcm", &dual), STATUS_SUCCESS);
  ASSERT_EQ(ksim::ReadStateFile(u"\\DosDevices\\C:\\Ref_AEC.pcm", &ref), STATUS_SUCCESS);
  ASSERT_EQ(ksim::ReadStateFile(u"\\DosDevices\\C:\\out.pcm", &out), STATUS_SUCCESS);
  EXPECT_EQ(dual.size(), 4 * samples);
  EXPECT_EQ(ref.size(), 2 * samples);
  EXPECT_EQ(out.size(), 4 * samples);
  // The two microphones were the same signal: equal left and right words.
  for (size_t i = 0; i + 3 < dual.size(); i += 4) {
    ASSERT_EQ(dual[i], dual[i + 2]);
    ASSERT_EQ(dual[i + 1], dual[i + 3]);
  }
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 0u);
}

}  // namespace
