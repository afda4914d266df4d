// CRenderEffectsHost: the engine's output into function A's main render USB stream.
#include "driver/core/render_effects_host.h"

#include "driver/core/adapter_extension.h"
#include "driver/core/engine_host.h"
#include "driver/core/wave_miniport.h"

namespace {

constexpr ULONG kNoTimerClient = static_cast<ULONG>(-1);
constexpr ULONG kBufferFrameBlocks = 512;
constexpr ULONG kRateUnit = 11025;
constexpr ULONG kDeviceStateD0 = 1;

// The recorder takes the output only in the two formats it converts from
// (16-bit stereo: a wider sample would be read as two 16-bit ones).
bool RecorderTakes(const WAVEFORMATEX& format) {
  return (format.nSamplesPerSec == 48000 || format.nSamplesPerSec == 8000) && format.nChannels == 2 &&
         format.wBitsPerSample == 16;
}

}  // namespace

ULONG RenderHostFrameBytes(const WAVEFORMATEX& format) {
  if (format.wBitsPerSample == 24) return format.nChannels * 3u;
  return format.wBitsPerSample / 8u * format.nChannels;
}

ULONG RenderHostBufferBytes(const WAVEFORMATEX& format) {
  ULONG frameBytes = RenderHostFrameBytes(format);
  if (format.nSamplesPerSec < kRateUnit) return frameBytes * kBufferFrameBlocks;
  return frameBytes * kBufferFrameBlocks * (format.nSamplesPerSec / kRateUnit);
}

CRenderEffectsHost::CRenderEffectsHost(CWaveMiniport* Miniport, PADAPTERCOMMONUSB Adapter, IParameterBlock* Recorder,
                                       PUNKNOWN TimerService)
    : CUnknown(nullptr),
      m_pMiniport(Miniport),
      m_pAdapter(Adapter),
      m_pTimer(nullptr),
      m_TimerIndex(kNoTimerClient),
      m_pRecorder(Recorder),
      m_pUsbStream(nullptr),
      m_pDmaChannel(nullptr),
      m_Format{},
      m_FrameBytes(0),
      m_BufferSize(0),
      m_WriteOffset(0),
      m_pSource(nullptr),
      m_pBlockSource(nullptr),
      m_bRunning(FALSE),
      m_bSuspended(FALSE),
      m_StartTime(0) {
  if (m_pAdapter != nullptr) m_pAdapter->AddRef();
  if (m_pRecorder != nullptr) m_pRecorder->AddRef();
  if (TimerService != nullptr &&
      !NT_SUCCESS(TimerService->QueryInterface(IID_ITimerClient, reinterpret_cast<PVOID*>(&m_pTimer)))) {
    m_pTimer = nullptr;
  }
}

CRenderEffectsHost::~CRenderEffectsHost() {
  if (m_pTimer != nullptr) {
    if (m_TimerIndex != kNoTimerClient) m_pTimer->RemoveClient(m_TimerIndex);
    m_pTimer->Release();
  }
  // Closing belongs to the render object; a stream left open is closed here so nothing leaks.
  ReleaseStream();
  if (m_pRecorder != nullptr) m_pRecorder->Release();
  if (m_pAdapter != nullptr) m_pAdapter->Release();
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<PUNKNOWN>(static_cast<IRenderHost*>(this));
  } else if (IsEqualGUID(iid, IID_IRenderHost)) {
    *object = static_cast<IRenderHost*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamControl)) {
    *object = static_cast<IStreamControl*>(this);
  } else if (IsEqualGUID(iid, IID_IRenderBuffer)) {
    *object = static_cast<IRenderBuffer*>(this);
  } else if (IsEqualGUID(iid, IID_IPullTarget)) {
    *object = static_cast<IPullTarget*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

// ---- IRenderHost -------------------------------------------------------------------------------

void CRenderEffectsHost::ReleaseStream() {
  if (m_pDmaChannel != nullptr) {
    m_pDmaChannel->Release();
    m_pDmaChannel = nullptr;
  }
  // The adapter hands the stream out without a reference (the device model
  // owns it): closing it is all that gives it back.
  if (m_pUsbStream != nullptr) {
    m_pUsbStream->Close();
    m_pUsbStream = nullptr;
  }
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::SetFormat(const WAVEFORMATEX* Format) {
  if (Format == nullptr) return STATUS_INVALID_PARAMETER;
  if (m_pUsbStream != nullptr) return STATUS_UNSUCCESSFUL;
  if (m_pAdapter == nullptr) return STATUS_UNSUCCESSFUL;

  WAVEFORMATEX format = *Format;
  UsbStreamRequest request = {};
  request.FunctionIndex = 0;
  request.Capture = FALSE;
  request.SecondRender = FALSE;
  request.Callback = nullptr;
  request.Format = &format;
  PUSBSTREAM stream = nullptr;
  NTSTATUS status = m_pAdapter->OpenStream(&request, &stream);
  if (!NT_SUCCESS(status)) return status;
  if (stream == nullptr) return STATUS_UNSUCCESSFUL;

  ULONG frameBytes = RenderHostFrameBytes(format);
  ULONG bufferSize = RenderHostBufferBytes(format);
  PDMACHANNEL dma = nullptr;
  if (frameBytes == 0) status = STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status)) status = stream->QueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&dma));
  if (NT_SUCCESS(status) && dma == nullptr) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) status = dma->AllocateBuffer(bufferSize, nullptr);
  if (NT_SUCCESS(status)) status = stream->SetFormat(&format);
  if (!NT_SUCCESS(status)) {
    if (dma != nullptr) dma->Release();
    stream->Close();
    return status;
  }

  m_Format = format;
  m_FrameBytes = frameBytes;
  m_BufferSize = bufferSize;
  m_WriteOffset = 0;
  m_pUsbStream = stream;
  m_pDmaChannel = dma;
  if (m_pMiniport != nullptr && m_pMiniport->LoopbackTap() != nullptr) {
    m_pMiniport->LoopbackTap()->AttachRenderSource(static_cast<IRenderBuffer*>(this), m_pUsbStream);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::Close() {
  if (m_pMiniport != nullptr && m_pMiniport->LoopbackTap() != nullptr) m_pMiniport->LoopbackTap()->DetachRenderSource();
  // A stream still running is stopped first: its timer client must not outlive it.
  if (m_bRunning) Stop();
  ReleaseStream();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::AttachSource(REFIID InterfaceId, IStreamSource* Source) {
  if (!IsEqualGUID(InterfaceId, IID_IStreamSource)) return STATUS_UNSUCCESSFUL;
  if (Source != nullptr && m_pSource == nullptr) {
    m_pSource = Source;
    Source->AttachSink(static_cast<IStreamControl*>(this));
    return STATUS_SUCCESS;
  }
  if (Source == nullptr && m_pSource != nullptr) {
    m_pSource->AttachSink(nullptr);
    m_pSource = nullptr;
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::Notify(ULONG Kind, ULONG_PTR Argument) {
  if (Kind != RENDER_HOST_POWER_DEVICE_STATE || Argument == 0) return STATUS_SUCCESS;
  ULONG state = *reinterpret_cast<PULONG>(Argument);
  if (!m_bRunning) return STATUS_SUCCESS;
  if (state != kDeviceStateD0) {
    if (!m_bSuspended && NT_SUCCESS(StopStreaming())) m_bSuspended = TRUE;
  } else if (m_bSuspended && m_pUsbStream != nullptr) {
    m_pUsbStream->SetFormat(&m_Format);
    if (NT_SUCCESS(StartStreaming())) m_bSuspended = FALSE;
  }
  return STATUS_SUCCESS;
}

// ---- Streaming ---------------------------------------------------------------------------------

NTSTATUS CRenderEffectsHost::StartStreaming() {
  if (m_pUsbStream == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_pUsbStream->Start();
  if (!NT_SUCCESS(status)) return status;
  m_WriteOffset = m_BufferSize != 0 ? m_pUsbStream->GetPosition() % m_BufferSize : 0;
  if (m_pTimer != nullptr && m_TimerIndex == kNoTimerClient) {
    TimerClientRecord record = {TIMER_CLIENT_TAG_NONE, this, &CRenderEffectsHost::TimerTick};
    ULONG index = kNoTimerClient;
    if (NT_SUCCESS(m_pTimer->AddClient(&record, &index))) m_TimerIndex = index;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CRenderEffectsHost::StopStreaming() {
  if (m_pUsbStream == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_pUsbStream->Stop();
  if (NT_SUCCESS(status) && m_pTimer != nullptr && m_TimerIndex != kNoTimerClient) {
    m_pTimer->RemoveClient(m_TimerIndex);
    m_TimerIndex = kNoTimerClient;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::Play() {
  if (m_bRunning) return STATUS_SUCCESS;
  NTSTATUS status = StartStreaming();
  if (!NT_SUCCESS(status)) return status;
  m_bRunning = TRUE;
  m_StartTime = static_cast<LONGLONG>(KeQueryInterruptTime());
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::Stop() {
  if (m_pUsbStream != nullptr && m_bRunning) {
    // A suspended stream is already stopped; only the timer client may be left.
    if (!m_bSuspended) StopStreaming();
    m_bRunning = FALSE;
    m_bSuspended = FALSE;
  }
  return STATUS_SUCCESS;
}

void CRenderEffectsHost::TimerTick(PVOID Context, PVOID, PVOID) {
  static_cast<CRenderEffectsHost*>(Context)->Tick();
}

NTSTATUS CRenderEffectsHost::Tick() {
  CWaveMiniport* miniport = m_pMiniport;
  if (miniport == nullptr || !miniport->IsEngineRunning()) return STATUS_UNSUCCESSFUL;
  if (miniport->WavePort() != nullptr && miniport->RenderServiceGroup() != nullptr) {
    miniport->WavePort()->Notify(miniport->RenderServiceGroup());
  }
  CEngineHost* engineHost = miniport->EngineHost();
  IEngineHost* notify = nullptr;
  if (engineHost != nullptr &&
      NT_SUCCESS(engineHost->QueryInterface(IID_IEngineHost, reinterpret_cast<PVOID*>(&notify))) && notify != nullptr) {
    if (m_bRunning) notify->ServiceTick();
    notify->Release();
  }
  return STATUS_SUCCESS;
}

void CRenderEffectsHost::CopyRegion(PUCHAR Base, ULONG Size, PUCHAR Region, ULONG Bytes) {
  // A region longer than the whole buffer cannot be placed; keep its newest part.
  if (Bytes > Size) {
    Region += Bytes - Size;
    Bytes = Size;
  }
  ULONG room = Size - m_WriteOffset;
  bool record = m_pRecorder != nullptr && RecorderTakes(m_Format);
  if (room < Bytes) {
    m_pDmaChannel->CopyTo(Base + m_WriteOffset, Region, room);
    m_pDmaChannel->CopyTo(Base, Region + room, Bytes - room);
    if (record) {
      m_pRecorder->Process(Region, room);
      m_pRecorder->Process(Region + room, Bytes - room);
    }
  } else {
    m_pDmaChannel->CopyTo(Base + m_WriteOffset, Region, Bytes);
    if (record) m_pRecorder->Process(Region, Bytes);
  }
  m_WriteOffset += Bytes;
  if (m_WriteOffset >= Size) m_WriteOffset -= Size;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::EndBlock() {
  if (m_pDmaChannel == nullptr || m_pBlockSource == nullptr) return STATUS_UNSUCCESSFUL;
  auto base = static_cast<PUCHAR>(m_pDmaChannel->SystemAddress());
  ULONG size = m_pDmaChannel->BufferSize();
  if (base == nullptr || size == 0) return STATUS_UNSUCCESSFUL;
  if (m_WriteOffset >= size) m_WriteOffset %= size;
  PVOID regions[2] = {};
  ULONG lengths[2] = {};
  m_pBlockSource->GetRegions(&regions[0], &lengths[0], &regions[1], &lengths[1]);
  for (int i = 0; i < 2; ++i) {
    if (lengths[i] != 0 && regions[i] != nullptr) CopyRegion(base, size, static_cast<PUCHAR>(regions[i]), lengths[i]);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::GetPosition(PULONG Frames) {
  if (Frames == nullptr) return STATUS_INVALID_PARAMETER;
  *Frames = 0;
  if (m_pUsbStream == nullptr || m_FrameBytes == 0 || m_BufferSize == 0) return STATUS_UNSUCCESSFUL;
  ULONG play = m_pUsbStream->GetPosition() % m_BufferSize;
  play -= play % m_FrameBytes;
  *Frames = ((m_WriteOffset + m_BufferSize - play) % m_BufferSize) / m_FrameBytes;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::SetLead(ULONG Frames) {
  if (m_pUsbStream == nullptr) return STATUS_UNSUCCESSFUL;
  ULONG play = m_pUsbStream->GetPosition();
  if (m_BufferSize == 0 || m_FrameBytes == 0) return STATUS_UNSUCCESSFUL;
  ULONGLONG frame = static_cast<ULONGLONG>(play / m_FrameBytes) + Frames;
  m_WriteOffset = static_cast<ULONG>((frame * m_FrameBytes) % m_BufferSize);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(BOOL) CRenderEffectsHost::IsConnected(ULONG Frames) {
  if (m_pUsbStream == nullptr || m_BufferSize == 0) return FALSE;
  ULONGLONG need = static_cast<ULONGLONG>(m_FrameBytes) * Frames;
  ULONG play = m_pUsbStream->GetPosition() % m_BufferSize;
  ULONG free = play >= m_WriteOffset ? play - m_WriteOffset : play + m_BufferSize - m_WriteOffset;
  return free >= need ? TRUE : FALSE;
}

// ---- IRenderBuffer, IPullTarget ----------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::GetBuffer(PVOID* Data, PULONG Bytes, PWAVEFORMATEX Format) {
  if (m_pDmaChannel == nullptr) return STATUS_UNSUCCESSFUL;
  if (Data != nullptr) *Data = m_pDmaChannel->SystemAddress();
  if (Bytes != nullptr) *Bytes = m_BufferSize;
  if (Format != nullptr) *Format = m_Format;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::GetWritePosition(PULONG Offset) {
  if (Offset == nullptr) return STATUS_INVALID_PARAMETER;
  *Offset = 0;
  if (m_pUsbStream == nullptr) return STATUS_UNSUCCESSFUL;
  *Offset = m_WriteOffset;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderEffectsHost::SetPullSource(IPullSource* Source) {
  if (Source != nullptr && m_pBlockSource == nullptr) {
    m_pBlockSource = Source;
    return STATUS_SUCCESS;
  }
  if (Source == nullptr && m_pBlockSource != nullptr) {
    m_pBlockSource = nullptr;
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

// ---- Factory -----------------------------------------------------------------------------------

NTSTATUS CreateRenderEffectsHost(CWaveMiniport* Miniport, IParameterBlock* Recorder, PRENDERHOST* Host) {
  if (Host == nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  *Host = nullptr;
  PUNKNOWN timerService = nullptr;
  if (Miniport->RegistryDevice() != nullptr && Miniport->RegistryDevice()->DeviceExtension != nullptr) {
    timerService = GetAdapterExtension(Miniport->RegistryDevice())->TimerService;
  }
  auto* host = new (NonPagedPool, RENDER_EFFECTS_HOST_TAG)
      CRenderEffectsHost(Miniport, Miniport->Adapter(), Recorder, timerService);
  if (host == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  host->NonDelegatingAddRef();
  NTSTATUS status = host->QueryInterface(IID_IRenderHost, reinterpret_cast<PVOID*>(Host));
  host->NonDelegatingRelease();
  return status;
}
