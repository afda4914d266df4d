// CWdmDriverContext: creation, the interface table, the host call-out, the
// notification events and destruction. The interface operations live in
// wdm_driver_context_engine.cpp (IEffectsEngine) and
// wdm_driver_context_features.cpp (the feature interfaces).
#include "driver/engine/wdm_driver_context.h"

#include <cstring>
#include <new>

#include "driver/effects/signal_kit.h"
#include "driver/engine/aligned_pool.h"
#include "driver/engine/coefficient_file_loader.h"

namespace {

// Output order L, R, C, LFE, Ls, Rs, Lb, Rb taken from the planes L, R, Ls, Rs, C, LFE, Lb, Rb.
constexpr LONG kDefaultChannelMap[8] = {0, 1, 4, 5, 2, 3, 6, 7};

}  // namespace

// ---- CAtomicI3dl2Record -----------------------------------------------------------

void CAtomicI3dl2Record::Store(const I3dl2ListenerRecord& record) {
  // Each 32-bit word is atomic on its own, not the record as a whole: a Load running during a
  // Store can return words from both records.
  uint32_t words[sizeof(I3dl2ListenerRecord) / 4];
  std::memcpy(words, &record, sizeof(words));
  for (size_t i = 0; i < sizeof(words) / 4; ++i) m_Words[i].store(words[i], std::memory_order_relaxed);
}

// The words are read one by one and reassembled with memcpy, so the record comes back bit for bit.
I3dl2ListenerRecord CAtomicI3dl2Record::Load() const {
  uint32_t words[sizeof(I3dl2ListenerRecord) / 4];
  for (size_t i = 0; i < sizeof(words) / 4; ++i) words[i] = m_Words[i].load(std::memory_order_relaxed);
  I3dl2ListenerRecord record;
  std::memcpy(&record, words, sizeof(record));
  return record;
}

// ---- Construction and destruction -------------------------------------------------

CWdmDriverContext::CWdmDriverContext(IUnknown* outer)
    : VoiceEffectReverb(nullptr),
      Events(nullptr),
      ActiveListenerKey(0),
      MainNode(nullptr),
      VoiceNode44k(nullptr),
      StereoNode(nullptr),
      MultiNode6(nullptr),
      MultiNode8(nullptr),
      HighRateNode(nullptr),
      StereoUpmix(nullptr),
      MultiUpmix(nullptr),
      CoefficientTable(nullptr),
      Settings(nullptr),
      UpmixConsumerBit(kConsumerEngine),
      EngineInfoBytes{},
      EngineInfoUnlocked(0),
      Config{},
      ConfigWord8(0),
      RequestedSpeakerConfig(0),
      ForcedSpeakerConfig(0),
      SpeakerConfig(0),
      VoiceManagerMode(0),
      EngineRate(0),
      ReverbRate(44100),
      StreamRate(0),
      ReverbNode(nullptr),
      ReverbMixer(nullptr),
      ReverbUnit(nullptr),
      ReverbDelayNode(nullptr),
      ReverbEnable(0),
      ReverbCustom(0),
      ReverbRecordDefault(1),
      ReverbReapply(0),
      PauseCount(0),
      GlobalsWords{0, 0, 0},
      StreamOption(0),
      EngineInfoValue(0.0f),
      VoiceLimitTotal(0),
      Voice2DSlots(0),
      Voice3DSlots(0),
      VoicesInUse(0),
      Voices2DInUse(0),
      Voices3DInUse(0),
      FloatMixing(0),
      EqOptionWord(0),
      UpmixOptionWord(0),
      DefaultListener(nullptr, 0),
      Slot3DTable(nullptr),
      Slot2DTable(nullptr),
      StereoSource(nullptr),
      DeviceSource(nullptr),
      NoRenderGraph(0),
      GraphBuilt(0),
      NotifyHost(0),
      Initialized(0),
      RateChanged(0),
      RenderOption(1),
      Host(nullptr),
      RenderStream(nullptr),
      OutputChannels(8),
      m_xEffectsEngine(this),
      m_xGlobals(this),
      m_xGlobalReverb(this),
      m_xStreamOption(this),
      m_xSpeakerLayout(this),
      m_xEqualizer(this),
      m_xKaraoke(this),
      m_xMatrixDecoder(this),
      m_xHeadphoneVirtualizer(this),
      m_xHeadphoneV2(this),
      m_xVirtualSpeaker(this),
      m_xFilterBankUpmixer(this),
      m_xBassManagement(this),
      m_xOutputLevel(this),
      m_xVoiceDefaults(this),
      m_xEffectModules(this),
      m_x3DHeadphone(this),
      m_x3DSpeaker(this),
      m_xDipole(this),
      m_xSfx(this),
      m_InnerUnknown(this, outer),
      m_EffectObjects(&kEngineEffectObjects) {
  // The lists are set up before anything can link into them; the reverb record starts as the
  // silent listener record, and output slot i takes plane kDefaultChannelMap[i], so output 2 (C)
  // reads plane 4 and output 4 (Ls) reads plane 2.
  Listeners.Init();
  Voices.Init();
  ReverbRecord.Store(kI3dl2SilentListener);
  std::memcpy(ChannelMap, kDefaultChannelMap, sizeof(ChannelMap));
}

// Host is kept without a reference; Settings are placement-constructed in pool memory, so the
// destructor destroys and frees them by hand.
HRESULT CWdmDriverContext::InitializeObject(IEngineHost* host) {
  Host = host;
  void* settings = AlignedPoolAlloc(sizeof(CEngineSettings));
  if (settings == nullptr) return E_OUTOFMEMORY;
  Settings = new (settings) CEngineSettings(this);
  // Any CreateEvents failure is reported as E_OUTOFMEMORY; events already made stay in Events for
  // FreeEvents in the destructor.
  if (FAILED(CreateEvents())) return E_OUTOFMEMORY;
  // LoadCoefficients cannot fail this call: without records CoefficientTable stays null.
  LoadCoefficients();
  // These defaults replace anything set earlier: config block cleared, float mixing on, EQ option
  // 0, upmix option 1, engine information bytes cleared.
  Config = EngineConfigBlock{};
  FloatMixing = 1;
  EqOptionWord = 0;
  UpmixOptionWord = 1;
  std::memset(EngineInfoBytes, 0, sizeof(EngineInfoBytes));
  return S_OK;
}

// Shutdown runs first, only for an initialised engine, while the graph, listeners and sources it
// may use still exist; settings and the voice-effect reference go last.
CWdmDriverContext::~CWdmDriverContext() {
  if (Initialized) m_xEffectsEngine.Shutdown();
  if (CoefficientTable != nullptr) FreeCoefficientRecords(CoefficientTable);
  FreeListeners();
  // The two sources are destroyed directly through DeletingDestructor(1), not by Release.
  if (StereoSource != nullptr) StereoSource->DeletingDestructor(1);
  if (DeviceSource != nullptr) DeviceSource->DeletingDestructor(1);
  StereoSource = DeviceSource = nullptr;
  FreeEvents();
  FreeCoefficients();
  // Settings were placement-constructed, so their destructor is called explicitly before the
  // memory goes back to the pool.
  if (Settings != nullptr) {
    Settings->~CEngineSettings();
    AlignedPoolFree(Settings);
    Settings = nullptr;
  }
  if (VoiceEffectReverb != nullptr) {
    VoiceEffectReverb->Release();
    VoiceEffectReverb = nullptr;
  }
}

HRESULT CWdmDriverContext::CreateEvents() {
  Events = static_cast<PKEVENT*>(AlignedPoolAlloc(kEngineEventCount * sizeof(PKEVENT)));
  if (Events == nullptr) return E_OUTOFMEMORY;
  // Every entry is nulled before any event is allocated, so a failure part-way leaves a table
  // whose unused slots are null.
  for (ULONG i = 0; i < kEngineEventCount; ++i) Events[i] = nullptr;
  for (ULONG i = 0; i < kEngineEventCount; ++i) {
    auto* event = static_cast<PKEVENT>(AlignedPoolAlloc(sizeof(KEVENT)));
    if (event == nullptr) return E_OUTOFMEMORY;
    // Notification events start signalled, so a wait made while nothing is being processed returns
    // at once.
    KeInitializeEvent(event, NotificationEvent, TRUE);
    Events[i] = event;
  }
  return S_OK;
}

void CWdmDriverContext::FreeEvents() {
  if (Events == nullptr) return;
  // Walks all kEngineEventCount entries, null ones included, then frees the table itself.
  for (ULONG i = 0; i < kEngineEventCount; ++i) AlignedPoolFree(Events[i]);
  AlignedPoolFree(Events);
  Events = nullptr;
}

void CWdmDriverContext::LoadCoefficients() {
  // One pointer per coefficient record, all null until the loader fills them.
  auto** table = static_cast<UCHAR**>(AlignedPoolAlloc(kCoefficientRecordCount * sizeof(UCHAR*)));
  if (table == nullptr) return;  // no records: the FFT virtualizer stays unavailable
  for (ULONG i = 0; i < kCoefficientRecordCount; ++i) table[i] = nullptr;
  // On a loader failure the records already loaded are freed with the table, and CoefficientTable
  // keeps its old value.
  if (!CoefficientFileLoader(table, FilterFileName())) {
    FreeCoefficientRecords(table);
    AlignedPoolFree(table);
    return;
  }
  // Only a complete load publishes the table.
  CoefficientTable = table;
}

void CWdmDriverContext::FreeCoefficients() {
  if (CoefficientTable == nullptr) return;
  FreeCoefficientRecords(CoefficientTable);
  AlignedPoolFree(CoefficientTable);
  CoefficientTable = nullptr;
}

void CWdmDriverContext::FreeListeners() {
  // The head entry is unlinked before its listener is destroyed, so the list never points at freed
  // memory; the loop ends when the list is empty.
  while (!Listeners.IsEmpty()) {
    LIST_ENTRY* link = Listeners.Head.Flink;
    Listeners.Remove(link);
    CFxListener* listener = CFxListener::FromLink(link);
    listener->~CFxListener();
    AlignedPoolFree(listener);
  }
}

// ---- The non-delegating unknown -------------------------------------------------

STDMETHODIMP CWdmDriverContext::XInnerUnknown::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;  // nowhere to store the answer: a null dereference
  CWdmDriverContext* e = m_Engine;
  IUnknown* found = nullptr;
  // Compared in this order; IUnknown and IEffectsEngine give the same pointer.
  if (iid == IID_IUnknown || iid == IID_IEffectsEngine) {
    found = static_cast<IEffectsEngine*>(&e->m_xEffectsEngine);
  } else if (iid == IID_IEngineSpeakerLayout) {
    found = static_cast<IEngineSpeakerLayout*>(&e->m_xSpeakerLayout);
  } else if (iid == IID_IEngineEqualizer) {
    found = static_cast<IEngineEqualizer*>(&e->m_xEqualizer);
  } else if (iid == IID_IEngineKaraoke) {
    found = static_cast<IEngineKaraoke*>(&e->m_xKaraoke);
  } else if (iid == IID_IEngineMatrixDecoder) {
    found = static_cast<IEngineMatrixDecoder*>(&e->m_xMatrixDecoder);
  } else if (iid == IID_IEngineHeadphoneVirtualizer) {
    found = static_cast<IEngineHeadphoneVirtualizer*>(&e->m_xHeadphoneVirtualizer);
  } else if (iid == IID_IEngineHeadphoneV2) {
    found = static_cast<IEngineHeadphoneV2*>(&e->m_xHeadphoneV2);
  } else if (iid == IID_IEngineVirtualSpeaker) {
    found = static_cast<IEngineVirtualSpeaker*>(&e->m_xVirtualSpeaker);
  } else if (iid == IID_IEngineFilterBankUpmixer) {
    found = static_cast<IEngineFilterBankUpmixer*>(&e->m_xFilterBankUpmixer);
  } else if (iid == IID_IEngineBassManagement) {
    found = static_cast<IEngineBassManagement*>(&e->m_xBassManagement);
  } else if (iid == IID_IEngineOutputLevel) {
    found = static_cast<IEngineOutputLevel*>(&e->m_xOutputLevel);
  } else if (iid == IID_IEngineVoiceDefaults) {
    found = static_cast<IEngineVoiceDefaults*>(&e->m_xVoiceDefaults);
  } else if (iid == IID_IEngineEffectModules) {
    found = static_cast<IEngineEffectModules*>(&e->m_xEffectModules);
  } else if (iid == IID_IEngine3DHeadphone) {
    found = static_cast<IEngine3DHeadphone*>(&e->m_x3DHeadphone);
  } else if (iid == IID_IEngine3DSpeaker) {
    found = static_cast<IEngine3DSpeaker*>(&e->m_x3DSpeaker);
  } else if (iid == IID_IEngineDipole) {
    found = static_cast<IEngineDipole*>(&e->m_xDipole);
  } else if (iid == IID_IEngineSfx) {
    found = static_cast<IEngineSfx*>(&e->m_xSfx);
  } else if (iid == IID_IEngineGlobals || iid == IID_IEngineGlobals2) {
    found = static_cast<IEngineGlobals*>(&e->m_xGlobals);
  } else if (iid == IID_IEngineGlobalReverb) {
    found = static_cast<IEngineGlobalReverb*>(&e->m_xGlobalReverb);
  } else if (iid == IID_IEngineStreamOption) {
    found = static_cast<IEngineStreamOption*>(&e->m_xStreamOption);
  }
  if (found == nullptr) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The facet's AddRef forwards to the outer unknown, so the caller's reference is counted there.
  found->AddRef();
  *object = found;
  return S_OK;
}

void CWdmDriverContext::XInnerUnknown::DeletingDestructor(ULONG flags) {
  // The inner unknown is part of the engine: nothing of it may be touched
  // once the engine destructor has run.
  CWdmDriverContext* engine = m_Engine;
  engine->~CWdmDriverContext();
  // Bit 0 of flags also returns the engine's pool memory; without it only the destructor runs.
  if (flags & 1) AlignedPoolFree(engine);
}

// ---- Host call-out ------------------------------------------------------------------

HRESULT CWdmDriverContext::HostRequest(ULONG code, IStreamControl** renderObject, CRenderStream* stream,
                                       const EngineWaveFormat* format, ULONG_PTR arg) {
  // Only codes 1 and 129 reach the host.
  if (code != 1 && code != 129) return E_NOTIMPL;
  // Without a host or a format the call would dereference null.
  if (Host == nullptr || format == nullptr) return E_FAIL;
  // The host receives a copy, so nothing it writes reaches the caller's format.
  EngineWaveFormat copy = *format;
  NTSTATUS status = Host->RenderOutputRequest(code, renderObject, stream, &copy, arg);
  if (status == STATUS_SUCCESS) return S_OK;
  // Success and insufficient resources have their own results; every other status becomes E_FAIL.
  if (status == STATUS_INSUFFICIENT_RESOURCES) return ENGINE_E_NO_RESOURCES;
  return E_FAIL;
}

// ---- Factory ---------------------------------------------------------------------

HRESULT EffectsEngineFactory(IEffectsEngine** engineOut, IEngineHost* host, IUnknown* outer) {
  if (engineOut == nullptr) return E_INVALIDARG;  // nowhere to store the engine: a null dereference
  *engineOut = nullptr;
  // The signal kit is initialised on every factory call, before any engine exists.
  SignalKitInitialize();

  void* memory = AlignedPoolAlloc(sizeof(CWdmDriverContext));
  if (memory == nullptr) return E_OUTOFMEMORY;
  // Placement new into pool memory; the engine is later destroyed only through its inner unknown's
  // DeletingDestructor.
  auto* engine = new (memory) CWdmDriverContext(outer);

  // A failure here skips both queries and goes straight to the clean-up below.
  HRESULT hr = engine->InitializeObject(host);
  if (SUCCEEDED(hr)) {
    IUnknown* first = nullptr;
    // Asking the inner unknown for IUnknown yields the IEffectsEngine facet, with one reference
    // taken through the outer unknown.
    hr = engine->InnerUnknown()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first));
    if (SUCCEEDED(hr)) {
      // This query goes through the facet and so through the outer unknown; on success *engineOut
      // holds its own reference and the first is dropped, leaving the caller with one.
      hr = first->QueryInterface(IID_IEffectsEngine, reinterpret_cast<void**>(engineOut));
      if (SUCCEEDED(hr)) {
        first->Release();
      } else {
        *engineOut = nullptr;
        // An outer unknown that refuses the engine's id gets its reference
        // back; without one, the engine is destroyed below as it stands.
        if (outer != nullptr) first->Release();
      }
    }
  }
  // Any failure on the way destroys the engine and frees its memory, and the caller sees E_FAIL
  // whatever the cause, E_OUTOFMEMORY included.
  if (FAILED(hr)) {
    engine->InnerUnknown()->DeletingDestructor(1);
    return E_FAIL;
  }
  return S_OK;
}

// Returns 1 whether or not a record is given.
LONG QueryEngineCaps(PVOID capsRecord) {
  if (capsRecord != nullptr) {
    const ULONG zero = 0;
    // memcpy writes the four zero bytes at offset 20 without needing that address to be aligned.
    std::memcpy(static_cast<UCHAR*>(capsRecord) + 20, &zero, sizeof(zero));
  }
  return 1;
}
