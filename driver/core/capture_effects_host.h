// CCaptureEffectsHost: owns function A's capture USB stream and shares it
// among up to eight capture clients (the capture pin stream, the microphone
// monitor in slot 0, the sharing objects' capture channels). While a client
// runs, a 2 ms timer client reads the new frames into a 50 ms ring, runs the
// capture processing (voice processor, "VmPlayback", DC blocker, input
// volume, voice or microphone effects, "VmMixture") and hands each block to
// every running client. It switches the source to the playback loopback tap
// when the recording selector asks for it.
#pragma once
#include <portcls.h>

#include "driver/core/capture_volume_nodes.h"
#include "driver/core/loopback_tap.h"
#include "driver/core/parameter_block.h"
#include "driver/core/processing_host_interfaces.h"
#include "driver/core/timer_service.h"
#include "driver/core/unknown.h"
#include "driver/usb/usb_interfaces.h"

class CWaveMiniport;
class CVoiceProcessor;

#define CAPTURE_HOST_TAG 'EVAW'         // "WAVE"
#define CAPTURE_RING_TAG 'PHCP'         // "PCHP"
#define CAPTURE_HOST_CLIENTS 8
#define CAPTURE_MONITOR_SLOT 0

// Capture ring (and stream buffer) size for a format: 50 ms in whole frames
// from 11025 Hz up, else 256 frames.
ULONG CaptureRingBytes(const WAVEFORMATEX& Format);

class CCaptureEffectsHost : public ICaptureHost, public ICaptureHostControl, public ICaptureInputMeter, public CUnknown {
 public:
  // The adapter and recorders are referenced; the miniport outlives the host.
  CCaptureEffectsHost(CWaveMiniport* Miniport, PADAPTERCOMMONUSB Adapter, IParameterBlock* Playback,
                      IParameterBlock* Mixture);
  ~CCaptureEffectsHost() override;

  DECLARE_STD_UNKNOWN();

  // ICaptureHost
  STDMETHODIMP_(NTSTATUS) Init() override;
  STDMETHODIMP_(NTSTATUS) AttachClient(ICaptureClient* Client, PWAVEFORMATEX Format) override;
  STDMETHODIMP_(NTSTATUS) DetachClient(ICaptureClient* Client) override;
  STDMETHODIMP_(NTSTATUS) Reserved() override { return STATUS_NOT_IMPLEMENTED; }

  // ICaptureHostControl
  STDMETHODIMP_(NTSTATUS) StartClient(ICaptureClient* Client) override;
  STDMETHODIMP_(NTSTATUS) StopClient(ICaptureClient* Client) override;
  STDMETHODIMP_(NTSTATUS) Process() override;
  STDMETHODIMP_(NTSTATUS) PowerNotify(ULONG State) override;

  // ICaptureInputMeter
  STDMETHODIMP_(NTSTATUS) GetInputLevels(USHORT Levels[2]) override;

  // The USB stream's notice after the device changed the capture format.
  static VOID FormatChanged(PVOID Host, PWAVEFORMATEX Format);
  // The loopback tap's notice on attach and activation changes.
  static void LoopbackChanged(PVOID Host, PWAVEFORMATEX TapFormat);

  // What tests read.
  const WAVEFORMATEX& CaptureFormat() const { return m_Format; }
  ULONG RingSize() const { return m_RingSize; }
  BOOLEAN IsRunning() const { return m_bRunning; }
  BOOLEAN IsLoopbackMode() const { return m_bLoopbackMode; }
  CLoopbackTap* Tap() const { return m_pTap; }
  IParameterBlock* VoiceProcessor() const { return m_pVoiceProcessor; }
  CInputVolumeNode* InputVolumeNode() const { return m_pInputNode; }
  CMonitorVolumeNode* MonitorVolumeNode() const { return m_pMonitorNode; }
  CDcBlockerNode* DcBlockerNode() const { return m_pDcNode; }

 private:
  static void TimerTick(PVOID Context, PVOID Argument1, PVOID Argument2);
  NTSTATUS OpenCaptureStream();
  void CloseCaptureStream();
  NTSTATUS StartCapturing();
  NTSTATUS StopCapturing();
  NTSTATUS ApplyFormat(WAVEFORMATEX Format);
  void RegisterTimer();
  void RemoveTimer();
  bool UsesDevice() const;
  NTSTATUS AllocateRings();
  void FreeRings();
  void GiveFormatToNodes();
  void SetCaptureFormat(const WAVEFORMATEX& Format);
  void TellClients(PWAVEFORMATEX Format);
  LONG FindClient(ICaptureClient* Client) const;
  ULONG ReadDevice(BOOLEAN WithReference, BOOLEAN MixPlayback);
  ULONG ReadLoopback();
  void ProcessRegion(ULONG Offset, ULONG Bytes, BOOLEAN EffectsFlag, BOOLEAN MixtureFlag, const ULONG MicEffects[4]);
  void MixtureEnd(ULONG OldOffset, ULONG NewOffset, BOOLEAN MixtureFlag);
  void CreateVolumeNodes();

  CWaveMiniport* m_pMiniport;
  PADAPTERCOMMONUSB m_pAdapter;
  PTIMERCLIENT m_pTimer;
  ULONG m_TimerIndex;
  KSPIN_LOCK m_Lock;
  ICaptureClient* m_Clients[CAPTURE_HOST_CLIENTS];
  ULONG volatile m_RunningMask;

  IParameterBlock* m_pPlayback;
  IParameterBlock* m_pMixture;
  PUCHAR m_pMixtureBuffer;
  BOOLEAN m_bPrimed;

  IParameterBlock* m_pInputFilter;
  IParameterBlock* m_pMonitorFilter;
  IParameterBlock* m_pDcFilter;
  CInputVolumeNode* m_pInputNode;
  CMonitorVolumeNode* m_pMonitorNode;
  CDcBlockerNode* m_pDcNode;

  IParameterBlock* m_pVoiceProcessor;
  IParameterBlock* m_pVoiceProps[3];

  PUCHAR m_pCaptureRing;
  PUCHAR m_pEffectsRing;
  PUCHAR m_pReferenceRing;
  ULONG m_RingSize;
  ULONG m_RingWrite;

  PUSBSTREAM m_pUsbStream;  // not counted: closing gives it back
  PDMACHANNEL m_pStreamDma;
  IStreamShadowBuffer* m_pShadow;
  PUCHAR m_pStreamData;
  ULONG m_StreamSize;
  ULONG m_StreamRead;
  UsbStreamCallback m_Callback;

  WAVEFORMATEX m_Format;
  ULONG m_FrameBytes;
  WAVEFORMATEX m_TapFormat;
  CLoopbackTap* m_pTap;  // created here, freed here

  BOOLEAN m_bRunning;
  BOOLEAN m_bSuspended;
  BOOLEAN m_bLoopbackMode;
  BOOLEAN m_bMonitorVolumeFlag;
  ULONGLONG m_LastFillTime;
};

// The factory the wave miniport calls when function A can capture.
NTSTATUS CreateCaptureEffectsHost(CWaveMiniport* Miniport, IParameterBlock* Playback, IParameterBlock* Mixture,
                                  PCAPTUREHOST* Host);
