// CWdmDriverContext: the effects engine object. One aggregatable object in
// aligned non-paged pool with twenty interface sub-objects (twenty-two
// interface ids), the settings record they write, the call-out to the engine
// host, the three notification events and the coefficient records. The wave
// miniport creates it once with EffectsEngineFactory.
#pragma once
#include <unknwn.h>
#include <wdm.h>

#include <atomic>

#include "driver/engine/effect_modules.h"
#include "driver/engine/engine_effect_objects.h"
#include "driver/engine/engine_interfaces.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/engine_tick_trace.h"
#include "driver/engine/fx_list.h"
#include "driver/engine/fx_listener.h"
#include "driver/engine/fx_ref_counted.h"

class CFxMixBus;
class CUpmixNode;
class CFxVoiceMixer;
class CReverbUnit;
class CFxDelayNode;
class CFxVoice;
class CFxVoicePort;

// Creates the engine for the wave miniport. host is kept as a plain pointer;
// outer is the outer unknown to aggregate under (null: none). On success
// *engine holds the IEffectsEngine interface with the only reference.
HRESULT EffectsEngineFactory(IEffectsEngine** engine, IEngineHost* host, IUnknown* outer);

// Clears the 32-bit field at byte 20 of the caller's 48-byte capability record.
LONG QueryEngineCaps(PVOID capsRecord);

// Event indexes.
constexpr ULONG kEngineEventTick = 0;          // busy while the processing tick runs
constexpr ULONG kEngineEventPitchShift = 1;    // around the pitch shifter
constexpr ULONG kEngineEventVoiceEffect = 2;   // busy while the voice-effect components run
constexpr ULONG kEngineEventCount = 3;

// OptionFlags bits.
constexpr ULONG kOptionFirst = 0x01;
constexpr ULONG kOptionSecond = 0x10;
constexpr ULONG kOptionNoRenderGraph = 0x20;
constexpr ULONG kOptionUpmix = 0x80;
constexpr ULONG kOptionThird = 0x100;

// The configuration block written by IEffectsEngine::Configure.
struct EngineConfigBlock {
  ULONG VoiceLimit;
  ULONG Voice3DLimit;
  ULONG OptionFlags;
  ULONG ConfigWord5;
  ULONG Spare[16];
};
static_assert(sizeof(EngineConfigBlock) == 80, "Configure clears 80 bytes");

// The global reverb's I3DL2 record, kept as twelve atomic words so the
// processing tick can read it while a property request replaces it.
class CAtomicI3dl2Record {
 public:
  void Store(const I3dl2ListenerRecord& record);
  I3dl2ListenerRecord Load() const;

 private:
  std::atomic<uint32_t> m_Words[sizeof(I3dl2ListenerRecord) / 4];
};

class CWdmDriverContext {
 public:
  // Interface sub-objects: each forwards QueryInterface, AddRef and Release to
  // the engine's outer unknown and implements its operations on the engine.
  template <class Interface>
  class XFacet : public Interface {
   public:
    explicit XFacet(CWdmDriverContext* engine) : m_Engine(engine) {}
    CWdmDriverContext* Engine() const { return m_Engine; }
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

   protected:
    CWdmDriverContext* const m_Engine;
  };

  class XEffectsEngine : public XFacet<IEffectsEngine> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP Initialize(ULONG sampleRate, ULONG speakerConfig, ULONG deviceRate) override;
    STDMETHODIMP Shutdown() override;
    STDMETHODIMP Configure(ULONG voiceLimit, ULONG voice3DLimit, ULONG option1, ULONG option2, ULONG word5,
                           ULONG upmixSwitch, ULONG option3, ULONG word8, ULONG deviceRate, ULONG latencyMs) override;
    STDMETHODIMP CreateBuffer(IVoiceControl** voice, IVoiceReader* source, const EngineWaveFormat* format, ULONG is3D,
                              ULONG voiceArgument, IUnknown* outer) override;
    STDMETHODIMP Service() override;
    STDMETHODIMP SetSpeakerConfig(ULONG speakerConfig) override;
    STDMETHODIMP SetSampleRate(ULONG speakerConfig, ULONG sampleRate) override;
    STDMETHODIMP SetOutputParams(LONG p0, LONG p1, LONG p2, LONG p3, LONG p4, LONG p5, LONG p6, LONG p7) override;
    STDMETHODIMP SetChannelMap(const LONG* channelMap) override;
    STDMETHODIMP Reserved12() override;
    STDMETHODIMP SetBassEnable(ULONG enable, ULONG mode) override;
    STDMETHODIMP SetCrossover(ULONG frequency) override;
    STDMETHODIMP SetLowPass(ULONG enable) override;
    STDMETHODIMP CreateStereoSource(IVoiceControl** source, IVoiceReader* reader,
                                    const EngineWaveFormat* format) override;
    STDMETHODIMP GetOutputLevels(SHORT* levels, ULONG count) override;
    STDMETHODIMP SetOutputChannels(ULONG count) override;
    STDMETHODIMP CreateMagicVoice(IMagicVoice** component) override;
    STDMETHODIMP SetUpmixEnable(ULONG enable) override;
    STDMETHODIMP SetUpmixParams(const LONG* params) override;
    STDMETHODIMP SetRenderOption(ULONG value) override;
    STDMETHODIMP SetOutputSampleFormat(ULONG code) override;
    STDMETHODIMP SetEqMetering(ULONG enable) override;
    STDMETHODIMP GetEqLevels(LONG* levels) override;
    STDMETHODIMP SetLfeOff(ULONG enable) override;
    STDMETHODIMP SetBassManagerBypass(ULONG enable) override;
    STDMETHODIMP CreateMultichannelSource(IVoiceControl** voice, IVoiceReader* source, const EngineWaveFormat* format,
                                          IUnknown* outer) override;
    STDMETHODIMP SetDither(ULONG enable) override;
    STDMETHODIMP GetVersionInfo(void* record) override;
    STDMETHODIMP SetDecoderBoost(ULONG enable) override;
    STDMETHODIMP SetDownmix(ULONG enable) override;
    STDMETHODIMP SetVirtualizerFlags(ULONG flags) override;
    STDMETHODIMP SetHighRateVoicePath(ULONG enable) override;
    STDMETHODIMP SetVoiceGain(FLOAT gain) override;
    STDMETHODIMP CreateStereoVoice(IVoiceControl** voice, IVoiceReader* source, const EngineWaveFormat* format,
                                   IUnknown* outer) override;
    STDMETHODIMP CreateDeviceSource(IVoiceControl** source, IVoiceReader* reader,
                                    const EngineWaveFormat* format) override;
    STDMETHODIMP CreateVoiceEffect(IVoiceEffectControl** component) override;
    STDMETHODIMP SetDrcLimit(LONG limitDb16) override;
  };

  class XGlobals : public XFacet<IEngineGlobals> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetFirstWord(LONG value) override;
    STDMETHODIMP SetSecondWord(LONG value) override;
    STDMETHODIMP SetThirdWord(LONG value) override;
  };

  class XGlobalReverb : public XFacet<IEngineGlobalReverb> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetReverb(const I3dl2ListenerRecord* record, ULONG flags) override;
    STDMETHODIMP SetReverbLevel(LONG level0, LONG level1) override;
  };

  class XStreamOption : public XFacet<IEngineStreamOption> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetOption(LONG value) override;
  };

  class XSpeakerLayout : public XFacet<IEngineSpeakerLayout> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP Enable(ULONG enable) override;
    STDMETHODIMP SetSpeakerPosition(ULONG speaker, FLOAT x, FLOAT y, FLOAT z) override;
    STDMETHODIMP SetDistance0dB(FLOAT distance) override;
    STDMETHODIMP GetSpeakerGain(ULONG speaker, LONG* gainDb16) override;
    STDMETHODIMP SetSpeakerFlag(ULONG speaker, UCHAR flag) override;
    STDMETHODIMP SetHeadphonesAsRear(UCHAR enable) override;
  };

  class XEqualizer : public XFacet<IEngineEqualizer> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetEnable(ULONG enable) override;
    STDMETHODIMP SetBandAllChannels(ULONG band, LONG gainDb16) override;
    STDMETHODIMP SetBandGain(ULONG channel, ULONG band, LONG gainDb16) override;
  };

  class XKaraoke : public XFacet<IEngineKaraoke> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP EnableKaraoke(ULONG enable) override;
    STDMETHODIMP EnableKeyShift(ULONG enable) override;
    STDMETHODIMP SetKeyShiftLevel(LONG level) override;
    STDMETHODIMP EnableVocalCancel(ULONG enable) override;
    STDMETHODIMP SetVocalCancelLevel(LONG level) override;
  };

  class XMatrixDecoder : public XFacet<IEngineMatrixDecoder> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetParams(LONG* record) override;
    STDMETHODIMP GetParams(LONG* record) override;
    STDMETHODIMP Reserved() override;
  };

  class XHeadphoneVirtualizer : public XFacet<IEngineHeadphoneVirtualizer> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP Enable(ULONG enable) override;
    STDMETHODIMP SetRoom(LONG room) override;
  };

  class XHeadphoneV2 : public XFacet<IEngineHeadphoneV2> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP Enable(ULONG enable) override;
  };

  class XVirtualSpeaker : public XFacet<IEngineVirtualSpeaker> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP Enable(ULONG enable) override;
    STDMETHODIMP SetMode(LONG mode) override;
  };

  class XFilterBankUpmixer : public XFacet<IEngineFilterBankUpmixer> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetParams(const FilterBankUpmixerRecord* record) override;
    STDMETHODIMP SetEnable(LONG value) override;
  };

  class XBassManagement : public XFacet<IEngineBassManagement> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetEnable(ULONG enable, ULONG mode) override;
    STDMETHODIMP SetCrossover(LONG frequency) override;
    STDMETHODIMP SetBassGain(FLOAT gainDb) override;
    STDMETHODIMP SetSpeakerSize(ULONG slot, LONG size) override;
    STDMETHODIMP SetCompensation(LONG value) override;
    STDMETHODIMP SetSpeakerPosition(ULONG speaker, FLOAT x, FLOAT y) override;
    STDMETHODIMP SetDelays(LONG centre, LONG side, LONG back) override;
  };

  class XOutputLevel : public XFacet<IEngineOutputLevel> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetSmartMode(LONG mode) override;
    STDMETHODIMP SetLevel(LONG value) override;
  };

  class XVoiceDefaults : public XFacet<IEngineVoiceDefaults> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetVoiceGain(FLOAT gain) override;
    STDMETHODIMP SetDefault1(LONG value) override;
    STDMETHODIMP SetDefault2(LONG value) override;
    STDMETHODIMP SetDefault3(LONG value) override;
    STDMETHODIMP SetDefault4(LONG value) override;
    STDMETHODIMP SetDefault5(LONG value) override;
  };

  class XEffectModules : public XFacet<IEngineEffectModules> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetModuleAEnable(LONG value) override;
    STDMETHODIMP SetModuleAParam1(LONG value) override;
    STDMETHODIMP SetModuleAParam2(LONG value) override;
    STDMETHODIMP SetModuleDEnable(LONG value) override;
    STDMETHODIMP SetModuleDParam1(LONG value) override;
    STDMETHODIMP SetModuleDParam2(LONG value) override;
    STDMETHODIMP SetModuleDParam3(LONG value) override;
    STDMETHODIMP SetModuleCEnable(LONG value) override;
    STDMETHODIMP SetModuleCParam(LONG value) override;
    STDMETHODIMP SetModuleBEnable(LONG value) override;
    STDMETHODIMP SetModuleBLevel(LONG value) override;
    STDMETHODIMP SetModuleBMode(LONG value) override;
  };

  class X3DHeadphone : public XFacet<IEngine3DHeadphone> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP Enable(ULONG enable) override;
    STDMETHODIMP SetParam1(LONG value) override;
    STDMETHODIMP SetParam2(FLOAT value) override;
    STDMETHODIMP SetParam3(LONG value) override;
    STDMETHODIMP SetParam4(FLOAT value) override;
  };

  class X3DSpeaker : public XFacet<IEngine3DSpeaker> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP Enable(ULONG enable) override;
    STDMETHODIMP SetParam1(FLOAT value) override;
    STDMETHODIMP SetParam2(LONG value) override;
    STDMETHODIMP SetParam3(FLOAT value) override;
    STDMETHODIMP SetParam4(LONG value) override;
    STDMETHODIMP SetParam5(FLOAT value) override;
  };

  class XDipole : public XFacet<IEngineDipole> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP SetEnable(LONG value) override;
    STDMETHODIMP SetMode(LONG value) override;
  };

  class XSfx : public XFacet<IEngineSfx> {
   public:
    using XFacet::XFacet;
    STDMETHODIMP Enable(ULONG enable) override;
    STDMETHODIMP SetHeadphoneOutput(ULONG headphones) override;
    STDMETHODIMP SetSpeakerMode(ULONG mode) override;
    STDMETHODIMP SetSFXHpRoom(ULONG room) override;
    STDMETHODIMP SetParam4(ULONG value) override;
    STDMETHODIMP SetParam5(ULONG value) override;
  };

  // The non-delegating unknown: the interface table and the engine's life.
  class XInnerUnknown : public CFxRefCounted {
   public:
    XInnerUnknown(CWdmDriverContext* engine, IUnknown* outer) : CFxRefCounted(outer), m_Engine(engine) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    // Runs the engine destructor; with bit 0 of flags frees the engine.
    void DeletingDestructor(ULONG flags) override;

   private:
    CWdmDriverContext* const m_Engine;
  };

  explicit CWdmDriverContext(IUnknown* outer);
  ~CWdmDriverContext();
  CWdmDriverContext(const CWdmDriverContext&) = delete;
  CWdmDriverContext& operator=(const CWdmDriverContext&) = delete;

  // The engine's call-out to its host: codes 1 and 129 reach the host's
  // render-output request with a copy of the format; others give E_NOTIMPL.
  virtual HRESULT HostRequest(ULONG code, IStreamControl** renderObject, CRenderStream* stream,
                              const EngineWaveFormat* format, ULONG_PTR arg);

  // Initialisation after construction (factory step 4): settings, events,
  // coefficient records, configuration defaults.
  HRESULT InitializeObject(IEngineHost* host);

  // The render-effect objects that setters create (see engine_effect_objects.h).
  const EngineEffectObjects& EffectObjects() const { return *m_EffectObjects; }
  void UseEffectObjects(const EngineEffectObjects* objects) {
    m_EffectObjects = objects != nullptr ? objects : &kEngineEffectObjects;
  }
  // The effect-module factories the mix buses call (see effect_modules.h).
  const EngineEffectModules& EffectModules() const {
    return m_EffectModules != nullptr ? *m_EffectModules : kEngineEffectModules;
  }
  void UseEffectModules(const EngineEffectModules* modules) { m_EffectModules = modules; }

  // The engine behind one of its own IEffectsEngine pointers.
  static CWdmDriverContext* FromInterface(IEffectsEngine* engine) {
    return static_cast<XEffectsEngine*>(engine)->Engine();
  }

  IUnknown* OuterUnknown() const { return m_InnerUnknown.OuterUnknown(); }
  XInnerUnknown* InnerUnknown() { return &m_InnerUnknown; }
  PKEVENT Event(ULONG index) const { return Events != nullptr && index < kEngineEventCount ? Events[index] : nullptr; }

  // Copies the voice-default settings into every listener and commits them.
  void ApplyVoiceDefaultsToListeners();
  // The speaker-layout geometry of one slot from its distance and Distance0dB.
  void StoreSpeakerGain(ULONG slot, FLOAT gain);
  // Shared by IEffectsEngine::SetBassEnable and IEngineBassManagement::SetEnable.
  HRESULT SetBassEnable(ULONG enable, ULONG mode);
  HRESULT SetVoiceGain(FLOAT gain);
  // Applies ReverbRecord and ReverbEnable to the reverb unit (E_NOTIMPL without a graph).
  HRESULT ApplyGlobalReverb();

  // ---- Voices, listeners and the reverb unit (wdm_driver_context_voices.cpp) ----
  // The voice list: voices link themselves in at initialisation, out at teardown.
  void AddVoice(CFxVoice* voice);
  void RemoveVoice(CFxVoice* voice);
  // Makes the voice get its mixing resources, stealing by VoiceManagerMode:
  // S_OK, 0x8878000A (no node, slot or victim), E_FAIL (unknown mode).
  HRESULT AdmitVoice(CFxVoice* voice, ULONG force);
  // Slot accounting when a voice gains (add) or gives back units.
  void UpdateVoiceSlots(CFxVoice* voice, LONG units, ULONG add);
  // Picks the bus for a voice and connects its port (format in/out: adjusted
  // to the mixing width and at most OutputChannels). S_OK, E_OUTOFMEMORY, 0x8878000A.
  HRESULT ChooseVoiceNode(CFxVoicePort* port, EngineWaveFormat* format, ULONG is3D, ULONG* connected, ULONG split,
                          ULONG forceHighRate);
  HRESULT ConnectReverbSend(IStreamSource* node, ULONG rate);
  HRESULT ConnectReverbReturn(IStreamSource* mixer, ULONG rate);
  // Every voice gives up its resources / is admitted again (force 0).
  void ReleaseAllVoices();
  void ReadmitAllVoices();
  CReverbUnit* GetReverbUnit(ULONG minimumMode) const;
  ULONG GetReverbMode() const;
  LONG IsReverbCustom() const { return ReverbCustom.load(std::memory_order_relaxed); }
  CFxListener* FindListener(LONG key);
  int CreateListener(LONG key);
  int DeleteListener(LONG key);
  void ApplyListenerToVoices(LONG key);
  HRESULT EnsureReverbUnit(ULONG mode);
  HRESULT UseEaxReverb();
  HRESULT UseEaxListener();
  // The engine-information property: the access word is a private constant
  // that unlocks a harmless record, not a secret.
  void SetEngineInfoAccess(const void* record, ULONG size);
  void GetEngineInfo(void* record84);
  void SetStereoSource(CFxRefCounted* source) { StereoSource = source; }
  void SetDeviceSource(CFxRefCounted* source) { DeviceSource = source; }
  void ClearStereoSource(CFxRefCounted* source, ULONG word0, ULONG word1);
  void ClearDeviceSource(CFxRefCounted* source, ULONG word0, ULONG word1);
  static constexpr ULONG kEngineInfoAccessWord = 0x4B565831;  // "1XVK" in memory
  static constexpr ULONG kEngineInfoMarker = 0x5EC0DE11;
  static constexpr ULONG kEngineInfoBytes = 84;
  // ---- end of the voices block ----

  // ---- Lifecycle and stream graph (engine_graph.cpp, wdm_driver_context_engine.cpp) ----
  // Every reconfiguration runs between PauseProcessing and ResumeProcessing
  // (or inside a CEnginePause): the first raises PauseCount and waits until a
  // tick in progress has finished, the second lowers it again. Every raise is
  // matched on every exit path, so a failed rebuild never leaves the tick idle.
  void PauseProcessing();
  void ResumeProcessing();
  // Tears the stream graph down: every voice gives up its mixing resources,
  // the reverb send bus and network node, the buses, upmix nodes, the render
  // stream and the render output go; GraphBuilt = 0. Call while paused.
  void StopStreams();
  // Builds the graph for SpeakerConfig, OutputChannels, EngineRate and
  // StreamRate, asks the host for the render output, starts the sinks,
  // re-admits the voices and attaches the stream sources; GraphBuilt = 1.
  // Call while paused, with no graph. On failure the part already built is
  // torn down again and the result returned.
  HRESULT BuildGraph();
  // Pause, StopStreams, BuildGraph, resume.
  HRESULT RebuildGraph();
  // Shutdown's body: graph, slot tables and reverb unit gone, Initialized 0.
  HRESULT ShutdownEngine();
  // One processing tick (IEffectsEngine::Service).
  HRESULT ServiceTick();
  // Validates the effective configuration of RequestedSpeakerConfig (or
  // ForcedSpeakerConfig) and rebuilds the graph for it (E_INVALIDARG when
  // the code is not one of 1..7, 19, 20).
  HRESULT ApplyRequestedSpeakerConfig();
  HRESULT ChangeSpeakerConfig(ULONG code);

  // Tables of the lifecycle.
  static bool IsValidSpeakerConfig(ULONG code);
  // Output channels of a speaker configuration code: 4 for 3 and 5, 6 for 6,
  // 19 and 20, 8 for 7, else 2.
  static ULONG ChannelsForSpeakerConfig(ULONG code);
  // Stream rates: 8000, 44100, 48000, 96000, 192000. The host cannot open an
  // output at 88200 or 176400, so those are refused here.
  static bool IsValidStreamRate(ULONG rate);
  // The main bus rate for a stream rate and device rate (0: from the stream rate).
  static ULONG EngineRateFor(ULONG streamRate, ULONG deviceRate);
  // Frames per processing block at a stream rate (22, 128, 256 or 512).
  static ULONG BlockFramesFor(ULONG streamRate);
  // Parts of the graph build and tear-down.
  HRESULT BuildGraphParts();
  HRESULT ConnectUpmixNode(CFxMixBus* upstream, LONG variant, CUpmixNode** node);
  // One bus pass of the tick, reported to TickTrace first.
  void RunBusPass(CFxMixBus* bus, ULONG flags, ULONG frames);
  void AttachSourcesToRenderStream();
  // CreateStereoSource / CreateDeviceSource after their format checks.
  HRESULT CreateSource(IVoiceControl** result, IVoiceReader* reader, const EngineWaveFormat* format, LONG kind);

  // ---- Fields, in the engine's order ---------------------------------------------
  IUnknown* VoiceEffectReverb;  // the newest voice-effect component's IVoiceEffect, one reference
  PKEVENT* Events;
  LONG ActiveListenerKey;
  CFxMixBus* MainNode;
  CFxMixBus* VoiceNode44k;
  CFxMixBus* StereoNode;
  CFxMixBus* MultiNode6;
  CFxMixBus* MultiNode8;
  CFxMixBus* HighRateNode;
  CUpmixNode* StereoUpmix;
  CUpmixNode* MultiUpmix;
  UCHAR** CoefficientTable;
  CEngineSettings* Settings;
  ULONG UpmixConsumerBit;
  UCHAR EngineInfoBytes[32];
  std::atomic<ULONG> EngineInfoUnlocked;
  EngineConfigBlock Config;
  ULONG ConfigWord8;
  ULONG RequestedSpeakerConfig;
  ULONG ForcedSpeakerConfig;
  ULONG SpeakerConfig;
  ULONG VoiceManagerMode;
  ULONG EngineRate;
  ULONG ReverbRate;
  ULONG StreamRate;
  CFxMixBus* ReverbNode;
  CFxVoiceMixer* ReverbMixer;
  CReverbUnit* ReverbUnit;
  CFxDelayNode* ReverbDelayNode;
  std::atomic<LONG> ReverbEnable;
  std::atomic<LONG> ReverbCustom;
  CAtomicI3dl2Record ReverbRecord;
  std::atomic<LONG> ReverbRecordDefault;
  std::atomic<LONG> ReverbReapply;
  std::atomic<LONG> PauseCount;  // interlocked only; processing runs while it is 0
  std::atomic<LONG> GlobalsWords[3];
  std::atomic<LONG> StreamOption;
  std::atomic<FLOAT> EngineInfoValue;
  ULONG VoiceLimitTotal;
  ULONG Voice2DSlots;
  ULONG Voice3DSlots;
  ULONG VoicesInUse;
  ULONG Voices2DInUse;
  ULONG Voices3DInUse;
  ULONG FloatMixing;
  ULONG EqOptionWord;
  ULONG UpmixOptionWord;
  CFxList Listeners;
  CFxList Voices;
  CFxListener DefaultListener;
  CFxVoice** Slot3DTable;
  CFxVoice** Slot2DTable;
  // The two CFxStereoSource objects, destroyed through their framework base.
  CFxRefCounted* StereoSource;
  CFxRefCounted* DeviceSource;
  LONG NoRenderGraph;
  LONG GraphBuilt;
  LONG NotifyHost;
  LONG Initialized;
  LONG RateChanged;
  std::atomic<ULONG> RenderOption;
  IEngineHost* Host;
  LONG ChannelMap[8];
  CRenderStream* RenderStream;
  ULONG OutputChannels;
  // The host's render object for RenderStream, with the reference the host
  // hands out; released when the graph goes (the host serves one at a time).
  IStreamControl* RenderOutput = nullptr;
  // Diagnostic hook on the tick's bus passes; empty in normal operation.
  EngineTickTrace TickTrace;

  XEffectsEngine m_xEffectsEngine;
  XGlobals m_xGlobals;
  XGlobalReverb m_xGlobalReverb;
  XStreamOption m_xStreamOption;
  XSpeakerLayout m_xSpeakerLayout;
  XEqualizer m_xEqualizer;
  XKaraoke m_xKaraoke;
  XMatrixDecoder m_xMatrixDecoder;
  XHeadphoneVirtualizer m_xHeadphoneVirtualizer;
  XHeadphoneV2 m_xHeadphoneV2;
  XVirtualSpeaker m_xVirtualSpeaker;
  XFilterBankUpmixer m_xFilterBankUpmixer;
  XBassManagement m_xBassManagement;
  XOutputLevel m_xOutputLevel;
  XVoiceDefaults m_xVoiceDefaults;
  XEffectModules m_xEffectModules;
  X3DHeadphone m_x3DHeadphone;
  X3DSpeaker m_x3DSpeaker;
  XDipole m_xDipole;
  XSfx m_xSfx;

 private:
  HRESULT CreateEvents();
  void FreeEvents();
  void LoadCoefficients();
  void FreeCoefficients();
  void FreeListeners();

  XInnerUnknown m_InnerUnknown;
  const EngineEffectObjects* m_EffectObjects;
  const EngineEffectModules* m_EffectModules = nullptr;
};

// Holds the engine's processing tick off for the life of the scope.
class CEnginePause {
 public:
  explicit CEnginePause(CWdmDriverContext* engine) : m_Engine(engine) { m_Engine->PauseProcessing(); }
  ~CEnginePause() { m_Engine->ResumeProcessing(); }
  CEnginePause(const CEnginePause&) = delete;
  CEnginePause& operator=(const CEnginePause&) = delete;

 private:
  CWdmDriverContext* const m_Engine;
};

template <class Interface>
STDMETHODIMP CWdmDriverContext::XFacet<Interface>::QueryInterface(REFIID iid, void** object) {
  return m_Engine->OuterUnknown()->QueryInterface(iid, object);
}

template <class Interface>
STDMETHODIMP_(ULONG) CWdmDriverContext::XFacet<Interface>::AddRef() {
  return m_Engine->OuterUnknown()->AddRef();
}

template <class Interface>
STDMETHODIMP_(ULONG) CWdmDriverContext::XFacet<Interface>::Release() {
  return m_Engine->OuterUnknown()->Release();
}
