// CWaveMiniport: the one miniport object of audio function A. Start-up binds
// it first to the topology port "AA_Topology" and then to the wave-cyclic
// port "AA_Wave"; it owns both filter descriptors (built at run time from the
// device's features), the node values of the topology controls, the effects
// engine and its host, the processing hosts, the parameter and sharing
// objects and the stream bookkeeping, and it hands out the wave streams.
#pragma once
#include <portcls.h>

#include "driver/core/core_interfaces.h"
#include "driver/core/kind_list.h"
#include "driver/core/node_value.h"
#include "driver/core/processing_host_interfaces.h"
#include "driver/core/unknown.h"
#include "driver/core/wave_miniport_components.h"
#include "driver/core/wave_miniport_settings.h"
#include "driver/engine/engine_interfaces.h"
#include "driver/usb/usb_interfaces.h"

class CEngineHost;

#define WAVE_MINIPORT_TAG 'rCcP'   // "PcCr": the miniport object
#define WAVE_OBJECT_TAG 'EVAW'     // "WAVE": handler nodes, the engine host, list entries
#define WAVE_STREAM_TAG 'wNcP'     // "PcNw": the streams PortCls asks for
#define TOPOLOGY_TABLE_TAG 'OPOT'  // "TOPO": the run-time descriptor tables

// Wave filter pin kinds.
enum WavePinKind : LONG {
  WavePinCapture = 0,
  WavePinCaptureBridge = 1,
  WavePinRender = 2,
  WavePinRenderBridge = 3,
  WavePinDigital = 4,
  WavePinDigitalBridge = 5,
};

// Wave filter node kinds.
enum WaveNodeKind : LONG {
  WaveNodeAdc = 0,
  WaveNodeVolume1 = 1,
  WaveNode3DEffects = 2,
  WaveNodeSupermix = 3,
  WaveNodeVolume2 = 4,
  WaveNodeSrc = 5,
  WaveNodeSum = 6,
  WaveNodeDac = 7,
  WaveNodeSpdif = 8,
};

// Topology filter pin kinds (the numbering the rest of the driver uses).
enum TopologyPinKind : LONG {
  TopologyPinRenderIn = 0,
  TopologyPinLineIn = 1,
  TopologyPinAux = 2,
  TopologyPinCd = 3,
  TopologyPinMicrophone = 4,
  TopologyPinSource4 = 5,
  TopologyPinSource5 = 6,
  TopologyPinSource6 = 7,
  TopologyPinSource7 = 8,
  TopologyPinPhone = 10,
  TopologyPinSpdifIn = 11,
  TopologyPinDigitalIn = 12,
  TopologyPinSpeaker = 13,
  TopologyPinCaptureOut = 14,
  TopologyPinSpdifOut = 15,
};

// Sizes of the run-time tables.
#define WAVE_MAX_PINS 6
#define WAVE_MAX_NODES 9
#define WAVE_MAX_CONNECTIONS 16
#define TOPOLOGY_MAX_PINS 16
#define TOPOLOGY_MAX_NODES 71
#define TOPOLOGY_MAX_CONNECTIONS 128
#define TOPOLOGY_MAX_MUX_INPUTS 16
// Node index of node values that have no node.
#define TOPOLOGY_NO_NODE ((ULONG)-1)

// Size in characters of each buffer GetSubdeviceNames fills.
#define WAVE_SUBDEVICE_NAME_CHARS 16

// Digital-output modes (the "SpDigitalOut" setting): the bit of each mode.
#define DIGITAL_MODE_PCM_48000 1
#define DIGITAL_MODE_PCM_44100 2
#define DIGITAL_MODE_4 4
#define DIGITAL_MODE_AC3 16
#define DIGITAL_MODE_DTS 32
#define DIGITAL_MODE_PCM_96000 64
#define DIGITAL_MODE_PCM_192000 128

// Speaker configuration codes the output format depends on.
#define SPEAKER_CODE_HEADPHONES 1
#define SPEAKER_CODE_DIGITAL 6

class CWaveMiniport : public IMiniportWaveCyclic,
                      public IMiniportTopology,
                      public IMiniportPrivate,
                      public IPowerNotify,
                      public IMiniportControl,
                      public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CWaveMiniport(PUNKNOWN OuterUnknown);
  ~CWaveMiniport() override;

  // Second construction step: the engine host. False without memory.
  bool Construct();

  // IMiniport, shared by both ports
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
  STDMETHODIMP_(NTSTATUS)
  DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                        PVOID ResultantFormat, PULONG ResultantFormatLength) override;
  // IMiniportTopology: builds the topology filter (runs first).
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) override;
  // IMiniportWaveCyclic: the engine, hosts, wave filter and parameter objects.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVECYCLIC Port) override;
  STDMETHODIMP_(NTSTATUS)
  NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType, ULONG Pin, BOOLEAN Capture,
            PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel, PSERVICEGROUP* ServiceGroup) override;

  // IMiniportPrivate
  STDMETHODIMP_(NTSTATUS)
  GetConnectionPins(PULONG WaveRender, PULONG WaveCapture, PULONG WaveSecondRender, PULONG TopologyRender,
                    PULONG TopologyCapture, PULONG TopologySecondRender) override;
  STDMETHODIMP_(NTSTATUS) RegisterPropertyHandler(ULONG Id, IParameterBlock* Object, ULONG Flag) override;
  STDMETHODIMP_(NTSTATUS) GetEffectsEngine(IEffectsEngine** Engine) override;
  STDMETHODIMP_(NTSTATUS) ValidateFormat(BOOLEAN Capture, PKSDATAFORMAT DataFormat, PWAVEFORMATEX* WaveFormat) override;
  STDMETHODIMP_(NTSTATUS) WaitForIdle() override;
  STDMETHODIMP_(NTSTATUS) DeviceStarted() override;
  STDMETHODIMP_(NTSTATUS)
  NewInternalStream(PMINIPORTWAVECYCLICSTREAM* Stream, PDMACHANNEL* DmaChannel, PSERVICEGROUP* ServiceGroup,
                    PWAVEFORMATEX Format, BOOLEAN Capture, ULONG Mode) override;
  STDMETHODIMP_(NTSTATUS) NotifyPort(PSERVICEGROUP ServiceGroup) override;
  STDMETHODIMP_(NTSTATUS) GetSubdeviceNames(PWSTR WaveName, PWSTR TopologyName) override;
  STDMETHODIMP_(NTSTATUS) GetStreamStatus(PULONG RenderStreamCount, PULONG CaptureOpen, PULONG Reserved) override;

  // IPowerNotify
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE PowerState) override;

  // IMiniportControl
  STDMETHODIMP_(NTSTATUS) ApplyOutputFormat() override;
  STDMETHODIMP_(NTSTATUS) ReapplyOutputFormat() override;
  STDMETHODIMP_(NTSTATUS) RestartMonitor() override;
  STDMETHODIMP_(PKMUTEX) GetMutex() override { return &m_SettingsMutex; }
  STDMETHODIMP_(NTSTATUS) GetFunctionInfo(PVOID Record) override;
  STDMETHODIMP_(NTSTATUS) GetParameterObject(ULONG Kind, IParameterBlock** Object) override;
  STDMETHODIMP_(NTSTATUS) Reserved9() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reserved10() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) SetMonitorMode(ULONG Mode) override;

  // ---- Output format and channel map --------------------------------------------------------
  // The format the device's output must carry now: AC-3 or DTS bursts in
  // those digital modes, else PCM at the configured rate and width. *SpeakerCode
  // is the seed (the stored configuration when null) and comes back as the code
  // to run the engine with.
  NTSTATUS GetDigitalOutputFormat(PWAVEFORMATEX Format, PULONG SpeakerCode);
  // The engine's output channel order: the device model's map, with the
  // centre/bass, side/rear and headphone left/right exchanges applied.
  NTSTATUS GetOutputChannelMap(LONG Map[8]);

  // ---- Stream bookkeeping -----------------------------------------------------------------------
  // Called once by every stream whose Init succeeded, from its destructor.
  void StreamClosed(WaveStreamClass Class, LONG PinKind);
  // The analog render streams count themselves (kinds 1 and 2).
  LONG AddAnalogRenderStream() { return InterlockedIncrement(&m_AnalogRenderStreams); }
  LONG RemoveAnalogRenderStream() { return InterlockedDecrement(&m_AnalogRenderStreams); }
  // The engine-running flag: set by the first render stream that started the engine.
  void SetEngineRunning(BOOLEAN Running) { InterlockedExchange(&m_EngineRunning, Running ? 1 : 0); }
  BOOLEAN IsEngineRunning() const { return m_EngineRunning != 0; }

  // ---- What the other parts of the miniport read ----------------------------------------------
  IEffectsEngine* Engine() const { return m_pEngine; }
  CNodeValueStore* NodeValues() const { return m_pNodeValues; }
  PDEVICE_OBJECT RegistryDevice() const { return m_pDeviceObject; }
  PDEVICEFUNCTIONINFO FunctionInfo() const { return m_pFunctionInfo; }
  const DeviceFunctionInfo& FunctionRecord() const { return m_FunctionInfo; }
  ULONG MaxOutputChannels() const { return m_MaxOutputChannels; }
  BOOLEAN NoDigitalOutput() const { return m_NoDigitalOutput; }
  ULONG DevicePowerState() const { return m_PowerState; }
  LONG WavePinKind(ULONG PinId) const { return FindIndexKind(m_pWavePinList, PinId); }
  LONG WavePinId(LONG Kind) const { return FindKindIndex(m_pWavePinList, Kind); }
  LONG WaveNodeId(LONG Kind) const { return FindKindIndex(m_pWaveNodeList, Kind); }
  LONG TopologyPinId(LONG Kind) const { return FindKindIndex(m_pTopologyPinList, Kind); }
  LONG TopologyPinKind(ULONG PinId) const { return FindIndexKind(m_pTopologyPinList, PinId); }
  LONG WaveNodeKind(ULONG NodeId) const { return FindIndexKind(m_pWaveNodeList, NodeId); }
  // The recording-source selector: input codes by selector pin (pins numbered from 1).
  ULONG MuxInputCount() const { return m_MuxInputCount; }
  ULONG MuxInput(ULONG Pin) const { return Pin >= 1 && Pin <= m_MuxInputCount ? m_MuxInputs[Pin - 1] : 0; }
  // The first handler registered for a private property id, referenced; null when none.
  IParameterBlock* FindPropertyHandler(ULONG Id);
  // The capture monitor follows the selected input's monitor switch and the monitor mode.
  void UpdateCaptureMonitor();
  // The capture host publishes its playback loopback tap here (not counted: the host owns it).
  void PublishLoopbackTap(ILoopbackTap* Tap) { m_pLoopbackTap = Tap; }
  void SetLoopbackTapActive(BOOLEAN Active) {
    if (m_pLoopbackTap != nullptr) m_pLoopbackTap->SetActive(Active);
  }
  ILoopbackTap* LoopbackTap() const { return m_pLoopbackTap; }
  // The render road's objects: the render host, the wave port and the render
  // streams' service group it notifies, the USB adapter, the engine host.
  PRENDERHOST RenderHost() const { return m_pRenderHost; }
  PPORTWAVECYCLIC WavePort() const { return m_pWavePort; }
  PSERVICEGROUP RenderServiceGroup() const { return m_pServiceGroup; }
  PSERVICEGROUP SecondServiceGroup() const { return m_pSecondServiceGroup; }
  PADAPTERCOMMONUSB Adapter() const { return m_pAdapter; }
  CEngineHost* EngineHost() const { return m_pEngineHost; }
  // The render streams' shared counts (interlocked): streams that opened the
  // engine, copy-protected streams, streams that disable the digital output.
  LONG AddOpenRenderStream() { return InterlockedIncrement(&m_OpenRenderStreams); }
  LONG RemoveOpenRenderStream() { return InterlockedDecrement(&m_OpenRenderStreams); }
  LONG AdjustCopyProtectedStreams(LONG Delta) { return InterlockedExchangeAdd(&m_CopyProtectedStreams, Delta) + Delta; }
  LONG AdjustDigitalDisabledStreams(LONG Delta) { return InterlockedExchangeAdd(&m_DigitalDisabledStreams, Delta) + Delta; }
  LONG CopyProtectedStreams() const { return m_CopyProtectedStreams; }
  // The copy-protect capture flag: set by the capture pass while it reads the
  // playback itself (the loopback read), so that a copy-protected render
  // stream then silences the capture rather than being copied by it.
  void SetCopyProtectCapture(BOOLEAN On) { m_CopyProtectCapture = On; }
  BOOLEAN CopyProtectCapture() const { return m_CopyProtectCapture; }
  // Writes the digital-output switch for the stored mode; ForceOff writes 0 whatever the mode.
  NTSTATUS ApplyDigitalOutputMode(BOOLEAN ForceOff);
  // The engine's stream option, kept while the engine runs (referenced).
  void KeepStreamOption(IEngineStreamOption* Option);
  void ReleaseStreamOption();
  IEngineGlobalReverb* GlobalReverb() const { return m_pGlobalReverb; }
  // Set while the engine's output object exists; the engine host refuses a second one.
  void SetEngineOutputActive(BOOLEAN Active) { InterlockedExchange(&m_EngineOutputActive, Active ? 1 : 0); }
  BOOLEAN IsEngineOutputActive() const { return m_EngineOutputActive != 0; }
  // The output object describes its format to the outside device as well.
  BOOLEAN UsesExtendedFormat() const { return m_ExtendedFormat; }
  // The selector's current input code (node value 22), or -1 without a selector.
  LONG SelectedInput();

  // ---- What the private property set and the settings load reach --------------------------
  IEngineEqualizer* Equalizer() const { return m_pEqualizer; }
  IEngineSpeakerLayout* SpeakerLayout() const { return m_pSpeakerLayout; }
  IEngineKaraoke* KaraokeEngine() const { return m_pKaraokeEngine; }
  IEngineMatrixDecoder* MatrixDecoder() const { return m_pMatrixDecoder; }
  IEngineHeadphoneVirtualizer* HeadphoneVirtualizer() const { return m_pHeadphoneVirtualizer; }
  IEngineHeadphoneV2* HeadphoneV2() const { return m_pHeadphoneV2; }
  IEngineVirtualSpeaker* VirtualSpeaker() const { return m_pVirtualSpeaker; }
  IEngineDipole* Dipole() const { return m_pDipole; }
  // The settings load queries these two when the settings ask for them (referenced into the place).
  IEngineKaraoke** KaraokeEnginePlace() { return &m_pKaraokeEngine; }
  IEngineMatrixDecoder** MatrixDecoderPlace() { return &m_pMatrixDecoder; }
  IParameterBlock* ChannelVolumeObject() const { return m_pChannelVolume; }
  IParameterBlock* BassManagementObject() const { return m_pBassManagement; }
  IParameterBlock* Recorder(ULONG Index) const { return Index < 3 ? m_pRecorders[Index] : nullptr; }
  PCAPTUREHOST CaptureHost() const { return m_pCaptureHost; }
  // The capture road: the stream mutex guarding its passes, the capture
  // streams' service group, the "microphone and loopback mixed" flag, and the
  // effect objects the capture pass runs (null when absent).
  PKMUTEX StreamMutex() { return &m_StreamMutex; }
  PSERVICEGROUP CaptureServiceGroup() const { return m_pSecondServiceGroup; }
  BOOLEAN CaptureSourceFlag() const { return m_MonitorLoopback != 0 ? TRUE : FALSE; }
  IParameterBlock* MicEffectsObject() const { return m_pKaraoke; }
  IParameterBlock* VoiceEffectsObject() const { return m_pCadrelle; }
  PUNKNOWN HookSupport(ULONG Index) const { return Index < 2 ? m_pHookSupport[Index] : nullptr; }
  ULONG FunctionIndex() const { return m_FunctionIndex; }
  UCHAR ForbiddenSpeakerMask(ULONG ListenerMode) const {
    return ListenerMode == 1 ? m_DisableVexaroSpk : m_DisableCommSpk;
  }
  ULONG BassEnhancement() const { return m_BassEnhancement; }
  LONG OpenRenderStreams() const { return m_OpenRenderStreams; }
  ULONG& Dual2D() { return m_Dual2D; }
  PKMUTEX SettingsMutex() { return &m_SettingsMutex; }
  // The settings the private property set and the settings load keep.
  WaveSettings m_Settings;

  // Settings the output format and the property handlers use (loaded with the settings).
  ULONG m_SpeakerConfig;
  ULONG m_ListenerMode;
  ULONG m_GlobalReverb;
  UCHAR m_CenterBassXchg;
  UCHAR m_FrontRearXchg;
  UCHAR m_SideRearXchg;
  UCHAR m_HeadphoneLRXchg;
  ULONG m_DigitalMode;          // "SpDigitalOut"
  UCHAR m_UnavailableModes[3];  // modes the device does not offer, by bit
  ULONG m_OutputFormat;         // "OutputFormat": the PCM rate outside the fixed-rate modes
  UCHAR m_PrepareHandlePower;   // "PrepareHandlePower"
  UCHAR m_Key66Status;          // the digital output's mute, as the node handler set it
  UCHAR m_LoopbackActive;       // the selector reads the playback loopback tap
  UCHAR m_MonitorLoopback;      // input 9 records the playback mix
  ULONG m_ChannelConfig;        // the Windows speaker mask of the DAC node
  ULONG m_SpeakerGeometry;
  LONG m_FilterVolume[2][8];    // filter-level requests on the two volume nodes, 16.16 dB
  UCHAR m_SpeakerConfigLocked;  // the DAC and 3D nodes store their requests but leave the speakers alone
  BOOLEAN m_HideCenterBass, m_HideLRExchange, m_HideSideRearExchange, m_HideBassEnhance;
  ULONG m_NoLoopedStreaming;  // read with the wave pins; the pins keep the standard interface

 private:
  struct PropertyHandler {
    ULONG Id;
    IParameterBlock* Object;
    PropertyHandler* Next;
  };

  // ---- Topology filter (wave_miniport_topology.cpp) --------------------------------------
  NTSTATUS AcquireAdapter(PUNKNOWN UnknownAdapter);
  NTSTATUS BuildTopologyDescriptor();
  // BuildTopologyDescriptor's stages, in order.
  struct TopologyLayout;
  NTSTATUS BuildTopologyPins(TopologyLayout& layout);
  NTSTATUS BuildTopologyNodes(TopologyLayout& layout);
  NTSTATUS BuildTopologyConnections(TopologyLayout& layout);
  void FreeTopology();
  LONG HasFeature(ULONG Key);
  LONG HasControl(ULONG Key);
  ULONG ReadSetting(PCWSTR Name, ULONG Default);
  UCHAR ReadByteSetting(PCWSTR Name, UCHAR Default);

  // ---- Wave filter (wave_filter_descriptor.cpp) ------------------------------------------
  NTSTATUS BuildWaveDescriptors();
  // BuildWaveDescriptors' stages, in order.
  void PrepareWaveRanges();
  NTSTATUS BuildWavePins(ULONG* count);
  NTSTATUS BuildWaveNodes(ULONG* count);
  NTSTATUS ConnectWaveNodes(ULONG* count);
  void FreeWaveDescriptors();

  // ---- Wave Init and teardown -----------------------------------------------------------
  void CreateParameterObjects();
  void CreateMonitorAndVoiceObjects();
  NTSTATUS CreateSharingObjects();
  void WithdrawSharingObjects();
  void ReleaseAfterFailedInit();
  NTSTATUS CreateStream(const WaveStreamRequest& Request, PMINIPORTWAVECYCLICSTREAM* Stream);
  void StreamOpened();
  // The monitor switch of a selector input (inputs 1..7), 0 for input 8; -1 for other inputs.
  static LONG MonitorSwitchKey(LONG Input);

  template <class T>
  static void ReleaseInterface(T*& pointer) {
    if (pointer != nullptr) pointer->Release();
    pointer = nullptr;
  }

  ULONG m_FunctionIndex;

  // Topology filter
  PPORTTOPOLOGY m_pTopologyPort;
  PPCFILTER_DESCRIPTOR m_pTopologyDescriptor;
  PPCPIN_DESCRIPTOR m_pTopologyPins;
  PPCNODE_DESCRIPTOR m_pTopologyNodes;
  PPCCONNECTION_DESCRIPTOR m_pTopologyConnections;
  KSDATARANGE m_TopologyRange;
  PKSDATARANGE m_TopologyRangePointer;
  KindEntry* m_pTopologyPinList;
  CNodeValueStore* m_pNodeValues;
  ULONG m_MuxInputCount;
  ULONG m_MuxInputs[TOPOLOGY_MAX_MUX_INPUTS];

  // Adapter
  PADAPTERCOMMONUSB m_pAdapter;
  PDEVICEFUNCTIONINFO m_pFunctionInfo;
  PDEVICE_OBJECT m_pDeviceObject;
  DeviceFunctionInfo m_FunctionInfo;
  ULONG m_FeatureUnitLimit;

  // Wave filter
  PPORTWAVECYCLIC m_pWavePort;
  PPCFILTER_DESCRIPTOR m_pWaveDescriptor;
  PPCPIN_DESCRIPTOR m_pWavePins;
  PPCNODE_DESCRIPTOR m_pWaveNodes;
  PPCCONNECTION_DESCRIPTOR m_pWaveConnections;
  KindEntry* m_pWavePinList;
  KindEntry* m_pWaveNodeList;
  // This miniport's own data ranges (the builder sets some fields from the device).
  KSDATARANGE_AUDIO m_CaptureRanges[2];
  KSDATARANGE_AUDIO m_RenderRanges[2];
  KSDATARANGE_AUDIO m_DigitalRanges[3];
  KSDATARANGE m_BridgeRange;
  KSDATARANGE m_DigitalBridgeRange;
  PKSDATARANGE m_CaptureRangePointers[2];
  PKSDATARANGE m_RenderRangePointers[2];
  PKSDATARANGE m_DigitalRangePointers[3];
  PKSDATARANGE m_BridgeRangePointer;
  PKSDATARANGE m_DigitalBridgeRangePointer;

  PropertyHandler* volatile m_pHandlers;
  LONG volatile m_CaptureOpen;
  LONG volatile m_DigitalOpen;
  LONG volatile m_RenderOpened;
  UCHAR m_ControlFlags[3];
  UCHAR m_DisableCommSpk;
  UCHAR m_DisableVexaroSpk;
  ULONG m_PlaybackMax16Bit;
  KMUTEX m_SettingsMutex;
  KMUTEX m_StreamMutex;
  ULONG m_PowerState;
  ULONG m_RequestedPowerState;
  LONG volatile m_AnalogRenderStreams;
  ULONG m_EngineCaps;
  CEngineHost* m_pEngineHost;
  IEffectsEngine* m_pEngine;
  IEngineGlobalReverb* m_pGlobalReverb;
  IEngineEqualizer* m_pEqualizer;
  IEngineSpeakerLayout* m_pSpeakerLayout;
  IEngineKaraoke* m_pKaraokeEngine;
  IEngineHeadphoneVirtualizer* m_pHeadphoneVirtualizer;
  IEngineHeadphoneV2* m_pHeadphoneV2;
  IEngineVirtualSpeaker* m_pVirtualSpeaker;
  IEngineDipole* m_pDipole;
  IEngineMatrixDecoder* m_pMatrixDecoder;
  LONG volatile m_EngineRunning;
  LONG volatile m_EngineOutputActive;
  LONG volatile m_OpenRenderStreams;
  LONG volatile m_CopyProtectedStreams;
  volatile BOOLEAN m_CopyProtectCapture;
  LONG volatile m_DigitalDisabledStreams;
  IEngineStreamOption* m_pStreamOption;
  BOOLEAN m_ExtendedFormat;  // nothing in this driver sets it; the output object only reads it
  PSERVICEGROUP m_pServiceGroup;
  PSERVICEGROUP m_pSecondServiceGroup;
  PRENDERHOST m_pRenderHost;
  PCAPTUREHOST m_pCaptureHost;
  ILoopbackTap* m_pLoopbackTap;
  IParameterBlock* m_pChannelVolume;
  IParameterBlock* m_pNeoParam;
  IParameterBlock* m_pBassManagement;
  IParameterBlock* m_pKaraoke;
  IParameterBlock* m_pCadrelle;
  IParameterBlock* m_pSmartVolume;
  IParameterBlock* m_pRecorders[3];
  PUNKNOWN m_pDispatcher;
  PUNKNOWN m_pDivoSystem;
  PUNKNOWN m_pHookSupport[2];  // types 1 and 4
  PUNKNOWN m_pAsioSupport;
  PCAPTUREMONITOR m_pMonitorStream;
  ULONG m_MonitorMode;
  ULONG m_Dual2D;
  BOOLEAN m_NoDigitalOutput;
  BOOLEAN m_InitComplete;
  BOOLEAN m_WaveDescriptorGiven;
  BOOLEAN m_TopologyReady;
  BOOLEAN m_TopologyGiven;
  BOOLEAN m_CaptureSourceFlag;
  BOOLEAN m_Closing;
  ULONG m_MaxOutputChannels;
  ULONG m_BassEnhancement;
  KEVENT m_IdleEvent;
  LONG volatile m_ActiveStreams;
  LONG m_VolumeWord;
};

// The factory start-up installs function A with: the miniport's non-delegating
// IUnknown with one reference; STATUS_INSUFFICIENT_RESOURCES without memory.
NTSTATUS CreateWaveMiniport(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown, POOL_TYPE PoolType);
