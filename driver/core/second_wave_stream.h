// CSecondWaveStream: a render or capture stream of audio function B. It
// keeps its own cyclic buffer and, on every 2 ms tick and every position
// request, moves what the device consumed (render) or delivered (capture)
// between that buffer and function B's USB stream, applying the miniport's
// left and right gains, and notifies PortCls at most every 10 ms.
#pragma once
#include <portcls.h>

#include "driver/core/timer_service.h"
#include "driver/core/unknown.h"
#include "driver/usb/usb_interfaces.h"

class CSecondWaveMiniport;

#define SECOND_STREAM_TAG 'wNcP'  // "PcNw"
#define SECOND_BUFFER_TAG 'TPAC'  // "CAPT"
#define SECOND_NOTIFY_MS 10
#define SECOND_MAX_BUFFER 65536  // what MaximumBufferSize answers
// Device buffer: 3072 bytes on OS levels 5 and 6, else 8192.
#define SECOND_DEVICE_BUFFER_SMALL 3072
#define SECOND_DEVICE_BUFFER 8192

class CSecondWaveStream : public IMiniportWaveCyclicStream,
                          public IDmaChannel,
                          public IDrmAudioStream,
                          public CUnknown {
 public:
  explicit CSecondWaveStream(PUNKNOWN OuterUnknown);
  ~CSecondWaveStream() override;
  DECLARE_STD_UNKNOWN();

  // Opens function B's USB stream in the direction; the format must be
  // 16-bit stereo PCM at 44.1 or 48 kHz.
  NTSTATUS Init(CSecondWaveMiniport* Miniport, LONG PinKind, BOOLEAN Capture, PWAVEFORMATEX Format,
                PADAPTERCOMMONUSB Adapter);

  // IMiniportWaveCyclicStream
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT DataFormat) override;
  STDMETHODIMP_(ULONG) SetNotificationFreq(ULONG Interval, PULONG FramingSize) override;
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE State) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG Position) override;
  STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG PhysicalPosition) override;
  STDMETHODIMP_(void) Silence(PVOID Buffer, ULONG ByteCount) override;

  // IDrmAudioStream: function B has no digital output to protect.
  STDMETHODIMP_(NTSTATUS) SetContentId(ULONG, PCDRMRIGHTS) override { return STATUS_SUCCESS; }

  // IDmaChannel
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) override;
  STDMETHODIMP_(void) FreeBuffer() override;
  STDMETHODIMP_(ULONG) TransferCount() override { return m_AllocatedSize; }
  STDMETHODIMP_(ULONG) MaximumBufferSize() override { return SECOND_MAX_BUFFER; }
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override { return m_AllocatedSize; }
  STDMETHODIMP_(ULONG) BufferSize() override { return m_RequestedSize != 0 ? m_RequestedSize : m_AllocatedSize; }
  STDMETHODIMP_(void) SetBufferSize(ULONG BufferSize) override { m_RequestedSize = BufferSize; }
  STDMETHODIMP_(PVOID) SystemAddress() override { return m_pBuffer; }
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override { return {}; }
  STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject() override { return nullptr; }
  STDMETHODIMP_(void) CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override;
  STDMETHODIMP_(void) CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) override;

  // The poll: from the timer (DISPATCH_LEVEL), which also notifies the port
  // every 10 ms, and from GetPosition. It does nothing while another poll
  // runs; the next one catches up.
  void Poll(BOOLEAN FromTimer);

  ULONG DeviceBufferSize() const { return m_DeviceBufferSize; }
  ULONG BufferOffset() const { return m_Offset; }

 private:
  static void TimerCallback(PVOID Context, PVOID, PVOID);
  void MoveRegion(PUCHAR Device, ULONG Bytes);
  void ReleaseDevice();
  bool InBuffer(PVOID Address, ULONG Bytes) const;

  CSecondWaveMiniport* m_pMiniport;
  LONG m_PinKind;
  BOOLEAN m_Capture;
  KSSTATE m_State;
  PTIMERCLIENT m_pTimer;
  ULONG m_TimerIndex;
  ULONGLONG m_LastNotify;
  KMUTEX m_PollMutex;
  WAVEFORMATEX m_Format;
  PUCHAR m_pBuffer;
  PUCHAR m_pScratch;  // the intermediate buffer the gains apply in
  ULONG m_AllocatedSize;
  ULONG m_RequestedSize;
  ULONG m_Offset;
  PUSBSTREAM m_pUsbStream;
  PDMACHANNEL m_pUsbDma;
  ULONG m_DeviceBufferSize;
  ULONG m_LastDevicePosition;
  BOOLEAN m_InitDone;
};

// Scales a region of 16-bit stereo frames by a left and a right gain, in
// single precision, truncating toward zero.
void ScaleStereo16(PUCHAR Region, ULONG Bytes, FLOAT Left, FLOAT Right);
