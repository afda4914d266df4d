// CAnalogRenderStream: the wave-cyclic stream behind every PCM render stream
// that ends in the effects engine. It owns the cyclic buffer its producer
// fills (PortCls through the stream's own IDmaChannel, or a sharing object)
// and becomes one voice or source of the engine, which pulls the PCM through
// the stream's IVoiceReader. The first such stream starts the engine and the
// last one shuts it down.
#pragma once
#include "driver/core/sharing_interfaces.h"
#include <portcls.h>

#include "driver/core/stream_control_interfaces.h"
#include "driver/core/unknown.h"
#include "driver/engine/engine_interfaces.h"
#include "driver/engine/fx_voice_reader.h"
#include "driver/engine/stream_interfaces.h"

class CWaveMiniport;
struct WaveStreamRequest;

#define ANALOG_RENDER_STREAM_TAG 'wNcP'  // "PcNw"
#define STREAM_BUFFER_TAG 'NAHC'         // "CHAN"

// Stream kinds the creator chooses.
enum AnalogRenderKind : ULONG {
  KindAnalogPin = 1,
  KindMultichannelPin = 2,
  KindCaptureMonitor = 3,
  KindCaptureMonitorStereo = 5,
  KindAsioChannel = 6,
  KindSharedDma = 7,
  KindSharedDmaDevice = 8,
};

// Transfer count outside RUN.
#define ANALOG_RENDER_IDLE_TRANSFER 16384
#define ANALOG_RENDER_MAX_BUFFER 65536
// Bytes of the ASIO channel header in front of the data: {length, read offset}.
#define ASIO_CHANNEL_HEADER_BYTES 8

// Buffer size for a format: 50 ms in whole frames above 48 kHz, else 1168 frames.
ULONG AnalogRenderBufferBytes(const WAVEFORMATEX& format);

class CAnalogRenderStream : public IMiniportWaveCyclicStream,
                            public IDrmAudioStream,
                            public IDmaChannel,
                            public IStreamLevelControl,
                            public IStream3DControl,
                            public IVoiceReader,
                            public CUnknown {
 public:
  explicit CAnalogRenderStream(PUNKNOWN OuterUnknown);
  ~CAnalogRenderStream() override;

  DECLARE_STD_UNKNOWN();

  // Once, after construction. PinId -1 for a stream without a pin.
  NTSTATUS Init(CWaveMiniport* Miniport, LONG PinId, PWAVEFORMATEX Format, ULONG Kind);

  // IMiniportWaveCyclicStream
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT DataFormat) override;
  STDMETHODIMP_(ULONG) SetNotificationFreq(ULONG Interval, PULONG FramingSize) override;
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE State) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG Position) override;
  STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG PhysicalPosition) override;
  STDMETHODIMP_(void) Silence(PVOID Buffer, ULONG ByteCount) override;

  // IDrmAudioStream
  STDMETHODIMP_(NTSTATUS) SetContentId(ULONG ContentId, PCDRMRIGHTS DrmRights) override;

  // IDmaChannel
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) override;
  STDMETHODIMP_(void) FreeBuffer() override;
  STDMETHODIMP_(ULONG) TransferCount() override { return m_TransferCount; }
  STDMETHODIMP_(ULONG) MaximumBufferSize() override { return ANALOG_RENDER_MAX_BUFFER; }
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override { return m_AllocatedSize; }
  STDMETHODIMP_(ULONG) BufferSize() override { return m_RequestedSize != 0 ? m_RequestedSize : m_AllocatedSize; }
  STDMETHODIMP_(void) SetBufferSize(ULONG BufferSize) override { m_RequestedSize = BufferSize; }
  STDMETHODIMP_(PVOID) SystemAddress() override { return m_pData; }
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override { return {}; }
  STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject() override { return nullptr; }
  STDMETHODIMP_(void) CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override;
  STDMETHODIMP_(void) CopyFrom(PVOID, PVOID, ULONG) override {}

  // IStreamLevelControl
  STDMETHODIMP_(NTSTATUS) SetChannelVolume(ULONG Verb, LONG Channel, PLONG Level, ULONGLONG Gain) override;
  STDMETHODIMP_(NTSTATUS) SetChannelAttenuation(ULONG Verb, LONG Channel, PLONG Level) override;
  STDMETHODIMP_(NTSTATUS) Frequency(ULONG Verb, PULONG Hertz) override;

  // IStream3DControl
  STDMETHODIMP_(NTSTATUS) VoiceFlags(ULONG Verb, PULONG Value) override;
  STDMETHODIMP_(NTSTATUS) Buffer3DProperty(PPCPROPERTY_REQUEST Request) override;
  STDMETHODIMP_(NTSTATUS) Listener3DProperty(PPCPROPERTY_REQUEST Request) override;
  STDMETHODIMP_(NTSTATUS) OtherProperty(PPCPROPERTY_REQUEST Request) override;
  STDMETHODIMP_(NTSTATUS) BasicSupport(PPCPROPERTY_REQUEST Request) override;

  // IVoiceReader: the engine's pull (DISPATCH_LEVEL) and its voice attachment.
  STDMETHODIMP_(NTSTATUS) Read(PVOID Destination, ULONG Frames, ULONG Flags) override;
  STDMETHODIMP_(NTSTATUS) SetVoice(IVoiceControl* Voice) override;

  // What tests and the miniport's handlers read.
  ULONG Kind() const { return m_Kind; }
  ULONG ReadOffset() const { return m_ReadOffset; }
  ULONG BytesPulled() const { return m_BytesPulled; }
  KSSTATE State() const { return m_State; }
  IVoiceControl* Voice() const { return m_pVoice; }
  const WAVEFORMATEX& Format() const { return m_Format.Format; }
  // The level pushed to the voice for a channel (after gains and limits).
  ULONG ChannelLevel(ULONG Channel) const;

 private:
  static bool IsPlayable(const WAVEFORMATEX& Format);
  NTSTATUS ApplyFormat(PWAVEFORMATEX Format);
  NTSTATUS CreateVoice();
  void PushChannelLevels();
  void FanOut(LONG* levels, ULONGLONG* gains);
  ULONG ChannelCount() const;
  UCHAR SilenceByte() const { return m_Format.Format.wBitsPerSample == 8 ? 0x80 : 0; }
  LONGLONG Now() const;
  NTSTATUS ForwardVoice3D(PPCPROPERTY_REQUEST Request, const GUID& Set);
  NTSTATUS DirectSound3DProperty(PPCPROPERTY_REQUEST Request, const GUID& Set);
  void ReleaseVoice();

  CWaveMiniport* m_pMiniport;
  LONG m_PinId;
  ULONG m_Kind;
  ULONG m_NotifyInterval;
  KSSTATE m_State;
  BOOL m_CopyProtect;
  BOOL m_DigitalOutputDisable;
  WAVEFORMATEXTENSIBLE m_Format;
  IVoiceControl* m_pVoice;          // the engine voice this stream created
  IVoiceControl* m_pAttachedVoice;  // counted: what the engine attached through SetVoice
  ULONG m_VoiceFlags;
  ULONG m_RequestedSize;
  ULONG m_TransferCount;
  ULONG m_Frequency;
  ULONGLONG m_ChannelGain[8];
  ULONG m_MinSensGain;
  ULONG m_MaxSensGain;
  LONG m_ChannelVolume[8];
  LONG m_ChannelAttenuation[8];
  ULONG m_PushedLevel[8];
  ULONG m_BytesPulled;
  BOOLEAN m_Counted;
  BOOLEAN m_InitDone;  // the miniport counts the stream open from here on
  PUCHAR m_pBlock;  // the pool block (kind 6: header + data)
  PUCHAR m_pData;
  ISharedRing* m_pSharedRing;  // kinds 7 and 8: the mapping that owns the data
  ULONG m_AllocatedSize;
  ULONG volatile m_ReadOffset;
  KSPIN_LOCK m_PositionLock;
  LONGLONG m_LastPullTime;
  LONGLONG m_RunTime;
  LONG m_PositionDeltaMs;
  ULONG m_VirtualMode;
  BOOLEAN m_PositionValid;
};

// The factory the wave miniport calls for an analog render stream: a pin stream
// becomes kind 2 for Mode 2 and kind 1 otherwise; an internal stream takes its
// kind from Mode.
NTSTATUS CreateAnalogRenderStream(CWaveMiniport* Miniport, const WaveStreamRequest* Request,
                                  PMINIPORTWAVECYCLICSTREAM* Stream);
