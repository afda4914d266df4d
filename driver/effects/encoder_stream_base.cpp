// CEncoderStreamBase: ring, attach state, control pass-through and the burst
// clock shared by the AC-3 and DTS-format encoder streams.
#include "driver/effects/encoder_stream_base.h"

#include <algorithm>
#include <cstring>

CEncoderStreamBase::CEncoderStreamBase(IRenderTarget* downstream, const EncoderFraming& framing)
    : CUnknown(nullptr), m_Framing(framing), m_Downstream(downstream) {
  if (m_Downstream != nullptr) m_Downstream->AddRef();
}

CEncoderStreamBase::~CEncoderStreamBase() {
  ReleaseDownstream();
  FreeRing();
}

void CEncoderStreamBase::ReleaseDownstream() {
  ReleaseRenderTarget(m_Downstream);
  // A sink the downstream object left attached still holds our reference on it.
  if (m_SinkControl != nullptr) {
    m_SinkControl->Release();
    m_SinkControl = nullptr;
  }
}

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IRenderTarget)) {
    *object = static_cast<IRenderTarget*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamSource)) {
    *object = static_cast<IStreamSource*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamControl)) {
    *object = static_cast<IStreamControl*>(this);
  } else if (IsEqualGUID(iid, IID_IRenderBuffer)) {
    *object = static_cast<IRenderBuffer*>(this);
  } else if (IsEqualGUID(iid, IID_IPullSource)) {
    *object = static_cast<IPullSource*>(this);
  } else if (IsEqualGUID(iid, IID_IPullTarget)) {
    *object = static_cast<IPullTarget*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

void CEncoderStreamBase::FreeRing() {
  if (m_Ring != nullptr) ExFreePool(m_Ring);
  m_Ring = nullptr;
}

void CEncoderStreamBase::ResetStreamState() {
  m_WriteOffset = 0;
  m_UpstreamSource = nullptr;
  m_ReadOffset = 0;
  m_RingEmpty = 1;
  m_BurstReadOffset = 0;
  m_BlockInFrame = 0;
  m_OutputHanded = 0;
  m_FramesDone = 0;
  m_OutputOwed = 0;
}

NTSTATUS CEncoderStreamBase::OpenDownstream(bool* opened) {
  *opened = false;
  m_OutputFormat = {};
  m_OutputFormat.wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
  m_OutputFormat.nChannels = 2;
  m_OutputFormat.nSamplesPerSec = 48000;
  m_OutputFormat.nAvgBytesPerSec = 192000;
  m_OutputFormat.nBlockAlign = 4;
  m_OutputFormat.wBitsPerSample = 16;
  m_OutputFormat.cbSize = 0;
  NTSTATUS status = m_Downstream->SetFormat(&m_OutputFormat);
  if (!NT_SUCCESS(status)) return status;
  *opened = true;
  m_OutFrameBytes = kEncoderOutputFrameBytes;

  IPullTarget* pullTarget = nullptr;
  status = m_Downstream->QueryInterface(IID_IPullTarget, reinterpret_cast<PVOID*>(&pullTarget));
  if (NT_SUCCESS(status) && pullTarget != nullptr) {
    status = pullTarget->SetPullSource(static_cast<IPullSource*>(this));
    pullTarget->Release();
  } else if (NT_SUCCESS(status)) {
    status = STATUS_UNSUCCESSFUL;
  }
  return status;
}

// ---- IRenderTarget --------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::AttachSource(REFIID iid, IStreamSource* source) {
  if (!IsEqualGUID(iid, IID_IStreamSource) || m_Downstream == nullptr) return STATUS_UNSUCCESSFUL;
  if (source != nullptr) {
    if (m_UpstreamSource != nullptr) return STATUS_UNSUCCESSFUL;
    m_UpstreamSource = source;
    source->AttachSink(static_cast<IStreamControl*>(this));
    return m_Downstream->AttachSource(IID_IStreamSource, static_cast<IStreamSource*>(this));
  }
  if (m_UpstreamSource == nullptr) return STATUS_UNSUCCESSFUL;
  m_UpstreamSource->AttachSink(nullptr);
  m_UpstreamSource = nullptr;
  return m_Downstream->AttachSource(IID_IStreamSource, nullptr);
}

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::Notify(ULONG, ULONG_PTR) { return STATUS_SUCCESS; }

// ---- IStreamSource --------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::AttachSink(IStreamControl* sink) {
  if (sink != nullptr) {
    if (m_SinkControl != nullptr) return STATUS_UNSUCCESSFUL;
    m_SinkControl = sink;
    sink->AddRef();
    return STATUS_SUCCESS;
  }
  if (m_SinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  m_SinkControl->Release();
  m_SinkControl = nullptr;
  return STATUS_SUCCESS;
}

// ---- IStreamControl -------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::Play() {
  return m_SinkControl != nullptr ? m_SinkControl->Play() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::Stop() {
  return m_SinkControl != nullptr ? m_SinkControl->Stop() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::EndBlock() {
  return m_SinkControl != nullptr ? m_SinkControl->EndBlock() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::GetPosition(PULONG frames) {
  if (frames == nullptr) return STATUS_INVALID_PARAMETER;
  *frames = 0;
  if (m_SinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  if (m_InFrameBytes == 0) return STATUS_SUCCESS;
  const ULONG rateSteps = m_InputFormat.nSamplesPerSec / 11025;
  const ULONG queued = (m_WriteOffset + m_RingBytes - m_ReadOffset) % m_RingBytes;
  *frames = rateSteps == 0 ? 0 : queued * (4 / rateSteps) / m_InFrameBytes;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(BOOL) CEncoderStreamBase::IsConnected(ULONG frames) {
  if (m_SinkControl == nullptr) return FALSE;
  const ULONG64 wanted = static_cast<ULONG64>(frames) * m_InFrameBytes;
  bool room;
  if (m_RingEmpty) {
    room = true;
  } else if (m_ReadOffset >= m_WriteOffset) {
    room = wanted <= m_ReadOffset - m_WriteOffset;
  } else {
    room = wanted <= m_RingBytes - m_WriteOffset + m_ReadOffset;
  }
  const BOOL sinkRoom = m_SinkControl->IsConnected(frames);
  return (room && sinkRoom) ? TRUE : FALSE;
}

// ---- IRenderBuffer --------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::GetBuffer(PVOID*, PULONG, PWAVEFORMATEX) {
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::GetWritePosition(PULONG offset) {
  if (offset == nullptr) return STATUS_INVALID_PARAMETER;
  *offset = m_WriteOffset;
  return STATUS_SUCCESS;
}

// ---- IPullTarget ----------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::SetPullSource(IPullSource* source) {
  if (source != nullptr) {
    if (m_PullSource != nullptr) return STATUS_UNSUCCESSFUL;
    m_PullSource = source;
    return STATUS_SUCCESS;
  }
  if (m_PullSource == nullptr) return STATUS_UNSUCCESSFUL;
  m_PullSource = nullptr;
  return STATUS_SUCCESS;
}

// ---- IPullSource and the data path ----------------------------------------------

ULONG CEncoderStreamBase::QueuedBytes() const {
  if (m_RingBytes == 0 || m_RingEmpty) return 0;
  const ULONG queued = (m_WriteOffset + m_RingBytes - m_ReadOffset) % m_RingBytes;
  return queued == 0 ? m_RingBytes : queued;
}

ULONG CEncoderStreamBase::TakeIn(const UCHAR* data, ULONG bytes) {
  if (data == nullptr || bytes == 0) return 0;
  bytes -= bytes % m_InFrameBytes;
  const ULONG room = m_RingBytes - QueuedBytes();
  const ULONG take = std::min(bytes, room);
  m_DroppedFrames += (bytes - take) / m_InFrameBytes;
  ULONG done = 0;
  while (done < take) {
    const ULONG chunk = std::min(take - done, m_RingBytes - m_WriteOffset);
    std::memcpy(m_Ring + m_WriteOffset, data + done, chunk);
    m_WriteOffset = (m_WriteOffset + chunk) % m_RingBytes;
    done += chunk;
  }
  if (take != 0) m_RingEmpty = 0;
  return take;
}

STDMETHODIMP_(NTSTATUS) CEncoderStreamBase::GetRegions(PVOID* region0, PULONG bytes0, PVOID* region1,
                                                       PULONG bytes1) {
  if (region0 == nullptr || bytes0 == nullptr || region1 == nullptr || bytes1 == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *region0 = nullptr;
  *region1 = nullptr;
  *bytes0 = 0;
  *bytes1 = 0;
  if (m_UpstreamSource == nullptr || !CanEncode()) return STATUS_UNSUCCESSFUL;

  ULONG consumed = 0;
  if (m_PullSource != nullptr) {
    PVOID in0 = nullptr;
    PVOID in1 = nullptr;
    ULONG inBytes0 = 0;
    ULONG inBytes1 = 0;
    if (NT_SUCCESS(m_PullSource->GetRegions(&in0, &inBytes0, &in1, &inBytes1))) {
      consumed += TakeIn(static_cast<const UCHAR*>(in0), inBytes0);
      consumed += TakeIn(static_cast<const UCHAR*>(in1), inBytes1);
    }
  }
  EncodeQueuedBlocks();

  const ULONG areaBytes = OutputAreaBytes();
  const ULONG outBytes = OutputBytesDue(consumed);
  UCHAR* area = OutputArea();
  *region0 = area + m_BurstReadOffset;
  if (m_BurstReadOffset + outBytes > areaBytes) {
    *bytes0 = areaBytes - m_BurstReadOffset;
    *region1 = area;
    *bytes1 = outBytes - *bytes0;
  } else {
    *bytes0 = outBytes;
  }
  m_BurstReadOffset = (m_BurstReadOffset + outBytes) % areaBytes;
  m_OutputHanded += outBytes;
  return STATUS_SUCCESS;
}

ULONG CEncoderStreamBase::OutputBytesDue(ULONG consumedBytes) {
  m_OutputOwed += consumedBytes / m_InFrameBytes * m_OutFrameBytes;
  // Output burst 0 is the lead-in silence; burst j + 1 carries frame j.
  const ULONG64 readable = static_cast<ULONG64>(m_Framing.burstBytes) * (m_FramesDone + 1) - m_OutputHanded;
  const ULONG due = static_cast<ULONG>(std::min<ULONG64>(m_OutputOwed, readable));
  m_OutputOwed -= due;
  return due;
}

void CEncoderStreamBase::EncodeQueuedBlocks() {
  // Every complete block is coded, so the bytes handed out never run ahead of
  // the coded frames; the ring bounds the work a call does.
  const ULONG blockBytes = m_Framing.blockFrames * m_InFrameBytes;
  UCHAR* block = BlockBuffer();
  while (m_InFrameBytes != 0 && QueuedBytes() >= blockBytes) {
    // Frame f is built in the buffer that carried output burst f - 1, which
    // ends at byte burstBytes * f of the output: it must all be out first.
    if (m_BlockInFrame == 0 && m_OutputHanded < static_cast<ULONG64>(m_Framing.burstBytes) * m_FramesDone) break;
    ULONG done = 0;
    while (done < blockBytes) {
      const ULONG chunk = std::min(blockBytes - done, m_RingBytes - m_ReadOffset);
      std::memcpy(block + done, m_Ring + m_ReadOffset, chunk);
      m_ReadOffset = (m_ReadOffset + chunk) % m_RingBytes;
      done += chunk;
    }
    if (m_ReadOffset == m_WriteOffset) m_RingEmpty = 1;
    EncodeOneBlock(block, m_BlockInFrame);
    if (++m_BlockInFrame == m_Framing.blocksPerFrame) {
      m_BlockInFrame = 0;
      ++m_FramesDone;
    }
  }
}
