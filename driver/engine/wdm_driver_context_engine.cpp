// IEffectsEngine: the engine's lifecycle (Configure, Initialize, Shutdown,
// speaker-configuration and rate changes), its processing tick, the creation
// of voices and stream sources, and the settings operations of the main
// interface. The graph itself is built in engine_graph.cpp.
#include <cstring>

#include "driver/engine/db_to_gain_q10.h"
#include "driver/engine/framework_log.h"
#include "driver/engine/fx_voice.h"
#include "driver/engine/magic_voice.h"
#include "driver/engine/render_stream.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/source_reverb_unit.h"
#include "driver/engine/stereo_source.h"
#include "driver/engine/voice_effect.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// Highest output sample format code that SetOutputSampleFormat accepts, so codes 0 through 5 pass
// and 6 or more are refused with E_INVALIDARG.
constexpr ULONG kLastOutputSampleFormat = 5;
// Largest count SetOutputChannels accepts, and the exclusive upper bound for each channel map
// entry checked in SetChannelMap.
constexpr ULONG kMaxOutputChannels = 8;

// Nulls the caller's out pointer first, so a create call that fails later never leaves a stale
// pointer behind; a null out argument is left alone here and refused by the caller's own check.
template <class T>
void ClearOut(T** out) {
  if (out != nullptr) *out = nullptr;
}

// Zero is accepted alongside 96000 and 192000, and Initialize passes the value on to
// EngineRateFor.
bool IsValidDeviceRate(ULONG rate) { return rate == 0 || rate == 96000 || rate == 192000; }

}  // namespace

// ---- Lifecycle ---------------------------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XEffectsEngine::Configure(ULONG voiceLimit, ULONG voice3DLimit, ULONG option1,
                                                          ULONG option2, ULONG word5, ULONG upmixSwitch,
                                                          ULONG option3, ULONG word8, ULONG deviceRate,
                                                          ULONG latencyMs) {
  CWdmDriverContext* e = m_Engine;
  // The whole block is reset to its defaults first, so any field not set below returns to its
  // default on every Configure call.
  e->Config = EngineConfigBlock{};
  e->Config.VoiceLimit = voiceLimit;
  e->Config.Voice3DLimit = voice3DLimit;
  e->Config.ConfigWord5 = word5;
  // Each nonzero option argument sets exactly one flag bit, and only its zero or nonzero state is
  // kept.
  ULONG flags = 0;
  if (option1) flags |= kOptionFirst;
  if (option2) flags |= kOptionSecond;
  if (upmixSwitch) flags |= kOptionUpmix;
  if (option3) flags |= kOptionThird;
  e->Config.OptionFlags = flags;
  // This word sits outside Config, so the reset at the top of Configure does not clear it.
  e->ConfigWord8 = word8;
  // Sets or clears the upmix flag a second time and also writes the switch into word 0 of the
  // settings' upmix record, keeping the record and the flag in step.
  SetUpmixEnable(upmixSwitch);
  // Configure does not validate deviceRate: 96000 gives 5 stages, 192000 gives 6, and 0 or any
  // other value gives 4.
  StoreWord(e->Settings->RateStageCount, deviceRate == 96000 ? 5 : deviceRate == 192000 ? 6 : 4);
  StoreWord(e->Settings->OutputLatencyMs, latencyMs);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::Initialize(ULONG sampleRate, ULONG speakerConfig, ULONG deviceRate) {
  CWdmDriverContext* e = m_Engine;
  // Every argument is checked before any state changes, so a rejected call leaves a running engine
  // untouched.
  if (!IsValidStreamRate(sampleRate) || !IsValidSpeakerConfig(speakerConfig) || !IsValidDeviceRate(deviceRate)) {
    return E_INVALIDARG;
  }
  // A second Initialize starts from a clean engine rather than losing the graph it has.
  if (e->Initialized) e->ShutdownEngine();

  e->StreamRate = sampleRate;
  // The engine rate is derived from both the stream rate and the device rate; SetSampleRate later
  // passes 0 for the device rate.
  e->EngineRate = EngineRateFor(sampleRate, deviceRate);
  e->NotifyHost = 1;
  e->Initialized = 1;
  // Taken from the option flags of the last Configure call, so Configure must come first for this
  // flag to take effect.
  e->NoRenderGraph = (e->Config.OptionFlags & kOptionNoRenderGraph) != 0 ? 1 : 0;
  e->EngineInfoUnlocked.store(0);
  // Requested and current speaker config both start from the argument, and clearing the forced
  // code makes ApplyRequestedSpeakerConfig use the requested one.
  e->RequestedSpeakerConfig = speakerConfig;
  e->SpeakerConfig = speakerConfig;
  // Only the low byte of the code goes into the settings word.
  StoreWord(e->Settings->SpeakerConfig, speakerConfig & 0xFF);
  e->ForcedSpeakerConfig = 0;
  e->VoiceManagerMode = 1;
  StoreWord(e->ReverbEnable, 0);
  for (auto& word : e->GlobalsWords) StoreWord(word, 0);
  StoreWord(e->StreamOption, 1);
  e->EngineInfoValue.store(1.0f);
  e->VoicesInUse = e->Voices2DInUse = e->Voices3DInUse = 0;

  // The total limit and the 2D slot count both equal VoiceLimit, while the 3D slot count is capped
  // at VoiceLimit; for example, VoiceLimit 64 with Voice3DLimit 100 gives 64 3D slots.
  e->VoiceLimitTotal = e->Voice2DSlots = e->Config.VoiceLimit;
  e->Voice3DSlots = e->Config.Voice3DLimit < e->Config.VoiceLimit ? e->Config.Voice3DLimit : e->Config.VoiceLimit;
  // Each table gets one entry more than its slot count, so 64 slots give 65 pointers.
  e->Slot3DTable = static_cast<CFxVoice**>(AlignedPoolAlloc((e->Voice3DSlots + 1) * sizeof(CFxVoice*)));
  e->Slot2DTable = static_cast<CFxVoice**>(AlignedPoolAlloc((e->Voice2DSlots + 1) * sizeof(CFxVoice*)));
  // If either allocation fails, ShutdownEngine releases the tables and clears Initialized, which
  // was set a few lines above.
  if (e->Slot3DTable == nullptr || e->Slot2DTable == nullptr) {
    e->ShutdownEngine();
    return E_OUTOFMEMORY;
  }
  // Zeroing the tables makes every slot start empty.
  std::memset(e->Slot3DTable, 0, (e->Voice3DSlots + 1) * sizeof(CFxVoice*));
  std::memset(e->Slot2DTable, 0, (e->Voice2DSlots + 1) * sizeof(CFxVoice*));

  if (!e->NoRenderGraph) {
    HRESULT hr;
    {
      // The pause object is scoped to this block, so the graph is built while the engine is paused
      // and the pause ends before reverb is applied.
      CEnginePause pause(e);
      hr = e->BuildGraph();
    }
    if (FAILED(hr)) {
      e->ShutdownEngine();
      return hr;
    }
    // A reverb failure returns its code directly, and the engine stays initialized with its graph
    // built.
    if (LoadWord(e->ReverbCustom) != 0) {
      hr = e->ApplyGlobalReverb();
      if (FAILED(hr)) return hr;
    }
  }
  StoreWord(e->ReverbReapply, 0);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::Shutdown() { return m_Engine->ShutdownEngine(); }

// Stops streams under a pause only when a graph was built, frees both slot tables, deletes the
// source and reverb units, and clears Initialized; the voices stay in the Voices list.
HRESULT CWdmDriverContext::ShutdownEngine() {
  if (!NoRenderGraph) {
    CEnginePause pause(this);
    StopStreams();
  }
  AlignedPoolFree(Slot3DTable);
  AlignedPoolFree(Slot2DTable);
  // Both pointers are nulled so that neither keeps pointing at freed pool memory once shutdown is
  // done.
  Slot3DTable = Slot2DTable = nullptr;
  // Source units are deleted only when a reverb unit exists, and always before the reverb unit
  // they are registered with.
  if (ReverbUnit != nullptr) {
    // Each voice's source unit is registered with the reverb unit.
    for (LIST_ENTRY* link = Voices.First(); link != nullptr; link = Voices.Next()) {
      CFxVoice* voice = CFxVoice::FromLink(link);
      if (voice->SourceUnit != nullptr) {
        delete voice->SourceUnit;
        voice->SourceUnit = nullptr;
      }
    }
    delete ReverbUnit;
    ReverbUnit = nullptr;
  }
  Initialized = 0;
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::Service() { return m_Engine->ServiceTick(); }

// ---- Speaker configuration and rate -----------------------------------------------------

HRESULT CWdmDriverContext::ApplyRequestedSpeakerConfig() {
  // A nonzero forced code overrides the requested one.
  const ULONG effective = ForcedSpeakerConfig != 0 ? ForcedSpeakerConfig : RequestedSpeakerConfig;
  if (!IsValidSpeakerConfig(effective)) return E_INVALIDARG;
  // The graph lives between Initialize and Shutdown; before that the code is
  // only kept, and Initialize brings its own.
  if (!Initialized) {
    SpeakerConfig = effective;
    StoreWord(Settings->SpeakerConfig, effective & 0xFF);
    return S_OK;
  }
  // The pause lasts until return, covering the stream stop, the host notice and the graph rebuild.
  CEnginePause pause(this);
  if (!NoRenderGraph) StopStreams();
  SpeakerConfig = effective;
  StoreWord(Settings->SpeakerConfig, effective & 0xFF);
  // The host is notified only while NotifyHost is set and a host exists; a non-success status
  // returns E_FAIL after SpeakerConfig has changed and the streams have stopped, and the graph is
  // not rebuilt.
  if (NotifyHost && Host != nullptr && Host->SpeakerConfigNotice(effective) != STATUS_SUCCESS) return E_FAIL;
  // Without a render graph there is nothing to rebuild.
  if (NoRenderGraph) return S_OK;
  return BuildGraph();
}

// Tries the new code, then a four-channel fallback for 5.1, then the previous code, returning at
// the first attempt that succeeds.
HRESULT CWdmDriverContext::ChangeSpeakerConfig(ULONG code) {
  const ULONG previous = RequestedSpeakerConfig;
  RequestedSpeakerConfig = code;
  if (SUCCEEDED(ApplyRequestedSpeakerConfig())) return S_OK;
  // For example, 0x00020006 becomes (2 << 16) + 3 = 0x00020003: the low byte 6 becomes 3, byte 2
  // is kept, and bytes 1 and 3 are dropped.
  if ((code & 0xFF) == 6) {
    // 5.1 that cannot be set up falls back to four channels (byte 2 kept).
    RequestedSpeakerConfig = (((code >> 16) & 0xFF) << 16) + 3;
    if (SUCCEEDED(ApplyRequestedSpeakerConfig())) return S_OK;
  }
  // The result of re-applying the previous code is returned, so the call can report S_OK even
  // though the requested code was not applied.
  RequestedSpeakerConfig = previous;
  return ApplyRequestedSpeakerConfig();
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetSpeakerConfig(ULONG speakerConfig) {
  return m_Engine->ChangeSpeakerConfig(speakerConfig);
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetSampleRate(ULONG speakerConfig, ULONG sampleRate) {
  CWdmDriverContext* e = m_Engine;
  if (!IsValidStreamRate(sampleRate)) return E_INVALIDARG;
  // Records whether the rate really changed before StreamRate is overwritten.
  e->RateChanged = sampleRate != e->StreamRate ? 1 : 0;
  e->StreamRate = sampleRate;
  // The stream and engine rates stay changed even if the speaker config change below fails.
  e->EngineRate = EngineRateFor(sampleRate, 0);
  return e->ChangeSpeakerConfig(speakerConfig);
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetOutputChannels(ULONG count) {
  CWdmDriverContext* e = m_Engine;
  // Output channels can be changed only before Initialize; once initialized, the call returns
  // E_NOTIMPL.
  if (e->Initialized) return E_NOTIMPL;
  // The mix graph (buses, upmix nodes, render stream) carries 6 or 8 planes.
  if (count != 6 && count != kMaxOutputChannels) return E_INVALIDARG;
  if (count == e->OutputChannels) return S_OK;
  e->OutputChannels = count;
  // The graph exists only while Initialized, so there is nothing to rebuild here.
  return S_OK;
}

// ---- Voices and stream sources ------------------------------------------------------------

// Here and in the other calls that take pointers from the property path
// (SetChannelMap, GetOutputLevels, SetUpmixParams, GetEqLevels,
// GetVersionInfo), a null pointer is refused with E_INVALIDARG before it
// could be dereferenced.

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateBuffer(IVoiceControl** voice, IVoiceReader* source,
                                                             const EngineWaveFormat* format, ULONG is3D,
                                                             ULONG voiceArgument, IUnknown* outer) {
  // The out pointer is cleared before the argument checks, so even a refused call leaves it null
  // when it can be written.
  ClearOut(voice);
  if (voice == nullptr || source == nullptr || format == nullptr) return E_INVALIDARG;
  return CFxVoice::Create(m_Engine, outer, voice, source, format, is3D, voiceArgument, CFxVoice::kKindBuffer);
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateMultichannelSource(IVoiceControl** voice, IVoiceReader* source,
                                                                         const EngineWaveFormat* format,
                                                                         IUnknown* outer) {
  ClearOut(voice);
  if (voice == nullptr || source == nullptr || format == nullptr) return E_INVALIDARG;
  return CFxVoice::Create(m_Engine, outer, voice, source, format, 0, 0, CFxVoice::kKindMultichannel);
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateStereoVoice(IVoiceControl** voice, IVoiceReader* source,
                                                                  const EngineWaveFormat* format, IUnknown* outer) {
  ClearOut(voice);
  if (voice == nullptr || source == nullptr || format == nullptr) return E_INVALIDARG;
  return CFxVoice::Create(m_Engine, outer, voice, source, format, 0, 0, CFxVoice::kKindStereoVoice);
}

HRESULT CWdmDriverContext::CreateSource(IVoiceControl** result, IVoiceReader* reader, const EngineWaveFormat* format,
                                        LONG kind) {
  // slot is a reference to the member itself, so assigning to it stores the pointer in
  // StereoSource or DeviceSource.
  CFxRefCounted*& slot = kind == CFxStereoSource::kStereoSource ? StereoSource : DeviceSource;
  // One source of each kind: a second would take the first one's place in
  // the engine while the first still plays.
  if (slot != nullptr) return ENGINE_E_NO_RESOURCES;
  // The source is constructed with placement new in aligned memory.
  void* memory = AlignedNew(sizeof(CFxStereoSource));
  if (memory == nullptr) return E_OUTOFMEMORY;
  auto* source = new (memory) CFxStereoSource();
  // This local reference keeps the source alive across Init and its possible failure.
  source->AddRef();
  const HRESULT hr = source->Init(result, reader, this, kind, format);
  if (FAILED(hr)) {
    // On failure, any interface Init already handed out is released and nulled, so the caller gets
    // nothing.
    if (result != nullptr && *result != nullptr) {
      (*result)->Release();
      *result = nullptr;
    }
    slot = nullptr;
    // Dropping the local reference on failure.
    source->Release();
    return hr;
  }
  // The slot stores the pointer without an AddRef of its own.
  slot = source;
  if (RenderStream != nullptr) {
    // The stream takes a reference of its own.
    source->AddRef();
    HRESULT attached = kind == CFxStereoSource::kStereoSource ? RenderStream->AttachStereoSource(static_cast<IStreamSource*>(source))
                                                               : RenderStream->AttachDeviceSource(static_cast<IStreamSource*>(source));
    // If attaching fails, the reference taken for the stream is dropped again.
    if (FAILED(attached)) source->Release();
  }
  // The caller's result and the reader hold the source from here.
  source->Release();
  // Init's result is returned, so a failed attach does not fail the create call.
  return hr;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateStereoSource(IVoiceControl** source, IVoiceReader* reader,
                                                                   const EngineWaveFormat* format) {
  ClearOut(source);
  if (source == nullptr || reader == nullptr || format == nullptr) return E_INVALIDARG;
  const ULONG rate = format->SamplesPerSec;
  // Only 16-bit stereo at 44100 or 48000 is accepted; any other format gets ENGINE_E_NO_RESOURCES
  // rather than E_INVALIDARG.
  if (format->BitsPerSample != 16 || format->Channels != 2 || (rate != 44100 && rate != 48000)) {
    return ENGINE_E_NO_RESOURCES;
  }
  return m_Engine->CreateSource(source, reader, format, CFxStereoSource::kStereoSource);
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateDeviceSource(IVoiceControl** source, IVoiceReader* reader,
                                                                   const EngineWaveFormat* format) {
  ClearOut(source);
  CWdmDriverContext* e = m_Engine;
  if (source == nullptr || reader == nullptr || format == nullptr) return E_INVALIDARG;
  const ULONG bits = format->BitsPerSample;
  // The rate must equal StreamRate and there must be two channels. For example, 24-bit needs
  // output format 2 or 4, 16-bit needs output format 0, and 20-bit skips the format test but still
  // fails the width check.
  const LONG outputFormat = LoadWord(e->Settings->OutputSampleFormat);
  bool ok = format->SamplesPerSec == e->StreamRate && format->Channels == 2;
  if (bits == 16) {
    ok = ok && outputFormat == 0;
  } else if (bits > 23) {
    ok = ok && (outputFormat == 2 || outputFormat == 4);
  }
  // The device source adds 16-, 24- or 32-bit integers only.
  ok = ok && (bits == 16 || bits == 24 || bits == 32);
  if (!ok) return ENGINE_E_NO_RESOURCES;
  return e->CreateSource(source, reader, format, CFxStereoSource::kDeviceSource);
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateMagicVoice(IMagicVoice** component) {
  ClearOut(component);
  if (component == nullptr) return E_INVALIDARG;
  // Its pitch shifter and echo mixer are made by Enable.
  CMagicVoice* voice = CMagicVoice::Create(m_Engine);
  if (voice == nullptr) return E_OUTOFMEMORY;
  // This AddRef is the reference handed to the caller through component.
  voice->AddRef();
  *component = voice;
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateVoiceEffect(IVoiceEffectControl** component) {
  ClearOut(component);
  if (component == nullptr) return E_INVALIDARG;
  IVoiceEffect* listener = nullptr;
  // Create fills both the caller's component and the listener that the engine keeps.
  const HRESULT hr = CVoiceEffect::Create(m_Engine, component, &listener);
  if (FAILED(hr)) return hr;
  // The engine keeps the newest component's listener (with its own reference).
  IUnknown* previous = m_Engine->VoiceEffectReverb;
  // The new listener is stored before the old one is released, so the member never points at a
  // released object.
  m_Engine->VoiceEffectReverb = listener;
  if (previous != nullptr) previous->Release();
  return S_OK;
}

// ---- Settings operations ------------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetOutputParams(LONG p0, LONG p1, LONG p2, LONG p3, LONG p4, LONG p5,
                                                                LONG p6, LONG p7) {
  // The eight arguments are packed in order into one array for the settings call.
  const LONG params[kOutputParamWords] = {p0, p1, p2, p3, p4, p5, p6, p7};
  m_Engine->Settings->SetOutputParams(params);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetChannelMap(const LONG* channelMap) {
  CWdmDriverContext* e = m_Engine;
  if (channelMap == nullptr) return E_INVALIDARG;
  // Each word names an output plane 0..7 that the render stream writes from.
  for (ULONG i = 0; i < e->OutputChannels; ++i) {
    if (channelMap[i] < 0 || channelMap[i] >= static_cast<LONG>(kMaxOutputChannels)) return E_INVALIDARG;
  }
  std::memcpy(e->ChannelMap, channelMap, e->OutputChannels * sizeof(LONG));
  // A running stream gets the engine's copy of the map, not the caller's buffer.
  if (e->RenderStream != nullptr) e->RenderStream->SetChannelMap(e->ChannelMap);
  return S_OK;
}

// Accepts the call and does nothing.
STDMETHODIMP CWdmDriverContext::XEffectsEngine::Reserved12() { return S_OK; }

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetBassEnable(ULONG enable, ULONG mode) {
  return m_Engine->SetBassEnable(enable, mode);
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetCrossover(ULONG frequency) {
  StoreWord(m_Engine->Settings->BassCrossover, frequency);
  // The crossover word is written first, then marked dirty so the bass stage picks up the new
  // value.
  m_Engine->Settings->MarkBassDirty(kBassDirtyCrossover);
  return S_OK;
}

// The argument is ignored.
STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetLowPass(ULONG) { return S_OK; }

STDMETHODIMP CWdmDriverContext::XEffectsEngine::GetOutputLevels(SHORT* levels, ULONG count) {
  CWdmDriverContext* e = m_Engine;
  // A null buffer is allowed only when the count is zero.
  if (levels == nullptr && count != 0) return E_INVALIDARG;
  if (e->RenderStream != nullptr) return e->RenderStream->GetOutputLevels(levels, count);
  // Without a render stream, every requested level reads as zero.
  for (ULONG i = 0; i < count; ++i) levels[i] = 0;
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetUpmixEnable(ULONG enable) {
  CWdmDriverContext* e = m_Engine;
  if (enable) {
    e->Config.OptionFlags |= kOptionUpmix;
  } else {
    e->Config.OptionFlags &= ~kOptionUpmix;
  }
  LONG record[kUpmixWords];
  // Reads the current upmix record, replaces only word 0 with enable and writes the record back,
  // so the other words are kept.
  e->Settings->GetUpmixParams(record, e->UpmixConsumerBit);
  record[0] = static_cast<LONG>(enable);
  e->Settings->SetUpmixParams(record);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetUpmixParams(const LONG* params) {
  if (params == nullptr) return E_INVALIDARG;
  m_Engine->Settings->SetUpmixParams(params);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetRenderOption(ULONG value) {
  StoreWord(m_Engine->RenderOption, value);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetOutputSampleFormat(ULONG code) {
  // The render stream's output write knows formats 0..5 only.
  if (code > kLastOutputSampleFormat) return E_INVALIDARG;
  StoreWord(m_Engine->Settings->OutputSampleFormat, code);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetEqMetering(ULONG enable) {
  StoreWord(m_Engine->Settings->EqMetering, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::GetEqLevels(LONG* levels) {
  CWdmDriverContext* e = m_Engine;
  CEngineSettings* s = e->Settings;
  if (levels == nullptr) return E_INVALIDARG;
  // With metering off there are no levels to report, and the call fails with E_FAIL.
  if (LoadWord(s->EqMetering) == 0) return E_FAIL;
  // Without a render stream, the stored levels are reset to silent before they are copied out.
  if (e->RenderStream == nullptr) {
    for (ULONG i = 0; i < kEqBands; ++i) StoreWord(s->EqLevels[i], kEqLevelSilent);
  }
  for (ULONG i = 0; i < kEqBands; ++i) levels[i] = LoadWord(s->EqLevels[i]);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetLfeOff(ULONG enable) {
  StoreWord(m_Engine->Settings->LfeOff, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetBassManagerBypass(ULONG enable) {
  StoreWord(m_Engine->Settings->BassManagerBypass, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetDither(ULONG enable) {
  // Dither can change only before Initialize.
  if (m_Engine->Initialized) return E_FAIL;
  StoreWord(m_Engine->Settings->DitherEnable, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::GetVersionInfo(void* record) {
  if (record == nullptr) return E_INVALIDARG;
  // Copies kVersionRecordBytes bytes, so the caller's buffer must hold at least that many.
  std::memcpy(record, m_Engine->Settings->VersionRecord, kVersionRecordBytes);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetDecoderBoost(ULONG enable) {
  StoreWord(m_Engine->Settings->DecoderBoost, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetDownmix(ULONG enable) {
  StoreWord(m_Engine->Settings->Downmix, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetVirtualizerFlags(ULONG flags) {
  StoreWord(m_Engine->Settings->VirtualizerFlags, flags);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetHighRateVoicePath(ULONG enable) {
  StoreWord(m_Engine->Settings->HighRateVoicePath, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetVoiceGain(FLOAT gain) { return m_Engine->SetVoiceGain(gain); }

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetDrcLimit(LONG limitDb16) {
  // The Q10 gain is scaled by 32 before it is stored; for example, a gain of 1024 is stored as
  // 32768.
  StoreWord(m_Engine->Settings->DrcLimit, DbToGainQ10(limitDb16) * 32);
  return S_OK;
}
