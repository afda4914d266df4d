// The IVoice3D property dispatch against a running engine: listener level
// and its fall-through, size rules, refusals of non-finite and out-of-range
// values, EAX deferral and commit, voice manager, engine information, the
// support table, and the global reverb reached through the engine.
#include "driver/engine/fx_3d_properties.h"

#include <gtest/gtest.h>
#include <ksim/files.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "driver/engine/fx_3d_buffer.h"
#include "driver/engine/fx_listener.h"
#include "driver/engine/fx_voice.h"
#include "driver/engine/reverb_network_node.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/source_reverb_unit.h"
#include "driver/engine/voice_mixer.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/engine/engine_fakes.h"
#include "tests/support/kernel_fixture.h"

namespace {

using enginefakes::FakeRenderObject;
using enginefakes::FakeVoiceReader;
using enginefakes::PcmFormat;
using enginefakes::RecordingEngineHost;

// Runs the property dispatch against an engine made by EffectsEngineFactory on a recording host,
// with a 3D buffer and a dispatch target that the tests call directly.
class PropertyTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // Set before the engine is created and removed only after it is released in TearDown.
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
    // Configured but not initialised: the graph only exists after Start, which the support table
    // and the EAX tests use to tell the two states apart.
    ASSERT_EQ(engine->Configure(65, 65, 0, 0, 0xFFFFFFFF, 0, 0, 96000, 192000, 30), S_OK);
    buffer = new CFx3DBuffer(ctx);
    // The target points at the fixture's priority and state fields and reports accepted sets
    // through Apply with this fixture as the context; the source unit stays null until a test
    // binds one.
    target = {ctx, buffer, nullptr, &priority, &state, &PropertyTest::Apply, this};
  }
  void TearDown() override {
    // Deleting a null unit does nothing, so tests that never made one are covered.
    delete unit;
    delete buffer;
    if (engine != nullptr) {
      // A count of 0 after the release means no test left a reference behind on the engine.
      EXPECT_EQ(engine->Release(), 0u);
    }
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }
  // Initialize builds the engine graph, after which the EAX sets answer.
  void Start() { ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK); }
  // Records the key of each apply callback, so a test can tell refused sets, which leave the list
  // alone, from accepted ones.
  static void Apply(void* context, LONG key) { static_cast<PropertyTest*>(context)->applied.push_back(key); }

  // Key 5 by default, so every listener the tests create lives under that key unless a test passes
  // another.
  static EnginePropertyRequest Request(const GUID& set, ULONG id, ULONG key = 5) { return {set, id, 0, key}; }
  HRESULT Get(const GUID& set, ULONG id, void* out, ULONG size, ULONG* returned, ULONG key = 5) {
    const EnginePropertyRequest q = Request(set, id, key);
    return VoicePropertyGet(target, &q, out, size, returned);
  }
  HRESULT Set(const GUID& set, ULONG id, const void* in, ULONG size, ULONG key = 5) {
    const EnginePropertyRequest q = Request(set, id, key);
    return VoicePropertySet(target, &q, in, size);
  }
  // The type picks the size: SetValue<ULONG> sends 4 bytes and SetValue<ULONGLONG> sends 8, which
  // lets the tests probe the exact-size rules.
  template <typename T>
  HRESULT SetValue(const GUID& set, ULONG id, T value, ULONG key = 5) {
    return Set(set, id, &value, sizeof(value), key);
  }

  RecordingEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
  CFx3DBuffer* buffer = nullptr;
  CFxSourceUnit* unit = nullptr;
  // Written by voice-manager id 1.
  LONG priority = 0;
  // Read back by voice-manager id 2, which reports this initial 1.
  LONG state = 1;
  std::vector<LONG> applied;
  VoicePropertyTarget target{};
};

// Listener id 8 creates or frees the listener under the request key, and ids 0..6 read or write
// its record.
TEST_F(PropertyTest, ListenerLevelCreatesServesAndChecksSizes) {
  float pos[3] = {1, 2, 3};
  ULONG got = 99;
  // No listener with this key yet: the listener level's failure reads as E_NOTIMPL.
  EXPECT_EQ(Get(PROPSETID_Engine3DListener, 1, pos, 12, &got), E_NOTIMPL);
  // Even on failure, the returned count is reset from 99 to 0.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(SetValue<ULONG>(PROPSETID_Engine3DListener, 8, 1), S_OK);
  Engine3DListenerRecord r{};
  ASSERT_EQ(Get(PROPSETID_Engine3DListener, 0, &r, sizeof(r), &got), S_OK);
  // The whole listener record is 64 bytes.
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(std::memcmp(&r, &kEngine3DListenerDefaults, sizeof(r)), 0);
  ASSERT_EQ(Set(PROPSETID_Engine3DListener, 1, pos, 12), S_OK);
  float back[3] = {};
  ASSERT_EQ(Get(PROPSETID_Engine3DListener, 1, back, 12, &got), S_OK);
  EXPECT_EQ(back[2], 3.0f);
  // The committed values reached the listener's applied copy.
  EXPECT_EQ(ctx->FindListener(5)->AppliedRecord.Position[1], 2.0f);
  // Short buffers are refused, never read or written past their end.
  EXPECT_EQ(Get(PROPSETID_Engine3DListener, 3, back, 12, &got), E_INVALIDARG);
  EXPECT_EQ(got, 0u);
  // 60 bytes for the 64-byte record is refused.
  EXPECT_EQ(Set(PROPSETID_Engine3DListener, 0, &r, 60), E_INVALIDARG);
  EXPECT_EQ(Set(PROPSETID_Engine3DListener, 1, pos, 8), E_INVALIDARG);
  // Non-finite values and a negative distance factor are refused; other factors are stored as given.
  EXPECT_EQ(SetValue(PROPSETID_Engine3DListener, 4, -1.0f), E_INVALIDARG);
  EXPECT_EQ(SetValue(PROPSETID_Engine3DListener, 6, std::numeric_limits<float>::quiet_NaN()), E_INVALIDARG);
  // Only negative values are refused, so zero is accepted.
  EXPECT_EQ(SetValue(PROPSETID_Engine3DListener, 4, 0.0f), S_OK);
  EXPECT_EQ(SetValue(PROPSETID_Engine3DListener, 5, 25.0f), S_OK);
  float rolloff = 0;
  // The result is not checked here; the read-back value carries the check.
  Get(PROPSETID_Engine3DListener, 5, &rolloff, 4, &got);
  EXPECT_EQ(rolloff, 25.0f);
  // Freeing it, and freeing a key without a listener.
  EXPECT_EQ(SetValue<ULONG>(PROPSETID_Engine3DListener, 8, 0), S_OK);
  // The first call freed the listener, so a second free, and a read after it, find nothing under
  // key 5.
  EXPECT_EQ(SetValue<ULONG>(PROPSETID_Engine3DListener, 8, 0), E_NOTIMPL);
  EXPECT_EQ(Get(PROPSETID_Engine3DListener, 8, back, 4, &got), E_NOTIMPL);
}

// Listener id 7 opens (1) and closes (0) a batch: sets made inside it stay out of the applied
// record until the close, which also clears the change flags.
TEST_F(PropertyTest, ListenerBatchHoldsChangesUntilClosed) {
  ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DListener, 8, 1), S_OK);
  ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DListener, 7, 1), S_OK);
  const float pos[3] = {4, 0, 0};
  ASSERT_EQ(Set(PROPSETID_Engine3DListener, 1, pos, 12), S_OK);
  CFxListener* l = ctx->FindListener(5);
  EXPECT_EQ(l->AppliedRecord.Position[0], 0.0f);
  ASSERT_EQ(SetValue<ULONG>(PROPSETID_Engine3DListener, 7, 0), S_OK);
  EXPECT_EQ(l->AppliedRecord.Position[0], 4.0f);
  EXPECT_EQ(l->ChangeFlags, 0u);
}

TEST_F(PropertyTest, BufferSetsStoreRefuseAndApply) {
  ULONG got = 0;
  // Buffer id 5 accepts -10000 but not -10001, and a refusal never reaches the apply callback.
  EXPECT_EQ(SetValue<LONG>(PROPSETID_Engine3DBuffer, 5, -10001), E_INVALIDARG);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(SetValue<LONG>(PROPSETID_Engine3DBuffer, 5, -10000), S_OK);
  ASSERT_EQ(applied.size(), 1u);
  // The callback gets the request's key, 5 here.
  EXPECT_EQ(applied[0], 5);
  const float pos[3] = {0, 0, 2};
  ASSERT_EQ(Set(PROPSETID_Engine3DBuffer, 1, pos, 12), S_OK);
  const float bad[3] = {0, std::numeric_limits<float>::infinity(), 0};
  EXPECT_EQ(Set(PROPSETID_Engine3DBuffer, 2, bad, 12), E_INVALIDARG);
  const float posAndMore[4] = {0, 0, 2, 7};
  EXPECT_EQ(Set(PROPSETID_Engine3DBuffer, 1, posAndMore, 16), E_INVALIDARG) << "sizes are exact";
  EXPECT_EQ(SetValue(PROPSETID_Engine3DBuffer, 6, -1.0f), S_OK) << "distances are not range-checked";
  EXPECT_EQ(buffer->Set.MinDistance, -1.0f);
  Engine3DBufferRecord r{};
  ASSERT_EQ(Get(PROPSETID_Engine3DBuffer, 0, &r, 64, &got), S_OK);
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(r.Size, 64u);
  EXPECT_EQ(r.ConeOutsideVolume, -10000);
  EXPECT_EQ(r.Position[2], 2.0f);
  // The default maximum distance read back in the whole 64-byte record.
  EXPECT_EQ(r.MaxDistance, 1000000000.0f);
  ULONG angles[2] = {};
  // Id 3 returns two ULONGs, so 4 bytes are refused and 8 are accepted.
  EXPECT_EQ(Get(PROPSETID_Engine3DBuffer, 3, angles, 4, &got), E_INVALIDARG);
  ASSERT_EQ(Get(PROPSETID_Engine3DBuffer, 3, angles, 8, &got), S_OK);
  EXPECT_EQ(angles[0], 360u);
  // Id 9 is unsupported, in line with the support table's 0.
  EXPECT_EQ(Get(PROPSETID_Engine3DBuffer, 9, angles, 8, &got), E_NOTIMPL);
  // A whole record keeps its size word 64 whatever the caller wrote there.
  r.Size = 12345;
  r.Mode = 2;
  ASSERT_EQ(Set(PROPSETID_Engine3DBuffer, 0, &r, 64), S_OK);
  EXPECT_EQ(buffer->Set.Size, 64u);
  EXPECT_EQ(buffer->Set.Mode, 2u);
}

// Engine-info id 0 is an 84-byte block whose every byte reads 0x42; sizes are exact both ways, and
// id 1 is a float that takes infinity where the listener floats refuse it.
TEST_F(PropertyTest, EngineInfoAndVoiceManager) {
  std::vector<UCHAR> info(84, 0);
  ULONG got = 0;
  ASSERT_EQ(Get(PROPSETID_EngineInfo, 0, info.data(), 84, &got), S_OK);
  EXPECT_EQ(got, 84u);
  for (UCHAR b : info) ASSERT_EQ(b, 0x42);
  EXPECT_EQ(Get(PROPSETID_EngineInfo, 0, info.data(), 83, &got), E_INVALIDARG);
  EXPECT_EQ(Set(PROPSETID_EngineInfo, 0, info.data(), 80), E_INVALIDARG);
  EXPECT_EQ(Get(PROPSETID_EngineInfo, 2, info.data(), 84, &got), E_NOTIMPL);
  float value = 0;
  ASSERT_EQ(SetValue(PROPSETID_EngineInfo, 1, std::numeric_limits<float>::infinity()), S_OK);
  ASSERT_EQ(Get(PROPSETID_EngineInfo, 1, &value, 4, &got), S_OK);
  EXPECT_EQ(value, std::numeric_limits<float>::infinity());
  ASSERT_EQ(SetValue(PROPSETID_EngineInfo, 1, 2.5f), S_OK);
  ASSERT_EQ(Get(PROPSETID_EngineInfo, 1, &value, 4, &got), S_OK);
  EXPECT_EQ(value, 2.5f);
  EXPECT_EQ(SetValue<ULONGLONG>(PROPSETID_EngineInfo, 9, 4), E_INVALIDARG) << "sizes are exact";

  const UCHAR three = 3, four = 4;
  // Voice-manager id 0 is a single byte, accepted from 0 to 3.
  EXPECT_EQ(Set(PROPSETID_VoiceManager, 0, &three, 1), S_OK);
  EXPECT_EQ(ctx->VoiceManagerMode, 3u);
  EXPECT_EQ(Set(PROPSETID_VoiceManager, 0, &four, 1), E_INVALIDARG);
  EXPECT_EQ(Set(PROPSETID_VoiceManager, 0, &three, 0), E_INVALIDARG);
  UCHAR small[2] = {};
  // Sizes are exact here too: a 2-byte read is refused.
  EXPECT_EQ(Get(PROPSETID_VoiceManager, 0, small, 2, &got), E_INVALIDARG);
  ASSERT_EQ(Get(PROPSETID_VoiceManager, 0, small, 1, &got), S_OK);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(small[0], 3);
  // Written straight into the fixture's priority through the target.
  EXPECT_EQ(SetValue<LONG>(PROPSETID_VoiceManager, 1, 7), S_OK);
  EXPECT_EQ(priority, 7);
  // Id 2 can only be read; it returns the fixture's state.
  EXPECT_EQ(SetValue<LONG>(PROPSETID_VoiceManager, 2, 0), E_NOTIMPL);
  LONG s = 0;
  ASSERT_EQ(Get(PROPSETID_VoiceManager, 2, &s, 4, &got), S_OK);
  EXPECT_EQ(s, 1);
}

// Each entry gives the support value before and after Start; the EAX sets report 0 until the graph
// exists.
TEST_F(PropertyTest, SupportTable) {
  struct Case {
    const GUID* set;
    ULONG id, before, after;  // without and with the engine's graph
  } cases[] = {
      {&PROPSETID_Engine3DListener, 0, 3, 3},   {&PROPSETID_Engine3DListener, 8, 2, 2},
      {&PROPSETID_Engine3DListener, 9, 0, 0},   {&PROPSETID_EngineSpeakerConfig, 0, 3, 3},
      {&PROPSETID_Engine3DBuffer, 8, 3, 3},     {&PROPSETID_Engine3DBuffer, 9, 0, 0},
      {&DSPROPSETID_EAX20_ListenerProperties, 15, 0, 3}, {&DSPROPSETID_EAX20_ListenerProperties, 16, 0, 0},
      {&DSPROPSETID_EAX20_BufferProperties, 14, 0, 3},   {&DSPROPSETID_EAX_ReverbProperties, 4, 0, 3},
      {&DSPROPSETID_EAXBUFFER_ReverbProperties, 1, 0, 3}, {&PROPSETID_EngineInfo, 9, 3, 3},
      {&PROPSETID_EngineInfo, 2, 0, 0},         {&PROPSETID_EngineInfo, 5, 0, 0},
      {&PROPSETID_VoiceManager, 2, 1, 1},       {&IID_IUnknown, 0, 0, 0},
  };
  for (int phase = 0; phase < 2; ++phase) {
    // Start runs once, between the two passes over the table.
    if (phase == 1) Start();
    for (const Case& c : cases) {
      ULONG support = 99;
      EXPECT_EQ(VoicePropertySupport(target, c.set, c.id, &support), S_OK);
      EXPECT_EQ(support, phase == 0 ? c.before : c.after) << c.id;
    }
  }
}

// Before Start the EAX listener set is unsupported; after it, a deferred set changes only the EAX
// 2 record, and a set of id 0 with no data commits that record into the block.
TEST_F(PropertyTest, EaxListenerDeferralAndCommit) {
  const LONG room = -2500;
  EXPECT_EQ(SetValue(DSPROPSETID_EAX20_ListenerProperties, 2, room), E_NOTIMPL);  // no graph yet
  Start();
  ASSERT_EQ(SetValue(DSPROPSETID_EAX20_ListenerProperties, 2 | kEaxDeferred, room), S_OK);
  ASSERT_NE(ctx->ReverbUnit, nullptr);
  EXPECT_EQ(ctx->ReverbUnit->Level(), kReverbLevelEax2);
  EXPECT_EQ(ctx->ReverbUnit->GetEax2Record().Room, room);
  // Deferred, so the active block still holds its earlier Room.
  EXPECT_NE(ctx->ReverbUnit->Block().Room, room);
  ULONG got = 99;
  // Id 0 with no buffer is accepted on a read as well and returns nothing.
  EXPECT_EQ(Get(DSPROPSETID_EAX20_ListenerProperties, 0, nullptr, 0, &got), S_OK);
  EXPECT_EQ(got, 0u);
  LONG value = 0;
  // A read carrying the deferred bit is refused.
  EXPECT_EQ(Get(DSPROPSETID_EAX20_ListenerProperties, 2 | kEaxDeferred, &value, 4, &got), E_NOTIMPL);
  ASSERT_EQ(Get(DSPROPSETID_EAX20_ListenerProperties, 2 | 0x10000, &value, 4, &got), S_OK) << "id is bits 0..15";
  EXPECT_EQ(value, room);
  // Room needs 4 bytes.
  EXPECT_EQ(Set(DSPROPSETID_EAX20_ListenerProperties, 2, &room, 2), E_INVALIDARG);
  EXPECT_EQ(SetValue(DSPROPSETID_EAX20_ListenerProperties, 5, std::numeric_limits<float>::quiet_NaN()),
            E_INVALIDARG);
  // Commit: the block takes the deferred value.
  ASSERT_EQ(Set(DSPROPSETID_EAX20_ListenerProperties, 0, nullptr, 0), S_OK);
  EXPECT_EQ(ctx->ReverbUnit->Block().Room, room);
  // An environment far outside the table is taken as the last preset.
  ASSERT_EQ(SetValue<ULONG>(DSPROPSETID_EAX20_ListenerProperties, 11, 1000), S_OK);
  EaxListenerRecord r{};
  ASSERT_EQ(Get(DSPROPSETID_EAX20_ListenerProperties, 1, &r, sizeof(r), &got), S_OK);
  // The whole EAX 2 listener record is 56 bytes.
  EXPECT_EQ(got, 56u);
  EXPECT_EQ(r.Environment, 25u);
  EXPECT_EQ(ctx->ReverbUnit->Block().DecayTime, kEaxEnvironmentPresets[25].DecayTime);
}

// The graph that the first EAX request builds hands a new unit the engine's
// reverb record (silent until a preset or record is set), not the unit's own
// empty record, whose Room and Reverb of 0 mB would ring at full level.
TEST_F(PropertyTest, FirstEaxRequestStartsTheReverbFromTheEnginesRecord) {
  // After Start the reverb unit still does not exist; a plain EAX read is enough to build it.
  Start();
  ASSERT_EQ(ctx->ReverbUnit, nullptr);
  LONG room = 0;
  ULONG got = 0;
  ASSERT_EQ(Get(DSPROPSETID_EAX20_ListenerProperties, 2, &room, 4, &got), S_OK);
  ASSERT_NE(ctx->ReverbUnit, nullptr);
  ASSERT_EQ(ctx->ReverbUnit->Level(), kReverbLevelEax2);
  const ReverbParamBlock block = ctx->ReverbUnit->Block();
  EXPECT_EQ(block.Room, kI3dl2SilentListener.Room);
  EXPECT_EQ(block.Reverb, kI3dl2SilentListener.Reverb);
  EXPECT_EQ(block.Reflections, kI3dl2SilentListener.Reflections);
}

// EAX 2 buffer sets go to a source unit bound into the target, which the fixture deletes in
// TearDown.
TEST_F(PropertyTest, EaxBufferRefusalsAreReported) {
  Start();
  ASSERT_EQ(SetValue(DSPROPSETID_EAX20_ListenerProperties, 0, 0), S_OK);
  unit = new CFxSourceUnit(ctx->ReverbUnit);
  unit->InitEax2();
  target.SourceUnit = unit;
  // Out of range: refused, and the record keeps Direct at 0.
  EXPECT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_BufferProperties, 2, 2000), E_INVALIDARG);
  EXPECT_EQ(unit->GetEax2Record().Direct, 0);
  // Sent without the deferred bit, so it is committed right away and nothing stays pending.
  ASSERT_EQ(SetValue<LONG>(DSPROPSETID_EAX20_BufferProperties, 2, -1500), S_OK);
  EXPECT_EQ(unit->GetEax2Record().Direct, -1500);
  EXPECT_EQ(unit->PendingMask(), 0u);  // committed
  LONG direct = 0;
  ULONG got = 0;
  ASSERT_EQ(Get(DSPROPSETID_EAX20_BufferProperties, 2, &direct, 4, &got), S_OK);
  EXPECT_EQ(direct, -1500);
  // Id 1 is the whole buffer record, so 4 bytes are refused.
  EXPECT_EQ(Set(DSPROPSETID_EAX20_BufferProperties, 1, &direct, 4), E_INVALIDARG);
  // Accepted buffer sets also call the apply callback.
  EXPECT_FALSE(applied.empty());
  // EAX 1.0 buffer: the reverb mix, refused outside -1..1.
  EXPECT_EQ(SetValue(DSPROPSETID_EAXBUFFER_ReverbProperties, 1, 1.5f), E_INVALIDARG);
  ASSERT_EQ(SetValue(DSPROPSETID_EAXBUFFER_ReverbProperties, 1, 0.75f), S_OK);
  // An EAX 1.0 buffer set moves the unit down to the EAX 1 level.
  EXPECT_EQ(ctx->ReverbUnit->Level(), kReverbLevelEax1);
  float mix = 0;
  ASSERT_EQ(Get(DSPROPSETID_EAXBUFFER_ReverbProperties, 0, &mix, 4, &got), S_OK);
  EXPECT_EQ(mix, 0.75f);
  // EAX 1.0 reverb: an environment index from outside never reads past the tables.
  ASSERT_EQ(SetValue<ULONG>(DSPROPSETID_EAX_ReverbProperties, 1, 0xFFFFFFFFu), S_OK);
  Eax1ReverbRecord e1{};
  ASSERT_EQ(Get(DSPROPSETID_EAX_ReverbProperties, 0, &e1, 16, &got), S_OK);
  // 0xFFFFFFFF is clamped to the last preset, 25.
  EXPECT_EQ(e1.Environment, 25u);
  EXPECT_EQ(e1.DecayTime, kEax1EnvironmentPresets[25].DecayTime);
  // A non-finite EAX 1.0 value is refused: the unit's clamps would pass it on as NaN audio.
  Eax1ReverbRecord nan = e1;
  nan.Volume = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Set(DSPROPSETID_EAX_ReverbProperties, 0, &nan, sizeof(nan)), E_INVALIDARG);
  EXPECT_EQ(SetValue(DSPROPSETID_EAX_ReverbProperties, 3, std::numeric_limits<float>::infinity()), E_INVALIDARG);
  // The refused sets left the stored volume finite.
  EXPECT_TRUE(std::isfinite(ctx->ReverbUnit->GetEax1Record().Volume));
}

// The global reverb reached through QueryInterface builds the unit, the mixer and the delay node
// itself, and with no voice feeding it the device output must stay all zero.
TEST_F(PropertyTest, GlobalReverbRunsInTheEngineGraphAndStaysSilentWithoutSends) {
  Start();
  IEngineGlobalReverb* reverb = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IEngineGlobalReverb, reinterpret_cast<void**>(&reverb)), S_OK);
  const I3dl2ListenerRecord hall = {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f,
                                    100.0f, 100.0f, 5000.0f};
  ASSERT_EQ(reverb->SetReverb(&hall, 3), S_OK);
  reverb->Release();
  ASSERT_NE(ctx->ReverbUnit, nullptr);
  ASSERT_NE(ctx->ReverbMixer, nullptr);
  ASSERT_NE(ctx->ReverbDelayNode, nullptr);
  EXPECT_EQ(ctx->ReverbUnit->Level(), kReverbLevelQuad);
  // Each of the 200 ticks services the engine and lets the fake device take a 500th of a second of
  // frames, so output keeps flowing.
  for (int t = 0; t < 200; ++t) {
    ASSERT_EQ(engine->Service(), S_OK);
    if (FakeRenderObject* out = host.Output()) out->Consume(ctx->StreamRate / 500);
  }
  // The unit's record reached the network node.
  EXPECT_EQ(ctx->ReverbDelayNode->TailBlocks, 642);
  EXPECT_EQ(ctx->ReverbMixer->Running(), 1u);
  // The main bus pulled the returns: the network ran blocks with its tail live.
  EXPECT_NE(ctx->ReverbDelayNode->WritePos, 0u);
  EXPECT_EQ(ctx->ReverbDelayNode->TailCount, 642);
  // No voice sends: the device receives digital silence on every channel.
  FakeRenderObject* out = host.Output();
  ASSERT_NE(out, nullptr);
  // Enough output to show that the silence is rendered, not merely absent.
  ASSERT_GT(out->played.size(), 10000u);
  for (UCHAR b : out->played) ASSERT_EQ(b, 0);
}

// Bounded fuzzing of the dispatch: random sets, ids (deferred bit included),
// sizes and bytes, each buffer exactly as large as stated so the sanitizer
// build sees any read or write past its end.
TEST_F(PropertyTest, RandomRequestsStayInsideTheirBuffers) {
  // Builds the graph and a bound source unit first, so the EAX buffer sets reach a real unit
  // instead of failing early.
  Start();
  ASSERT_EQ(SetValue(DSPROPSETID_EAX20_ListenerProperties, 0, 0), S_OK);
  unit = new CFxSourceUnit(ctx->ReverbUnit);
  unit->InitEax2();
  target.SourceUnit = unit;
  const GUID* sets[] = {&PROPSETID_Engine3DListener,           &PROPSETID_EngineSpeakerConfig,
                        &PROPSETID_Engine3DBuffer,             &DSPROPSETID_EAX20_ListenerProperties,
                        &DSPROPSETID_EAX20_BufferProperties,   &DSPROPSETID_EAX_ReverbProperties,
                        &DSPROPSETID_EAXBUFFER_ReverbProperties, &PROPSETID_VoiceManager,
                        &PROPSETID_EngineInfo,                 &IID_IUnknown};
  // A fixed seed makes any failure repeat on the next run.
  std::mt19937 rng(20261212);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -1e30f, 1e30f, 0.0f, -0.0f, 1.0f};
  for (int i = 0; i < 20000; ++i) {
    // Ids 0..17, one in eight with the deferred bit and one in fifty fully random, which covers
    // valid ids, the ones just past them and junk.
    const GUID* set = sets[rng() % 10];
    ULONG id = rng() % 18;
    if (rng() % 8 == 0) id |= kEaxDeferred;
    if (rng() % 50 == 0) id = rng();
    // Speaker-configuration SETs rebuild the whole graph; they are only read here.
    const bool speaker = (set == &PROPSETID_EngineSpeakerConfig && (id & 0xFFFF) == 0) ||
                         (set == &PROPSETID_EngineInfo && id == 9);
    const bool get = speaker ? true : (rng() % 2 == 0);
    // One request in four takes any size up to 129; the rest take sizes that match records and
    // fields seen in these tests.
    const ULONG size = rng() % 4 == 0 ? rng() % 130 : std::vector<ULONG>{0, 1, 2, 4, 8, 12, 16, 24, 52, 56, 64, 84}[rng() % 12];
    // Exactly the stated size, so a sanitizer build catches any access past the end.
    std::vector<UCHAR> data(size);
    for (auto& b : data) b = static_cast<UCHAR>(rng());
    // Puts a non-finite or extreme float into one random 4-byte slot, so the value checks get
    // exercised and not only the size checks.
    if (size >= 4 && rng() % 3 == 0) std::memcpy(data.data() + 4 * (rng() % (size / 4)), &specials[rng() % 8], 4);
    // Keys 0..3, so listeners get created and freed under several keys.
    const ULONG key = rng() % 4;
    const EnginePropertyRequest q = Request(*set, id, key);
    if (get) {
      ULONG returned = 0xDEAD;
      // Size 0 passes a null pointer, as callers would.
      const HRESULT hr = VoicePropertyGet(target, &q, size != 0 ? data.data() : nullptr, size, &returned);
      ASSERT_TRUE(hr == S_OK || hr == E_NOTIMPL || hr == E_INVALIDARG || hr == E_FAIL) << std::hex << hr;
      // On any result, the count written back must never exceed the buffer.
      ASSERT_LE(returned, size);
      if (FAILED(hr)) {
        ASSERT_EQ(returned, 0u);
      }
    } else {
      const HRESULT hr = VoicePropertySet(target, &q, size != 0 ? data.data() : nullptr, size);
      // A set may also fail for lack of memory, for example when a listener is created.
      ASSERT_TRUE(hr == S_OK || hr == E_NOTIMPL || hr == E_INVALIDARG || hr == E_FAIL || hr == E_OUTOFMEMORY)
          << std::hex << hr;
    }
  }
  // The engine still runs afterwards.
  EXPECT_EQ(engine->Service(), S_OK);
}

// The same through the IVoice3D of a real, playing 3D voice: random sets,
// ids, sizes and bytes, listeners made and freed under the voice's key, EAX
// levels switched back and forth (which re-admits the voice), with engine
// ticks in between so the voice renders whatever was accepted. Every buffer
// is exactly as large as stated.
TEST_F(PropertyTest, RandomRequestsThroughARealVoiceStayInsideTheirBuffers) {
  // A 22050 Hz, 2-channel, 16-bit tone voice made through the engine and playing, so accepted
  // properties are rendered between requests.
  Start();
  FakeVoiceReader reader(PcmFormat(22050, 2, 16), 440.0, 0.5);
  IVoiceControl* voice = nullptr;
  ASSERT_EQ(engine->CreateBuffer(&voice, &reader, &reader.format, 1, 0, nullptr), S_OK);
  IVoice3D* voice3d = nullptr;
  ASSERT_EQ(voice->QueryInterface(IID_IVoice3D, reinterpret_cast<void**>(&voice3d)), S_OK);
  ASSERT_EQ(voice->Play(), S_OK);
  const GUID* sets[] = {&PROPSETID_Engine3DListener,           &PROPSETID_EngineSpeakerConfig,
                        &PROPSETID_Engine3DBuffer,             &DSPROPSETID_EAX20_ListenerProperties,
                        &DSPROPSETID_EAX20_BufferProperties,   &DSPROPSETID_EAX_ReverbProperties,
                        &DSPROPSETID_EAXBUFFER_ReverbProperties, &PROPSETID_VoiceManager,
                        &PROPSETID_EngineInfo,                 &IID_IUnknown};
  // The sizes to choose from include the 12-, 56-, 64- and 84-byte layouts the earlier tests use.
  const ULONG sizes[] = {0, 1, 2, 4, 8, 12, 16, 24, 52, 56, 64, 84};
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -1e30f, 1e30f, 0.0f, -0.0f, 1.0f, 0.5f, 3.0f};
  // Its own fixed seed, so this sequence also repeats run to run.
  std::mt19937 rng(20261213);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const GUID* set = sets[rng() % 10];
    ULONG id = rng() % 18;
    if (rng() % 8 == 0) id |= kEaxDeferred;
    if (rng() % 50 == 0) id = rng();
    // Speaker-configuration SETs rebuild the whole graph; they are only read here.
    const bool speaker = (set == &PROPSETID_EngineSpeakerConfig && (id & 0xFFFF) == 0) ||
                         (set == &PROPSETID_EngineInfo && id == 9);
    const ULONG size = rng() % 4 == 0 ? rng() % 130 : sizes[rng() % 12];
    std::vector<UCHAR> data(size);
    for (auto& b : data) b = static_cast<UCHAR>(rng());
    // Mostly plausible values, so that accepted requests move the voice around.
    for (ULONG at = 0; at + 4 <= size; at += 4) {
      if (rng() % 2 == 0) std::memcpy(data.data() + at, &specials[rng() % 10], 4);
    }
    // Keys 0..2.
    const EnginePropertyRequest q = Request(*set, id, rng() % 3);
    // Shadows the fixture's buffer member; here it is the request's data, or null for size 0.
    void* buffer = size != 0 ? data.data() : nullptr;
    // A forced read for the speaker requests, otherwise an even choice between read, write and
    // support query.
    switch (speaker ? 0 : rng() % 3) {
      case 0: {
        ULONG returned = 0xDEAD;
        const HRESULT hr = voice3d->EngineGetProperty(&q, nullptr, nullptr, buffer, size, &returned);
        // Through the interface, E_FAIL is not among the allowed results, unlike the direct
        // dispatch test.
        ASSERT_TRUE(hr == S_OK || hr == E_NOTIMPL || hr == E_INVALIDARG) << std::hex << hr;
        ASSERT_LE(returned, size);
        if (FAILED(hr)) {
          ASSERT_EQ(returned, 0u);
        }
        break;
      }
      case 1: {
        const HRESULT hr = voice3d->EngineSetProperty(&q, nullptr, nullptr, buffer, size);
        ASSERT_TRUE(hr == S_OK || hr == E_NOTIMPL || hr == E_INVALIDARG) << std::hex << hr;
        accepted += hr == S_OK ? 1 : 0;
        break;
      }
      default: {
        ULONG support = 99;
        // The support query must succeed for any set and id, with a value from 0 to 3.
        ASSERT_EQ(voice3d->EngineQueryPropertySupport(set, id, &support), S_OK);
        ASSERT_LE(support, 3u);
        break;
      }
    }
    // Every 50 requests the engine runs a tick and the device takes its frames, so the voice
    // renders what was accepted.
    if (i % 50 == 0) {
      ASSERT_EQ(engine->Service(), S_OK);
      if (FakeRenderObject* out = host.Output()) out->Consume(ctx->StreamRate / 500);
    }
    // Includes i == 0; stopping and restarting puts the voice through the engine again under
    // whatever state it has reached.
    if (i % 5000 == 0) {
      voice->Stop();
      voice->Play();
    }
  }
  // With 20000 requests, more than 200 accepted sets shows that the valid-looking values get past
  // the checks.
  EXPECT_GT(accepted, 200);  // the requests reach the setters, not only the refusals
  // The voice still plays, and its 3D state holds only finite values.
  CFxVoice* v = CFxVoice::FromInterface(voice);
  EXPECT_TRUE(std::isfinite(v->Buffer3D.Distance));
  EXPECT_TRUE(std::isfinite(v->Buffer3D.LinearGain));
  // The distance gain is taken to fit a 16-bit gain word.
  EXPECT_LE(v->Spatial.DistanceGain, 0xFFFFu);
  EXPECT_EQ(engine->Service(), S_OK);
  voice3d->Release();
  voice->Release();
}

}  // namespace
