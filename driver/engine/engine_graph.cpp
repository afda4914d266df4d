// CWdmDriverContext: the stream graph behind the render stream (buses, upmix
// nodes, global reverb, render output), its tear-down, the pause protocol that
// keeps a rebuild out of a running processing tick, and the tick itself.
#include <cstring>

#include "driver/engine/engine_settings.h"
#include "driver/engine/framework_log.h"
#include "driver/engine/fx_mix_bus.h"
#include "driver/engine/fx_voice.h"
#include "driver/engine/render_stream.h"
#include "driver/engine/reverb_network_node.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/stereo_source.h"
#include "driver/engine/upmix_node.h"
#include "driver/engine/voice_mixer.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

constexpr ULONG kBusBlockFrames = 128;

// ProcessBlock flags of the tick.
constexpr ULONG kTick3DBus = kStageNewPass | kStage3DPass;    // the 44.1 kHz 3D voice bus
constexpr ULONG kTickSubBus = kStageNewPass | kBusEndBlock;   // buses that end their block at a sink
constexpr ULONG kTickMain2D = kStageNewPass | kStage2DPass;   // main bus: voices and sub-buses
constexpr ULONG kTickMainEnd = kBusEndBlock;                  // main bus: late nodes, fold, render

// Output sample width of each OutputSampleFormat (0: 16 bits, 1: 24, others 32).
ULONG OutputBits(LONG outputSampleFormat) {
  switch (outputSampleFormat) {
    case 0: return 16;
    case 1: return 24;
    default: return 32;
  }
}

void ReleaseBus(CFxMixBus*& bus) {
  if (bus == nullptr) return;
  bus->StopSink();
  CFxMixBus* gone = bus;
  bus = nullptr;
  gone->Release();
}

}  // namespace

// ---- Tables ------------------------------------------------------------------------------

bool CWdmDriverContext::IsValidSpeakerConfig(ULONG code) {
  const ULONG low = code & 0xFF;
  return (low >= 1 && low <= 7) || low == 19 || low == 20;
}

ULONG CWdmDriverContext::ChannelsForSpeakerConfig(ULONG code) {
  switch (code & 0xFF) {
    case 3:
    case 5: return 4;
    case 6:
    case 19:
    case 20: return 6;
    case 7: return 8;
    default: return 2;
  }
}

bool CWdmDriverContext::IsValidStreamRate(ULONG rate) {
  return rate == 8000 || rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000 || rate == 176400 ||
         rate == 192000;
}

ULONG CWdmDriverContext::EngineRateFor(ULONG streamRate, ULONG deviceRate) {
  if (deviceRate != 0) return deviceRate;
  return streamRate == 44100 || streamRate == 88200 || streamRate == 176400 ? 44100 : 48000;
}

ULONG CWdmDriverContext::BlockFramesFor(ULONG streamRate) {
  switch (streamRate) {
    case 8000: return 22;
    case 88200:
    case 96000: return 256;
    case 176400:
    case 192000: return 512;
    default: return kBusBlockFrames;
  }
}

// ---- Pause protocol ------------------------------------------------------------------------

void CWdmDriverContext::PauseProcessing() {
  PauseCount.fetch_add(1);
  // The tick clears event 0 before it looks at PauseCount, so once the event
  // is seen set no tick is running and none will start processing.
  PKEVENT busy = Event(kEngineEventTick);
  if (busy != nullptr) KeWaitForSingleObject(busy, Executive, KernelMode, TRUE, nullptr);
}

void CWdmDriverContext::ResumeProcessing() {
  const LONG before = PauseCount.fetch_sub(1);
  if (before <= 0) {
    // An unmatched resume would let the tick run into a graph being changed.
    PauseCount.fetch_add(1);
    FrameworkLog("CWdmDriverContext::ResumeProcessing: not paused");
  }
}

// ---- Tear-down -----------------------------------------------------------------------------

void CWdmDriverContext::StopStreams() {
  ReleaseAllVoices();

  // The reverb mixer is the send bus's sink and goes with it; it closes the
  // network node when it goes, so the node is freed after it.
  ReleaseBus(ReverbNode);
  ReverbMixer = nullptr;
  // The reverb unit outlives the graph: detached, a later update (an EAX set
  // while no graph is built) cannot write through the freed delay node.
  if (ReverbUnit != nullptr) ReverbUnit->Attach(nullptr);
  if (ReverbDelayNode != nullptr) {
    delete ReverbDelayNode;
    ReverbDelayNode = nullptr;
  }

  // Each upmix node is its bus's sink and goes with the bus.
  ReleaseBus(VoiceNode44k);
  StereoUpmix = nullptr;
  ReleaseBus(StereoNode);
  MultiUpmix = nullptr;
  ReleaseBus(MultiNode6);
  ReleaseBus(MultiNode8);
  ReleaseBus(HighRateNode);

  if (MainNode != nullptr) MainNode->StopSink();
  if (RenderStream != nullptr) {
    // The stream and the main bus hold each other; Close breaks that.
    CRenderStream* stream = RenderStream;
    RenderStream = nullptr;
    stream->Close();
    stream->Release();
  }
  if (RenderOutput != nullptr) {
    IStreamControl* output = RenderOutput;
    RenderOutput = nullptr;
    output->Release();
  }
  ReleaseBus(MainNode);
  GraphBuilt = 0;
}

// ---- Build -----------------------------------------------------------------------------------

namespace {

// A bus allocated, constructed and set up; null with the result in *hr.
CFxMixBus* MakeBus(CWdmDriverContext* engine, ULONG rate, ULONG channels, ULONG option, ULONG kind, HRESULT* hr) {
  CFxMixBus* bus = CFxMixBus::Create();
  if (bus == nullptr) {
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  *hr = bus->Init(engine, rate, channels, option, kind);
  if (FAILED(*hr)) {
    // Init takes the engine's reference only on success.
    bus->AddRef();
    bus->Release();
    return nullptr;
  }
  return bus;
}

}  // namespace

HRESULT CWdmDriverContext::BuildGraph() {
  const HRESULT hr = BuildGraphParts();
  if (FAILED(hr)) {
    StopStreams();
    return hr;
  }
  GraphBuilt = 1;
  return S_OK;
}

HRESULT CWdmDriverContext::BuildGraphParts() {
  HRESULT hr = S_OK;
  CEngineSettings* s = Settings;
  const ULONG channels = ChannelsForSpeakerConfig(SpeakerConfig);

  MainNode = MakeBus(this, EngineRate, OutputChannels, 0, kMainNode, &hr);
  if (MainNode == nullptr) return hr;
  MainNode->PushSpeakerConfig();

  // The render stream: the main bus's reference it is handed passes to it.
  CRenderStream* stream = CRenderStream::Create();
  if (stream == nullptr) return E_OUTOFMEMORY;
  stream->AddRef();
  RenderStream = stream;
  MainNode->AddRef();
  hr = stream->Setup(this, static_cast<IStreamSource*>(MainNode), SpeakerConfig, EngineRate, StreamRate,
                     OutputChannels);
  if (FAILED(hr)) {
    // A set-up that failed before taking the bus leaves the reference handed
    // to it: once the stream has let go of the bus, only the engine's may remain.
    stream->Close();
    if (MainNode->RefCount() > 1) MainNode->Release();
    return hr;
  }

  // The render output: the host binds its render object to the stream.
  EngineWaveFormat format{};
  format.FormatTag = kWaveFormatPcm;
  format.Channels = static_cast<USHORT>(channels);
  format.SamplesPerSec = StreamRate;
  format.BitsPerSample = static_cast<USHORT>(OutputBits(LoadWord(s->OutputSampleFormat)));
  format.BlockAlign = static_cast<USHORT>(format.BitsPerSample * channels / 8);
  format.AvgBytesPerSec = format.BlockAlign * StreamRate;
  format.ExtraSize = 0;
  IStreamControl* output = nullptr;
  hr = HostRequest(1, &output, stream, &format, 0);
  RenderOutput = output;
  if (FAILED(hr)) return hr;

  // Global reverb: send bus, network node and the mixer that returns it into the main bus.
  if (ReverbUnit != nullptr) {
    ReverbNode = MakeBus(this, ReverbRate, 2, 1, kReverbNode, &hr);
    if (ReverbNode == nullptr) return hr;
    ReverbNode->PushSpeakerConfig();
    ReverbDelayNode = CFxDelayNode::Create();
    if (ReverbDelayNode == nullptr) return E_OUTOFMEMORY;
    CFxVoiceMixer* mixer = CFxVoiceMixer::Create(nullptr);
    if (mixer == nullptr) return E_OUTOFMEMORY;
    hr = mixer->Init(this, ReverbDelayNode, static_cast<IStreamSource*>(ReverbNode), ReverbRate, 0);
    // From here the send bus holds the mixer (as its sink) when Init got that far.
    ReverbMixer = mixer;
    mixer->Release();
    if (FAILED(hr)) {
      ReverbMixer = nullptr;
      return hr;
    }
    ReverbUnit->Attach(ReverbDelayNode);
    if (ReverbUnit->Level() == kReverbLevelQuad || LoadWord(ReverbEnable) != 0) {
      ReverbUnit->SetProperties(ReverbRecord.Load(), LoadWord(ReverbEnable));
    } else {
      ReverbUnit->SetI3dl2Record(ReverbRecord.Load());
      StoreWord(ReverbRecordDefault, 0);
    }
  }

  // 3D voices mix at 44.1 kHz on their own bus.
  VoiceNode44k = MakeBus(this, 44100, OutputChannels, 0, kVoiceNode44k, &hr);
  if (VoiceNode44k == nullptr) return hr;
  hr = MainNode->ConnectNode(static_cast<IStreamSource*>(VoiceNode44k), 44100, 0, 0);
  if (FAILED(hr)) return hr;
  VoiceNode44k->PushSpeakerConfig();

  // Stereo voices, widened to the mix layout by the stereo upmix node.
  StereoNode = MakeBus(this, EngineRate, 2, 0, kStereoNode, &hr);
  if (StereoNode == nullptr) return hr;
  hr = ConnectUpmixNode(StereoNode, CUpmixNode::kStereoVariant, &StereoUpmix);
  if (FAILED(hr)) return hr;
  StereoNode->PushSpeakerConfig();

  if (OutputChannels > 6) {
    MultiNode6 = MakeBus(this, EngineRate, OutputChannels, 0, kMultiNode6, &hr);
    if (MultiNode6 == nullptr) return hr;
    hr = ConnectUpmixNode(MultiNode6, CUpmixNode::kMultichannelVariant, &MultiUpmix);
    if (FAILED(hr)) return hr;
    MultiNode6->PushSpeakerConfig();
    MultiNode8 = MakeBus(this, EngineRate, OutputChannels, 0, kMultiNode8, &hr);
    if (MultiNode8 == nullptr) return hr;
    hr = MainNode->ConnectNode(static_cast<IStreamSource*>(MultiNode8), EngineRate, 0, 0);
    if (FAILED(hr)) return hr;
    MultiNode8->PushSpeakerConfig();
  }

  if ((StreamRate == 96000 || StreamRate == 192000) && LoadWord(s->HighRateVoicePath) != 0) {
    HighRateNode = MakeBus(this, StreamRate, OutputChannels, 0, kHighRateNode, &hr);
    if (HighRateNode == nullptr) return hr;
    hr = RenderStream->AttachHighRateTap(static_cast<IStreamSource*>(HighRateNode));
    if (FAILED(hr)) return hr;
    HighRateNode->PushSpeakerConfig();
  }

  if (NotifyHost && Host != nullptr) Host->SpeakerConfigNotice(SpeakerConfig);

  hr = MainNode->StartSink();
  if (FAILED(hr)) return hr;
  for (CFxMixBus* bus : {ReverbNode, VoiceNode44k, StereoNode, MultiNode6, MultiNode8, HighRateNode}) {
    if (bus != nullptr) bus->StartSink();
  }

  ReadmitAllVoices();
  AttachSourcesToRenderStream();

  const ULONG latencyMs = static_cast<ULONG>(LoadWord(s->OutputLatencyMs));
  MainNode->SetSinkLatency(static_cast<ULONG>(static_cast<ULONGLONG>(latencyMs) * StreamRate / 1000));
  if (ReverbUnit != nullptr) ReverbUnit->Update();
  return S_OK;
}

HRESULT CWdmDriverContext::ConnectUpmixNode(CFxMixBus* upstream, LONG variant, CUpmixNode** node) {
  CUpmixNode* upmix = CUpmixNode::Create();
  if (upmix == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = upmix->Init(this, static_cast<IStreamSource*>(upstream), SpeakerConfig, EngineRate, OutputChannels,
                           variant);
  if (FAILED(hr)) {
    upmix->DeletingDestructor(1);
    return hr;
  }
  // The bus holds the node as its sink from here; the engine keeps a plain pointer.
  *node = upmix;
  return MainNode->ConnectNode(static_cast<IStreamSource*>(upmix), EngineRate, 0, 0);
}

void CWdmDriverContext::AttachSourcesToRenderStream() {
  if (RenderStream == nullptr) return;
  // The stream takes a reference of its own to each source.
  if (StereoSource != nullptr) {
    StereoSource->AddRef();
    if (FAILED(RenderStream->AttachStereoSource(StereoSource))) StereoSource->Release();
  }
  if (DeviceSource != nullptr) {
    DeviceSource->AddRef();
    if (FAILED(RenderStream->AttachDeviceSource(DeviceSource))) DeviceSource->Release();
  }
}

HRESULT CWdmDriverContext::RebuildGraph() {
  CEnginePause pause(this);
  StopStreams();
  return BuildGraph();
}

// ---- The processing tick ----------------------------------------------------------------------

void CWdmDriverContext::RunBusPass(CFxMixBus* bus, ULONG flags, ULONG frames) {
  if (TickTrace.Pass != nullptr) TickTrace.Pass(TickTrace.Context, bus->Kind(), flags, frames);
  bus->ProcessBlock(flags, frames);
}

HRESULT CWdmDriverContext::ServiceTick() {
  PKEVENT busy = Event(kEngineEventTick);
  KeClearEvent(busy);
  if (PauseCount.load() != 0 || MainNode == nullptr) {
    KeSetEvent(busy, 0, FALSE);
    return S_OK;
  }
  const ULONG frames = BlockFramesFor(StreamRate);
  // NeedsBlock stays true only while the sink's queue is below the output
  // latency; a sink that never takes a block must not hold the tick forever.
  const ULONG latencyFrames =
      static_cast<ULONG>(static_cast<ULONGLONG>(LoadWord(Settings->OutputLatencyMs)) * StreamRate / 1000);
  ULONG blocksLeft = latencyFrames / frames + 2;
  while (blocksLeft-- > 0 && MainNode->NeedsBlock(frames)) {
    const ULONG a = MainNode->FramesFor44k(kBusBlockFrames);
    const ULONG b = MainNode->FramesFor48k(kBusBlockFrames);
    const ULONG busFrames = EngineRate == 44100 ? a : b;
    if (VoiceNode44k != nullptr) RunBusPass(VoiceNode44k, kTick3DBus, a);
    if (StereoNode != nullptr) RunBusPass(StereoNode, kTickSubBus, busFrames);
    if (MultiNode6 != nullptr) RunBusPass(MultiNode6, kTickSubBus, busFrames);
    if (MultiNode8 != nullptr) RunBusPass(MultiNode8, kTickSubBus, busFrames);
    if (HighRateNode != nullptr) RunBusPass(HighRateNode, kTickSubBus, kBusBlockFrames);
    RunBusPass(MainNode, kTickMain2D, kBusBlockFrames);
    if (ReverbNode != nullptr) {
      if (ReverbUnit != nullptr) {
        if (ReverbUnit->Level() == kReverbLevelQuad) {
          ReverbUnit->Update(1);
        } else if (LoadWord(ReverbReapply) != 0 && LoadWord(ReverbCustom) != 0) {
          ReverbUnit->SetLevel(kReverbLevelQuad);
          ReverbUnit->SetProperties(ReverbRecord.Load(), LoadWord(ReverbEnable));
          ReverbUnit->Update(1);
          StoreWord(ReverbReapply, 0);
        }
      }
      RunBusPass(ReverbNode, kTickSubBus, a);
    }
    RunBusPass(MainNode, kTickMainEnd, kBusBlockFrames);
  }
  KeSetEvent(busy, 0, FALSE);
  return S_OK;
}


// ---- Global reverb ------------------------------------------------------------------------------

HRESULT CWdmDriverContext::ApplyGlobalReverb() {
  if (MainNode == nullptr) return E_NOTIMPL;
  if (ReverbUnit == nullptr) {
    // A new unit brings the reverb send bus and network node with a rebuilt graph.
    const HRESULT hr = EnsureReverbUnit(kReverbLevelQuad);
    if (FAILED(hr)) return hr;
    if (ReverbUnit == nullptr) return E_OUTOFMEMORY;
    ReverbUnit->InitQuad();
  }
  ReverbUnit->SetProperties(ReverbRecord.Load(), LoadWord(ReverbEnable));
  return S_OK;
}
