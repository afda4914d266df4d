// CWdmDriverContext: the factory, the interface table, aggregation, the host
// call-out, the events and destruction, with allocation failures injected at
// every step of creation.
#include "driver/engine/wdm_driver_context.h"

#include <ksim/pool.h>

#include <cstring>
#include <set>
#include <vector>

#include "driver/engine/aligned_pool.h"
#include "tests/driver/engine/engine_test_support.h"

namespace {

using enginetest::EngineTest;
using enginetest::FakeEngineHost;

// The base fixture supplies engine, ctx, host and settings, created through the factory.
class WdmDriverContextTest : public EngineTest {};

TEST_F(WdmDriverContextTest, FactoryHandsOutTheEngineWithOneReference) {
  // Not aggregated: the inner unknown is its own outer unknown, and the factory's reference is the
  // only one.
  EXPECT_EQ(ctx->InnerUnknown()->RefCount(), 1u);
  EXPECT_EQ(ctx->Host, &host);
  EXPECT_EQ(ctx->OuterUnknown(), static_cast<IUnknown*>(ctx->InnerUnknown()));
  EXPECT_EQ(static_cast<IEffectsEngine*>(&ctx->m_xEffectsEngine), engine);
  // Construction defaults the other parts rely on.
  EXPECT_EQ(ctx->OutputChannels, 8u);
  EXPECT_EQ(ctx->UpmixConsumerBit, 1u);
  EXPECT_EQ(ctx->FloatMixing, 1u);
  EXPECT_EQ(ctx->UpmixOptionWord, 1u);
  EXPECT_EQ(ctx->EqOptionWord, 0u);
  EXPECT_EQ(ctx->RenderOption.load(), 1u);
  const LONG defaultMap[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  EXPECT_EQ(std::memcmp(ctx->ChannelMap, defaultMap, sizeof(defaultMap)), 0);
  I3dl2ListenerRecord reverb = ctx->ReverbRecord.Load();
  // The reverb record starts as the silent listener.
  EXPECT_EQ(std::memcmp(&reverb, &kI3dl2SilentListener, sizeof(reverb)), 0);
  EXPECT_EQ(reverb.Room, -10000);
  EXPECT_EQ(reverb.DecayHFRatio, 0.5f);
  EXPECT_EQ(reverb.HFReference, 5000.0f);
  EXPECT_EQ(ctx->Settings->Engine, ctx);
  EXPECT_EQ(ctx->CoefficientTable, nullptr);  // no coefficient file installed
  EXPECT_EQ(ctx->GraphBuilt, 0);
  EXPECT_EQ(ctx->Initialized, 0);
}

TEST_F(WdmDriverContextTest, EveryInterfaceIdAnswersItsSubObject) {
  struct Case {
    const IID* iid;
    IUnknown* expected;
  };
  const Case cases[] = {
      {&IID_IUnknown, static_cast<IEffectsEngine*>(&ctx->m_xEffectsEngine)},
      {&IID_IEffectsEngine, static_cast<IEffectsEngine*>(&ctx->m_xEffectsEngine)},
      {&IID_IEngineSpeakerLayout, static_cast<IEngineSpeakerLayout*>(&ctx->m_xSpeakerLayout)},
      {&IID_IEngineEqualizer, static_cast<IEngineEqualizer*>(&ctx->m_xEqualizer)},
      {&IID_IEngineKaraoke, static_cast<IEngineKaraoke*>(&ctx->m_xKaraoke)},
      {&IID_IEngineMatrixDecoder, static_cast<IEngineMatrixDecoder*>(&ctx->m_xMatrixDecoder)},
      {&IID_IEngineHeadphoneVirtualizer, static_cast<IEngineHeadphoneVirtualizer*>(&ctx->m_xHeadphoneVirtualizer)},
      {&IID_IEngineHeadphoneV2, static_cast<IEngineHeadphoneV2*>(&ctx->m_xHeadphoneV2)},
      {&IID_IEngineVirtualSpeaker, static_cast<IEngineVirtualSpeaker*>(&ctx->m_xVirtualSpeaker)},
      {&IID_IEngineFilterBankUpmixer, static_cast<IEngineFilterBankUpmixer*>(&ctx->m_xFilterBankUpmixer)},
      {&IID_IEngineBassManagement, static_cast<IEngineBassManagement*>(&ctx->m_xBassManagement)},
      {&IID_IEngineOutputLevel, static_cast<IEngineOutputLevel*>(&ctx->m_xOutputLevel)},
      {&IID_IEngineVoiceDefaults, static_cast<IEngineVoiceDefaults*>(&ctx->m_xVoiceDefaults)},
      {&IID_IEngineEffectModules, static_cast<IEngineEffectModules*>(&ctx->m_xEffectModules)},
      {&IID_IEngine3DHeadphone, static_cast<IEngine3DHeadphone*>(&ctx->m_x3DHeadphone)},
      {&IID_IEngine3DSpeaker, static_cast<IEngine3DSpeaker*>(&ctx->m_x3DSpeaker)},
      {&IID_IEngineDipole, static_cast<IEngineDipole*>(&ctx->m_xDipole)},
      {&IID_IEngineSfx, static_cast<IEngineSfx*>(&ctx->m_xSfx)},
      {&IID_IEngineGlobals, static_cast<IEngineGlobals*>(&ctx->m_xGlobals)},
      {&IID_IEngineGlobals2, static_cast<IEngineGlobals*>(&ctx->m_xGlobals)},
      {&IID_IEngineGlobalReverb, static_cast<IEngineGlobalReverb*>(&ctx->m_xGlobalReverb)},
      {&IID_IEngineStreamOption, static_cast<IEngineStreamOption*>(&ctx->m_xStreamOption)},
  };
  // Guards the count of ids the distinct-object check below relies on.
  ASSERT_EQ(std::size(cases), 22u);
  std::set<IUnknown*> distinct;
  for (const Case& c : cases) {
    IUnknown* got = nullptr;
    ASSERT_EQ(engine->QueryInterface(*c.iid, reinterpret_cast<void**>(&got)), S_OK);
    EXPECT_EQ(got, c.expected);
    // Each successful query adds one reference to the shared count, from 1 to 2.
    EXPECT_EQ(ctx->InnerUnknown()->RefCount(), 2u);
    // Any interface answers the whole table, and its IUnknown calls reach the engine's count.
    IUnknown* again = nullptr;
    ASSERT_EQ(got->QueryInterface(IID_IEngineDipole, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, static_cast<IEngineDipole*>(&ctx->m_xDipole));
    // Counts go 1, then 2 after the first query, then 3 after this one; the two releases bring
    // them back to 2 and then 1.
    EXPECT_EQ(again->Release(), 2u);
    EXPECT_EQ(got->Release(), 1u);
    distinct.insert(got);
  }
  // Two pairs of ids share a sub-object: IUnknown with IEffectsEngine, and both Globals ids.
  EXPECT_EQ(distinct.size(), 20u) << "twenty sub-objects behind twenty-two ids";
}

TEST_F(WdmDriverContextTest, UnknownIdsAreRefusedWithANullResult) {
  // The host's own interface id is among those refused.
  const IID unknownIds[] = {IID_IEngineHost, GUID_NULL,
                            // IEffectsEngine's id with one byte changed
                            {0xDD8CF725, 0x08D5, 0x45E4, {0xA2, 0xE5, 0x36, 0xAF, 0x3A, 0xEA, 0x85, 0xE5}}};
  for (const IID& iid : unknownIds) {
    // Preset to a non-null value so the test proves a refusal clears the out pointer.
    void* got = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(engine->QueryInterface(iid, &got), E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
  }
  // Refused queries take no reference.
  EXPECT_EQ(ctx->InnerUnknown()->RefCount(), 1u);
  EXPECT_EQ(engine->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(WdmDriverContextTest, HostRequestMapsTheHostsStatus) {
  EngineWaveFormat format = {1, 2, 48000, 192000, 4, 16, 0};
  CRenderStream* stream = reinterpret_cast<CRenderStream*>(0x1234);
  IStreamControl* renderObject = nullptr;

  // Code 2 is answered in the engine itself and never reaches the host.
  EXPECT_EQ(ctx->HostRequest(2, &renderObject, stream, &format, 0), E_NOTIMPL);
  EXPECT_TRUE(host.requests.empty()) << "code 2 must not reach the host";

  struct Case {
    ULONG code;
    NTSTATUS status;
    HRESULT expected;
  };
  const Case cases[] = {
      {1, STATUS_SUCCESS, S_OK},
      {1, STATUS_INSUFFICIENT_RESOURCES, static_cast<HRESULT>(0x8878000A)},
      {1, STATUS_UNSUCCESSFUL, E_FAIL},
      {1, STATUS_INVALID_INFO_CLASS, E_FAIL},
      {129, STATUS_SUCCESS, S_OK},
  };
  for (const Case& c : cases) {
    host.requests.clear();
    host.renderStatus = c.status;
    EXPECT_EQ(ctx->HostRequest(c.code, &renderObject, stream, &format, 0), c.expected);
    ASSERT_EQ(host.requests.size(), 1u);
    const FakeEngineHost::Request& r = host.requests[0];
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.stream, stream);
    // Different address, equal bytes: the host receives a copy of the format, not the caller's
    // structure.
    EXPECT_NE(r.formatPointer, &format) << "the host gets a copy of the format";
    EXPECT_EQ(std::memcmp(&r.format, &format, sizeof(format)), 0);
  }
}

TEST_F(WdmDriverContextTest, QueryEngineCapsClearsOnlyTheWordAtByte20) {
  unsigned char record[48];
  // Pre-filled so any byte written outside 20..23 would show.
  std::memset(record, 0xAB, sizeof(record));
  EXPECT_EQ(QueryEngineCaps(record), 1);
  for (size_t i = 0; i < sizeof(record); ++i) EXPECT_EQ(record[i], (i >= 20 && i < 24) ? 0 : 0xAB) << i;
  // A null record is accepted and still reports 1.
  EXPECT_EQ(QueryEngineCaps(nullptr), 1);
}

TEST_F(WdmDriverContextTest, EventsStartSignalledAndTheIdleTickLeavesThemSo) {
  ASSERT_NE(ctx->Events, nullptr);
  for (ULONG i = 0; i < kEngineEventCount; ++i) {
    ASSERT_NE(ctx->Event(i), nullptr);
    EXPECT_EQ(KeReadStateEvent(ctx->Event(i)), 1) << i;
  }
  // An index one past the last event yields null, not an out-of-range read.
  EXPECT_EQ(ctx->Event(kEngineEventCount), nullptr);
  // No graph: the tick returns at once with its busy event set again.
  EXPECT_EQ(engine->Service(), S_OK);
  EXPECT_EQ(KeReadStateEvent(ctx->Event(kEngineEventTick)), 1);
  // The tick must also leave its event signalled while the engine is paused. The count is restored
  // afterwards so teardown sees the original state.
  ctx->PauseCount.fetch_add(1);
  EXPECT_EQ(engine->Service(), S_OK);
  EXPECT_EQ(KeReadStateEvent(ctx->Event(kEngineEventTick)), 1);
  ctx->PauseCount.fetch_sub(1);
}

TEST_F(WdmDriverContextTest, DestructionFreesListenersLeftInTheList) {
  for (LONG key : {7, 9}) {
    auto* listener = new CFxListener(ctx, key);
    ASSERT_NE(listener, nullptr);
    // The listeners go onto the engine's list and are owned by it from here on; no one else frees
    // them.
    ctx->Listeners.PushHead(&listener->Link);
  }
  EXPECT_EQ(ctx->Listeners.Count, 2u);
  // TearDown releases the engine; the leak check finds any listener left behind.
}

TEST_F(WdmDriverContextTest, LifecycleOperationsRefuseBadArgumentsAndChangeNothing) {
  // Preset to a non-null value so the test proves a failed CreateBuffer nulls the out pointer.
  IVoiceControl* voice = reinterpret_cast<IVoiceControl*>(0x1);
  EngineWaveFormat format = {1, 2, 48000, 192000, 4, 16, 0};
  EXPECT_EQ(engine->Initialize(32000, 4, 0), E_INVALIDARG);
  EXPECT_EQ(engine->Initialize(48000, 8, 0), E_INVALIDARG);
  EXPECT_EQ(engine->CreateBuffer(&voice, nullptr, &format, 0, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(voice, nullptr);
  // Shutdown of an engine that was never initialized succeeds without creating anything or calling
  // the host.
  EXPECT_EQ(engine->Shutdown(), S_OK);
  EXPECT_EQ(ctx->Initialized, 0);
  EXPECT_EQ(ctx->MainNode, nullptr);
  EXPECT_EQ(ctx->RenderStream, nullptr);
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(WdmDriverContextTest, ReleasingTheLastReferenceFreesEverything) {
  EXPECT_GT(ksim::LivePoolBlocksWithTag(kEnginePoolTag), 0u);
  EXPECT_EQ(engine->Release(), 0u);
  // Cleared so TearDown does not release the engine a second time.
  engine = nullptr;
  EXPECT_EQ(LeakReport(), "");
}

// ---- The framework's reference-counted base --------------------------------------------

class CountedObject : public CFxRefCounted {
 public:
  // A null outer makes the object its own outer unknown.
  explicit CountedObject(int* destroyed) : CFxRefCounted(nullptr), m_Destroyed(destroyed) {}
  ~CountedObject() { ++*m_Destroyed; }
  // Bit 0 of the flags decides whether the storage is also returned with AlignedPoolFree after the
  // destructor runs.
  void DeletingDestructor(ULONG flags) override {
    this->~CountedObject();
    if (flags & 1) AlignedPoolFree(this);
  }

 private:
  int* m_Destroyed;
};

TEST(FxRefCountedTest, BareBaseAnswersIUnknownAndFreesItselfAtZero) {
  const uint64_t mark = ksim::PoolMark();
  int destroyed = 0;
  auto* object = new CountedObject(&destroyed);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->OuterUnknown(), static_cast<IUnknown*>(object));
  IUnknown* unknown = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(object));
  // The count is 1 after the single query, so the new object started at zero and the query's
  // reference is the only one.
  EXPECT_EQ(object->RefCount(), 1u);
  void* other = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(object->QueryInterface(IID_IEffectsEngine, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  // The last release runs the deleting destructor, and the pool mark shows nothing left allocated.
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(ksim::PoolLeakReport(mark), "");
}

// ---- Aggregation ---------------------------------------------------------------------

class RecordingOuter : public IUnknown {
 public:
  // Records every id asked and answers only IUnknown. Its count starts at 1, as if the test held
  // it, and nothing frees it at zero.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    asked.push_back(iid);
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  STDMETHODIMP_(ULONG) Release() override { return --count; }

  ULONG count = 1;
  std::vector<IID> asked;
};

class AggregationTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
  }
  void TearDown() override {
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }
  FakeEngineHost host;
  RecordingOuter outer;
};

TEST_F(AggregationTest, InterfacesDelegateToTheOuterUnknown) {
  // Built by hand in aligned pool memory so the engine can sit under an outer unknown. It is torn
  // down by DeletingDestructor(1).
  void* memory = AlignedPoolAlloc(sizeof(CWdmDriverContext));
  ASSERT_NE(memory, nullptr);
  auto* ctx = new (memory) CWdmDriverContext(&outer);
  ASSERT_EQ(ctx->InitializeObject(&host), S_OK);
  EXPECT_EQ(ctx->OuterUnknown(), &outer);

  IEngineEqualizer* eq = &ctx->m_xEqualizer;
  // The sub-object's AddRef goes to the outer unknown, moving its count from 1 to 2.
  EXPECT_EQ(eq->AddRef(), 2u);
  EXPECT_EQ(eq->Release(), 1u);
  EXPECT_EQ(ctx->InnerUnknown()->RefCount(), 0u) << "an aggregated engine's own count is the outer's business";
  void* got = nullptr;
  // A query through a sub-object is passed to the outer unknown, whose refusal is returned
  // unchanged.
  EXPECT_EQ(eq->QueryInterface(IID_IEngineKaraoke, &got), E_NOINTERFACE);
  ASSERT_EQ(outer.asked.size(), 1u);
  EXPECT_EQ(outer.asked[0], IID_IEngineKaraoke);

  // The non-delegating unknown still answers the table itself.
  ASSERT_EQ(ctx->InnerUnknown()->QueryInterface(IID_IEngineKaraoke, &got), S_OK);
  EXPECT_EQ(got, static_cast<IEngineKaraoke*>(&ctx->m_xKaraoke));
  EXPECT_EQ(outer.count, 2u) << "the reference taken through the sub-object goes to the outer unknown";
  static_cast<IUnknown*>(got)->Release();
  // The release above brought the outer count back to 1. This call destroys the engine and frees
  // its memory.
  ctx->InnerUnknown()->DeletingDestructor(1);
  EXPECT_EQ(outer.count, 1u);
}

TEST_F(AggregationTest, FactoryUnderAnOuterThatRefusesTheEngineFailsCleanly) {
  IEffectsEngine* engine = reinterpret_cast<IEffectsEngine*>(0x1);
  // Under this outer unknown the engine query fails, so the factory reports E_FAIL, nulls the out
  // pointer and frees what it built.
  EXPECT_EQ(EffectsEngineFactory(&engine, &host, &outer), E_FAIL);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(outer.count, 1u) << "the temporary reference is given back";
  ASSERT_FALSE(outer.asked.empty());
  EXPECT_EQ(outer.asked.back(), IID_IEffectsEngine);
}

// ---- Allocation failures ---------------------------------------------------------------

TEST_F(AggregationTest, EveryFailedAllocationOfCreationLeavesNothingAllocated) {
  // A null out pointer is refused before anything is allocated.
  EXPECT_EQ(EffectsEngineFactory(nullptr, &host, nullptr), E_INVALIDARG);
  int failures = 0;
  // Fails the first, second, third allocation and so on. The loop ends at the first run where
  // creation succeeds and no allocation failed, meaning nth has passed the last allocation.
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    const uint64_t mark = ksim::PoolMark();
    const uint64_t failedBefore = ksim::PoolAllocationsFailed();
    ksim::FailNthAllocation(nth);
    IEffectsEngine* engine = nullptr;
    HRESULT hr = EffectsEngineFactory(&engine, &host, nullptr);
    ksim::ClearPoolFaults();
    const bool hit = ksim::PoolAllocationsFailed() != failedBefore;
    if (hr == S_OK) {
      // Either no allocation was left to fail, or the one that failed was
      // optional (the coefficient records): the engine works without it.
      EXPECT_EQ(engine->Release(), 0u);
      EXPECT_EQ(ksim::PoolLeakReport(mark), "");
      if (!hit) break;
      continue;
    }
    ASSERT_TRUE(hit);
    ++failures;
    // Only the first allocation's failure surfaces as E_OUTOFMEMORY; failures after it come back
    // as E_FAIL.
    EXPECT_EQ(hr, nth == 1 ? E_OUTOFMEMORY : E_FAIL);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(ksim::PoolLeakReport(mark), "");
    // A bound that stops the loop if creation never runs out of allocations to fail.
    ASSERT_LT(nth, 1000u);
  }
  // Engine, settings, event array and three events at least.
  EXPECT_GE(failures, 6);
}

}  // namespace
