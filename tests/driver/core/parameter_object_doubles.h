// Doubles for the parameter objects: an engine that records the calls of the
// interfaces they drive and can refuse them, and the miniport's private
// interface that hands out that engine and records registrations.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "driver/core/core_interfaces.h"
#include "driver/core/parameter_block.h"
#include "driver/engine/engine_interfaces.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/magic_voice.h"
#include "driver/engine/voice_effect.h"

namespace paramtest {

#define UNUSED_ENGINE_CALL(name, ...) \
  STDMETHODIMP name(__VA_ARGS__) override { return E_NOTIMPL; }

// The engine's voice components: each call recorded as "Name(args)".
class CFakeMagicVoice final : public IMagicVoice {
 public:
  explicit CFakeMagicVoice(std::vector<std::string>* log) : log(log) {}
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  HRESULT Log(const std::string& call) {
    log->push_back(call);
    return S_OK;
  }
  STDMETHODIMP Enable(ULONG on) override { return Log("Enable(" + std::to_string(on) + ")"); }
  STDMETHODIMP SetEchoSwitch(ULONG on) override { return Log("SetEchoSwitch(" + std::to_string(on) + ")"); }
  STDMETHODIMP SetEchoLevel(LONG level) override { return Log("SetEchoLevel(" + std::to_string(level) + ")"); }
  STDMETHODIMP SetEchoEnvironment(const I3dl2ListenerRecord* r) override {
    return Log("SetEchoEnvironment(" + std::to_string(r->Reflections) + ")");
  }
  STDMETHODIMP SetPitchSwitch(ULONG) override { return Log("SetPitchSwitch"); }
  STDMETHODIMP SetPitchShift(LONG) override { return Log("SetPitchShift"); }
  STDMETHODIMP ProcessPlanar16(SHORT*, SHORT*, ULONG) override { return Log("ProcessPlanar16"); }
  STDMETHODIMP ProcessInterleaved32(LONG*, ULONG, ULONG) override { return Log("ProcessInterleaved32"); }
  STDMETHODIMP ProcessInterleaved16(SHORT*, ULONG frames, ULONG mix) override {
    return Log("ProcessInterleaved16(" + std::to_string(frames) + "," + std::to_string(mix) + ")");
  }
  STDMETHODIMP SetPresetMode(ULONG mode) override { return Log("SetPresetMode(" + std::to_string(mode) + ")"); }
  STDMETHODIMP SetPreset(ULONG preset) override { return Log("SetPreset(" + std::to_string(preset) + ")"); }
  std::vector<std::string>* log;
  int refs = 1;
};

class CFakeVoiceEffect final : public IVoiceEffectControl {
 public:
  explicit CFakeVoiceEffect(std::vector<std::string>* log) : log(log) {}
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  HRESULT Log(const std::string& name, ULONG v) {
    log->push_back(name + "(" + std::to_string(v) + ")");
    return S_OK;
  }
  STDMETHODIMP SetReverbSwitch(ULONG v) override { return Log("SetReverbSwitch", v); }
  STDMETHODIMP SetMagicSwitch(ULONG v) override { return Log("SetMagicSwitch", v); }
  STDMETHODIMP SetEnvironmentIndex(ULONG v) override { return Log("SetEnvironmentIndex", v); }
  STDMETHODIMP SetPitchSwitch(ULONG v) override { return Log("SetPitchSwitch", v); }
  STDMETHODIMP SetPitchIndex(ULONG v) override { return Log("SetPitchIndex", v); }
  STDMETHODIMP SetEchoSwitch(ULONG v) override { return Log("SetEchoSwitch", v); }
  STDMETHODIMP SetEchoLevel(LONG v) override { return Log("SetEchoLevel", static_cast<ULONG>(v)); }
  STDMETHODIMP SetMode(ULONG v) override { return Log("SetMode", v); }
  STDMETHODIMP ProcessFloatPlanar(float*, float*, ULONG frames, ULONG) override { return Log("ProcessFloatPlanar", frames); }
  STDMETHODIMP ProcessInterleaved32(LONG*, ULONG frames, ULONG) override { return Log("ProcessInterleaved32", frames); }
  STDMETHODIMP ProcessInterleaved16(SHORT*, ULONG frames, ULONG) override { return Log("ProcessInterleaved16", frames); }
  std::vector<std::string>* log;
  int refs = 1;
};

class CFakeEngine final : public IEffectsEngine,
                          public IEngineBassManagement,
                          public IEngineFilterBankUpmixer,
                          public IEngineOutputLevel {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (iid == IID_IEngineBassManagement && offers.count("bass")) *object = static_cast<IEngineBassManagement*>(this);
    if (iid == IID_IEngineFilterBankUpmixer && offers.count("neo")) *object = static_cast<IEngineFilterBankUpmixer*>(this);
    if (iid == IID_IEngineOutputLevel && offers.count("level")) *object = static_cast<IEngineOutputLevel*>(this);
    if (iid == IID_IEffectsEngine) *object = static_cast<IEffectsEngine*>(this);
    if (*object == nullptr) return E_NOINTERFACE;
    ++refs;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }

  // The calls the objects make, and which of them fail.
  HRESULT Record(const std::string& call) {
    calls.push_back(call);
    return refuse.count(call.substr(0, call.find('('))) ? E_FAIL : S_OK;
  }
  STDMETHODIMP SetOutputParams(LONG a, LONG b, LONG c, LONG d, LONG e, LONG f, LONG g, LONG h) override {
    outputParams = {a, b, c, d, e, f, g, h};
    return Record("SetOutputParams");
  }
  STDMETHODIMP SetEnable(ULONG enable, ULONG mode) override {
    return Record("SetEnable(" + std::to_string(enable) + "," + std::to_string(mode) + ")");
  }
  STDMETHODIMP SetCrossover(LONG hz) override { return Record("SetCrossover(" + std::to_string(hz) + ")"); }
  STDMETHODIMP SetBassGain(FLOAT db) override { return Record("SetBassGain(" + std::to_string(int(db)) + ")"); }
  STDMETHODIMP SetSpeakerSize(ULONG slot, LONG size) override {
    return Record("SetSpeakerSize(" + std::to_string(slot) + "," + std::to_string(size) + ")");
  }
  STDMETHODIMP SetCompensation(LONG v) override { return Record("SetCompensation(" + std::to_string(v) + ")"); }
  STDMETHODIMP SetSpeakerPosition(ULONG, FLOAT, FLOAT) override { return Record("SetSpeakerPosition"); }
  STDMETHODIMP SetDelays(LONG c, LONG s, LONG b) override {
    return Record("SetDelays(" + std::to_string(c) + "," + std::to_string(s) + "," + std::to_string(b) + ")");
  }
  STDMETHODIMP SetParams(const FilterBankUpmixerRecord* r) override {
    return Record("SetParams(" + std::to_string(r->Word0) + "," + std::to_string(r->Word1) + "," +
                  std::to_string(r->Word2) + "," + std::to_string(r->Word3) + ")");
  }
  STDMETHODIMP SetEnable(LONG) override { return Record("NeoSetEnable"); }
  STDMETHODIMP SetSmartMode(LONG mode) override { return Record("SetSmartMode(" + std::to_string(mode) + ")"); }
  STDMETHODIMP SetLevel(LONG level) override {
    outputLevel = level;
    return Record("SetLevel");
  }

  UNUSED_ENGINE_CALL(Initialize, ULONG, ULONG, ULONG)
  UNUSED_ENGINE_CALL(Shutdown)
  UNUSED_ENGINE_CALL(Configure, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG)
  UNUSED_ENGINE_CALL(CreateBuffer, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*, ULONG, ULONG, IUnknown*)
  UNUSED_ENGINE_CALL(Service)
  UNUSED_ENGINE_CALL(SetSpeakerConfig, ULONG)
  UNUSED_ENGINE_CALL(SetSampleRate, ULONG, ULONG)
  UNUSED_ENGINE_CALL(SetChannelMap, const LONG*)
  UNUSED_ENGINE_CALL(Reserved12)
  UNUSED_ENGINE_CALL(SetBassEnable, ULONG, ULONG)
  UNUSED_ENGINE_CALL(SetCrossover, ULONG)
  UNUSED_ENGINE_CALL(SetLowPass, ULONG)
  UNUSED_ENGINE_CALL(CreateStereoSource, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*)
  UNUSED_ENGINE_CALL(GetOutputLevels, SHORT*, ULONG)
  UNUSED_ENGINE_CALL(SetOutputChannels, ULONG)
  STDMETHODIMP CreateMagicVoice(IMagicVoice** component) override {
    magicVoice.AddRef();
    *component = &magicVoice;
    return S_OK;
  }
  UNUSED_ENGINE_CALL(SetUpmixEnable, ULONG)
  UNUSED_ENGINE_CALL(SetUpmixParams, const LONG*)
  UNUSED_ENGINE_CALL(SetRenderOption, ULONG)
  UNUSED_ENGINE_CALL(SetOutputSampleFormat, ULONG)
  UNUSED_ENGINE_CALL(SetEqMetering, ULONG)
  UNUSED_ENGINE_CALL(GetEqLevels, LONG*)
  UNUSED_ENGINE_CALL(SetLfeOff, ULONG)
  UNUSED_ENGINE_CALL(SetBassManagerBypass, ULONG)
  UNUSED_ENGINE_CALL(CreateMultichannelSource, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*, IUnknown*)
  UNUSED_ENGINE_CALL(SetDither, ULONG)
  UNUSED_ENGINE_CALL(GetVersionInfo, void*)
  UNUSED_ENGINE_CALL(SetDecoderBoost, ULONG)
  UNUSED_ENGINE_CALL(SetDownmix, ULONG)
  UNUSED_ENGINE_CALL(SetVirtualizerFlags, ULONG)
  UNUSED_ENGINE_CALL(SetHighRateVoicePath, ULONG)
  UNUSED_ENGINE_CALL(SetVoiceGain, FLOAT)
  UNUSED_ENGINE_CALL(CreateStereoVoice, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*, IUnknown*)
  UNUSED_ENGINE_CALL(CreateDeviceSource, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*)
  STDMETHODIMP CreateVoiceEffect(IVoiceEffectControl** component) override {
    voiceEffect.AddRef();
    *component = &voiceEffect;
    return S_OK;
  }
  UNUSED_ENGINE_CALL(SetDrcLimit, LONG)

  std::map<std::string, int> offers = {{"bass", 1}, {"neo", 1}, {"level", 1}};
  std::map<std::string, int> refuse;  // by call name
  std::vector<std::string> calls;
  std::vector<LONG> outputParams;
  std::vector<std::string> componentCalls;
  CFakeMagicVoice magicVoice{&componentCalls};
  CFakeVoiceEffect voiceEffect{&componentCalls};
  LONG outputLevel = 0;
  int refs = 1;
};

// The miniport as the objects see it: the engine, and registrations by id and flag.
class CFakeMiniport final : public IMiniportPrivate, public IMiniportControl {
 public:
  explicit CFakeMiniport(CFakeEngine* engine) : engine(engine) {}
  ~CFakeMiniport() {
    for (auto& [key, object] : registered) object->Release();
  }
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    *object = nullptr;
    if (!IsEqualGUID(iid, IID_IMiniportControl)) return STATUS_INVALID_PARAMETER;
    *object = static_cast<IMiniportControl*>(this);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // IMiniportControl: only the monitor mode is recorded.
  STDMETHODIMP_(NTSTATUS) ApplyOutputFormat() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ReapplyOutputFormat() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) RestartMonitor() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(PKMUTEX) GetMutex() override { return nullptr; }
  STDMETHODIMP_(NTSTATUS) GetFunctionInfo(PVOID) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetParameterObject(ULONG, IParameterBlock**) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reserved9() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reserved10() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) SetMonitorMode(ULONG Mode) override {
    monitorModes.push_back(Mode);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetConnectionPins(PULONG, PULONG, PULONG, PULONG, PULONG, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) RegisterPropertyHandler(ULONG Id, IParameterBlock* Object, ULONG Flag) override {
    Object->AddRef();
    registered.push_back({Id * 2 + Flag, Object});
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetEffectsEngine(IEffectsEngine** Engine) override {
    *Engine = engine;
    return engine != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  }
  STDMETHODIMP_(NTSTATUS) ValidateFormat(BOOLEAN, PKSDATAFORMAT, PWAVEFORMATEX*) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) WaitForIdle() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) DeviceStarted() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) NewInternalStream(PMINIPORTWAVECYCLICSTREAM*, PDMACHANNEL*, PSERVICEGROUP*, PWAVEFORMATEX,
                                            BOOLEAN, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) NotifyPort(PSERVICEGROUP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetSubdeviceNames(PWSTR, PWSTR) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetStreamStatus(PULONG, PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }

  CFakeEngine* engine;
  int refs = 1;
  std::vector<ULONG> monitorModes;
  // (id * 2 + flag, object): flag 1 a private item, flag 0 a node-value key.
  std::vector<std::pair<ULONG, IParameterBlock*>> registered;
};

}  // namespace paramtest
