// IEffectsEngine: the settings operations of the main interface, and its
// lifecycle operations (Configure, Initialize, Shutdown, the graph, voices and
// sources), which arrive with the stream graph. Until then those answer
// E_NOTIMPL and leave the engine as it is: no graph is ever built, so the
// processing tick stays idle and no render stream exists.
#include <cstring>

#include "driver/engine/db_to_gain_q10.h"
#include "driver/engine/framework_log.h"
#include "driver/engine/render_stream.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

constexpr ULONG kLastOutputSampleFormat = 5;
constexpr ULONG kMaxOutputChannels = 8;

HRESULT NotBuilt(const char* operation) {
  FrameworkLog("IEffectsEngine::%s: not built yet", operation);
  return E_NOTIMPL;
}

template <class T>
void ClearOut(T** out) {
  if (out != nullptr) *out = nullptr;
}

}  // namespace

// ---- Lifecycle, graph, voices and sources ----------------------------------------------

STDMETHODIMP CWdmDriverContext::XEffectsEngine::Initialize(ULONG, ULONG, ULONG) { return NotBuilt("Initialize"); }

STDMETHODIMP CWdmDriverContext::XEffectsEngine::Shutdown() {
  m_Engine->Initialized = 0;
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::Configure(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG,
                                                          ULONG, ULONG) {
  return NotBuilt("Configure");
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateBuffer(IVoiceControl** voice, IVoiceReader*,
                                                             const EngineWaveFormat*, ULONG, ULONG, IUnknown*) {
  ClearOut(voice);
  return NotBuilt("CreateBuffer");
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::Service() {
  CWdmDriverContext* e = m_Engine;
  PKEVENT busy = e->Event(kEngineEventTick);
  KeClearEvent(busy);
  if (e->PauseCount.load() != 0 || e->MainNode == nullptr) {
    KeSetEvent(busy, 0, FALSE);
    return S_OK;
  }
  // The block loop runs the graph's buses; it arrives with the graph, which
  // nothing builds yet, so MainNode is always null above.
  KeSetEvent(busy, 0, FALSE);
  return NotBuilt("Service");
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetSpeakerConfig(ULONG) { return NotBuilt("SetSpeakerConfig"); }

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetSampleRate(ULONG, ULONG) { return NotBuilt("SetSampleRate"); }

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateStereoSource(IStreamSource** source, IVoiceReader*,
                                                                   const EngineWaveFormat*) {
  ClearOut(source);
  return NotBuilt("CreateStereoSource");
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateMagicVoice(IMagicVoice** component) {
  ClearOut(component);
  return NotBuilt("CreateMagicVoice");
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateMultichannelSource(IVoiceControl** voice, IVoiceReader*,
                                                                         const EngineWaveFormat*, IUnknown*) {
  ClearOut(voice);
  return NotBuilt("CreateMultichannelSource");
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateStereoVoice(IVoiceControl** voice, IVoiceReader*,
                                                                  const EngineWaveFormat*, IUnknown*) {
  ClearOut(voice);
  return NotBuilt("CreateStereoVoice");
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateDeviceSource(IStreamSource** source, IVoiceReader*,
                                                                   const EngineWaveFormat*) {
  ClearOut(source);
  return NotBuilt("CreateDeviceSource");
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::CreateVoiceEffect(IVoiceEffectControl** component) {
  ClearOut(component);
  return NotBuilt("CreateVoiceEffect");
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetOutputChannels(ULONG count) {
  CWdmDriverContext* e = m_Engine;
  if (e->Initialized) return E_NOTIMPL;
  // The count sizes the channel map copies and the graph's plane tables.
  if (count == 0 || count > kMaxOutputChannels) return E_INVALIDARG;
  if (count == e->OutputChannels) return S_OK;
  e->OutputChannels = count;
  if (e->GraphBuilt == 1) return NotBuilt("SetOutputChannels (graph rebuild)");
  return S_OK;
}

// ---- Settings operations ------------------------------------------------------------

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetOutputParams(LONG p0, LONG p1, LONG p2, LONG p3, LONG p4, LONG p5,
                                                                LONG p6, LONG p7) {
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
  if (e->RenderStream != nullptr) e->RenderStream->SetChannelMap(e->ChannelMap);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::Reserved12() { return S_OK; }

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetBassEnable(ULONG enable, ULONG mode) {
  return m_Engine->SetBassEnable(enable, mode);
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetCrossover(ULONG frequency) {
  StoreWord(m_Engine->Settings->BassCrossover, frequency);
  m_Engine->Settings->MarkBassDirty(kBassDirtyCrossover);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::SetLowPass(ULONG) { return S_OK; }

STDMETHODIMP CWdmDriverContext::XEffectsEngine::GetOutputLevels(SHORT* levels, ULONG count) {
  CWdmDriverContext* e = m_Engine;
  if (levels == nullptr && count != 0) return E_INVALIDARG;
  if (e->RenderStream != nullptr) return e->RenderStream->GetOutputLevels(levels, count);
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
  if (LoadWord(s->EqMetering) == 0) return E_FAIL;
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
  if (m_Engine->Initialized) return E_FAIL;
  StoreWord(m_Engine->Settings->DitherEnable, enable);
  return S_OK;
}

STDMETHODIMP CWdmDriverContext::XEffectsEngine::GetVersionInfo(void* record) {
  if (record == nullptr) return E_INVALIDARG;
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
  StoreWord(m_Engine->Settings->DrcLimit, DbToGainQ10(limitDb16) * 32);
  return S_OK;
}
