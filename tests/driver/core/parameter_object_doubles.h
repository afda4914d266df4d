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

namespace paramtest {

#define UNUSED_ENGINE_CALL(name, ...) \
  STDMETHODIMP name(__VA_ARGS__) override { return E_NOTIMPL; }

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
  UNUSED_ENGINE_CALL(CreateStereoSource, IStreamSource**, IVoiceReader*, const EngineWaveFormat*)
  UNUSED_ENGINE_CALL(GetOutputLevels, SHORT*, ULONG)
  UNUSED_ENGINE_CALL(SetOutputChannels, ULONG)
  UNUSED_ENGINE_CALL(CreateMagicVoice, IMagicVoice**)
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
  UNUSED_ENGINE_CALL(CreateDeviceSource, IStreamSource**, IVoiceReader*, const EngineWaveFormat*)
  UNUSED_ENGINE_CALL(CreateVoiceEffect, IVoiceEffectControl**)
  UNUSED_ENGINE_CALL(SetDrcLimit, LONG)

  std::map<std::string, int> offers = {{"bass", 1}, {"neo", 1}, {"level", 1}};
  std::map<std::string, int> refuse;  // by call name
  std::vector<std::string> calls;
  std::vector<LONG> outputParams;
  LONG outputLevel = 0;
  int refs = 1;
};

// The miniport as the objects see it: the engine, and registrations by id and flag.
class CFakeMiniport final : public IMiniportPrivate {
 public:
  explicit CFakeMiniport(CFakeEngine* engine) : engine(engine) {}
  ~CFakeMiniport() {
    for (auto& [key, object] : registered) object->Release();
  }
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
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
  // (id * 2 + flag, object): flag 1 a private item, flag 0 a node-value key.
  std::vector<std::pair<ULONG, IParameterBlock*>> registered;
};

}  // namespace paramtest
