// CSecondWaveMiniport: the one miniport object of audio function B. Start-up
// binds it first to the topology port "AB_Topology" and then to the
// wave-cyclic port "AB_Wave". It owns function B's topology (node values in
// store index 1) and its fixed stereo wave filter, turns the volume, mute and
// selector nodes into the software gains its streams apply, and hands out at
// most one render and one capture CSecondWaveStream.
#pragma once
#include <portcls.h>

#include <atomic>

#include "driver/core/core_interfaces.h"
#include "driver/core/kind_list.h"
#include "driver/core/node_value.h"
#include "driver/core/unknown.h"
#include "driver/usb/usb_interfaces.h"

#define SECOND_MINIPORT_TAG 'rCcP'  // "PcCr"

// Function B's wave filter pins (pin id = kind) and nodes.
enum SecondWavePin : LONG {
  SecondPinCapture = 0,
  SecondPinCaptureBridge = 1,
  SecondPinRender = 2,
  SecondPinRenderBridge = 3,
  SecondWavePinCount = 4,
};
#define SECOND_NODE_ADC 0
#define SECOND_NODE_DAC 1

#define SECOND_FUNCTION_INDEX 1
#define SECOND_NAME_CHARS 16

class CSecondWaveMiniport : public IMiniportWaveCyclic,
                            public IMiniportTopology,
                            public IMiniportPrivate,
                            public IPowerNotify,
                            public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CSecondWaveMiniport(PUNKNOWN OuterUnknown);
  ~CSecondWaveMiniport() override;

  // IMiniport, shared by both ports
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
  STDMETHODIMP_(NTSTATUS)
  DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                        PVOID ResultantFormat, PULONG ResultantFormatLength) override;
  // IMiniportTopology: builds the topology filter (runs first).
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) override;
  // IMiniportWaveCyclic: the service groups and the wave filter.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVECYCLIC Port) override;
  STDMETHODIMP_(NTSTATUS)
  NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType, ULONG Pin, BOOLEAN Capture,
            PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel, PSERVICEGROUP* ServiceGroup) override;

  // IMiniportPrivate (slots 4, 5, 9 and 10 are not implemented here)
  STDMETHODIMP_(NTSTATUS)
  GetConnectionPins(PULONG WaveRender, PULONG WaveCapture, PULONG WaveSecondRender, PULONG TopologyRender,
                    PULONG TopologyCapture, PULONG TopologySecondRender) override;
  STDMETHODIMP_(NTSTATUS) RegisterPropertyHandler(ULONG, IParameterBlock*, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) GetEffectsEngine(IEffectsEngine**) override { return STATUS_NOT_IMPLEMENTED; }
  // 16-bit stereo PCM at 44.1 or 48 kHz, or AC-3 over S/PDIF at 48 kHz; the
  // answer points into the caller's format.
  STDMETHODIMP_(NTSTATUS) ValidateFormat(BOOLEAN Capture, PKSDATAFORMAT DataFormat, PWAVEFORMATEX* WaveFormat) override;
  STDMETHODIMP_(NTSTATUS) WaitForIdle() override;
  STDMETHODIMP_(NTSTATUS) DeviceStarted() override;
  STDMETHODIMP_(NTSTATUS)
  NewInternalStream(PMINIPORTWAVECYCLICSTREAM*, PDMACHANNEL*, PSERVICEGROUP*, PWAVEFORMATEX, BOOLEAN, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) NotifyPort(PSERVICEGROUP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetSubdeviceNames(PWSTR WaveName, PWSTR TopologyName) override;
  STDMETHODIMP_(NTSTATUS) GetStreamStatus(PULONG RenderStreamCount, PULONG CaptureOpen, PULONG Activity) override;

  // IPowerNotify: keeps the device state (1 to 4) when it changes.
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE PowerState) override;
  ULONG PowerState() const { return static_cast<ULONG>(m_PowerState); }

  // Binds the wave port and its two service groups (each referenced) and the
  // device without a wave Init: the streams' own tests stand on this.
  void Bind(PDEVICE_OBJECT Device, PPORTWAVECYCLIC Port, PSERVICEGROUP RenderGroup, PSERVICEGROUP CaptureGroup);

  // ---- What the streams read ------------------------------------------------------------------
  PDEVICE_OBJECT Device() const { return m_pDevice; }
  PPORTWAVECYCLIC WavePort() const { return m_pWavePort; }
  PSERVICEGROUP ServiceGroup(BOOLEAN Capture) const { return Capture ? m_pCaptureGroup : m_pRenderGroup; }
  // Every stream counts itself open after its Init and closed in its destructor.
  void StreamOpened(BOOLEAN Capture);
  void StreamClosed(BOOLEAN Capture);
  BOOLEAN IsOpen(BOOLEAN Capture) const { return (Capture ? m_CaptureOpen : m_RenderOpen) != 0; }

  // ---- What the topology builder and the node handlers use ----------------------------------
  CNodeValueStore* NodeValues() const { return m_pNodeValues; }
  PDEVICEFUNCTIONINFO FunctionInfo() const { return m_pFunctionInfo; }
  LONG TopologyPinId(LONG Kind) const { return FindKindIndex(m_pTopologyPinList, Kind); }
  ULONG ReadSetting(PCWSTR Name, ULONG Default) const;
  // Recompute the gains from the node values (function B's topology).
  void UpdatePlaybackGain();
  void UpdateRecordGain(ULONG ChangedKey, LONG Channel);
  // Tells the clients that enabled the topology node's control-change event.
  void ControlChanged(ULONG Node);

  // The DAC node's speaker values.
  LONG volatile m_ChannelConfig;
  LONG volatile m_SpeakerGeometry;
  ULONG m_SpeakerCode;
  ULONG m_CutMsSpeaker;

  // Linear gains between 0 and 1, set by the node handlers and read by the streams' poll (a DPC).
  std::atomic<FLOAT> m_PlayGainL, m_PlayGainR, m_RecGainL, m_RecGainR;

  // The topology descriptor's tables, filled by BuildSecondTopology.
  PCFILTER_DESCRIPTOR* m_pTopologyDescriptor;
  PCPIN_DESCRIPTOR* m_pTopologyPins;
  PCNODE_DESCRIPTOR* m_pTopologyNodes;
  PCCONNECTION_DESCRIPTOR* m_pTopologyConnections;
  KindEntry* m_pTopologyPinList;
  CNodeValueStore* m_pNodeValues;

 private:
  void ReleaseAdapter();
  void FreeTopology();

  PPORTTOPOLOGY m_pTopologyPort;
  PPORTWAVECYCLIC m_pWavePort;
  PADAPTERCOMMONUSB m_pAdapter;
  PDEVICEFUNCTIONINFO m_pFunctionInfo;
  PDEVICE_OBJECT m_pDevice;
  PSERVICEGROUP m_pRenderGroup;
  PSERVICEGROUP m_pCaptureGroup;
  PCFILTER_DESCRIPTOR m_WaveDescriptor;
  BOOLEAN m_WaveReady;
  BOOLEAN m_TopologyReady;
  BOOLEAN m_WaveGiven;
  BOOLEAN m_TopologyGiven;
  LONG volatile m_RenderOpen;
  LONG volatile m_CaptureOpen;
  LONG volatile m_Streams;
  LONG volatile m_PowerState;
  ULONG m_Activity;
  KEVENT m_IdleEvent;
};

// PortCls's factory of "AB_Topology" and "AB_Wave": one object serves both.
NTSTATUS CreateSecondWaveMiniport(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown, POOL_TYPE PoolType);

// Builds "AB_Topology" into the miniport's tables from what the device model
// reports of device function 1.
NTSTATUS BuildSecondTopology(CSecondWaveMiniport* Miniport);
