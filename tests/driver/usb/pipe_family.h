// A test-only chip family with a streaming side, for the pipe, stream and
// bench programs: render and capture pipes of either class variant with the
// plain PCM format set-up, three USB streams, OpenStream, RunPipes and
// ResetPipes through the shared family operations, and an adapter that
// creates this model whatever family the device names. No GoogleTest here,
// so the benchmark can use it too.
#pragma once
#include <atomic>
#include "driver/usb/capture_pipe.h"
#include "driver/usb/render_pipe.h"
#include "driver/usb/shared_pipe_operations.h"
#include "driver/usb/usb_audio_adapter.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_stream.h"

namespace pipetest {

constexpr ULONG kPipeTag = 'epiP';  // "Pipe"

// Chooses which pipes NewStream builds, which class variant each one uses, and the sizes preset
// before any format is applied. Both the adapter and the model keep their own copy of these
// options, so changing the caller's struct afterwards has no effect on them.
struct ModelOptions {
  bool render = true;
  bool capture = true;
  bool renderClass2 = false;
  bool captureClass2 = false;
  // ChipFamilyInit writes this word into the first word of the single function it reports. The
  // default marks both render and capture.
  ULONG functionWord0 = FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE;
  // Only the class 2 pipes receive this value, through SetClockEntity in NewStream.
  UCHAR clockId = 0;
  UCHAR captureInterface = 2;
  // The widest render format's packet and transfer bytes, as a family constructor presets them.
  USHORT renderPacketBytes = 192;
  USHORT renderUrbBytes = 1920;
  // The capture pipe takes the render pipe's echo reference as its stream processor.
  bool echoToCapture = true;
};

// Plain PCM on the device: the ring holds the client's frames; six 10 ms transfers.
inline NTSTATUS ApplyPlainFormat(PWAVEFORMATEX f, PipeFormatParameters& p) {
  // A zero rate, channel count or bit depth would make every size below zero, so such formats fail
  // before m_Configured is touched.
  if (f == nullptr || f->nSamplesPerSec == 0 || f->nChannels == 0 || f->wBitsPerSample == 0) return STATUS_UNSUCCESSFUL;
  // At 48000 Hz, stereo, 16-bit, each frame is 2 * 16 / 8 = 4 bytes.
  const ULONG frame = f->nChannels * f->wBitsPerSample / 8;
  p.FrameBytes = frame;
  // The rate is divided before it is multiplied, so any remainder is dropped. At 44100 Hz stereo
  // 16-bit this gives 44 * 4 = 176 bytes per ms and 441 * 4 = 1764 bytes per 10 ms. At 48000 Hz it
  // gives 192 and 1920, which match the render presets.
  p.BytesPerMs = f->nSamplesPerSec / 1000 * frame;
  p.BytesPer10Ms = f->nSamplesPerSec / 100 * frame;
  // A packet carries one millisecond of audio and a transfer carries ten.
  p.PacketBytes = static_cast<USHORT>(p.BytesPerMs);
  p.UrbBytes = static_cast<USHORT>(p.BytesPer10Ms);
  // At 48000 Hz stereo 16-bit the ring is 6 * 1920 = 11520 bytes.
  p.RingBytes = 6 * p.BytesPer10Ms;
  return STATUS_SUCCESS;
}

// One body serves both render classes. Base is CRenderPipe or CRenderPipeB, and NewStream picks
// one by renderClass2.
template <class Base>
class CTestRenderPipeT : public Base {
 public:
  // These sizes are in force only until ApplyFormat replaces them with values derived from the
  // format.
  CTestRenderPipeT(PUNKNOWN outer, USHORT packetBytes, USHORT urbBytes) : Base(outer, kPipeTag) {
    this->m_Configured.PacketBytes = packetBytes;
    this->m_Configured.UrbBytes = urbBytes;
  }
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) override {
    // The format index argument is ignored. Acceptance and correction are left to the shared
    // checker with the PipeFormatRenderR584 set.
    return CheckPipeFormat(PipeFormatRenderR584, Format, AllowCorrection);
  }
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override {
    return ApplyPlainFormat(Format, this->m_Configured);
  }
};
using CTestRenderPipe = CTestRenderPipeT<CRenderPipe>;
using CTestRenderPipeB = CTestRenderPipeT<CRenderPipeB>;

// Class 1 capture uses 200-byte packets and 2000-byte transfers until a format is applied. It
// accepts the PipeFormatStereo16 set and applies formats through the base's shared capture path.
class CTestCapturePipe : public CCapturePipe {
 public:
  CTestCapturePipe(PUNKNOWN outer, UCHAR interfaceNumber) : CCapturePipe(outer, kPipeTag, interfaceNumber) {
    m_Configured.PacketBytes = 200;
    m_Configured.UrbBytes = 2000;
  }
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) override {
    return CheckPipeFormat(PipeFormatStereo16, Format, AllowCorrection);
  }
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override { return ApplySharedCaptureFormat(Format); }
};

// Class 2.0 capture: on a high-speed device eighty 64-byte microframe slots per transfer.
class CTestCapturePipeB : public CCapturePipeB {
 public:
  CTestCapturePipeB(PUNKNOWN outer, UCHAR interfaceNumber) : CCapturePipeB(outer, kPipeTag, interfaceNumber) {
    m_Configured.PacketBytes = 64;
    m_Configured.UrbBytes = 80 * 64;
  }
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) override {
    return CheckPipeFormat(PipeFormatStereo16, Format, AllowCorrection);
  }
  // The frame, millisecond and ring sizes are computed as in ApplyPlainFormat. Packet and transfer
  // sizes depend only on bus speed: a high-speed bus gets 64 and 5120, any other speed gets 200
  // and 2000.
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override {
    if (Format == nullptr || Format->nSamplesPerSec == 0 || Format->nChannels == 0 || Format->wBitsPerSample == 0) {
      return STATUS_UNSUCCESSFUL;
    }
    const ULONG frame = Format->nChannels * Format->wBitsPerSample / 8;
    m_Configured.FrameBytes = frame;
    m_Configured.BytesPerMs = Format->nSamplesPerSec / 1000 * frame;
    m_Configured.BytesPer10Ms = Format->nSamplesPerSec / 100 * frame;
    if (m_HighSpeed) {
      m_Configured.PacketBytes = 64;
      m_Configured.UrbBytes = 80 * 64;
    } else {
      m_Configured.PacketBytes = 200;
      m_Configured.UrbBytes = 2000;
    }
    m_Configured.RingBytes = 6 * m_Configured.BytesPer10Ms;
    return STATUS_SUCCESS;
  }
};

// Owns at most one render pipe, one capture pipe and three streams. NewStream builds them, and
// ReleaseStreaming, which the destructor also calls, tears them down.
class CPipeTestModel : public CUsbDeviceModel {
 public:
  CPipeTestModel(PUNKNOWN outer, const ModelOptions& options) : CUsbDeviceModel(outer, kPipeTag), m_Options(options) {}
  ~CPipeTestModel() override { ReleaseStreaming(); }

  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override {
    m_FunctionCount = 1;
    m_FunctionInfo[0].Words[0] = m_Options.functionWord0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override { return STATUS_SUCCESS; }

  // The render pipe is built first because capture's Init takes the render pipe's echo reader.
  // Streams come last because each one wraps a pipe that must already exist.
  STDMETHODIMP_(NTSTATUS) NewStream() override {
    PUNKNOWN adapter = GetOuterUnknown();
    NTSTATUS status = STATUS_SUCCESS;
    IEchoReferenceReader* echo = nullptr;
    if (m_Options.render) {
      if (m_Options.renderClass2) {
        // The concrete pointer is needed to call SetClockEntity before the pipe is stored in the
        // base-typed m_Render.
        auto* pipe = new (NonPagedPool, kPipeTag)
            CTestRenderPipeB(adapter, m_Options.renderPacketBytes, m_Options.renderUrbBytes);
        if (pipe != nullptr) pipe->SetClockEntity(m_Options.clockId);
        m_Render = pipe;
      } else {
        m_Render = new (NonPagedPool, kPipeTag)
            CTestRenderPipe(adapter, m_Options.renderPacketBytes, m_Options.renderUrbBytes);
      }
      if (m_Render == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
      if (NT_SUCCESS(status)) {
        // The reference is taken before Init, so ReleaseStreaming's NonDelegatingRelease stays
        // balanced even when Init fails.
        m_Render->NonDelegatingAddRef();
        status = m_Render->Init(nullptr);
      }
      if (NT_SUCCESS(status) && m_Options.echoToCapture) {
        PVOID p = nullptr;
        // The echo reader is looked up only after render Init succeeds and echoToCapture is set.
        // Otherwise capture Init receives null.
        if (NT_SUCCESS(m_Render->NonDelegatingQueryInterface(IID_IEchoReferenceReader, &p)) && p != nullptr) {
          echo = static_cast<IEchoReferenceReader*>(p);
          echo->Release();  // counted on the adapter; the render pipe keeps it alive
        }
      }
    }
    if (NT_SUCCESS(status) && m_Options.capture) {
      if (m_Options.captureClass2) {
        auto* pipe = new (NonPagedPool, kPipeTag) CTestCapturePipeB(adapter, m_Options.captureInterface);
        if (pipe != nullptr) pipe->SetClockEntity(m_Options.clockId);
        m_Capture = pipe;
      } else {
        m_Capture = new (NonPagedPool, kPipeTag) CTestCapturePipe(adapter, m_Options.captureInterface);
      }
      if (m_Capture == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
      if (NT_SUCCESS(status)) {
        m_Capture->NonDelegatingAddRef();
        status = m_Capture->Init(echo);
      }
    }
    // Slot 1 holds capture, while slots 0 and 2 share the render pipe. A slot whose pipe was not
    // created stays null and gets no stream.
    CIsochPipe* pipes[USB_STREAM_COUNT] = {m_Render, m_Capture, m_Render};
    for (UCHAR i = 0; i < USB_STREAM_COUNT && NT_SUCCESS(status); ++i) {
      if (pipes[i] == nullptr) continue;
      m_Streams[i] = new (NonPagedPool, kPipeTag) CUsbStream(adapter, pipes[i], i);
      if (m_Streams[i] == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        break;
      }
      m_Streams[i]->AddRef();
      status = m_Streams[i]->Init();
    }
    // On any failure everything built so far is released and the members are left null.
    if (!NT_SUCCESS(status)) ReleaseStreaming();
    return status;
  }

  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override {
    // Null slots are passed on as they are to OpenFamilyStream.
    IUsbStream* const streams[USB_STREAM_COUNT] = {m_Streams[0], m_Streams[1], m_Streams[2]};
    return OpenFamilyStream(streams, Request, Stream);
  }
  // Sets the state of whichever pipes exist and reports success even when neither pipe exists. The
  // ULONG overload goes straight to the base.
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override {
    if (m_Render != nullptr) m_Render->SetPipeState(Value);
    if (m_Capture != nullptr) m_Capture->SetPipeState(Value);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override { return ResetFamilyPipes(m_Render, m_Capture, Value); }

  CRenderPipe* Render() { return m_Render; }
  CCapturePipe* Capture() { return m_Capture; }
  // An out-of-range index returns null instead of reading past m_Streams.
  CUsbStream* Stream(ULONG i) { return i < USB_STREAM_COUNT ? m_Streams[i] : nullptr; }

 private:
  void ReleaseStreaming() {
    // Streams first (they use the pipes), then the capture pipe (it reads the render pipe's echo reference).
    for (CUsbStream*& s : m_Streams) {
      // Each pointer is nulled after release, so a second call does nothing. This covers the
      // destructor running after a failed NewStream has already cleaned up.
      if (s != nullptr) s->Release();
      s = nullptr;
    }
    // The non-delegating release matches the NonDelegatingAddRef taken in NewStream. The streams
    // were counted through AddRef and Release instead.
    if (m_Capture != nullptr) m_Capture->NonDelegatingRelease();
    m_Capture = nullptr;
    if (m_Render != nullptr) m_Render->NonDelegatingRelease();
    m_Render = nullptr;
  }

  ModelOptions m_Options;
  CRenderPipe* m_Render = nullptr;
  CCapturePipe* m_Capture = nullptr;
  CUsbStream* m_Streams[USB_STREAM_COUNT] = {};
};

// CreateFamilyModel ignores the family it is given and always builds CPipeTestModel from the
// copied options.
class CPipeTestAdapter : public CUsbAudioAdapter {
 public:
  CPipeTestAdapter(PUNKNOWN outer, const ModelOptions& options) : CUsbAudioAdapter(outer), m_Options(options) {}
  // GetDeviceModel is reached through IUsbAccess. The downcast holds because CreateFamilyModel
  // creates only CPipeTestModel.
  CPipeTestModel* Model() { return static_cast<CPipeTestModel*>(static_cast<IUsbAccess*>(this)->GetDeviceModel()); }
  // Request descriptors still handed out before the pool answers none (-1: no limit).
  std::atomic<int> irpBudget{-1};
  // With a negative budget every call passes through to the base. With a budget of zero the call
  // returns null without reaching the base. Otherwise one unit is taken; compare_exchange_weak
  // reloads left when it fails, so racing callers retry with the current count. With a budget of
  // 2, two calls succeed and the third returns null.
  STDMETHODIMP_(IrpDescriptor*) AcquireIrp() override {
    int left = irpBudget.load();
    while (left >= 0) {
      if (left == 0) return nullptr;
      if (irpBudget.compare_exchange_weak(left, left - 1)) break;
    }
    return CUsbAudioAdapter::AcquireIrp();
  }

 protected:
  NTSTATUS CreateFamilyModel(UsbChipFamily, PNONDELEGATINGUNKNOWN* Model) override {
    // The model's outer unknown is this adapter, which is what NewStream passes to each pipe and
    // stream through GetOuterUnknown.
    auto* model = new (NonPagedPool, kPipeTag) CPipeTestModel(static_cast<IAdapterCommonUsb*>(this), m_Options);
    if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // The caller receives this reference through *Model.
    model->NonDelegatingAddRef();
    *Model = model;
    return STATUS_SUCCESS;
  }

 private:
  ModelOptions m_Options;
};

}  // namespace pipetest
