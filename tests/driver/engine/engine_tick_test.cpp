// The engine's processing tick: the bus passes of every block, in order, with
// their flag words and frame counts, traced through the engine's tick hook;
// and the high-rate path, where a 96000 Hz voice plays at the stream rate
// through the render stream's tap.
#include <gtest/gtest.h>
#include <ksim/files.h>

#include <span>
#include <vector>

#include "driver/engine/fx_mix_bus.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/engine/engine_fakes.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_meters.h"

namespace {

using enginefakes::FakeVoiceReader;
using enginefakes::PcmFormat;
using enginefakes::RecordingEngineHost;

class EngineTickTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
    ASSERT_EQ(engine->Configure(65, 65, 0, 0, 0xFFFFFFFF, 0, 0, 96000, 192000, 30), S_OK);
  }
  void TearDown() override {
    if (engine != nullptr) {
      EXPECT_EQ(engine->Release(), 0u);
    }
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }
  void Run(ULONG ticks) {
    for (ULONG t = 0; t < ticks; ++t) {
      EXPECT_EQ(engine->Service(), S_OK);
      host.Output()->Consume(ctx->StreamRate / 500);
    }
  }

  RecordingEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
};

// One bus pass as the hook reports it, with the main bus's 44100 Hz and
// 48000 Hz frame counts (a and b) for 128 frames at that moment.
struct Pass {
  ULONG kind, flags, frames, a, b;
};

void RecordPass(void* context, ULONG kind, ULONG flags, ULONG frames) {
  auto* trace = static_cast<std::pair<CWdmDriverContext*, std::vector<Pass>>*>(context);
  const CFxMixBus* main = trace->first->MainNode;
  trace->second.push_back({kind, flags, frames, main->FramesFor44k(128), main->FramesFor48k(128)});
}

// Per block: the 44100 Hz 3D bus (flags 3, a frames), the stereo and
// multichannel buses (9: new pass, end of block; a frames when the engine
// runs at 44100 Hz, else b), the high-rate bus (9, 128), the main bus's
// voice pass (5), the reverb send bus (9, a) and the main bus's end (8).
TEST_F(EngineTickTest, EveryBlockRunsTheBusesInOrderWithTheirFlagWords) {
  enum Frames { kA, kB, k128 };
  struct Step {
    ULONG kind, flags;
    Frames frames;
  };
  struct Case {
    const char* name;
    ULONG rate, speakerConfig, channels;
    bool highRate, reverb;
    std::vector<Step> block;
  };
  // The reverb unit, once made, stays for later Initialize calls: last.
  const Case cases[] = {
      {"44100 Hz, stereo", 44100, 4, 6, false, false,
       {{kVoiceNode44k, 3, kA}, {kStereoNode, 9, kA}, {kMainNode, 5, k128}, {kMainNode, 8, k128}}},
      {"96000 Hz, 7.1, high-rate path and reverb", 96000, 7, 8, true, true,
       {{kVoiceNode44k, 3, kA},
        {kStereoNode, 9, kB},
        {kMultiNode6, 9, kB},
        {kMultiNode8, 9, kB},
        {kHighRateNode, 9, k128},
        {kMainNode, 5, k128},
        {kReverbNode, 9, kA},
        {kMainNode, 8, k128}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(engine->SetOutputChannels(c.channels), S_OK);
    ASSERT_EQ(engine->SetHighRateVoicePath(c.highRate ? 1 : 0), S_OK);
    ASSERT_EQ(engine->Initialize(c.rate, c.speakerConfig, 0), S_OK);
    if (c.reverb) {
      IEngineGlobalReverb* reverb = nullptr;
      ASSERT_EQ(engine->QueryInterface(IID_IEngineGlobalReverb, reinterpret_cast<void**>(&reverb)), S_OK);
      I3dl2ListenerRecord room = kI3dl2SilentListener;
      room.Room = -1000;
      EXPECT_EQ(reverb->SetReverb(&room, 3), S_OK);
      reverb->Release();
    }
    std::pair<CWdmDriverContext*, std::vector<Pass>> trace{ctx, {}};
    ctx->TickTrace.Pass = RecordPass;
    ctx->TickTrace.Context = &trace;
    Run(20);
    ctx->TickTrace.Pass = nullptr;

    // Whole blocks of the expected passes, at least one per tick.
    ASSERT_GE(trace.second.size(), 20 * c.block.size());
    ASSERT_EQ(trace.second.size() % c.block.size(), 0u);
    for (size_t at = 0; at < trace.second.size(); at += c.block.size()) {
      const Pass& first = trace.second[at];
      for (size_t i = 0; i < c.block.size(); ++i) {
        const Pass& p = trace.second[at + i];
        const Step& want = c.block[i];
        const ULONG frames = want.frames == kA ? first.a : want.frames == kB ? first.b : 128;
        EXPECT_EQ(p.kind, want.kind) << "block at " << at << ", pass " << i;
        EXPECT_EQ(p.flags, want.flags) << "block at " << at << ", pass " << i;
        EXPECT_EQ(p.frames, frames) << "block at " << at << ", pass " << i;
      }
    }
    ASSERT_EQ(engine->Shutdown(), S_OK);
  }
}

// With the high-rate path at a 96000 Hz stream, a 96000 Hz stereo voice is
// mixed at the stream rate and added after the rate step: tones above the
// 48000 Hz mix's band (30 kHz left, 25 kHz right) come out on their own
// channels, at their level, whole (the tap fills every output frame).
TEST_F(EngineTickTest, HighRatePathPlaysANinetySixKilohertzVoice) {
  ASSERT_EQ(engine->SetHighRateVoicePath(1), S_OK);
  ASSERT_EQ(engine->Initialize(96000, 4, 0), S_OK);
  ASSERT_NE(ctx->HighRateNode, nullptr);
  const EngineWaveFormat format = PcmFormat(96000, 2, 16);
  FakeVoiceReader reader(format, 30000.0, 0.25);
  reader.frequency[1] = 25000.0;
  reader.amplitude[1] = 0.125;
  IVoiceControl* voice = nullptr;
  ASSERT_EQ(engine->CreateBuffer(&voice, &reader, &format, 0, 0, nullptr), S_OK);
  ASSERT_EQ(voice->Play(), STATUS_SUCCESS);
  Run(300);  // 0.6 s
  const std::vector<double> left = host.Output()->PlayedChannel16(0);
  const std::vector<double> right = host.Output()->PlayedChannel16(1);
  ASSERT_GE(left.size(), 48000u);
  const std::span<const double> l(left.data() + left.size() - 19200, 19200);
  const std::span<const double> r(right.data() + right.size() - 19200, 19200);
  EXPECT_NEAR(ktest::ToneLevelDb(l, 30000.0, 96000.0, 0.25 * 32767.0), 0.0, 0.1);
  EXPECT_NEAR(ktest::ToneLevelDb(r, 25000.0, 96000.0, 0.125 * 32767.0), 0.0, 0.1);
  EXPECT_LT(ktest::ToneLevelDb(l, 25000.0, 96000.0, 0.125 * 32767.0), -60.0);
  EXPECT_LT(ktest::ToneLevelDb(r, 30000.0, 96000.0, 0.25 * 32767.0), -60.0);
  EXPECT_LT(ktest::ThdPlusNoise(l, 30000.0, 96000.0).ratioDb, -60.0);
  voice->Stop();
  voice->Release();
  reader.SetVoice(nullptr);
}

}  // namespace
