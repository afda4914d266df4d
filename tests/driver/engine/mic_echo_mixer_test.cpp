// The echo mixer measured as signal processing: the 7/8 dry mix with a
// silent echo, the echo tail's delay (reflections delay plus the earliest
// early tap and the voice mixer's block) and decay (the room's decay time),
// the 16-bit and float variants against each other, and a failed set-up
// reported as E_OUTOFMEMORY with nothing kept.
#include "driver/engine/mic_echo_mixer.h"

#include <gtest/gtest.h>
#include <ksim/pool.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "driver/engine/reverb_unit.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tests/driver/engine/reverb_test_support.h"
#include "tests/support/signal_generators.h"

namespace {

constexpr ULONG kMixerBlock = CMicEchoMixer::kBlockFrames;
constexpr double kMixerRate = CMicEchoMixer::kRate;

// Runs the mixer over mono 16-bit input (both channels equal) block by block.
std::vector<SHORT> Run16(CMicEchoMixer& mixer, const std::vector<SHORT>& in, ULONG mix,
                         std::vector<SHORT>* rightOut = nullptr) {
  std::vector<SHORT> outL(in.size()), outR(in.size());
  std::vector<SHORT> l(kMixerBlock), r(kMixerBlock);
  for (size_t b = 0; b + kMixerBlock <= in.size(); b += kMixerBlock) {
    for (ULONG i = 0; i < kMixerBlock; ++i) l[i] = r[i] = in[b + i];
    mixer.Process16(l.data(), r.data(), mix);
    std::copy(l.begin(), l.end(), outL.begin() + b);
    std::copy(r.begin(), r.end(), outR.begin() + b);
  }
  if (rightOut != nullptr) *rightOut = outR;
  return outL;
}

std::vector<float> RunFloat(CMicEchoMixer& mixer, const std::vector<float>& in, ULONG mix) {
  std::vector<float> out(in.size());
  std::vector<float> l(kMixerBlock), r(kMixerBlock);
  for (size_t b = 0; b + kMixerBlock <= in.size(); b += kMixerBlock) {
    for (ULONG i = 0; i < kMixerBlock; ++i) l[i] = r[i] = in[b + i];
    mixer.ProcessFloat(l.data(), r.data(), mix);
    std::copy(l.begin(), l.end(), out.begin() + b);
  }
  return out;
}

std::vector<SHORT> To16(const ktest::Signal& x) {
  std::vector<SHORT> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<SHORT>(std::lrint(std::clamp(x[i], -32768.0, 32767.0)));
  return out;
}

// Low-passed noise (one pole at about 500 Hz): below the rooms' HF reference,
// so their HF damping does not shorten the measured decay.
ktest::Signal DarkNoise(size_t frames, double rms, uint32_t seed) {
  ktest::Signal x = ktest::WhiteNoise(frames, 1.0, seed);
  const double a = std::exp(-2.0 * 3.14159265358979 * 500.0 / kMixerRate);
  double y = 0.0, energy = 0.0;
  for (double& v : x) {
    y = a * y + (1.0 - a) * v;
    v = y;
    energy += y * y;
  }
  const double scale = rms / std::sqrt(energy / static_cast<double>(frames));
  for (double& v : x) v *= scale;
  return x;
}

class MicEchoMixerTest : public enginetest::EngineTest {
 protected:
  void TearDown() override {
    mixer.Free();
    EngineTest::TearDown();
  }
  CMicEchoMixer mixer;
};

// With the echo silenced (volume 0) the mix is the input x 7/8: (x * 7) >> 3
// in 16 bits, x * 0.875 in float; without the mix flag only the (silent) echo.
TEST_F(MicEchoMixerTest, SilentEchoMixIsSevenEighthsOfTheInput) {
  for (ULONG floatMixing : {1u, 0u}) {
    SCOPED_TRACE(testing::Message() << "FloatMixing " << floatMixing);
    ctx->FloatMixing = floatMixing;
    ASSERT_EQ(mixer.Init(ctx), S_OK);
    EXPECT_EQ(mixer.FloatInput(), floatMixing);
    EXPECT_EQ(mixer.Volume(), 0x7FFF);  // the settings' MicEchoVolume
    ASSERT_EQ(mixer.SetVolume(0), S_OK);
    const std::vector<SHORT> in = To16(ktest::UniformNoise(kMixerBlock * 40, 32767.0, 3));
    const std::vector<SHORT> out = Run16(mixer, in, 1);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], (in[i] * 7) >> 3) << i;
    for (SHORT v : Run16(mixer, in, 0)) ASSERT_EQ(v, 0);

    std::vector<float> inF(in.begin(), in.end());
    const std::vector<float> outF = RunFloat(mixer, inF, 1);
    for (size_t i = 0; i < inF.size(); ++i) ASSERT_NEAR(outF[i], inF[i] * 0.875, 1e-3) << i;
    mixer.Free();
    EXPECT_FALSE(mixer.IsInitialised());
  }
}

// The echo of an impulse arrives after the voice mixer's block, the room's
// reflections delay and the earliest early tap (37 units of 4 frames at
// 44.1 kHz, jittered +-5 %, on a 16-frame grid), and its energy decays by 60
// dB in the room's decay time.
TEST_F(MicEchoMixerTest, EchoTailHasTheRoomsDelayAndDecay) {
  struct Case {
    const char* name;
    I3dl2ListenerRecord record;
  };
  I3dl2ListenerRecord shortRoom = CMicEchoMixer::kDefaultRecord;
  shortRoom.DecayTime = 2.0f;
  shortRoom.ReflectionsDelay = 0.007f;
  const Case cases[] = {{"default room", CMicEchoMixer::kDefaultRecord}, {"short room", shortRoom}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mixer.Init(ctx), S_OK);
    mixer.SetEnvironment(c.record);
    srand(reverbtest::kSeed);

    // Delay: an impulse at frame 0 of the fourth block (the send fades in
    // over the first block), the wet output only.
    const size_t at = 3 * kMixerBlock;
    std::vector<SHORT> impulse(kMixerBlock * 24, 0);
    impulse[at] = 30000;
    const std::vector<SHORT> wet = Run16(mixer, impulse, 0);
    size_t onset = 0;
    while (onset < wet.size() && wet[onset] == 0) ++onset;
    onset -= at;
    const double earliestTap = 37 * 4;
    const double reflections = std::trunc(kMixerRate * c.record.ReflectionsDelay);
    RecordProperty(std::string("onset_frames_") + (c.record.DecayTime > 3 ? "default" : "short"),
                   static_cast<int>(onset));
    EXPECT_GE(static_cast<double>(onset), kMixerBlock + reflections + earliestTap * 0.95 - 1);
    EXPECT_LE(static_cast<double>(onset), kMixerBlock + reflections + earliestTap * 1.05 + 16);
    mixer.Free();

    // Decay: half a second of dark noise, then the tail after it ends.
    ASSERT_EQ(mixer.Init(ctx), S_OK);
    mixer.SetEnvironment(c.record);
    srand(reverbtest::kSeed);
    const size_t burst = static_cast<size_t>(kMixerRate / 2) / kMixerBlock * kMixerBlock;
    const size_t tail = static_cast<size_t>((1.5 * c.record.DecayTime + 0.3) * kMixerRate) / kMixerBlock * kMixerBlock;
    std::vector<SHORT> in = To16(DarkNoise(burst, 4000.0, 9));
    in.resize(burst + tail, 0);
    std::vector<SHORT> right;
    const std::vector<SHORT> left = Run16(mixer, in, 0, &right);
    reverbtest::Response r;
    r.out[0].assign(left.begin() + burst, left.end());
    r.out[1].assign(right.begin() + burst, right.end());
    r.out[2].assign(tail, 0.0f);
    r.out[3].assign(tail, 0.0f);
    const double measured = reverbtest::DecayTime(r, kMixerRate);
    RecordProperty(std::string("decay_s_") + (c.record.DecayTime > 3 ? "default" : "short"),
                   std::to_string(measured));
    EXPECT_NEAR(measured, c.record.DecayTime, c.record.DecayTime * 0.15);
    mixer.Free();
  }
}

// Both variants run the same graph: on the same input the float variant's
// output (no saturation) equals the 16-bit variant's wherever that one did
// not clip.
TEST_F(MicEchoMixerTest, FloatVariantMatchesTheSixteenBitVariant) {
  const std::vector<SHORT> in = To16(ktest::WhiteNoise(kMixerBlock * 100, 3000.0, 21));
  for (ULONG mix : {0u, 1u}) {
    SCOPED_TRACE(testing::Message() << "mix " << mix);
    ASSERT_EQ(mixer.Init(ctx), S_OK);
    srand(reverbtest::kSeed);
    const std::vector<SHORT> out16 = Run16(mixer, in, mix);
    mixer.Free();
    ASSERT_EQ(mixer.Init(ctx), S_OK);
    srand(reverbtest::kSeed);
    const std::vector<float> outF = RunFloat(mixer, std::vector<float>(in.begin(), in.end()), mix);
    mixer.Free();
    double energy = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
      energy += static_cast<double>(out16[i]) * out16[i];
      if (out16[i] == 32767 || out16[i] == -32768) continue;
      // The 16-bit mix floors (x * 7) >> 3; the float one keeps the fraction.
      ASSERT_NEAR(outF[i], out16[i], mix ? 1.0 : 0.0) << i;
    }
    EXPECT_GT(energy, 0.0);
  }
}

TEST_F(MicEchoMixerTest, FailedSetUpIsOutOfMemoryWithNothingKept) {
  EXPECT_EQ(mixer.SetVolume(0x4000), E_FAIL);
  bool succeeded = false;
  for (uint64_t n = 1; n < 200 && !succeeded; ++n) {
    const uint64_t mark = ksim::PoolMark();
    const uint64_t failedBefore = ksim::PoolAllocationsFailed();
    ksim::FailNthAllocation(n);
    const HRESULT hr = mixer.Init(ctx);
    const bool faultHit = ksim::PoolAllocationsFailed() != failedBefore;
    ksim::ClearPoolFaults();
    if (hr == S_OK) {
      EXPECT_FALSE(faultHit) << "allocation " << n << " failed unnoticed";
      succeeded = !faultHit;
      mixer.Free();
      continue;
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
    EXPECT_FALSE(mixer.IsInitialised());
    EXPECT_EQ(mixer.SetVolume(0x4000), E_FAIL);
    EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u) << ksim::PoolLeakReport(mark);
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
