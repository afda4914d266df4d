// The engine's voice books: slot limits and voice stealing per voice-manager
// mode (a table of cases), the 2D rules, the bus a voice is mixed into, the
// listener list, the reverb unit's creation with its pause balanced on every
// path, and the engine-information record.
#include <gtest/gtest.h>
#include <ksim/files.h>
#include <ksim/pool.h>

#include <memory>
#include <vector>

#include "driver/engine/fx_mix_bus.h"
#include "driver/engine/fx_voice.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/engine/engine_fakes.h"
#include "tests/support/kernel_fixture.h"

namespace {

using enginefakes::FakeVoiceReader;
using enginefakes::PcmFormat;
using enginefakes::RecordingEngineHost;

constexpr HRESULT kNoResources = static_cast<HRESULT>(0x8878000A);

class AdmissionTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
  }
  void TearDown() override {
    ReleaseVoices();
    if (engine != nullptr) {
      EXPECT_EQ(engine->Release(), 0u);
    }
    engine = nullptr;
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  // voiceLimit voices in all, 3D slots as given; option3 sets OptionFlags 0x100.
  void Start(ULONG voiceLimit, ULONG voice3DLimit, ULONG option3 = 0, ULONG speakerConfig = 4) {
    ASSERT_EQ(engine->Configure(voiceLimit, voice3DLimit, 0, 0, 0xFFFFFFFF, 0, option3, 96000, 192000, 30), S_OK);
    ASSERT_EQ(engine->Initialize(48000, speakerConfig, 0), S_OK);
  }

  // A voice with both volumes `volume` and 3D distance gain `gain`, so its
  // priority value is volume x gain + 1.
  CFxVoice* Voice(ULONG is3D, ULONG volume = 0x10000, ULONG gain = 0xFFFF, LONG priority = 0, ULONG channels = 1,
                  HRESULT expect = S_OK) {
    const EngineWaveFormat format = PcmFormat(44100, channels, 16);
    readers.push_back(std::make_unique<FakeVoiceReader>(format, 1000.0, 0.25));
    IVoiceControl* control = nullptr;
    EXPECT_EQ(engine->CreateBuffer(&control, readers.back().get(), &format, is3D, 0, nullptr), expect);
    if (control == nullptr) return nullptr;
    voices.push_back(control);
    CFxVoice* v = CFxVoice::FromInterface(control);
    const LONG pair[2] = {static_cast<LONG>(volume), static_cast<LONG>(volume)};
    control->SetVolume(pair);
    v->Spatial.DistanceGain = gain;
    v->Priority = priority;
    return v;
  }

  void ReleaseVoices() {
    for (IVoiceControl* v : voices) v->Release();
    voices.clear();
    readers.clear();
  }

  static bool Connected(const CFxVoice* v) { return v->Port.Consumer != nullptr; }

  RecordingEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
  std::vector<IVoiceControl*> voices;
  std::vector<std::unique_ptr<FakeVoiceReader>> readers;
};

struct Playing {
  ULONG gain;
  LONG priority;
};

struct StealCase {
  const char* name;
  ULONG mode;
  Playing existing[2];
  ULONG newGain;
  LONG newPriority;
  HRESULT expect;
  int victim;  // index into existing, -1 for none
};

// Two 3D slots, both playing; a third 3D voice asks to play. Volumes are 2,
// so a voice's priority value is 2 x gain + 1.
TEST_F(AdmissionTest, VoiceStealingPerVoiceManagerMode) {
  const StealCase cases[] = {
      {"mode 0 refuses", 0, {{4000, 0}, {5000, 0}}, 9000, 0, kNoResources, -1},
      {"mode 2 refuses", 2, {{4000, 0}, {5000, 0}}, 9000, 0, kNoResources, -1},
      // best 8001: best + best / 8 = 9001 steals, 8999 does not.
      {"mode 1 at the threshold steals the quietest", 1, {{5000, 0}, {4000, 0}}, 4500, 0, S_OK, 1},
      {"mode 1 just below is refused", 1, {{5000, 0}, {4000, 0}}, 4499, 0, kNoResources, -1},
      {"mode 1 tie takes the later voice", 1, {{4000, 0}, {4000, 0}}, 9000, 0, S_OK, 1},
      {"mode 3 takes the highest priority word", 3, {{4000, 5}, {9000, 7}}, 50, 3, S_OK, 1},
      {"mode 3 equal word takes the lower value", 3, {{4000, 4}, {3000, 4}}, 3500, 4, S_OK, 1},
      {"mode 3 without candidate refuses", 3, {{4000, 1}, {3000, 2}}, 10, 5, kNoResources, -1},
      {"unknown mode fails", 7, {{4000, 0}, {5000, 0}}, 9000, 0, E_FAIL, -1},
  };
  Start(8, 2);
  for (const StealCase& c : cases) {
    SCOPED_TRACE(c.name);
    ctx->VoiceManagerMode = c.mode;
    CFxVoice* old[2];
    for (int i = 0; i < 2; ++i) {
      old[i] = Voice(1, 2, c.existing[i].gain, c.existing[i].priority);
      ASSERT_NE(old[i], nullptr);
      ASSERT_EQ(old[i]->Play(), S_OK);
    }
    EXPECT_EQ(ctx->Voices3DInUse, 2u);
    // Without a voice manager (mode 0) a 3D voice connects at creation, so
    // there it is the creation that is refused.
    CFxVoice* fresh = Voice(1, 2, c.newGain, c.newPriority, 1, c.mode == 0 ? c.expect : S_OK);
    if (c.mode != 0) {
      ASSERT_NE(fresh, nullptr);
      EXPECT_FALSE(Connected(fresh));  // 3D voices wait for Play under a voice manager
      EXPECT_EQ(fresh->Play(), c.expect);
    }
    for (int i = 0; i < 2; ++i) {
      if (i == c.victim) {
        EXPECT_EQ(old[i]->VoiceManagerState, 2);
        EXPECT_EQ(old[i]->PlayState, 2);
        EXPECT_FALSE(Connected(old[i]));
      } else {
        EXPECT_EQ(old[i]->PlayState, 1) << "voice " << i << " disturbed";
        EXPECT_TRUE(Connected(old[i]));
      }
    }
    if (fresh == nullptr) {
      EXPECT_EQ(c.mode, 0u);
    } else if (SUCCEEDED(c.expect)) {
      EXPECT_EQ(fresh->PlayState, 1);
      EXPECT_EQ(fresh->VoiceManagerState, 0);
    } else {
      EXPECT_EQ(fresh->VoiceManagerState, 3);
      EXPECT_FALSE(Connected(fresh));
    }
    EXPECT_EQ(ctx->Voices3DInUse, 2u);
    EXPECT_EQ(ctx->VoicesInUse, 2u);
    EXPECT_EQ(ctx->PauseCount.load(), 0);
    ReleaseVoices();
    EXPECT_EQ(ctx->VoicesInUse, 0u);
    EXPECT_EQ(ctx->Slot3DTable[0], nullptr);
    EXPECT_EQ(ctx->Slot3DTable[1], nullptr);
  }
}

// 2D voices: refused beyond the limit at creation; with OptionFlags 0x100
// they wait for Play and only take the slot of a voice already evicted.
TEST_F(AdmissionTest, TwoDimensionalVoicesNeverStealAPlayingVoice) {
  Start(2, 2);
  CFxVoice* a = Voice(0);
  CFxVoice* b = Voice(0);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_TRUE(Connected(a) && Connected(b));
  EXPECT_EQ(ctx->Voices2DInUse, 2u);
  Voice(0, 0x10000, 0xFFFF, 0, 1, kNoResources);
  EXPECT_EQ(ctx->Voices2DInUse, 2u);
}

TEST_F(AdmissionTest, TwoDimensionalVoiceReusesOnlyAnEvictedSlot) {
  Start(2, 2, 1);
  CFxVoice* a = Voice(0);
  CFxVoice* b = Voice(0);
  CFxVoice* c = Voice(0);
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  EXPECT_FALSE(Connected(a));  // OptionFlags 0x100: resources come with Play
  ASSERT_EQ(a->Play(), S_OK);
  ASSERT_EQ(b->Play(), S_OK);
  EXPECT_EQ(c->Play(), E_FAIL);
  EXPECT_EQ(a->PlayState, 1);
  EXPECT_EQ(b->PlayState, 1);
  a->Evict();
  ASSERT_EQ(c->Play(), S_OK);
  EXPECT_FALSE(Connected(a));
  EXPECT_TRUE(Connected(b) && Connected(c));
  EXPECT_EQ(ctx->Voices2DInUse, 2u);
}

// The bus of a voice: multichannel voices to the multichannel buses, others
// to the stereo bus, 3D voices to the 44.1 kHz 3D bus.
TEST_F(AdmissionTest, VoicesGoToTheBusOfTheirKind) {
  Start(16, 8, 0, 7);
  ASSERT_EQ(ctx->OutputChannels, 8u);
  struct {
    ULONG channels;
    ULONG is3D;
    CFxMixBus* bus;
    ULONG tier;
  } cases[] = {
      {6, 0, ctx->MultiNode6, 2}, {8, 0, ctx->MultiNode8, 2}, {2, 0, ctx->StereoNode, 2},
      {1, 0, ctx->StereoNode, 2}, {1, 1, ctx->VoiceNode44k, 2},
  };
  ctx->VoiceManagerMode = 0;  // 3D voices connect at creation
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, 3D " << c.is3D);
    ASSERT_NE(c.bus, nullptr);
    CFxMixStage* stage = c.bus->Stage(c.tier, 0);
    ASSERT_NE(stage, nullptr);
    const ULONG before = stage->LinkCount();
    CFxVoice* v = Voice(c.is3D, 0x10000, 0xFFFF, 0, c.channels);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(stage->LinkCount(), before + 1);
  }
}

// A split multichannel source whose connection fails part way (any pool
// allocation of it, the stereo bus's last) is left with no consumer, so the
// next Play goes through admission again and counts its slot.
TEST_F(AdmissionTest, AFailedSplitConnectionLeavesTheVoiceUnconnected) {
  Start(8, 4, 1, 4);  // connections are made at Play
  const EngineWaveFormat format = PcmFormat(48000, 6, 16);
  readers.push_back(std::make_unique<FakeVoiceReader>(format, 1000.0, 0.25));
  IVoiceControl* control = nullptr;
  ASSERT_EQ(engine->CreateMultichannelSource(&control, readers.back().get(), &format, nullptr), S_OK);
  voices.push_back(control);
  CFxVoice* v = CFxVoice::FromInterface(control);
  ASSERT_FALSE(Connected(v));
  bool played = false;
  int refused = 0;
  for (uint64_t nth = 1; nth < 40 && !played; ++nth) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth);
    ksim::FailNthAllocation(nth);
    const NTSTATUS status = control->Play();
    ksim::ClearPoolFaults();
    played = status == S_OK;
    refused += played ? 0 : 1;
    EXPECT_EQ(Connected(v), played);
    EXPECT_EQ(ctx->Voices2DInUse, played ? 1u : 0u);
  }
  EXPECT_GT(refused, 2);
  EXPECT_TRUE(played);
}

TEST_F(AdmissionTest, ListenersBindVoicesAndTheLastOneResetsTheReverb) {
  Start(8, 4);
  ctx->VoiceManagerMode = 0;
  CFxVoice* v = Voice(1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ctx->CreateListener(5), 1);
  EXPECT_EQ(ctx->ActiveListenerKey, 5);
  EXPECT_NE(ctx->FindListener(5), nullptr);
  EXPECT_EQ(v->ListenerKey, 5);
  EXPECT_EQ(v->Listener, ctx->FindListener(5));
  EXPECT_EQ(ctx->CreateListener(6), 1);
  EXPECT_EQ(v->ListenerKey, 5);  // a bound voice keeps its listener
  EXPECT_EQ(ctx->DeleteListener(9), 0);
  EXPECT_EQ(ctx->DeleteListener(6), 1);
  EXPECT_EQ(ctx->ActiveListenerKey, 6);
  ASSERT_EQ(ctx->EnsureReverbUnit(kReverbLevelEax2), S_OK);
  ctx->ReverbReapply = 0;
  EXPECT_EQ(ctx->DeleteListener(5), 1);
  EXPECT_EQ(ctx->ActiveListenerKey, 0);
  EXPECT_EQ(ctx->ReverbReapply.load(), 1);
  EXPECT_EQ(ctx->ReverbUnit->Level(), kReverbLevelQuad);
  EXPECT_EQ(ctx->PauseCount.load(), 0);
  EXPECT_TRUE(Connected(v));  // admitted again
}

// Creating the reverb unit rebuilds the graph; every exit, the out-of-memory
// one included, leaves the tick running and the voices connected.
TEST_F(AdmissionTest, ReverbUnitControlKeepsThePauseBalanced) {
  Start(8, 4);
  CFxVoice* v = Voice(0);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->Play(), S_OK);

  ksim::FailAllocationsWithTag(kEnginePoolTag, 1);  // the unit itself
  EXPECT_EQ(ctx->EnsureReverbUnit(kReverbLevelQuad), E_OUTOFMEMORY);
  ksim::ClearPoolFaults();
  EXPECT_EQ(ctx->ReverbUnit, nullptr);
  EXPECT_EQ(ctx->PauseCount.load(), 0);
  EXPECT_NE(ctx->MainNode, nullptr);
  EXPECT_TRUE(Connected(v));
  EXPECT_EQ(v->PlayState, 1);

  EXPECT_EQ(ctx->UseEaxListener(), S_OK);
  ASSERT_NE(ctx->ReverbUnit, nullptr);
  EXPECT_EQ(ctx->ReverbUnit->Level(), kReverbLevelEax2);
  EXPECT_NE(ctx->ReverbNode, nullptr);
  EXPECT_EQ(ctx->UseEaxReverb(), S_OK);
  EXPECT_EQ(ctx->ReverbUnit->Level(), kReverbLevelEax1);
  EXPECT_EQ(ctx->GetReverbUnit(2), nullptr);
  EXPECT_EQ(ctx->GetReverbUnit(1), ctx->ReverbUnit);
  EXPECT_EQ(ctx->PauseCount.load(), 0);
  EXPECT_TRUE(Connected(v));
  EXPECT_EQ(v->PlayState, 1);
}

TEST_F(AdmissionTest, EngineInfoNeedsTheAccessWord) {
  Start(8, 4);
  UCHAR info[84];
  ctx->GetEngineInfo(info);
  for (UCHAR b : info) EXPECT_EQ(b, 0x42);
  UCHAR record[84] = {};
  const ULONG word = CWdmDriverContext::kEngineInfoAccessWord;
  std::memcpy(record + 12, &word, 4);
  ctx->SetEngineInfoAccess(record, 12);  // too short to hold the word
  ctx->GetEngineInfo(info);
  EXPECT_EQ(info[0], 0x42);
  ctx->SetEngineInfoAccess(record, sizeof(record));
  ctx->GetEngineInfo(info);
  ULONG words[5];
  std::memcpy(words, info, sizeof(words));
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 10u);
  EXPECT_EQ(words[2], 2216u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 52), "4.12.01.2216");
  EXPECT_EQ(info[83], 0);
  record[12] ^= 1;
  ctx->SetEngineInfoAccess(record, sizeof(record));
  ctx->GetEngineInfo(info);
  EXPECT_EQ(info[0], 0x42);
}

}  // namespace
