// CAnalogCaptureStream: the wave-cyclic stream of function A's capture pin.
// It is a client of the capture effects host: every processed block the host
// delivers is converted by a sample-rate converter from the host's capture
// format into the pin's format, written into the stream's own cyclic buffer
// (which PortCls reads through CopyFrom), and PortCls is told to service it.
#pragma once
#include <portcls.h>

#include "driver/core/parameter_block.h"
#include "driver/core/processing_host_interfaces.h"
#include "driver/core/unknown.h"
#include "driver/effects/stream_filters/sample_rate_converter.h"

class CWaveMiniport;
struct WaveStreamRequest;

#define CAPTURE_STREAM_TAG 'wNcP'         // "PcNw"
#define CAPTURE_STREAM_BUFFER_TAG 'TPAC'  // "CAPT"

// Private command whose non-zero answer says the device's left and right are exchanged.
#define PRIVATE_COMMAND_SWAP_CAPTURE 13

// What MaximumBufferSize answers.
#define CAPTURE_STREAM_MAX_BUFFER 65536

// The pin's buffer for a format: 50 ms in whole frames, or 256 frames below 11025 Hz.
ULONG CaptureStreamBufferBytes(const WAVEFORMATEX& Format);

class CAnalogCaptureStream : public IMiniportWaveCyclicStream,
                             public IDrmAudioStream,
                             public ICaptureClient,
                             public IDmaChannel,
                             public CUnknown {
 public:
  explicit CAnalogCaptureStream(PUNKNOWN OuterUnknown);
  ~CAnalogCaptureStream() override;

  DECLARE_STD_UNKNOWN();

  NTSTATUS Init(CWaveMiniport* Miniport, PWAVEFORMATEX Format);

  // IMiniportWaveCyclicStream
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT DataFormat) override;
  STDMETHODIMP_(ULONG) SetNotificationFreq(ULONG Interval, PULONG FramingSize) override;
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE State) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG Position) override;
  STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG PhysicalPosition) override;
  STDMETHODIMP_(void) Silence(PVOID Buffer, ULONG ByteCount) override;

  // IDrmAudioStream
  STDMETHODIMP_(NTSTATUS) SetContentId(ULONG, PCDRMRIGHTS) override { return STATUS_SUCCESS; }

  // IDmaChannel over the stream's own buffer.
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) override;
  STDMETHODIMP_(void) FreeBuffer() override;
  STDMETHODIMP_(ULONG) TransferCount() override { return m_BufferSize; }
  STDMETHODIMP_(ULONG) MaximumBufferSize() override { return CAPTURE_STREAM_MAX_BUFFER; }
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override { return m_BufferSize; }
  STDMETHODIMP_(ULONG) BufferSize() override { return m_BufferSize; }
  // A requested size is not taken: the port would wrap at it while the
  // converter and GetPosition run over the whole buffer, and read its data
  // from the wrong place.
  STDMETHODIMP_(void) SetBufferSize(ULONG) override {}
  STDMETHODIMP_(PVOID) SystemAddress() override { return m_pBuffer; }
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override { return {}; }
  STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject() override { return nullptr; }
  // Both copy only a range that lies inside the buffer.
  STDMETHODIMP_(void) CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override;
  STDMETHODIMP_(void) CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) override;

  // ICaptureClient (the capture pass, DISPATCH_LEVEL)
  void DeliverData(PVOID Block, ULONG Bytes) override;
  void FormatChanged(PWAVEFORMATEX Format) override;

  const WAVEFORMATEX& PinFormat() const { return m_PinFormat; }
  const WAVEFORMATEX& HostFormat() const { return m_HostFormat; }
  KSSTATE State() const { return m_State; }

 private:
  NTSTATUS NewConverter(const WAVEFORMATEX& Source, IParameterBlock** Converter);
  bool InBuffer(const UCHAR* At, ULONG ByteCount) const;
  LONGLONG Now() const;

  CWaveMiniport* m_pMiniport;
  KSSTATE m_State;
  WAVEFORMATEX m_PinFormat;
  WAVEFORMATEX m_HostFormat;
  PcmRingDescriptor m_Target;
  IParameterBlock* volatile m_pConverter;
  PCAPTUREHOST m_pHost;
  PCAPTUREHOSTCONTROL m_pHostControl;
  KSPIN_LOCK m_Lock;
  PUCHAR m_pBuffer;
  ULONG m_BufferSize;
  BOOLEAN m_bAttached;
  BOOLEAN m_bInitDone;
  LONGLONG m_LastDelivery;
  LONGLONG m_RunTime;
  LONG m_PositionDeltaMs;
  ULONG m_VirtualMode;
  BOOLEAN m_PositionValid;
};

// The factory the wave miniport calls for its capture pin.
NTSTATUS CreateAnalogCaptureStream(CWaveMiniport* Miniport, const WaveStreamRequest* Request,
                                   PMINIPORTWAVECYCLICSTREAM* Stream);
