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
constexpr EncoderFraming kAc3Framing = {kAc3BlockFrames, kAc3BlocksPerFrame, kAc3BurstBytes};

}  // namespace

CAc3EncoderStream::CAc3EncoderStream(IRenderTarget* downstream) : CEncoderStreamBase(downstream, kAc3Framing) {}

CAc3EncoderStream::~CAc3EncoderStream() {
  ReleaseDownstream();
  FreeBuffers();
}

void CAc3EncoderStream::FreeBuffers() {
  FreeRing();
  if (m_Core != nullptr) m_Core->Free();
  m_Core = nullptr;
}

// ---- IRenderTarget --------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAc3EncoderStream::SetFormat(const WAVEFORMATEX* format) {
  if (format == nullptr) return STATUS_INVALID_PARAMETER;
  // The owner makes a new stream for every format; a second call is refused.
  if (m_Core != nullptr || m_Downstream == nullptr) return STATUS_UNSUCCESSFUL;
  ResetStreamState();

  void* coreMemory = ExAllocatePoolWithTag(NonPagedPool, kAc3CoreBytes, kAc3StreamPoolTag);
  if (coreMemory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(coreMemory, kAc3CoreBytes);
  m_Core = new (coreMemory) CAc3EncoderCore();
  if (!NT_SUCCESS(m_Core->Create())) {
    ExFreePool(coreMemory);
    m_Core = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(m_Core->output, kOutputAreaBytes);

  bool downstreamOpen = false;
  NTSTATUS status = STATUS_SUCCESS;
  m_InputFormat = *format;
  const ULONG channels = m_InputFormat.nChannels;
  const ULONG bits = m_InputFormat.wBitsPerSample;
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
    // Reported as a refused format, as the live-encode render object does for its own ring.
    status = STATUS_INVALID_PARAMETER;
    goto failed;
  }
  RtlZeroMemory(m_Ring, m_RingBytes);

  status = OpenDownstream(&downstreamOpen);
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

// ---- IStreamSource --------------------------------------------------------------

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
  if (QueuedBytes() >= kAc3BlockFrames * m_InFrameBytes) EncodeQueuedBlocks();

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

void CAc3EncoderStream::EncodeOneBlock(const UCHAR* block, ULONG blockInFrame) {
  CAc3EncoderCore& core = *m_Core;
  const ULONG channels = m_InputFormat.nChannels;
  const ULONG samples = kAc3BlockFrames * channels;
  if (m_InputFormat.wBitsPerSample == 16) {
    for (ULONG i = 0; i < samples; ++i) {
      int16_t v;
      std::memcpy(&v, block + 2 * i, sizeof(v));
      core.input[i] = v * (1.0 / 32768.0) + kSilenceOffset;
    }
  } else {
    for (ULONG i = 0; i < samples; ++i) {
      int32_t v;
      std::memcpy(&v, block + 4 * i, sizeof(v));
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
  if (blockInFrame == 0) {
    RtlZeroMemory(burst, kAc3BurstBytes);
    core.params.frameWords = 0;
  }
  core.params.modeWord = kAc3ModeWord;
  core.params.serviceWord = kAc3ServiceWord;
  core.params.output = burst + 8;
  core.params.blockNumber = blockInFrame;
  const ULONG words = core.EncodeBlock();
  core.params.frameWords = words;
  if (blockInFrame + 1 == kAc3BlocksPerFrame) {
    WriteIecWord(burst + 0, kIecPa);
    WriteIecWord(burst + 2, kIecPb);
    WriteIecWord(burst + 4, kIecDataTypeAc3);
    WriteIecWord(burst + 6, static_cast<USHORT>(words * 16));
    core.currentBurst ^= 1;
  }
}
