// CFxVoice: creation, resources (connect, release, eviction), stream control,
// volumes, position and the 3D mix parameters. The render kernels are in
// fx_voice_render.cpp.
#include "driver/engine/fx_voice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/engine/engine_settings.h"
#include "driver/engine/fx_3d_properties.h"
#include "driver/engine/fx_listener.h"
#include "driver/engine/graph_node.h"
#include "driver/engine/reverb_send_node.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/source_reverb_unit.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

constexpr ULONG kUnity = 0x10000;
constexpr ULONG kInitialVolume = 0xFFFF;

// Interaural delays in samples by |azimuth| / 3, at the three mix rates that
// have one; indexes 61..63 hold 0.
const USHORT kDelay11025[64] = {0, 1, 0, 0, 2, 2, 1, 1, 3, 3, 2, 2, 4, 4, 3, 3, 5, 5, 4, 4, 6, 6,
                                5, 5, 7, 7, 7, 6, 6, 8, 8, 6, 6, 6, 7, 7, 7, 5, 5, 6, 6, 6, 4, 4,
                                5, 5, 3, 3, 4, 4, 2, 2, 3, 3, 1, 2, 2, 0, 0, 1, 0, 0, 0, 0};
const USHORT kDelay22050[64] = {0,  0,  2,  1,  3,  2,  4,  3,  5,  4,  6,  5,  7,  6,  8,  7,
                                9,  8,  10, 9,  11, 10, 12, 11, 13, 12, 12, 13, 13, 15, 15, 13,
                                13, 14, 12, 13, 13, 11, 12, 10, 10, 11, 9,  10, 8,  9,  7,  8,
                                6,  7,  5,  6,  4,  5,  3,  2,  3,  1,  2,  0,  0,  0,  0,  0};
const USHORT kDelay44100[64] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 10, 11, 12, 13, 14, 15,
                                16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 25, 28, 27, 29, 29, 27,
                                28, 27, 25, 24, 25, 24, 22, 21, 22, 21, 20, 19, 18, 17, 16, 15,
                                13, 12, 12, 11, 10, 9,  8,  5,  4,  3,  3,  2,  0,  0,  0,  0};

// Frames of one engine block at a mix rate: 32, 64, 128, 256, 512, 1024 for the six tiers.
ULONG BlockFramesAt(ULONG rate) {
  return rate <= 44100 ? static_cast<ULONG>(static_cast<ULONGLONG>(rate) * 128 / 44100)
                       : static_cast<ULONG>(static_cast<ULONGLONG>(rate) * 256 / 48000);
}

ULONG MixRateFor(ULONG source, bool forced44k, LONG rateStages) {
  if (source <= 11025) return 11025;
  if (source <= 22050) return 22050;
  if (source <= 44100 || forced44k) return 44100;
  ULONG rate = 48000;
  if (rateStages > 4 && source > 48000) rate = 96000;
  if (rateStages > 5 && source > 96000) rate = 192000;
  return rate;
}

// Voice-manager priority and 16.16 products wrap as unsigned 32-bit words.
ULONG Mul16(ULONG a, ULONG b) {
  return static_cast<ULONG>((static_cast<ULONGLONG>(a) * b) >> 16);
}

}  // namespace

// ---- Creation ----------------------------------------------------------------------------

HRESULT CFxVoice::CheckFormat(const EngineWaveFormat* format, ULONG is3D, ULONG kind) {
  if (format == nullptr) return E_INVALIDARG;
  const ULONG bits = format->BitsPerSample;
  const ULONG channels = format->Channels;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return ENGINE_E_NO_RESOURCES;
  if (channels < 1 || channels > kMaxChannels) return ENGINE_E_NO_RESOURCES;
  // Integer PCM only: the 32-bit path converts integers, a float stream would be noise.
  if (format->FormatTag != kWaveFormatPcm && format->FormatTag != kWaveFormatExtensible) return ENGINE_E_NO_RESOURCES;
  // The reader copies block-align bytes per frame into a staging buffer sized
  // from the channel count and width: they must agree.
  if (format->BlockAlign != channels * bits / 8) return ENGINE_E_NO_RESOURCES;
  switch (kind) {
    case kKindBuffer:
      if (is3D != 0 && (channels > 2 || bits > 16)) return ENGINE_E_NO_RESOURCES;
      break;
    case kKindMultichannel:
      if (bits == 8 || (channels != 6 && channels != 8)) return ENGINE_E_NO_RESOURCES;
      break;
    case kKindStereoVoice:
      if (channels > 2) return ENGINE_E_NO_RESOURCES;
      break;
    default:
      return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT CFxVoice::Create(CWdmDriverContext* engine, IUnknown* outer, IVoiceControl** voice, IVoiceReader* reader,
                         const EngineWaveFormat* format, ULONG is3D, ULONG deferResources, ULONG kind) {
  if (voice != nullptr) *voice = nullptr;
  if (engine == nullptr || voice == nullptr || reader == nullptr || format == nullptr) return E_INVALIDARG;
  HRESULT hr = CheckFormat(format, kind == kKindBuffer ? is3D : 0, kind);
  if (FAILED(hr)) return hr;
  void* memory = AlignedNew(sizeof(CFxVoice));
  if (memory == nullptr) return E_OUTOFMEMORY;
  CFxVoice* object = new (memory) CFxVoice(engine, outer);
  object->m_Inner.AddRef();
  hr = object->Initialize(voice, reader, format, kind == kKindBuffer ? is3D : 0,
                          kind == kKindBuffer ? deferResources : 0, kind);
  if (FAILED(hr)) {
    *voice = nullptr;
    object->m_Inner.DeletingDestructor(1);
  }
  return hr;
}

CFxVoice::CFxVoice(CWdmDriverContext* engine, IUnknown* outer)
    : Engine(engine), Buffer3D(engine), m_Inner(this, outer) {
  EngineLink.Link.Flink = EngineLink.Link.Blink = &EngineLink.Link;
  EngineLink.Voice = this;
  for (auto& v : ChannelVolume) v = kInitialVolume;
}

CFxVoice::~CFxVoice() = default;

HRESULT CFxVoice::Initialize(IVoiceControl** out, IVoiceReader* reader, const EngineWaveFormat* format, ULONG is3D,
                             ULONG deferResources, ULONG kind) {
  *out = nullptr;
  HostSource = reader;
  Is3D = is3D != 0 ? 1 : 0;
  DeferResources = Is3D && deferResources != 0 ? 1 : 0;
  MultichannelSource = kind == kKindMultichannel ? 1 : 0;
  StereoVoice = kind == kKindStereoVoice ? 1 : 0;

  std::memset(&Format, 0, sizeof(Format));
  // The extensible tail only when the caller's record says it carries one.
  if (format->FormatTag == kWaveFormatExtensible && format->ExtraSize >= 22) {
    std::memcpy(&Format, format, sizeof(Format));
  } else {
    std::memcpy(&Format.Format, format, sizeof(EngineWaveFormat));
  }
  Frequency = Format.Format.SamplesPerSec;

  Port.Owner = this;
  Port.Consumer = nullptr;
  Port.Consumer3D = nullptr;
  Port.ConsumerControl = nullptr;
  Port.SlotCount = 0;
  Port.AddRef();

  if (Engine->ReverbUnit != nullptr) {
    const ULONG mode = Engine->GetReverbMode();
    // A 3D voice by modes 8, 2 and 1, any other voice by mode 4 (a missing unit
    // is made again when the voice connects to the spatial path).
    if (Is3D ? mode != 4 : mode == 4) PrepareSourceUnit(mode);
  }

  StagingBuffer = nullptr;
  VoiceManagerState = 1;
  Priority = 0;
  PlayState = 0;
  ListenerKey = 0;
  for (auto& v : ChannelVolume) v = kInitialVolume;
  VolumeChanged = 1;

  Engine->AddVoice(this);
  HRESULT hr = Engine->AdmitVoice(this, 0);
  if (FAILED(hr)) return hr;
  *out = static_cast<IVoiceControl*>(this);
  hr = HostSource->SetVoice(static_cast<IVoiceControl*>(this));
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

// ---- IUnknown -------------------------------------------------------------------------------

STDMETHODIMP CFxVoice::QueryInterface(REFIID iid, void** object) {
  return m_Inner.OuterUnknown()->QueryInterface(iid, object);
}

STDMETHODIMP_(ULONG) CFxVoice::AddRef() { return m_Inner.OuterUnknown()->AddRef(); }

STDMETHODIMP_(ULONG) CFxVoice::Release() { return m_Inner.OuterUnknown()->Release(); }

STDMETHODIMP CFxVoice::XInnerUnknown::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  IUnknown* found = nullptr;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStreamControl) || IsEqualGUID(iid, IID_IVoiceControl)) {
    found = static_cast<IVoiceControl*>(m_Voice);
  } else if (IsEqualGUID(iid, IID_IVoiceOutput)) {
    found = static_cast<IVoiceOutput*>(m_Voice);
  } else if (IsEqualGUID(iid, IID_IVoice3D) && m_Voice->Is3D) {
    found = static_cast<IVoice3D*>(m_Voice);
  }
  *object = found;
  if (found == nullptr) return E_NOINTERFACE;
  found->AddRef();
  return S_OK;
}

void CFxVoice::XInnerUnknown::DeletingDestructor(ULONG flags) {
  CFxVoice* voice = m_Voice;
  voice->Engine->RemoveVoice(voice);
  voice->ReleaseResources();
  if (voice->SourceUnit != nullptr) {
    delete voice->SourceUnit;
    voice->SourceUnit = nullptr;
  }
  AlignedPoolFree(voice->DownmixBuffer);
  voice->DownmixBuffer = nullptr;
  voice->~CFxVoice();
  if (flags & 1) AlignedPoolFree(voice);
}

// ---- Resources -----------------------------------------------------------------------------

ULONG CFxVoice::MaxVoiceRate() const {
  // The engine's maximum voice frequency, but never below the client's own
  // rate: a 192 kHz stream must play at its pitch on an engine configured for 96 kHz.
  return std::max(Engine->ConfigWord8, Format.Format.SamplesPerSec);
}

STDMETHODIMP CFxVoice::AcquireResources(ULONG force) {
  // A voice that holds its resources keeps them (a second connection would leak the first).
  if (Port.Consumer != nullptr) return S_OK;
  UsesSpatialNode = 0;
  if (Engine->ReverbDelayNode != nullptr && Engine->ReverbUnit != nullptr) {
    const ULONG mode = Engine->GetReverbMode();
    if (mode == 1 || mode == 2 || mode == 8) UsesSpatialNode = Is3D;
    if (mode == 4) UsesSpatialNode = Is3D ? 0 : 1;
  }
  if (StereoVoice) UsesSpatialNode = 0;
  if (!Is3D && Format.Format.Channels == 2 && Format.Format.SamplesPerSec > 48000 && Engine->Settings != nullptr &&
      LoadWord(Engine->Settings->EngineOption34) != 0) {
    UsesSpatialNode = 0;
  }
  SpeakerConfig = static_cast<LONG>(Engine->SpeakerConfig);

  const HRESULT hr = Connect(force);
  if (FAILED(hr)) return hr;

  if (Port.ConsumerControl != nullptr) {
    for (ULONG i = 0; i < Format.Format.Channels; ++i) SetChannelVolume(static_cast<LONG>(i), ChannelVolume[i]);
  } else if (Port.Consumer != nullptr) {
    const LONG pair[2] = {static_cast<LONG>(ChannelVolume[0]), static_cast<LONG>(ChannelVolume[1])};
    SetVolume(pair);
  }
  if (PlayState == 1) {
    PlayState = 2;
    Play();
  }
  return S_OK;
}

HRESULT CFxVoice::Connect(ULONG force) {
  FracPosition = 0;
  DopplerFactor = kUnity;
  StepDirty.store(1, std::memory_order_release);

  if (PlayState != 1 && force == 0) {
    if (Is3D && (DeferResources || Engine->VoiceManagerMode != 0)) return S_OK;
    if (Engine->Config.OptionFlags & kOptionThird) return S_OK;
  }

  MixFormat = Format;
  const ULONG sourceRate = Format.Format.SamplesPerSec;
  const LONG stages = Engine->Settings != nullptr ? LoadWord(Engine->Settings->RateStageCount) : 0;
  const ULONG mixRate = MixRateFor(sourceRate, Is3D || UsesSpatialNode, stages);

  const ULONG channels = Format.Format.Channels;
  const ULONG tag = Format.Format.FormatTag;
  const ULONG mask = tag == kWaveFormatExtensible ? Format.ChannelMask : 0;
  ULONG mixChannels = channels == 7 ? 8 : channels;
  switch (channels) {
    case 1: StandardLayout = 1; break;
    case 2: StandardLayout = tag == kWaveFormatPcm || mask == 0 || mask == 0x3; break;
    case 4: StandardLayout = tag == kWaveFormatPcm || mask == 0 || mask == 0x33 || mask == 0x603; break;
    case 3:
    case 5: StandardLayout = 0; break;
    default: StandardLayout = 1; break;
  }
  if (!StandardLayout) {
    mixChannels = 6;
    BuildChannelMap();
  }
  MixFormat.Format.Channels = static_cast<USHORT>(mixChannels);
  MixFormat.Format.SamplesPerSec = mixRate;

  if (UsesSpatialNode && !AllocateDownmix()) UsesSpatialNode = 0;

  ULONG connected = 0;
  HRESULT hr = Engine->ChooseVoiceNode(&Port, &MixFormat.Format, Is3D, &connected, MultichannelSource, StereoVoice);
  if (FAILED(hr)) return hr;
  Engine->UpdateVoiceSlots(this, static_cast<LONG>(connected), 1);
  BuildRoutes(MixFormat.Format.Channels);

  // A failure from here on gives the connection back: otherwise the voice
  // would stay on its mix input with no staging buffer for the kernels to
  // read, and hold its bus slot while creation or Play reports the failure.
  if (StagingBuffer == nullptr) {
    BlockFrames = BlockFramesAt(mixRate);
    const ULONG frames = std::min(10 * BlockFrames, BlockFramesAt(MaxVoiceRate())) + 16;
    const ULONG bits = Format.Format.BitsPerSample;
    StagingBytes = bits > 16 ? frames * channels * 4 : frames * (channels * bits / 8);
    StagingBuffer = static_cast<UCHAR*>(AlignedPoolAlloc(StagingBytes));
    if (StagingBuffer == nullptr) {
      ReleaseResources();
      return E_OUTOFMEMORY;
    }
    StagingFrames = frames;
    StagedFrames = 0;
  }

  if (UsesSpatialNode) {
    CReverbUnit* unit = Engine->ReverbUnit;
    if (unit == nullptr) {
      ReleaseResources();
      return E_NOTIMPL;
    }
    if (SourceUnit == nullptr) {
      SourceUnit = new CFxSourceUnit(unit);
      if (SourceUnit == nullptr) {
        ReleaseResources();
        return E_OUTOFMEMORY;
      }
      SourceUnit->InitForLevel(Engine->GetReverbMode());
    }
    if (GraphNode == nullptr) {
      CFxSendNode* node = CFxSendNode::Create();
      if (node == nullptr) {
        ReleaseResources();
        return E_OUTOFMEMORY;
      }
      node->AddRef();
      GraphNode = node;
      GraphNode->Reset();
      const ULONG block = static_cast<ULONG>(static_cast<ULONGLONG>(mixRate) * 128 / 44100);
      // A node whose buffers cannot be allocated stays unbound and unconnected.
      if (!GraphNode->Configure(mixRate, block, 1)) return S_OK;
      SourceUnit->Bind(GraphNode);
      return Engine->ConnectReverbSend(static_cast<IStreamSource*>(GraphNode), mixRate);
    }
  }
  return S_OK;
}

void CFxVoice::ReleaseResources() {
  if (Port.Consumer == nullptr) return;
  Port.Consumer->Stop();
  if (Port.Consumer3D != nullptr) {
    Port.Consumer3D->Release();
    Port.Consumer3D = nullptr;
  }
  if (Port.ConsumerControl != nullptr) {
    Port.ConsumerControl->Release();
    Port.ConsumerControl = nullptr;
  }
  IVoiceControl* consumer = Port.Consumer;
  Port.Consumer = nullptr;
  consumer->Release();
  Engine->UpdateVoiceSlots(this, Port.SlotCount, 0);
  Port.SlotCount = 0;
  if (GraphNode != nullptr) {
    GraphNode->Halt();
    CFxGraphNode* node = GraphNode;
    GraphNode = nullptr;
    if (SourceUnit != nullptr) SourceUnit->Bind(nullptr);
    node->Release();
  }
  AlignedPoolFree(StagingBuffer);
  StagingBuffer = nullptr;
  StagingFrames = 0;
  StagedFrames = 0;
  RouteCount = 0;
}

void CFxVoice::Evict() {
  VoiceManagerState = 2;
  PlayState = 2;
  if (Port.Consumer != nullptr) Port.Consumer->Stop();
  if (GraphNode != nullptr) GraphNode->Halt();
}

HRESULT CFxVoice::PrepareSourceUnit(ULONG mode) {
  const bool wants = Is3D ? (mode == 1 || mode == 2 || mode == 4 || mode == 8) : mode == 4;
  if (!wants || Engine->ReverbUnit == nullptr) return S_OK;
  if (SourceUnit == nullptr) {
    SourceUnit = new CFxSourceUnit(Engine->ReverbUnit);
    if (SourceUnit == nullptr) return E_OUTOFMEMORY;
  }
  SourceUnit->InitForLevel(mode);
  return S_OK;
}

ULONG CFxVoice::PriorityValue() const {
  return ((ChannelVolume[0] + ChannelVolume[1]) >> 1) * Spatial.DistanceGain + 1;
}

ULONG CFxVoice::AllocateDownmix() {
  if (Format.Format.Channels <= 2) return 1;
  if (DownmixBuffer == nullptr) {
    DownmixBuffer = static_cast<float*>(AlignedPoolAlloc(128 * sizeof(float)));
    if (DownmixBuffer == nullptr) return 0;
    std::memset(DownmixBuffer, 0, 128 * sizeof(float));
  }
  return 1;
}

// ---- Stream control --------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CFxVoice::Play() {
  if (PlayState == 1) return S_OK;
  if (Port.Consumer == nullptr) {
    const HRESULT hr = Engine->AdmitVoice(this, 1);
    if (FAILED(hr) || Port.Consumer == nullptr) {
      if (!Is3D) return E_FAIL;
      VoiceManagerState = 3;
      return FAILED(hr) ? hr : ENGINE_E_NO_RESOURCES;
    }
  }
  StagedFrames = 0;
  UpdateMixParameters();
  Engine->PauseCount.fetch_add(1);
  Port.Consumer->Play();
  if (GraphNode != nullptr) GraphNode->Start();
  Engine->PauseCount.fetch_sub(1);
  VoiceManagerState = 0;
  PlayState = 1;
  return S_OK;
}

STDMETHODIMP_(NTSTATUS) CFxVoice::Stop() {
  if (PlayState == 2) return S_OK;
  Engine->PauseCount.fetch_add(1);
  if (Port.Consumer != nullptr) Port.Consumer->Stop();
  if (GraphNode != nullptr) GraphNode->Halt();
  Engine->PauseCount.fetch_sub(1);
  VoiceManagerState = 1;
  PlayState = 2;
  return S_OK;
}

STDMETHODIMP_(NTSTATUS) CFxVoice::EndBlock() {
  if (Port.Consumer != nullptr) Port.Consumer->EndBlock();
  return S_OK;
}

STDMETHODIMP_(NTSTATUS) CFxVoice::SetFrequency(ULONG frequency) {
  if (frequency == Frequency) return S_OK;
  Frequency = frequency;
  StepDirty.store(1, std::memory_order_release);
  if (PlayState == 1) UpdateMixParameters();
  return S_OK;
}

STDMETHODIMP_(NTSTATUS) CFxVoice::SetVolume(const LONG* gains) {
  if (gains == nullptr) return E_INVALIDARG;
  ChannelVolume[0] = gains[0] != 0 ? static_cast<ULONG>(gains[0]) : 1;
  ChannelVolume[1] = gains[1] != 0 ? static_cast<ULONG>(gains[1]) : 1;
  VolumeChanged = 1;
  if (Port.Consumer != nullptr && !Is3D) {
    if (SourceUnit != nullptr && Engine->IsReverbCustom()) {
      SourceUnit->SetMixPair(static_cast<LONG>(ChannelVolume[0] >> 1), static_cast<LONG>(ChannelVolume[1] >> 1));
    }
    const LONG pair[2] = {static_cast<LONG>(ChannelVolume[0]), static_cast<LONG>(ChannelVolume[1])};
    return Port.Consumer->SetVolume(pair);
  }
  if (PlayState == 1) UpdateMixParameters();
  return S_OK;
}

STDMETHODIMP CFxVoice::SetChannelVolume(LONG channel, ULONG gain) {
  const ULONG channels = Format.Format.Channels;
  // The index addresses ChannelVolume[8] and the consumer's planes: it must name a channel of this voice.
  if (channel >= static_cast<LONG>(channels)) return E_INVALIDARG;
  if (gain == 0) gain = 1;
  if (channel < 0) {
    for (ULONG i = 0; i < channels; ++i) ChannelVolume[i] = gain;
  } else {
    ChannelVolume[channel] = gain;
  }
  VolumeChanged = 1;
  if (!Is3D) {
    if (SourceUnit != nullptr) {
      SourceUnit->SetMixPair(static_cast<LONG>(ChannelVolume[0] >> 1), static_cast<LONG>(ChannelVolume[1] >> 1));
    }
    if (Port.ConsumerControl != nullptr) {
      if (channel < 0) return Port.ConsumerControl->SetChannelVolume(-1, gain);
      // The consumer's gains are per plane: a source channel sets the gain
      // of every plane it is placed on (the 7-channel back centre both back planes).
      HRESULT result = S_OK;
      const ULONG mix = MixFormat.Format.Channels;
      if (mix == 1 || (channels == 1)) {
        Port.ConsumerControl->SetChannelVolume(0, gain);
        return Port.ConsumerControl->SetChannelVolume(1, gain);
      }
      ULONG planes = 0;
      for (ULONG r = 0; r < RouteCount; ++r) {
        if (Routes[r].Source == static_cast<ULONG>(channel) && Routes[r].Unity) planes |= 1u << Routes[r].Plane;
      }
      if (planes == 0) {
        // Folded channels share planes with others; set the plane of their own place.
        for (ULONG r = 0; r < RouteCount; ++r) {
          if (Routes[r].Source == static_cast<ULONG>(channel)) planes |= 1u << Routes[r].Plane;
        }
      }
      for (ULONG p = 0; p < 8; ++p) {
        if (planes & (1u << p)) result = Port.ConsumerControl->SetChannelVolume(static_cast<LONG>(p), gain);
      }
      return result;
    }
  }
  if (PlayState == 1) UpdateMixParameters();
  return S_OK;
}

STDMETHODIMP_(NTSTATUS) CFxVoice::GetPosition(PULONG position) {
  if (position == nullptr) return E_INVALIDARG;
  if (VoiceManagerState == 2) {
    *position = StagingBytes;
    return E_NOTIMPL;
  }
  ULONG p = 0;
  if (Port.Consumer != nullptr) Port.Consumer->GetPosition(&p);
  const ULONGLONG frames = static_cast<ULONGLONG>(p) * Frequency / 44100;
  *position = static_cast<ULONG>((Format.Format.BitsPerSample / 8) * Format.Format.Channels * frames);
  return S_OK;
}

STDMETHODIMP CFxVoice::SetFormat(const EngineWaveFormat* format) {
  if (PlayState == 1) return ENGINE_E_FORMAT_WHILE_PLAYING;
  // The new format sizes the staging buffer and drives the kernels: it meets
  // the creation rules or is refused.
  const ULONG kind = MultichannelSource ? kKindMultichannel : StereoVoice ? kKindStereoVoice : kKindBuffer;
  const HRESULT hr = CheckFormat(format, Is3D, kind);
  if (FAILED(hr)) return hr;
  ReleaseResources();
  std::memcpy(&Format.Format, format, sizeof(EngineWaveFormat));
  Frequency = Format.Format.SamplesPerSec;
  StepDirty.store(1, std::memory_order_release);
  Engine->AdmitVoice(this, 0);
  return S_OK;
}

// ---- IVoice3D: the property dispatch of the 3D, EAX, voice-manager and engine-information sets ----

VoicePropertyTarget CFxVoice::PropertyTarget() {
  return {Engine, &Buffer3D, SourceUnit, &Priority, &VoiceManagerState, &CFxVoice::Apply3DFromProperty, this};
}

void CFxVoice::Apply3DFromProperty(void* voice, LONG listenerKey) {
  static_cast<CFxVoice*>(voice)->ApplyListener(listenerKey);
}

namespace {

// An EAX buffer request acts on the voice's source unit, which the engine
// makes when it brings its reverb unit to the set's level: that level is
// established before the voice hands its unit to the dispatch.
void PrepareEaxBufferLevel(CWdmDriverContext* engine, const GUID& set) {
  if (engine->MainNode == nullptr) return;
  if (IsEqualGUID(set, DSPROPSETID_EAX20_BufferProperties)) {
    engine->UseEaxListener();
  } else if (IsEqualGUID(set, DSPROPSETID_EAXBUFFER_ReverbProperties)) {
    engine->UseEaxReverb();
  }
}

}  // namespace

STDMETHODIMP CFxVoice::EngineGetProperty(const EnginePropertyRequest* request, PVOID, PVOID, PVOID buffer,
                                         ULONG bufferSize, ULONG* bytesReturned) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (request == nullptr) return E_INVALIDARG;
  PrepareEaxBufferLevel(Engine, request->Set);
  return VoicePropertyGet(PropertyTarget(), request, buffer, bufferSize, bytesReturned);
}

STDMETHODIMP CFxVoice::EngineSetProperty(const EnginePropertyRequest* request, PVOID, PVOID, const VOID* buffer,
                                         ULONG bufferSize) {
  if (request == nullptr) return E_INVALIDARG;
  PrepareEaxBufferLevel(Engine, request->Set);
  return VoicePropertySet(PropertyTarget(), request, buffer, bufferSize);
}

STDMETHODIMP CFxVoice::EngineQueryPropertySupport(const GUID* set, ULONG id, ULONG* support) {
  return VoicePropertySupport(PropertyTarget(), set, id, support);
}

// ---- 3D mix parameters and listener binding ------------------------------------------------

void CFxVoice::UpdateMixParameters() {
  if (Port.Consumer3D == nullptr) return;
  const ULONG volume = Format.Format.Channels > 1 ? std::max(ChannelVolume[0], ChannelVolume[1]) : ChannelVolume[0];

  const ULONG frequency = Frequency.load(std::memory_order_relaxed);
  auto clampDoppler = [frequency](ULONG factor) {
    // (factor / 4) x (frequency / 4) kept within 409600..409600000: 100 Hz to 100 kHz effective.
    const ULONGLONG product = static_cast<ULONGLONG>(factor / 4) * (frequency / 4);
    if (product > 409600000ull) {
      const ULONG f16 = frequency / 16;
      // A frequency of 1..15 Hz gives f16 = 0: no division by zero.
      if (f16 != 0) factor = static_cast<ULONG>(409600000ull / f16);
    } else if (product < 409600ull && frequency != 0) {
      factor = static_cast<ULONG>(6553600ull / frequency);
    }
    return factor;
  };

  if (Spatial.Mode == 2) {
    // Unity, clamped for the voice's own frequency. (Switching to mode 2 puts
    // the source at the listener, where the 3D factor is unity as well.)
    DopplerFactor = clampDoppler(kUnity);
    StepDirty.store(1, std::memory_order_release);
    Port.Consumer3D->SetSpatialParams(0, 0, 0, 0, ChannelVolume[0], ChannelVolume[1], kUnity, kUnity);
    return;
  }
  DopplerFactor = clampDoppler(Spatial.DopplerFactor);
  DistanceGain = Spatial.DistanceGain;

  const USHORT* table = nullptr;
  switch (MixRate()) {
    case 11025: table = kDelay11025; break;
    case 22050: table = kDelay22050; break;
    case 44100: table = kDelay44100; break;
    default: break;
  }
  StepDirty.store(1, std::memory_order_release);
  if (table == nullptr) return;
  const LONG a = Spatial.Azimuth;
  const ULONG index = std::min<ULONG>(static_cast<ULONG>(a < 0 ? -static_cast<LONGLONG>(a) : a) / 3, 63);
  const USHORT first = a > 0 ? table[index] : 0;
  const USHORT second = a > 0 ? 0 : table[index];

  ULONG front;
  ULONG rear;
  const ULONG code = static_cast<ULONG>(SpeakerConfig) & 0xFF;
  const bool surround = code == 3 || code == 5 || code == 6 || code == 7 || code == 19;
  if ((Engine->Settings != nullptr && LoadWord(Engine->Settings->VoiceEffectsEnable) != 0) || surround) {
    front = Mul16(Spatial.FrontFactor, DistanceGain);
    rear = Mul16(Spatial.RearFactor, DistanceGain);
  } else {
    front = 2 * DistanceGain / 3;
    rear = 0;
  }
  Port.Consumer3D->SetSpatialParams(a, Spatial.Elevation, static_cast<SHORT>(first), static_cast<SHORT>(second),
                                    volume, volume, front, rear);
  if (SourceUnit != nullptr && (Engine->IsReverbCustom() || Is3D)) {
    const int shift = Is3D ? 2 : 1;
    SourceUnit->SetMixPair(static_cast<LONG>(ChannelVolume[0] >> shift), static_cast<LONG>(ChannelVolume[1] >> shift));
  }
}

void CFxVoice::SetListenerKey(LONG key) {
  ListenerKey = key;
  Listener = Engine->FindListener(key);
}

void CFxVoice::ApplyListener(LONG key) {
  if (ListenerKey == 0) {
    CFxListener* listener = Engine->FindListener(key);
    if (listener == nullptr) return;
    ListenerKey = key;
    Listener = listener;
  }
  // A listener freed and made again under the same key is found again; while
  // there is none the engine's default listener stands in.
  if (Listener == nullptr) Listener = Engine->FindListener(ListenerKey);
  if (Buffer3D.Apply3DToVoice(Listener, SourceUnit) == 0) return;
  // The mix parameters take the quantised angles (multiples of the quantising
  // step, which index the delay tables), the gain word as the distance gain,
  // and the Doppler and front/rear factors.
  Spatial.Azimuth = Buffer3D.QuantisedAzimuth;
  Spatial.Elevation = Buffer3D.QuantisedElevation;
  Spatial.DistanceGain = Buffer3D.GainWord;
  Spatial.DopplerFactor = Buffer3D.DopplerFactor;
  Spatial.FrontFactor = Buffer3D.FrontWeight;
  Spatial.RearFactor = Buffer3D.RearWeight;
  Spatial.Mode = Buffer3D.AppliedMode;
  if (PlayState == 1) UpdateMixParameters();
}

// ---- Output port ---------------------------------------------------------------------------

STDMETHODIMP CFxVoicePort::Render(void* destination, ULONG frames, ULONG) {
  return Owner != nullptr ? Owner->Render(destination, frames) : S_OK;
}

STDMETHODIMP CFxVoicePort::RenderTriple(float* mono, float* left, float* right, ULONG frames) {
  return Owner != nullptr ? Owner->RenderTriple(mono, left, right, frames) : S_OK;
}

STDMETHODIMP CFxVoicePort::Connect(IVoiceControl* consumer) {
  // Both forms release what they replace, the interfaces queried from the
  // consumer included: kept, they would leak the mix input they belong to.
  if (consumer == nullptr) {
    if (Consumer3D != nullptr) {
      Consumer3D->Release();
      Consumer3D = nullptr;
    }
    if (ConsumerControl != nullptr) {
      ConsumerControl->Release();
      ConsumerControl = nullptr;
    }
    if (Consumer != nullptr) {
      IVoiceControl* old = Consumer;
      Consumer = nullptr;
      old->Release();
    }
    return S_OK;
  }
  consumer->AddRef();
  if (Consumer != nullptr) Consumer->Release();
  Consumer = consumer;
  if (Consumer3D != nullptr) {
    Consumer3D->Release();
    Consumer3D = nullptr;
  }
  HRESULT hr = S_OK;
  if (Owner != nullptr && Owner->Is3D) {
    hr = consumer->QueryInterface(IID_IMixInput3D, reinterpret_cast<void**>(&Consumer3D));
  }
  if (ConsumerControl != nullptr) {
    ConsumerControl->Release();
    ConsumerControl = nullptr;
  }
  if (FAILED(consumer->QueryInterface(IID_IVoiceControl, reinterpret_cast<void**>(&ConsumerControl)))) {
    ConsumerControl = nullptr;
  }
  return hr;
}
