// CAc3EncoderStream: PCM ring, block coding through the AC-3 core and the
// IEC 61937 burst stream handed downstream (pull) or into a caller's buffer (push).
#include "driver/effects/ac3/ac3_encoder_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Added to every converted sample so silence never reaches the core as exact
// zero (the single-precision value of 1e-20).
constexpr double kSilenceOffset = 9.999999682655225e-21;
constexpr ULONG kOutputAreaBytes = 2 * kAc3BurstBytes;

void WriteLe16(UCHAR* p, USHORT v) {
  p[0] = static_cast<UCHAR>(v & 0xFF);
  p[1] = static_cast<UCHAR>(v >> 8);
}

}  // namespace

CAc3EncoderStream::CAc3EncoderStream(IRenderTarget* downstream) : CUnknown(nullptr), m_Downstream(downstream) {
  if (m_Downstream != nullptr) m_Downstream->AddRef();
}

CAc3EncoderStream::~CAc3EncoderStream() {
  if (m_Downstream != nullptr) {
    IPullTarget* pullTarget = nullptr;
    if (NT_SUCCESS(m_Downstream->QueryInterface(IID_IPullTarget, reinterpret_cast<PVOID*>(&pullTarget))) &&
        pullTarget != nullptr) {
      pullTarget->SetPullSource(nullptr);
      pullTarget->Release();
    }
    // Makes the downstream object detach its sink from this object.
    m_Downstream->AttachSource(IID_IStreamSource, nullptr);
    m_Downstream->Close();
    m_Downstream->Release();
    m_Downstream = nullptr;
  }
  // A sink the downstream object left attached still holds our reference on it.
  if (m_SinkControl != nullptr) {
    m_SinkControl->Release();
    m_SinkControl = nullptr;
  }
  FreeBuffers();
}

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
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

void CAc3EncoderStream::FreeBuffers() {
  if (m_Ring != nullptr) ExFreePool(m_Ring);
  m_Ring = nullptr;
  if (m_Core != nullptr) m_Core->Free();
  m_Core = nullptr;
}

// ---- IRenderTarget --------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::SetFormat(const WAVEFORMATEX* format) {
  if (format == nullptr) return STATUS_INVALID_PARAMETER;
  // The owner makes a new stream for every format; a second call is refused.
  if (m_Core != nullptr || m_Downstream == nullptr) return STATUS_UNSUCCESSFUL;
  m_WriteOffset = 0;
  m_UpstreamSource = nullptr;

  void* coreMemory = ExAllocatePoolWithTag(NonPagedPool, kAc3CoreBytes, kAc3StreamPoolTag);
  if (coreMemory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(coreMemory, kAc3CoreBytes);
  m_Core = new (coreMemory) CAc3EncoderCore();
  if (!NT_SUCCESS(m_Core->Create())) {
    ExFreePool(coreMemory);
    m_Core = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  m_BurstReadOffset = 0;
  m_OutputHanded = 0;
  m_FramesDone = 0;
  m_OutputOwed = 0;
  m_RingEmpty = 1;
  m_BlockInFrame = 0;
  m_ReadOffset = 0;
  RtlZeroMemory(m_Core->output, kOutputAreaBytes);

  bool downstreamOpen = false;
  NTSTATUS status = STATUS_SUCCESS;
  m_InputFormat = *format;
  const ULONG channels = m_InputFormat.nChannels;
  const ULONG bits = m_InputFormat.wBitsPerSample;
  IPullTarget* pullTarget = nullptr;
  if ((channels != 2 && channels != 4 && channels != 6) || m_InputFormat.nSamplesPerSec != 48000 ||
      (bits != 16 && bits != 32)) {
    // Only 16- and 32-bit words are read: other widths would be coded as noise.
    status = STATUS_INVALID_PARAMETER;
    goto failed;
  }
  m_InFrameBytes = bits / 8 * channels;
  m_RingBytes = m_InFrameBytes * kAc3RingFrames;
  m_Ring = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, m_RingBytes, kAc3StreamPoolTag));
  if (m_Ring == nullptr) {
    status = STATUS_INSUFFICIENT_RESOURCES;
    goto failed;
  }
  RtlZeroMemory(m_Ring, m_RingBytes);

  m_OutputFormat = {};
  m_OutputFormat.wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
  m_OutputFormat.nChannels = 2;
  m_OutputFormat.nSamplesPerSec = 48000;
  m_OutputFormat.nAvgBytesPerSec = 192000;
  m_OutputFormat.nBlockAlign = 4;
  m_OutputFormat.wBitsPerSample = 16;
  m_OutputFormat.cbSize = 0;
  status = m_Downstream->SetFormat(&m_OutputFormat);
  if (!NT_SUCCESS(status)) goto failed;
  downstreamOpen = true;
  m_OutFrameBytes = kAc3OutputFrameBytes;

  status = m_Downstream->QueryInterface(IID_IPullTarget, reinterpret_cast<PVOID*>(&pullTarget));
  if (NT_SUCCESS(status) && pullTarget != nullptr) {
    status = pullTarget->SetPullSource(static_cast<IPullSource*>(this));
    pullTarget->Release();
  } else if (NT_SUCCESS(status)) {
    status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) return status;

failed:
  if (downstreamOpen) m_Downstream->Close();
  FreeBuffers();
  m_InFrameBytes = 0;
  m_RingBytes = 0;
  return status;
}

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::Close() {
  // The core and the ring stay until destruction.
  return m_Downstream != nullptr ? m_Downstream->Close() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::AttachSource(REFIID iid, IStreamSource* source) {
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

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::Notify(ULONG, ULONG_PTR) { return STATUS_SUCCESS; }

// ---- IStreamSource --------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::AttachSink(IStreamControl* sink) {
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

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::RenderBlock(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) {
  if (buffer == nullptr || writeOffset == nullptr || bufferBytes == 0 || *writeOffset >= bufferBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  if (m_UpstreamSource == nullptr || m_Core == nullptr) return STATUS_UNSUCCESSFUL;

  const ULONG before = m_WriteOffset;
  const ULONG roomBefore = m_RingBytes - QueuedBytes();
  NTSTATUS status;
  switch (m_InputFormat.nChannels) {
    case 2:
      status = m_UpstreamSource->RenderBlock(m_Ring, m_RingBytes, &m_WriteOffset);
      break;
    case 4:
      status = m_UpstreamSource->RenderBlock4(m_Ring, m_RingBytes, &m_WriteOffset);
      break;
    case 6:
      status = m_UpstreamSource->RenderBlock6(m_Ring, m_RingBytes, &m_WriteOffset);
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  // The offset comes back from another object: keep it inside the ring.
  m_WriteOffset %= m_RingBytes;
  const ULONG consumed = (m_WriteOffset + m_RingBytes - before) % m_RingBytes;
  if (consumed != 0) {
    m_RingEmpty = 0;
    if (consumed > roomBefore) {
      // The source wrote over the oldest PCM: the ring is full of the newest.
      m_DroppedFrames += (consumed - roomBefore) / m_InFrameBytes;
      m_ReadOffset = m_WriteOffset;
    }
  }
  if (!NT_SUCCESS(status)) return status;
  if (QueuedBytes() >= kAc3BlockFrames * m_InFrameBytes) status = EncodeQueuedBlocks();

  ULONG outBytes = OutputBytesDue(consumed);
  auto* out = static_cast<UCHAR*>(buffer);
  const UCHAR* area = m_Core->output[0];
  while (outBytes > 0) {
    const ULONG chunk = std::min({outBytes, kOutputAreaBytes - m_BurstReadOffset, bufferBytes - *writeOffset});
    std::memcpy(out + *writeOffset, area + m_BurstReadOffset, chunk);
    *writeOffset = (*writeOffset + chunk) % bufferBytes;
    m_BurstReadOffset = (m_BurstReadOffset + chunk) % kOutputAreaBytes;
    m_OutputHanded += chunk;
    outBytes -= chunk;
  }
  return status;
}

// ---- IStreamControl -------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::Play() {
  return m_SinkControl != nullptr ? m_SinkControl->Play() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::Stop() {
  return m_SinkControl != nullptr ? m_SinkControl->Stop() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::EndBlock() {
  return m_SinkControl != nullptr ? m_SinkControl->EndBlock() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::GetPosition(PULONG frames) {
  if (frames == nullptr) return STATUS_INVALID_PARAMETER;
  *frames = 0;
  if (m_SinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  if (m_InFrameBytes == 0) return STATUS_SUCCESS;
  const ULONG rateSteps = m_InputFormat.nSamplesPerSec / 11025;
  const ULONG queued = (m_WriteOffset + m_RingBytes - m_ReadOffset) % m_RingBytes;
  *frames = rateSteps == 0 ? 0 : queued * (4 / rateSteps) / m_InFrameBytes;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::SetLead(ULONG frames) {
  if (m_SinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_SinkControl->SetLead(frames);
  if (!NT_SUCCESS(status)) return status;
  if (m_Downstream == nullptr || m_RingBytes == 0) return status;
  IRenderBuffer* renderBuffer = nullptr;
  NTSTATUS query = m_Downstream->QueryInterface(IID_IRenderBuffer, reinterpret_cast<PVOID*>(&renderBuffer));
  if (!NT_SUCCESS(query) || renderBuffer == nullptr) return NT_SUCCESS(query) ? STATUS_UNSUCCESSFUL : query;
  ULONG position = 0;
  query = renderBuffer->GetWritePosition(&position);
  renderBuffer->Release();
  if (!NT_SUCCESS(query)) return query;
  // The device buffer can hold more frames than the ring: wrap into it.
  const ULONG64 offset = static_cast<ULONG64>(position / m_OutFrameBytes) * m_InFrameBytes;
  m_WriteOffset = static_cast<ULONG>(offset % m_RingBytes);
  m_ReadOffset = m_WriteOffset;
  m_RingEmpty = 1;
  // Output owed for the dropped PCM is dropped with it; the bursts keep their places.
  m_OutputOwed = 0;
  return status;
}

STDMETHODIMP_(BOOL) CAc3EncoderStream::IsConnected(ULONG frames) {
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

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::GetBuffer(PVOID*, PULONG, PWAVEFORMATEX) { return STATUS_NOT_IMPLEMENTED; }

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::GetWritePosition(PULONG offset) {
  if (offset == nullptr) return STATUS_INVALID_PARAMETER;
  *offset = m_WriteOffset;
  return STATUS_SUCCESS;
}

// ---- IPullTarget ----------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::SetPullSource(IPullSource* source) {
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

ULONG CAc3EncoderStream::QueuedBytes() const {
  if (m_RingBytes == 0 || m_RingEmpty) return 0;
  const ULONG queued = (m_WriteOffset + m_RingBytes - m_ReadOffset) % m_RingBytes;
  return queued == 0 ? m_RingBytes : queued;
}

ULONG CAc3EncoderStream::TakeIn(const UCHAR* data, ULONG bytes) {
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

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::GetRegions(PVOID* region0, PULONG bytes0, PVOID* region1,
                                                      PULONG bytes1) {
  if (region0 == nullptr || bytes0 == nullptr || region1 == nullptr || bytes1 == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *region0 = nullptr;
  *region1 = nullptr;
  *bytes0 = 0;
  *bytes1 = 0;
  if (m_UpstreamSource == nullptr || m_Core == nullptr) return STATUS_UNSUCCESSFUL;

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
  const NTSTATUS status = EncodeQueuedBlocks();

  const ULONG outBytes = OutputBytesDue(consumed);
  UCHAR* area = m_Core->output[0];
  *region0 = area + m_BurstReadOffset;
  if (m_BurstReadOffset + outBytes > kOutputAreaBytes) {
    *bytes0 = kOutputAreaBytes - m_BurstReadOffset;
    *region1 = area;
    *bytes1 = outBytes - *bytes0;
  } else {
    *bytes0 = outBytes;
  }
  if (outBytes == 0) *region0 = nullptr;
  m_BurstReadOffset = (m_BurstReadOffset + outBytes) % kOutputAreaBytes;
  m_OutputHanded += outBytes;
  return status;
}

ULONG CAc3EncoderStream::OutputBytesDue(ULONG consumedBytes) {
  m_OutputOwed += consumedBytes / m_InFrameBytes * m_OutFrameBytes;
  // Output burst 0 is the lead-in silence; burst j + 1 carries frame j.
  const ULONG64 readable = kAc3BurstBytes * (m_FramesDone + 1) - m_OutputHanded;
  const ULONG due = static_cast<ULONG>(std::min<ULONG64>(m_OutputOwed, readable));
  m_OutputOwed -= due;
  return due;
}

NTSTATUS CAc3EncoderStream::EncodeQueuedBlocks() {
  // Every complete block is coded, so the bytes handed out never run ahead of
  // the coded frames; the ring bounds the work to 8 blocks a call.
  const ULONG blockBytes = kAc3BlockFrames * m_InFrameBytes;
  while (m_InFrameBytes != 0 && QueuedBytes() >= blockBytes) {
    // Frame f is built in the buffer that carried output burst f - 1, which
    // ends at byte 6144 f of the output: it must all be out first.
    if (m_BlockInFrame == 0 && m_OutputHanded < kAc3BurstBytes * m_FramesDone) break;
    ULONG done = 0;
    while (done < blockBytes) {
      const ULONG chunk = std::min(blockBytes - done, m_RingBytes - m_ReadOffset);
      std::memcpy(m_Block + done, m_Ring + m_ReadOffset, chunk);
      m_ReadOffset = (m_ReadOffset + chunk) % m_RingBytes;
      done += chunk;
    }
    if (m_ReadOffset == m_WriteOffset) m_RingEmpty = 1;
    EncodeOneBlock();
  }
  return STATUS_SUCCESS;
}

void CAc3EncoderStream::EncodeOneBlock() {
  CAc3EncoderCore& core = *m_Core;
  const ULONG channels = m_InputFormat.nChannels;
  const ULONG samples = kAc3BlockFrames * channels;
  if (m_InputFormat.wBitsPerSample == 16) {
    for (ULONG i = 0; i < samples; ++i) {
      int16_t v;
      std::memcpy(&v, m_Block + 2 * i, sizeof(v));
      core.input[i] = v * (1.0 / 32768.0) + kSilenceOffset;
    }
  } else {
    for (ULONG i = 0; i < samples; ++i) {
      int32_t v;
      std::memcpy(&v, m_Block + 4 * i, sizeof(v));
      core.input[i] = v * (1.0 / 2147483648.0) + kSilenceOffset;
    }
  }
  // Input position of each A/52 channel (L, C, R, Ls, Rs, LFE); -1 = absent.
  static const int kMap2[kAc3Channels] = {0, -1, 1, -1, -1, -1};
  static const int kMap4[kAc3Channels] = {0, -1, 1, 2, 3, -1};
  static const int kMap6[kAc3Channels] = {0, 2, 1, 4, 5, 3};
  const int* map = channels == 2 ? kMap2 : (channels == 4 ? kMap4 : kMap6);
  for (int ch = 0; ch < kAc3Channels; ++ch) {
    if (map[ch] < 0) {
      core.params.channels[ch] = {nullptr, 0};
    } else {
      core.params.channels[ch] = {core.input + map[ch], channels};
    }
  }
  UCHAR* burst = core.BurstBuffer(core.currentBurst);
  if (m_BlockInFrame == 0) {
    RtlZeroMemory(burst, kAc3BurstBytes);
    core.params.frameWords = 0;
  }
  core.params.modeWord = kAc3ModeWord;
  core.params.serviceWord = kAc3ServiceWord;
  core.params.output = burst + 8;
  core.params.blockNumber = m_BlockInFrame;
  const ULONG words = core.EncodeBlock();
  core.params.frameWords = words;
  if (++m_BlockInFrame == kAc3BlocksPerFrame) {
    WriteLe16(burst + 0, kIecPa);
    WriteLe16(burst + 2, kIecPb);
    WriteLe16(burst + 4, kIecDataTypeAc3);
    WriteLe16(burst + 6, static_cast<USHORT>(words * 16));
    core.currentBurst ^= 1;
    m_BlockInFrame = 0;
    ++m_FramesDone;
  }
}
