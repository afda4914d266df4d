// The device-model base of the chip families that stream through one render
// and one capture pipe (R307, R307B, R326, 9112, 9126, R584): the pipes, the
// three streams over them, and the stream slots every such family serves the
// same way. Each family makes and releases them in its own order.
#pragma once
#include "driver/usb/shared_pipe_operations.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_stream.h"

template <typename RenderPipeType, typename CapturePipeType>
class CPipePairModel : public CUsbDeviceModel {
 public:
  CPipePairModel(PUNKNOWN OuterUnknown, ULONG PoolTag)
      : CUsbDeviceModel(OuterUnknown, PoolTag), m_pRender(nullptr), m_pCapture(nullptr), m_pStreams{} {}

  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override {
    IUsbStream* const streams[USB_STREAM_COUNT] = {m_pStreams[0], m_pStreams[1], m_pStreams[2]};
    return OpenFamilyStream(streams, Request, Stream);
  }
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override { return RunFamilyPipes(m_pRender, m_pCapture, Value); }
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override { return ResetFamilyPipes(m_pRender, m_pCapture, Value); }

  // ---- Diagnostics (tests, debug output) ----
  RenderPipeType* Render() const { return m_pRender; }
  CapturePipeType* Capture() const { return m_pCapture; }
  CUsbStream* Stream(ULONG Index) const { return Index < USB_STREAM_COUNT ? m_pStreams[Index] : nullptr; }

 protected:
  RenderPipeType* m_pRender;
  CapturePipeType* m_pCapture;
  CUsbStream* m_pStreams[USB_STREAM_COUNT];
};
