// CDigitalRenderStream: the wave-cyclic stream of function A's digital output
// pin (and of the sharing objects' non-PCM channels). Its data bypasses the
// effects engine: every 2 ms tick hands the device's second render source
// exactly the bytes the device consumed since the last tick.
#pragma once
#include <portcls.h>

#include "driver/core/sharing_interfaces.h"
#include "driver/core/stream_control_interfaces.h"
#include "driver/core/timer_service.h"
#include "driver/core/unknown.h"
#include "driver/usb/usb_interfaces.h"

class CWaveMiniport;
struct WaveStreamRequest;

#define DIGITAL_STREAM_TAG 'wNcP'  // "PcNw"
#define DIGITAL_BUFFER_TAG ' 3CA'  // "AC3 "

// Stream kinds: the digital pin, the ASIO channel (8-byte header in front of
// its data) and the two shared-memory kinds.
enum DigitalRenderKind : ULONG {
  DigitalKindPin = 2,
  DigitalKindAsioChannel = 6,
  DigitalKindSharedDma = 7,
  DigitalKindSharedDmaDevice = 8,
};

#define DIGITAL_MAX_BUFFER 65536
#define DIGITAL_NOTIFY_MS 2
// Device buffer: 3072 bytes on OS levels 5 and 6, else 8192.
#define DIGITAL_DEVICE_BUFFER_SMALL 3072
#define DIGITAL_DEVICE_BUFFER 8192

class CDigitalRenderStream : public IMiniportWaveCyclicStream,
                             public IDmaChannel,
                             public IDrmAudioStream,
                             public IStreamLevelControl,
                             public CUnknown {
 public:
  explicit CDigitalRenderStream(PUNKNOWN OuterUnknown);
  ~CDigitalRenderStream() override;

  DECLARE_STD_UNKNOWN();

  NTSTATUS Init(CWaveMiniport* Miniport, PWAVEFORMATEX Format, PADAPTERCOMMONUSB Adapter, ULONG Kind);

  // IMiniportWaveCyclicStream
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT DataFormat) override;
  STDMETHODIMP_(ULONG) SetNotificationFreq(ULONG Interval, PULONG FramingSize) override;
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE State) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG Position) override;
  STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG PhysicalPosition) override;
  STDMETHODIMP_(void) Silence(PVOID Buffer, ULONG ByteCount) override;

  // IDmaChannel
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) override;
  STDMETHODIMP_(void) FreeBuffer() override;
  STDMETHODIMP_(ULONG) TransferCount() override { return m_BufferSize; }
  STDMETHODIMP_(ULONG) MaximumBufferSize() override { return DIGITAL_MAX_BUFFER; }
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override { return m_BufferSize; }
  STDMETHODIMP_(ULONG) BufferSize() override { return m_RequestedSize != 0 ? m_RequestedSize : m_BufferSize; }
  STDMETHODIMP_(void) SetBufferSize(ULONG BufferSize) override { m_RequestedSize = BufferSize; }
  STDMETHODIMP_(PVOID) SystemAddress() override { return m_pData; }
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override { return {}; }
  STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject() override { return nullptr; }
  STDMETHODIMP_(void) CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override;
  STDMETHODIMP_(void) CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) override;

  // IDrmAudioStream
  STDMETHODIMP_(NTSTATUS) SetContentId(ULONG, PCDRMRIGHTS) override { return STATUS_SUCCESS; }

  // IStreamLevelControl of the shared kinds. Compressed data cannot be
  // scaled: levels are kept and read back, and the mute level on every
  // channel sends zeros; the rate cannot change.
  STDMETHODIMP_(NTSTATUS) SetChannelVolume(ULONG Verb, LONG Channel, PLONG Level, ULONGLONG Gain) override;
  STDMETHODIMP_(NTSTATUS) SetChannelAttenuation(ULONG Verb, LONG Channel, PLONG Level) override;
  STDMETHODIMP_(NTSTATUS) Frequency(ULONG Verb, PULONG Hertz) override;

  // The 2 ms tick (DISPATCH_LEVEL); STATUS_UNSUCCESSFUL outside RUN.
  NTSTATUS TimerTick();

  // What tests read.
  ULONG Kind() const { return m_Kind; }
  ULONG ReadOffset() const { return m_ReadOffset; }
  ULONG DeviceBufferSize() const { return m_DeviceBufferSize; }
  KSSTATE State() const { return m_State; }

 private:
  static void TimerCallback(PVOID Context, PVOID, PVOID);
  void CopyToDevice(PUCHAR Destination, ULONG Bytes);
  void ReleaseDevice();
  LONGLONG Now() const;
  bool InBuffer(PVOID Address, ULONG Bytes) const;

  CWaveMiniport* m_pMiniport;
  KSSTATE m_State;
  ULONG m_Kind;
  PTIMERCLIENT m_pTimer;
  ULONG m_TimerIndex;
  WAVEFORMATEX m_StreamFormat;
  WAVEFORMATEX m_DeviceFormat;
  PUCHAR m_pBlock;  // the pool block (kind 6: header, then the data)
  PUCHAR m_pData;
  PSHAREDRING m_pSharedRing;  // kinds 7 and 8: the mapping that owns the data
  ULONG m_BufferSize;
  ULONG m_RequestedSize;
  ULONG volatile m_ReadOffset;
  PUSBSTREAM m_pUsbStream;
  PDMACHANNEL m_pUsbDma;
  ULONG m_DeviceBufferSize;
  ULONG m_LastDevicePosition;
  ULONG m_VirtualMode;
  KSPIN_LOCK m_Lock;
  LONG m_PositionDeltaMs;
  LONGLONG m_RunTime;
  BOOLEAN m_PositionValid;
  BOOLEAN m_InitDone;
  LONG m_ChannelVolume[8];
  LONG m_ChannelAttenuation[8];
  LONG volatile m_LevelMuted;  // every channel at the mute level: the tick sends zeros
};

// The factory the wave miniport calls for the digital pin (kind 2) and for
// internal non-PCM streams (their kind from the request's Mode).
NTSTATUS CreateDigitalRenderStream(CWaveMiniport* Miniport, const WaveStreamRequest* Request,
                                   PMINIPORTWAVECYCLICSTREAM* Stream);
