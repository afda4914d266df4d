// CFxMixBus: tiers, the block (stage passes, tier folding, effect modules A
// and C), the stream-source operations and the voice and node connections.
#include "driver/engine/fx_mix_bus.h"

#include <cstring>
#include <new>

#include "driver/engine/engine_settings.h"
#include "driver/engine/fx_mix_input.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

constexpr ULONG kTier44k = 2;
constexpr ULONG kTier48k = 3;
constexpr ULONG kMaxBlockFrames = 128;

}  // namespace

CFxMixBus::CFxMixBus()
    : CFxRefCounted(nullptr),
      m_Engine(nullptr),
      m_Settings(nullptr),
      m_Rate(0),
      m_StreamRate(0),
      m_OwnTier(0),
      m_Channels(0),
      m_BlockFrames(0),
      m_OwnFrames(0),
      m_Sink(nullptr),
      m_Kind(0),
      m_TierCount(0),
      m_LatencyMs(0),
      m_ModuleC(nullptr),
      m_ModuleA(nullptr),
      m_FadeCountA(0),
      m_FadeCountC(0),
      m_Planes{},
      m_DrySave(nullptr),
      m_DryPlanes{},
      m_DryFrames(0),
      m_LastSample{},
      m_ModuleCWasOn(0),
      m_ModuleAWasOn(0),
      m_Tiers{},
      m_InitCalled(false) {}

CFxMixBus* CFxMixBus::Create() {
  void* memory = AlignedNew(sizeof(CFxMixBus));
  if (memory == nullptr) return nullptr;
  return new (memory) CFxMixBus();
}

STDMETHODIMP CFxMixBus::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMixBus) || IsEqualGUID(iid, IID_IStreamSource)) {
    *object = static_cast<IStreamSource*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

void CFxMixBus::DeletingDestructor(ULONG flags) {
  if (m_Sink != nullptr) {
    IStreamControl* sink = m_Sink;
    m_Sink = nullptr;
    sink->Release();
  }
  for (auto& tier : m_Tiers) {
    for (CFxMixStage*& stage : tier) {
      delete stage;
      stage = nullptr;
    }
  }
  if (m_ModuleC != nullptr) m_ModuleC->Destroy();
  if (m_ModuleA != nullptr) m_ModuleA->Destroy();
  m_ModuleC = nullptr;
  m_ModuleA = nullptr;
  AlignedPoolFree(m_DrySave);
  m_DrySave = nullptr;
  void* memory = this;
  this->~CFxMixBus();
  if (flags & 1) AlignedPoolFree(memory);
}

LONG CFxMixBus::TierOf(ULONG rate) {
  for (ULONG t = 0; t < kTierCount; ++t) {
    if (kTierRates[t] == rate) return static_cast<LONG>(t);
  }
  return -1;
}

// ---- Set-up --------------------------------------------------------------------------

HRESULT CFxMixBus::Init(CWdmDriverContext* engine, ULONG rate, ULONG channels, ULONG /*option*/, ULONG kind) {
  // One set-up per bus; one that failed is not retried.
  if (engine == nullptr || engine->Settings == nullptr || m_InitCalled) return E_INVALIDARG;
  m_InitCalled = true;
  ULONG ownTier;
  switch (rate) {
    case 44100: ownTier = 2; break;
    case 48000: ownTier = 3; break;
    case 96000: ownTier = 4; break;
    case 192000: ownTier = 5; break;
    default: return E_INVALIDARG;
  }
  if ((channels != 2 && channels != 4 && channels != 6 && channels != 8) || kind > kReverbNode) return E_INVALIDARG;

  CEngineSettings* settings = engine->Settings;
  ULONG tiers;
  if (kind == kVoiceNode44k || kind == kReverbNode) {
    tiers = 3;
  } else {
    const LONG stages = LoadWord(settings->RateStageCount);
    tiers = stages < 4 ? 4 : stages > 6 ? 6 : static_cast<ULONG>(stages);
  }
  // A bus always has its own tier, whatever the settings say.
  if (tiers < ownTier + 1) tiers = ownTier + 1;

  // The stages made before a failure stay in the table and go with the bus;
  // the bus itself stays unusable (no engine).
  const ULONG pairs = channels / 2;
  for (ULONG t = 0; t < tiers; ++t) {
    for (ULONG p = 1; p < pairs; ++p) {
      CFxMixStage* stage = CFxMixStage::Create();
      if (stage == nullptr) return E_OUTOFMEMORY;
      m_Tiers[t][p] = stage;
      const HRESULT hr = stage->InitStage(kTierRates[t], nullptr, nullptr, nullptr, engine, kind);
      if (FAILED(hr)) return hr;
    }
    CFxMixStage* master = CFxMixStage::Create();
    if (master == nullptr) return E_OUTOFMEMORY;
    m_Tiers[t][0] = master;
    const HRESULT hr = master->InitStage(kTierRates[t], m_Tiers[t][1], m_Tiers[t][2], m_Tiers[t][3], engine, kind);
    if (FAILED(hr)) return hr;
  }

  m_Engine = engine;
  m_Settings = settings;
  m_Kind = kind;
  m_Rate = rate;
  m_StreamRate = engine->StreamRate;
  m_OwnTier = ownTier;
  m_Channels = channels;
  m_TierCount = tiers;

  // Output planes at the own tier: L, R, then C, LFE, then the rest.
  static const ULONG kPairOrder[4][4] = {{0}, {0, 1}, {0, 2, 1}, {0, 2, 3, 1}};
  const ULONG* order = kPairOrder[pairs - 1];
  for (ULONG i = 0; i < pairs; ++i) {
    CFxMixStage* stage = m_Tiers[ownTier][order[i]];
    m_Planes[2 * i] = stage->Left();
    m_Planes[2 * i + 1] = stage->Right();
  }
  std::memset(m_LastSample, 0, sizeof(m_LastSample));
  const LONG latency = LoadWord(m_Settings->OutputLatencyMs);
  m_LatencyMs = latency > 0 ? static_cast<ULONG>(latency) : 0;
  AddRef();
  return S_OK;
}

HRESULT CFxMixBus::ConnectVoice(IVoiceControl** input, IVoicePort* port, const EngineWaveFormat* format,
                                ULONG is3D, ULONG speakerConfig) {
  if (input != nullptr) *input = nullptr;
  if (port == nullptr || format == nullptr || m_Engine == nullptr) return E_INVALIDARG;
  const LONG tier = TierOf(format->SamplesPerSec);
  const ULONG bits = format->BitsPerSample;
  if ((bits != 16 && bits != 32) || tier < 0 || format->Channels < 1 || format->Channels > 8) {
    return ENGINE_E_NO_RESOURCES;
  }
  // A rate whose tier this bus does not build has nowhere to go.
  CFxMixStage* master = static_cast<ULONG>(tier) < m_TierCount ? m_Tiers[tier][0] : nullptr;
  if (master == nullptr) return ENGINE_E_NO_RESOURCES;

  CFxMixInput* mixInput = CFxMixInput::Create();
  if (mixInput == nullptr) return E_OUTOFMEMORY;
  mixInput->AddRef();

  ULONG channels;
  switch (m_Kind) {
    case kStereoNode:
      channels = 2;
      break;
    case kVoiceNode44k:
    case kReverbNode:
      switch (speakerConfig & 0xFF) {
        case 3: case 5: case 19: channels = 4; break;
        case 6: channels = 6; break;
        case 7: channels = 8; break;
        default: channels = 2; break;
      }
      if (m_Engine->OutputChannels == 6 && channels > 6) channels = 6;
      break;
    default:
      channels = format->Channels;
      break;
  }
  const HRESULT hr = mixInput->Init(this, port, format, is3D, static_cast<ULONG>(LoadWord(m_Settings->VoiceEffectsEnable)),
                                    master->FadeInRamp(), master->FadeOutRamp(), channels);
  if (FAILED(hr)) {
    mixInput->Release();
    return hr;
  }
  if (input != nullptr) {
    *input = static_cast<IVoiceControl*>(mixInput);
    mixInput->AddRef();
  }
  // From here the voice's port holds the input.
  mixInput->Release();
  return S_OK;
}

HRESULT CFxMixBus::ConnectNode(IStreamSource* node, ULONG rate, ULONG classA, ULONG classB) {
  const LONG tier = TierOf(rate);
  if (node == nullptr || tier < 0 || static_cast<ULONG>(tier) >= m_TierCount || m_Tiers[tier][0] == nullptr) {
    return E_INVALIDARG;
  }
  return CFxMixStage::LinkNode(m_Tiers[tier][0], node, classA, classB);
}

void CFxMixBus::PushSpeakerConfig() {
  if (m_Engine == nullptr) return;
  for (ULONG t = 0; t < m_TierCount; ++t) {
    if (m_Tiers[t][0] != nullptr) m_Tiers[t][0]->SetSpeakerMode(m_Engine->SpeakerConfig);
  }
}

// ---- Sink ------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CFxMixBus::AttachSink(IStreamControl* sink) {
  IStreamControl* old = m_Sink;
  m_Sink = sink;
  if (sink != nullptr) sink->AddRef();
  if (old != nullptr) old->Release();
  return STATUS_SUCCESS;
}

HRESULT CFxMixBus::StartSink() { return m_Sink != nullptr ? m_Sink->Play() : E_OUTOFMEMORY; }

HRESULT CFxMixBus::StopSink() { return m_Sink != nullptr ? m_Sink->Stop() : E_OUTOFMEMORY; }

// The sink calls without a sink attached answer a failure rather than
// dereference null.
HRESULT CFxMixBus::SetSinkLatency(ULONG frames) { return m_Sink != nullptr ? m_Sink->SetLead(frames) : E_OUTOFMEMORY; }

HRESULT CFxMixBus::ForwardGetPosition(ULONG* position) {
  if (position == nullptr) return E_POINTER;
  if (m_Sink == nullptr) {
    *position = 0;
    return E_FAIL;
  }
  return m_Sink->GetPosition(position);
}

LONG CFxMixBus::NeedsBlock(ULONG frames) {
  if (m_Sink == nullptr) return 0;
  ULONG position = 0;
  m_Sink->GetPosition(&position);
  const ULONGLONG latency = static_cast<ULONGLONG>(m_LatencyMs) * m_StreamRate / 1000;
  if (position < latency) return m_Sink->IsConnected(frames);
  return 0;
}

// ---- Tier frame counts ---------------------------------------------------------------------

ULONG CFxMixBus::FramesFor44k(ULONG frames) const {
  if (m_Rate == 44100) return frames;
  const CFxMixStage* master = m_TierCount > kTier44k ? m_Tiers[kTier44k][0] : nullptr;
  // The 44100 -> 48000 FIFO already holds enough for the next block: run
  // half a block, so on average 147 frames feed 160.
  if (master != nullptr && master->FifoFill() > frames * 201 / 441) return frames / 2;
  return frames;
}

ULONG CFxMixBus::FramesFor48k(ULONG frames) const {
  const CFxMixStage* master = m_TierCount > kTier48k ? m_Tiers[kTier48k][0] : nullptr;
  if (master == nullptr) return 0;
  // A 44100 Hz bus runs its 48000 Hz tier for two blocks when the
  // 48000 -> 44100 FIFO runs low.
  if (m_Rate == 44100) return master->FifoFill() <= frames * 39 / 480 ? 2 * frames : frames;
  return frames;
}

ULONG CFxMixBus::TierFrames(ULONG tier, ULONG frames) const {
  switch (tier) {
    case 0: return FramesFor44k(frames) >> 2;
    case 1: return FramesFor44k(frames) / 2;
    case 2: return FramesFor44k(frames);
    case 3: return FramesFor48k(frames);
    case 4: return 2 * FramesFor48k(frames);
    default: return 4 * FramesFor48k(frames);
  }
}

// ---- The block -------------------------------------------------------------------------------

int CFxMixBus::FoldPairs(ULONG from, ULONG to, int (CFxMixStage::*convert)(CFxMixStage*)) {
  if (from >= m_TierCount || to >= m_TierCount) return 0;
  int signal = 0;
  for (ULONG p = 0; p < kPairCount; ++p) {
    CFxMixStage* source = m_Tiers[from][p];
    CFxMixStage* target = m_Tiers[to][p];
    if (source != nullptr && target != nullptr) signal |= (source->*convert)(target);
  }
  return signal;
}

int CFxMixBus::FoldTiers() {
  int signal = 0;
  switch (m_Rate) {
    case 44100:
    case 48000:
      signal |= FoldPairs(0, 1, &CFxMixStage::Upsample2);
      signal |= FoldPairs(1, 2, &CFxMixStage::Upsample2);
      signal |= FoldPairs(5, 4, &CFxMixStage::Downsample2);
      signal |= FoldPairs(4, 3, &CFxMixStage::Downsample2);
      if (m_Rate == 44100) {
        signal |= FoldPairs(3, 2, &CFxMixStage::Resample48To441);
      } else {
        signal |= FoldPairs(2, 3, &CFxMixStage::Resample441To48);
      }
      break;
    case 96000:
      signal |= FoldPairs(0, 1, &CFxMixStage::Upsample2);
      signal |= FoldPairs(1, 2, &CFxMixStage::Upsample2);
      signal |= FoldPairs(2, 3, &CFxMixStage::Resample441To48);
      signal |= FoldPairs(5, 4, &CFxMixStage::Downsample2);
      signal |= FoldPairs(3, 4, &CFxMixStage::Upsample2);
      break;
    case 192000:
      signal |= FoldPairs(0, 1, &CFxMixStage::Upsample2);
      signal |= FoldPairs(1, 2, &CFxMixStage::Upsample2);
      signal |= FoldPairs(2, 3, &CFxMixStage::Resample441To48);
      signal |= FoldPairs(3, 4, &CFxMixStage::Upsample2);
      signal |= FoldPairs(4, 5, &CFxMixStage::Upsample2);
      break;
    default:
      break;
  }
  return signal;
}

void CFxMixBus::ProcessBlock(ULONG flags, ULONG frames) {
  // The stage buffers hold one 128-frame block: a longer pass would overrun them.
  if (frames > kMaxBlockFrames) frames = kMaxBlockFrames;
  m_BlockFrames = frames;
  if (m_Sink == nullptr || m_Engine == nullptr) return;

  ULONG tierFrames[kTierCount] = {};
  for (ULONG t = 0; t < m_TierCount; ++t) tierFrames[t] = TierFrames(t, frames);
  for (ULONG t = 0; t < m_TierCount; ++t) m_Tiers[t][0]->ProcessStage(flags, tierFrames[t]);
  m_OwnFrames = tierFrames[m_OwnTier];

  if (!(flags & kBusNoFold)) {
    int signal = FoldTiers();
    // Voices mixed straight at the bus's own rate are signal too.
    for (ULONG p = 0; p < kPairCount; ++p) {
      const CFxMixStage* stage = m_Tiers[m_OwnTier][p];
      if (stage != nullptr && stage->HoldsData()) signal = 1;
    }
    if (signal && (m_Kind == kStereoNode || m_Kind == kMultiNode6 || m_Kind == kMultiNode8)) {
      RunModules(m_OwnFrames);
    }
  }
  if (flags & kBusEndBlock) m_Sink->EndBlock();
}

void CFxMixBus::RunModules(ULONG frames) {
  if (frames == 0) return;
  // The modules see every channel: pairs that got nothing this pass join as silence.
  for (ULONG p = 0; p < kPairCount; ++p) {
    CFxMixStage* stage = m_Tiers[m_OwnTier][p];
    if (stage != nullptr && !stage->HoldsData()) {
      std::memset(stage->Left(), 0, frames * sizeof(float));
      std::memset(stage->Right(), 0, frames * sizeof(float));
      *stage->WrittenFlag() = 1;
    }
  }
  // Keeps the modules' filters out of denormal range on silence.
  for (ULONG c = 0; c < m_Channels; ++c) m_Planes[c][0] += 1e-12f;

  const bool aOn = LoadWord(m_Settings->ModuleAEnable) != 0;
  const bool cOn = LoadWord(m_Settings->ModuleCEnable) != 0;
  const EngineEffectModules& factories = m_Engine->EffectModules();
  if (aOn || cOn) {
    if (aOn) {
      bool run = true;
      if (m_ModuleA == nullptr) {
        CCaptureSpectralModule* module = nullptr;
        factories.CreateCaptureSpectralModule(m_Rate, m_Channels, &module);
        m_ModuleA = module;
        run = module != nullptr && EnsureDrySave(frames);
      }
      if (run) {
        if (!m_ModuleAWasOn) m_FadeCountA = 0;
        const LONG p1 = LoadWord(m_Settings->ModuleAParam1);
        const LONG p2 = LoadWord(m_Settings->ModuleAParam2);
        if (m_ModuleA->GetClarity() != p1) m_ModuleA->SetClarity(p1);
        if (m_ModuleA->GetSuppression() != p2) m_ModuleA->SetSuppression(p2);
        if (m_FadeCountA <= kModuleDryBlocks) SaveDry(frames);
        m_ModuleA->Process(m_Planes, m_Channels, m_Planes, m_Channels, frames);
        if (m_FadeCountA < kModuleDryBlocks) {
          RestoreDry(frames);
        } else if (m_FadeCountA == kModuleDryBlocks) {
          CrossfadeFromDry(frames);
        }
        if (m_FadeCountA <= kModuleDryBlocks) ++m_FadeCountA;
      }
    }
    if (cOn) {
      bool run = true;
      if (m_ModuleC == nullptr) {
        CCaptureVoiceModule* module = nullptr;
        factories.CreateCaptureVoiceModule(m_Rate, m_Channels, &module);
        m_ModuleC = module;
        run = module != nullptr && EnsureDrySave(frames);
      }
      if (run) {
        if (!m_ModuleCWasOn) m_FadeCountC = 0;
        const LONG p = LoadWord(m_Settings->ModuleCParam);
        if (m_ModuleC->GetExcite() != p) m_ModuleC->SetExcite(p);
        if (m_FadeCountC <= kModuleDryBlocks) SaveDry(frames);
        m_ModuleC->Process(m_Planes, m_Channels, m_Planes, m_Channels, frames);
        if (m_FadeCountC < kModuleDryBlocks) {
          RestoreDry(frames);
        } else if (m_FadeCountC == kModuleDryBlocks) {
          CrossfadeFromDry(frames);
        }
        if (m_FadeCountC <= kModuleDryBlocks) ++m_FadeCountC;
      }
    }
    // Where each plane would go next, for a fade after a switch-off.
    if (frames >= 2) {
      for (ULONG c = 0; c < m_Channels; ++c) m_LastSample[c] = 2.0f * m_Planes[c][frames - 1] - m_Planes[c][frames - 2];
    }
  }
  if ((m_ModuleAWasOn && !aOn) || (m_ModuleCWasOn && !cOn)) FadeFromLastSample(frames);
  m_ModuleAWasOn = aOn ? 1 : 0;
  m_ModuleCWasOn = cOn ? 1 : 0;
}

bool CFxMixBus::EnsureDrySave(ULONG frames) {
  if (m_DrySave != nullptr) return true;
  // Sized for the own tier's longest pass, not just this one.
  const CFxMixStage* own = m_Tiers[m_OwnTier][0];
  ULONG capacity = own != nullptr ? own->BlockLength() : frames;
  if (capacity < frames) capacity = frames;
  m_DrySave = static_cast<float*>(AlignedPoolAlloc(static_cast<SIZE_T>(m_Channels) * capacity * sizeof(float)));
  if (m_DrySave == nullptr) return false;
  m_DryFrames = capacity;
  for (ULONG c = 0; c < m_Channels; ++c) m_DryPlanes[c] = m_DrySave + c * capacity;
  return true;
}

void CFxMixBus::SaveDry(ULONG frames) {
  if (m_DrySave == nullptr || frames > m_DryFrames) return;
  for (ULONG c = 0; c < m_Channels; ++c) std::memcpy(m_DryPlanes[c], m_Planes[c], frames * sizeof(float));
}

void CFxMixBus::RestoreDry(ULONG frames) {
  if (m_DrySave == nullptr || frames > m_DryFrames) return;
  for (ULONG c = 0; c < m_Channels; ++c) std::memcpy(m_Planes[c], m_DryPlanes[c], frames * sizeof(float));
}

void CFxMixBus::CrossfadeFromDry(ULONG frames) {
  if (m_DrySave == nullptr || frames > m_DryFrames) return;
  const float step = 1.0f / static_cast<float>(frames);
  for (ULONG c = 0; c < m_Channels; ++c) {
    float* wet = m_Planes[c];
    const float* dry = m_DryPlanes[c];
    for (ULONG i = 0; i < frames; ++i) {
      const float t = static_cast<float>(i) * step;
      wet[i] = (1.0f - t) * dry[i] + t * wet[i];
    }
  }
}

void CFxMixBus::FadeFromLastSample(ULONG frames) {
  const float step = 1.0f / static_cast<float>(frames);
  for (ULONG c = 0; c < 2 && c < m_Channels; ++c) {
    float* x = m_Planes[c];
    for (ULONG i = 0; i < frames; ++i) {
      const float t = static_cast<float>(i) * step;
      x[i] = (1.0f - t) * m_LastSample[c] + t * x[i];
    }
  }
}

// ---- IStreamSource ---------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CFxMixBus::CopyStereo(FLOAT* left, FLOAT* right, ULONG frames) {
  CFxMixStage* own = m_Engine != nullptr ? m_Tiers[m_OwnTier][0] : nullptr;
  if (own == nullptr || left == nullptr || right == nullptr) return STATUS_INVALID_PARAMETER;
  own->ReadPlanes(left, right, frames);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxMixBus::AddStereo(FLOAT* l, FLOAT* r, PULONG written, ULONG frames, ULONG) {
  CFxMixStage* own = m_Engine != nullptr ? m_Tiers[m_OwnTier][0] : nullptr;
  if (own == nullptr || l == nullptr || r == nullptr || written == nullptr) return STATUS_INVALID_PARAMETER;
  own->ReadStage(l, r, written, frames);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxMixBus::AddQuad(FLOAT* l, FLOAT* r, PULONG written, FLOAT* ls, FLOAT* rs,
                                           PULONG surroundWritten, ULONG frames, ULONG pass) {
  const NTSTATUS status = AddStereo(l, r, written, frames, pass);
  CFxMixStage* surround = m_Engine != nullptr ? m_Tiers[m_OwnTier][1] : nullptr;
  if (NT_SUCCESS(status) && surround != nullptr && ls != nullptr && rs != nullptr && surroundWritten != nullptr) {
    surround->ReadStage(ls, rs, surroundWritten, frames);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CFxMixBus::AddSix(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe,
                                          PULONG centreWritten, FLOAT* ls, FLOAT* rs, PULONG surroundWritten,
                                          ULONG frames, ULONG pass) {
  const NTSTATUS status = AddQuad(l, r, written, ls, rs, surroundWritten, frames, pass);
  CFxMixStage* centre = m_Engine != nullptr ? m_Tiers[m_OwnTier][2] : nullptr;
  if (NT_SUCCESS(status) && centre != nullptr && c != nullptr && lfe != nullptr && centreWritten != nullptr) {
    centre->ReadStage(c, lfe, centreWritten, frames);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CFxMixBus::AddEight(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe,
                                            PULONG centreWritten, FLOAT* ls, FLOAT* rs, PULONG surroundWritten,
                                            FLOAT* lb, FLOAT* rb, PULONG backWritten, ULONG frames, ULONG pass) {
  const NTSTATUS status = AddSix(l, r, written, c, lfe, centreWritten, ls, rs, surroundWritten, frames, pass);
  CFxMixStage* back = m_Engine != nullptr ? m_Tiers[m_OwnTier][3] : nullptr;
  if (NT_SUCCESS(status) && back != nullptr && lb != nullptr && rb != nullptr && backWritten != nullptr) {
    back->ReadStage(lb, rb, backWritten, frames);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CFxMixBus::PullBlock6(FLOAT** planes, ULONG frames, PULONG) {
  return PullPairs(planes, 3, frames);
}

STDMETHODIMP_(NTSTATUS) CFxMixBus::PullBlock8(FLOAT** planes, ULONG frames, PULONG) {
  return PullPairs(planes, 4, frames);
}

NTSTATUS CFxMixBus::PullPairs(FLOAT** planes, ULONG pairs, ULONG frames) {
  if (planes == nullptr || m_Engine == nullptr) return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < 2 * pairs; ++i) {
    if (planes[i] == nullptr) return STATUS_INVALID_PARAMETER;
  }
  // Pairs above 0 first: the reset read of pair 0 marks the whole tier as delivered.
  for (ULONG p = 1; p < pairs; ++p) {
    CFxMixStage* stage = m_Tiers[m_OwnTier][p];
    float* l = planes[2 * p];
    float* r = planes[2 * p + 1];
    if (stage != nullptr) {
      stage->ReadPlanes(l, r, frames);
    } else {
      std::memset(l, 0, frames * sizeof(float));
      std::memset(r, 0, frames * sizeof(float));
    }
  }
  m_Tiers[m_OwnTier][0]->ReadPlanesReset(1, planes[0], planes[1], frames);
  return STATUS_SUCCESS;
}
