// CUsbStream: the software DMA channel of one pin's stream. PortCls's wave
// streams expect a DMA channel; here the audio leaves through an isochronous
// pipe, so the stream keeps a faithful cyclic buffer (CDmaBuffer) and
// forwards every copy into or out of its pipe's ring, and reports its
// position from the pipe's progress. A family's NewStream makes up to three:
// stream 0 (main render), 1 (capture) and 2 (second render source).
//
// The stream is not aggregated. It holds its adapter and pipe uncounted:
// the family model owns the pipes and releases its streams first.
#pragma once
#include "driver/core/dma_buffer.h"
#include "driver/usb/usb_interfaces.h"

// Pool tag of the shadow buffer ("BMUS").
#define USB_STREAM_SHADOW_TAG 'SUMB'

class CUsbStream : public IUsbStream, public IStreamShadowBuffer, public CDmaBuffer {
 public:
  // `Adapter` and `Pipe` are not counted. `StreamIndex` is the pipe client (0, 1 or 2).
  CUsbStream(PUNKNOWN Adapter, IIsochPipe* Pipe, UCHAR StreamIndex);
  ~CUsbStream() override;

  DECLARE_STD_UNKNOWN();

  // IUsbStream
  STDMETHODIMP_(NTSTATUS) Init() override;
  STDMETHODIMP_(NTSTATUS) Open(PWAVEFORMATEX Format, BOOLEAN AllowCorrection, BOOLEAN SecondFlag,
                               UsbStreamCallback* Callback) override;
  STDMETHODIMP_(NTSTATUS) Close() override;
  STDMETHODIMP_(NTSTATUS) Start() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) Reserved8() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reserved9() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reserved10() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) SetFormat(PWAVEFORMATEX Format) override;
  STDMETHODIMP_(ULONG) GetPosition() override;
  STDMETHODIMP_(NTSTATUS) AdvancePosition(ULONG Bytes) override;
  STDMETHODIMP_(NTSTATUS) SetState(LONG Value) override;

  // IStreamShadowBuffer
  STDMETHODIMP_(NTSTATUS) GetShadowBuffer(PVOID* Buffer) override;

  // IDmaChannel: the copies also reach the pipe; the allocation keeps a shadow buffer in step.
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) override;
  STDMETHODIMP_(void) CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override;
  STDMETHODIMP_(void) CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) override;

  BOOLEAN IsRunning() const { return m_RunState == 2; }
  BOOLEAN IsOpen() const { return m_OpenGuard != 0; }
  UCHAR GetStreamIndex() const { return m_StreamIndex; }

 private:
  bool PipeHasShadow();

  PUNKNOWN m_pAdapter;
  IIsochPipe* m_pPipe;
  UCHAR m_StreamIndex;
  BOOLEAN m_Capture;
  BOOLEAN m_SecondRender;
  volatile LONG m_OpenGuard;
  volatile LONG m_RunState;  // 0 stopped, 2 running
  volatile LONG m_Armed;     // 1 while the device is usable
  WAVEFORMATEX m_Format;
  ULONG m_FrameBytes;
  ULONG m_RingOffset;
  ULONG m_LastPipePosition;
  ULONG m_StreamPosition;
  UsbStreamCallback m_Callback;
  PVOID volatile m_ShadowBuffer;
  ULONG m_ShadowSize;
};
