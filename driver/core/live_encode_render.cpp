// CLiveEncodeRender: the engine's output ring and its downstream target.
#include "driver/core/live_encode_render.h"

#include <ksmedia.h>

#include <cstring>

#include "driver/core/engine_host.h"
#include "driver/core/wave_miniport.h"
#include "driver/effects/ac3/ac3_encoder_stream.h"
#include "driver/effects/dts/dts_encoder_stream.h"

namespace {

constexpr USHORT kAc3FormatTag = 0x92;
constexpr USHORT kDtsFormatTag = 8;
constexpr ULONG kRingBlocks = 512;
constexpr ULONG kRateUnit = 11025;

bool IsOutputChannelCount(ULONG channels) { return channels == 2 || channels == 4 || channels == 6 || channels == 8; }

ULONG ChannelMaskFor(ULONG channels) {
  switch (channels) {
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3F;
    default: return 0;
  }
}

}  // namespace

ULONG LiveEncodeRingBytes(ULONG frameBytes, ULONG sampleRate) {
  if (sampleRate < kRateUnit) return frameBytes * kRingBlocks;
  return frameBytes * kRingBlocks * (sampleRate / kRateUnit);
}

bool ZtflQuery(const WAVEFORMATEXTENSIBLE*, UCHAR token[8]) {
  RtlZeroMemory(token, 8);
  return false;
}

void ZtflRelease(const UCHAR*) {}

CLiveEncodeRender::CLiveEncodeRender(CWaveMiniport* miniport, CEngineHost* host, IRenderTarget* target)
    : CUnknown(nullptr),
      m_pMiniport(miniport),
      m_pHost(host),
      m_pTarget(target),
      m_pSource(nullptr),
      m_pSinkControl(nullptr),
      m_pRing(nullptr),
      m_RingBytes(0),
      m_WriteOffset(0),
      m_FrameBytes(0),
      m_OutFrameBytes(0),
      m_Token{},
      m_ExtFormat{},
      m_InFormat{},
      m_OutFormat{},
      m_bRunning(FALSE) {
  if (m_pTarget != nullptr) m_pTarget->AddRef();
}

CLiveEncodeRender::~CLiveEncodeRender() {
  if (std::memcmp(m_Token, "\0\0\0\0\0\0\0\0", sizeof(m_Token)) != 0) ZtflRelease(m_Token);
  if (m_pHost != nullptr) m_pHost->ForgetRenderObject(this);
  ReleaseRenderTarget(m_pTarget);
  // A target that did not detach itself still holds our reference on its control.
  if (m_pSinkControl != nullptr) {
    m_pSinkControl->Release();
    m_pSinkControl = nullptr;
  }
  FreeRing();
  if (m_pMiniport != nullptr) m_pMiniport->SetEngineOutputActive(FALSE);
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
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
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

void CLiveEncodeRender::FreeRing() {
  if (m_pRing != nullptr) ExFreePool(m_pRing);
  m_pRing = nullptr;
  m_RingBytes = 0;
}

NTSTATUS CLiveEncodeRender::InsertEncoder(USHORT formatTag) {
  CEncoderStreamBase* encoder = nullptr;
  if (formatTag == kAc3FormatTag) {
    encoder = new (NonPagedPool, LIVE_ENCODE_RING_TAG) CAc3EncoderStream(m_pTarget);
  } else {
    encoder = new (NonPagedPool, LIVE_ENCODE_RING_TAG) CDtsEncoderStream(m_pTarget);
  }
  if (encoder == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  encoder->NonDelegatingAddRef();
  // The encoder holds the old target as its own downstream now.
  m_pTarget->Release();
  m_pTarget = static_cast<IRenderTarget*>(encoder);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::SetFormat(const WAVEFORMATEX* format) {
  if (format == nullptr || m_pMiniport == nullptr || m_pTarget == nullptr) return STATUS_INVALID_PARAMETER;
  // A second format switch starts over with a new ring.
  FreeRing();
  m_WriteOffset = 0;
  m_pSource = nullptr;
  m_bRunning = FALSE;
  std::memcpy(&m_InFormat, format, sizeof(WAVEFORMATEX));

  if (!IsOutputChannelCount(m_InFormat.nChannels)) return STATUS_INVALID_PARAMETER;
  m_FrameBytes = m_InFormat.wBitsPerSample / 8 * m_InFormat.nChannels;
  m_RingBytes = LiveEncodeRingBytes(m_FrameBytes, m_InFormat.nSamplesPerSec);
  if (m_FrameBytes == 0) return STATUS_INVALID_PARAMETER;
  m_pRing = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, m_RingBytes, LIVE_ENCODE_RING_TAG));
  if (m_pRing == nullptr) {
    m_RingBytes = 0;
    return STATUS_INVALID_PARAMETER;
  }
  RtlZeroMemory(m_pRing, m_RingBytes);

  bool targetOpened = false;
  NTSTATUS status = m_pMiniport->GetDigitalOutputFormat(&m_OutFormat, nullptr);
  if (NT_SUCCESS(status) && (m_OutFormat.wFormatTag == kAc3FormatTag || m_OutFormat.wFormatTag == kDtsFormatTag)) {
    USHORT tag = m_OutFormat.wFormatTag;
    status = InsertEncoder(tag);
    // The encoder takes the engine's PCM; the port learns the burst format from the miniport.
    if (NT_SUCCESS(status)) m_OutFormat = m_InFormat;
  }
  if (NT_SUCCESS(status)) {
    status = m_pTarget->SetFormat(&m_OutFormat);
    targetOpened = NT_SUCCESS(status);
  }
  if (NT_SUCCESS(status)) {
    IPullTarget* consumer = nullptr;
    status = m_pTarget->QueryInterface(IID_IPullTarget, reinterpret_cast<PVOID*>(&consumer));
    if (NT_SUCCESS(status) && consumer != nullptr) {
      status = consumer->SetPullSource(static_cast<IPullSource*>(this));
      consumer->Release();
    } else if (NT_SUCCESS(status)) {
      status = STATUS_UNSUCCESSFUL;
    }
  }
  if (NT_SUCCESS(status) && m_OutFormat.nSamplesPerSec != m_InFormat.nSamplesPerSec) status = STATUS_INVALID_PARAMETER;
  if (!NT_SUCCESS(status)) {
    if (targetOpened) m_pTarget->Close();
    FreeRing();
    return status;
  }

  m_OutFrameBytes = m_OutFormat.wBitsPerSample / 8 * m_OutFormat.nChannels;
  LONG channelMap[8] = {};
  if (NT_SUCCESS(m_pMiniport->GetOutputChannelMap(channelMap)) && m_pMiniport->Engine() != nullptr) {
    m_pMiniport->Engine()->SetChannelMap(channelMap);
  }
  m_pMiniport->SetEngineOutputActive(TRUE);

  if (m_pMiniport->UsesExtendedFormat()) {
    m_ExtFormat.Format = m_InFormat;
    m_ExtFormat.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    m_ExtFormat.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    m_ExtFormat.Samples.wValidBitsPerSample = 16;
    m_ExtFormat.dwChannelMask = ChannelMaskFor(m_InFormat.nChannels);
    m_ExtFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    if (!ZtflQuery(&m_ExtFormat, m_Token)) RtlZeroMemory(m_Token, sizeof(m_Token));
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::AttachSource(REFIID iid, IStreamSource* source) {
  if (!IsEqualGUID(iid, IID_IStreamSource) || source == nullptr || m_pTarget == nullptr) return STATUS_UNSUCCESSFUL;
  m_pSource = source;
  source->AttachSink(static_cast<IStreamControl*>(this));
  return m_pTarget->AttachSource(IID_IStreamSource, static_cast<IStreamSource*>(this));
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::AttachSink(IStreamControl* sink) {
  if (sink != nullptr) {
    if (m_pSinkControl != nullptr) return STATUS_UNSUCCESSFUL;
    sink->AddRef();
    m_pSinkControl = sink;
    return STATUS_SUCCESS;
  }
  if (m_pSinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  m_pSinkControl->Release();
  m_pSinkControl = nullptr;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::Play() {
  if (m_pSinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_pSinkControl->Play();
  if (NT_SUCCESS(status)) m_bRunning = TRUE;
  return status;
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::Stop() {
  if (m_pSinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_pSinkControl->Stop();
  if (NT_SUCCESS(status)) m_bRunning = FALSE;
  return status;
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::EndBlock() {
  if (m_pSinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  return m_pSinkControl->EndBlock();
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::GetPosition(PULONG frames) {
  if (frames == nullptr) return STATUS_INVALID_PARAMETER;
  *frames = 0;
  if (m_pSinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  ULONG queued = 0;
  NTSTATUS status = m_pSinkControl->GetPosition(&queued);
  if (NT_SUCCESS(status)) *frames = queued;
  return status;
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::SetLead(ULONG frames) {
  if (m_pSinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_pSinkControl->SetLead(frames);
  if (!NT_SUCCESS(status) || m_pTarget == nullptr) return status;
  // Point our ring at the same frame the downstream ring writes next.
  IRenderBuffer* ringInfo = nullptr;
  if (NT_SUCCESS(m_pTarget->QueryInterface(IID_IRenderBuffer, reinterpret_cast<PVOID*>(&ringInfo))) &&
      ringInfo != nullptr) {
    ULONG hostOffset = 0;
    if (NT_SUCCESS(ringInfo->GetWritePosition(&hostOffset)) && m_OutFrameBytes != 0 && m_RingBytes != 0) {
      ULONGLONG frame = hostOffset / m_OutFrameBytes;
      m_WriteOffset = static_cast<ULONG>((frame * m_FrameBytes) % m_RingBytes);
    }
    ringInfo->Release();
  }
  return status;
}

STDMETHODIMP_(BOOL) CLiveEncodeRender::IsConnected(ULONG frames) {
  return m_pSinkControl != nullptr ? m_pSinkControl->IsConnected(frames) : FALSE;
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::GetBuffer(PVOID* data, PULONG bytes, PWAVEFORMATEX format) {
  if (data != nullptr) *data = m_pRing;
  if (bytes != nullptr) *bytes = m_RingBytes;
  if (format != nullptr) *format = m_InFormat;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::GetWritePosition(PULONG offset) {
  if (offset == nullptr) return STATUS_INVALID_PARAMETER;
  *offset = m_WriteOffset;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CLiveEncodeRender::GetRegions(PVOID* region0, PULONG bytes0, PVOID* region1, PULONG bytes1) {
  if (region0 == nullptr || bytes0 == nullptr || region1 == nullptr || bytes1 == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *region0 = nullptr;
  *bytes0 = 0;
  *region1 = nullptr;
  *bytes1 = 0;
  if (m_pSource == nullptr || m_pRing == nullptr) return STATUS_UNSUCCESSFUL;
  ULONG before = m_WriteOffset;
  ULONG after = m_WriteOffset;
  NTSTATUS status = m_pSource->RenderBlock(m_pRing, m_RingBytes, &after);
  if (!NT_SUCCESS(status)) return status;
  if (after >= m_RingBytes) after %= m_RingBytes;  // a source is trusted no further than the ring
  m_WriteOffset = after;
  if (after > before) {
    *region0 = m_pRing + before;
    *bytes0 = after - before;
  } else if (after < before) {
    *region0 = m_pRing + before;
    *bytes0 = m_RingBytes - before;
    *region1 = m_pRing;
    *bytes1 = after;
  }
  return status;
}
