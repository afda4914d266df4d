// CCaptureMonitorStream: the selected input played into the render path.
#include "driver/core/capture_monitor_stream.h"

#include "driver/core/analog_render_stream.h"
#include "driver/core/node_value.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"

// Sizes the ring at 25 ms of audio, always counted as two channels whatever nChannels says, and
// rounded down to whole frames. For example, 48000 Hz at 16 bits gives frame 4 and 48000*2*2/40 =
// 4800 bytes. At 44100 Hz and 24 bits it gives 6615 bytes, trimmed to 6612. Below 8 bits per
// sample the frame is 0 and the size is 0.
ULONG CaptureMonitorRingBytes(const WAVEFORMATEX& Format) {
  const ULONG frame = 2 * (Format.wBitsPerSample / 8);
  if (frame == 0) return 0;
  const ULONG bytes = Format.nSamplesPerSec * 2 * (Format.wBitsPerSample / 8) / 40;
  return bytes - bytes % frame;
}

// A last render position of -1 means no render position has been seen yet. The first DeliverData
// then only records one.
CCaptureMonitorStream::CCaptureMonitorStream(CWaveMiniport* Miniport)
    : CUnknown(nullptr),
      m_pMiniport(Miniport),
      m_pStream(nullptr),
      m_pDma(nullptr),
      m_pServiceGroup(nullptr),
      m_pHost(nullptr),
      m_pHostControl(nullptr),
      m_pRender(nullptr),
      m_RenderSize(0),
      m_LastRenderPosition(-1),
      m_Ring{},
      m_ReadOffset(0),
      m_MonitorFormat{},
      m_HostFormat{},
      m_pConverter(nullptr),
      m_Kind(KindCaptureMonitor),
      m_bAttached(FALSE),
      m_Converted(0),
      m_Played(0) {}

// Stop clears each pointer after releasing it, so running it here after an earlier Stop releases
// nothing twice.
CCaptureMonitorStream::~CCaptureMonitorStream() { Stop(); }

// Only IID_IUnknown is answered, and it hands out the ICaptureMonitor view. Any other interface
// fails with STATUS_INVALID_PARAMETER and a null object.
STDMETHODIMP_(NTSTATUS) CCaptureMonitorStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<ICaptureMonitor*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Builds a rate converter that reads the host's format and writes into m_Ring, whose Format holds
// the monitor format. nBlockAlign and nAvgBytesPerSec are worked out from channels and bits rather
// than copied. On any failure *Converter stays null and the half-made converter is released.
NTSTATUS CCaptureMonitorStream::NewConverter(IParameterBlock** Converter) {
  *Converter = nullptr;
  IParameterBlock* converter = nullptr;
  NTSTATUS status = CSampleRateConverter::Create(&converter, nullptr);
  if (!NT_SUCCESS(status)) return status;
  SrcConfig config = {};
  config.Ring = &m_Ring;
  config.InputFormat.wf.wFormatTag = m_HostFormat.wFormatTag;
  config.InputFormat.wf.nChannels = m_HostFormat.nChannels;
  config.InputFormat.wf.nSamplesPerSec = m_HostFormat.nSamplesPerSec;
  config.InputFormat.wf.nBlockAlign = static_cast<WORD>(m_HostFormat.nChannels * (m_HostFormat.wBitsPerSample / 8));
  config.InputFormat.wf.nAvgBytesPerSec = m_HostFormat.nSamplesPerSec * config.InputFormat.wf.nBlockAlign;
  config.InputFormat.wBitsPerSample = m_HostFormat.wBitsPerSample;
  status = converter->Set(&config, sizeof(config));
  if (!NT_SUCCESS(status)) {
    converter->Release();
    return status;
  }
  *Converter = converter;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CCaptureMonitorStream::Start(PWAVEFORMATEX Format) {
  if (Format == nullptr || m_pMiniport == nullptr) return STATUS_INVALID_PARAMETER;
  // A converter means an earlier Start succeeded, so that instance is torn down before the buffers
  // are rebuilt.
  if (m_pConverter != nullptr) Stop();
  // 1.-2.
  m_MonitorFormat = *Format;
  m_Ring.Format = {};
  m_Ring.Format.wFormatTag = Format->wFormatTag;
  m_Ring.Format.nChannels = Format->nChannels;
  m_Ring.Format.nSamplesPerSec = Format->nSamplesPerSec;
  m_Ring.Format.wBitsPerSample = Format->wBitsPerSample;
  m_Ring.Format.nBlockAlign = static_cast<WORD>(Format->nChannels * (Format->wBitsPerSample / 8));
  m_Ring.Format.nAvgBytesPerSec = Format->nSamplesPerSec * m_Ring.Format.nBlockAlign;
  const ULONG size = CaptureMonitorRingBytes(*Format);
  // The ring must be larger than the read lag, because the reader starts at size minus the lag.
  if (size <= CAPTURE_MONITOR_READ_LAG) return STATUS_INVALID_PARAMETER;
  m_Ring.Base = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, size, CAPTURE_MONITOR_RING_TAG));
  if (m_Ring.Base == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(m_Ring.Base, size);
  m_Ring.Size = static_cast<LONG>(size);
  m_Ring.WriteOffset = 0;
  // Starting the reader this far behind the writer at 0 means the first reads play the zeroed ring
  // as silence until converted data reaches them.
  m_ReadOffset = size - CAPTURE_MONITOR_READ_LAG;
  m_Converted = 0;
  m_Played = 0;

  // 3. The microphone plays as a stereo source.
  CNodeValue* selector = nullptr;
  // Failing here after the ring is allocated, Stop frees the ring.
  if (m_pMiniport->NodeValues() == nullptr ||
      !NT_SUCCESS(m_pMiniport->NodeValues()->FindByKey(KEY_RECORD_SELECT, &selector))) {
    Stop();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Only the left channel of the record selector decides the kind.
  m_Kind = selector->Get(NODE_CHANNEL_LEFT) == INPUT_MIC ? KindCaptureMonitorStereo : KindCaptureMonitor;

  // 4.-5.
  NTSTATUS status = m_pMiniport->NewInternalStream(&m_pStream, &m_pDma, &m_pServiceGroup, &m_MonitorFormat, FALSE,
                                                   m_Kind);
  if (NT_SUCCESS(status)) status = m_pDma->AllocateBuffer(CAPTURE_MONITOR_RENDER_BYTES, nullptr);
  if (NT_SUCCESS(status)) {
    m_RenderSize = m_pDma->BufferSize();
    m_pRender = static_cast<PUCHAR>(m_pDma->SystemAddress());
    m_LastRenderPosition = -1;
    // The stream is walked through PAUSE and ACQUIRE to RUN, and only the RUN result is checked.
    m_pStream->SetState(KSSTATE_PAUSE);
    m_pStream->SetState(KSSTATE_ACQUIRE);
    status = m_pStream->SetState(KSSTATE_RUN);
  }
  // 6.
  if (NT_SUCCESS(status)) {
    m_pHost = m_pMiniport->CaptureHost();
    if (m_pHost == nullptr) status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) {
    // This reference is held until Stop, which also detaches from the host.
    m_pHost->AddRef();
    WAVEFORMATEX request = {};
    // The request starts zeroed and the host fills in its capture format. The converter's input is
    // built from that format.
    status = m_pHost->AttachClient(static_cast<ICaptureClient*>(this), &request);
    if (NT_SUCCESS(status)) {
      m_bAttached = TRUE;
      m_HostFormat = request;
      status = m_pHost->QueryInterface(IID_ICaptureHostControl, reinterpret_cast<PVOID*>(&m_pHostControl));
      if (!NT_SUCCESS(status)) m_pHostControl = nullptr;
    }
  }
  // 7.
  IParameterBlock* converter = nullptr;
  if (NT_SUCCESS(status)) status = NewConverter(&converter);
  if (NT_SUCCESS(status)) {
    m_pConverter = converter;
    // StartClient comes after m_pConverter is set, because DeliverData returns early without a
    // converter.
    status = m_pHostControl->StartClient(static_cast<ICaptureClient*>(this));
  }
  // 8.
  if (!NT_SUCCESS(status)) Stop();
  return status;
}

STDMETHODIMP_(NTSTATUS) CCaptureMonitorStream::Stop() {
  // Leaving the host first: once DetachClient returns no pass is inside
  // DeliverData, so the render stream and the ring can go.
  if (m_pHost != nullptr) {
    if (m_bAttached) m_pHost->DetachClient(static_cast<ICaptureClient*>(this));
    m_bAttached = FALSE;
    m_pHost->Release();
    m_pHost = nullptr;
  }
  if (m_pHostControl != nullptr) m_pHostControl->Release();
  m_pHostControl = nullptr;
  if (m_pStream != nullptr) {
    // The states are walked back in the reverse of Start's order before the stream objects are
    // released.
    m_pStream->SetState(KSSTATE_ACQUIRE);
    m_pStream->SetState(KSSTATE_PAUSE);
    m_pStream->SetState(KSSTATE_STOP);
  }
  if (m_pServiceGroup != nullptr) m_pServiceGroup->Release();
  m_pServiceGroup = nullptr;
  if (m_pDma != nullptr) m_pDma->Release();
  m_pDma = nullptr;
  if (m_pStream != nullptr) m_pStream->Release();
  m_pStream = nullptr;
  m_pRender = nullptr;
  m_RenderSize = 0;
  if (m_Ring.Base != nullptr) ExFreePoolWithTag(m_Ring.Base, CAPTURE_MONITOR_RING_TAG);
  m_Ring.Base = nullptr;
  m_Ring.Size = 0;
  if (m_pConverter != nullptr) m_pConverter->Release();
  m_pConverter = nullptr;
  // Always succeeds; every pointer and size ends up cleared.
  return STATUS_SUCCESS;
}

// Fills the render buffer from render position From up to To, wrapping, with bytes taken from the
// ring at m_ReadOffset. For example, with a 1000-byte render buffer, From 900 and To 100 give 200
// bytes. The first piece stops at the render end after 100 bytes, and the second starts at 0. If
// From equals To, nothing is copied.
void CCaptureMonitorStream::Refill(ULONG From, ULONG To) {
  const ULONG ringSize = static_cast<ULONG>(m_Ring.Size);
  ULONG bytes = To >= From ? To - From : m_RenderSize - From + To;
  ULONG at = From;
  // As many pieces as the wraps need: after a stall longer than the ring, a
  // copy in two pieces per side would read past its end.
  while (bytes > 0) {
    ULONG piece = bytes;
    if (piece > m_RenderSize - at) piece = m_RenderSize - at;
    if (piece > ringSize - m_ReadOffset) piece = ringSize - m_ReadOffset;
    m_pDma->CopyTo(m_pRender + at, m_Ring.Base + m_ReadOffset, piece);
    at = (at + piece) % m_RenderSize;
    m_ReadOffset = (m_ReadOffset + piece) % ringSize;
    m_Played += piece;
    bytes -= piece;
  }
}

void CCaptureMonitorStream::DeliverData(PVOID Block, ULONG Bytes) {
  // The converter is read once so the whole pass uses the same one.
  IParameterBlock* converter = m_pConverter;
  if (converter == nullptr || Block == nullptr || m_pStream == nullptr || m_RenderSize == 0) return;
  // The engine pulls the render stream under the settings mutex: never wait for it here.
  PKMUTEX mutex = m_pMiniport->GetMutex();
  LARGE_INTEGER zero = {};
  // A zero timeout returns STATUS_TIMEOUT while the mutex is held elsewhere, and this block is
  // then dropped.
  if (KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, &zero) != STATUS_SUCCESS) return;

  ULONG position = 0;
  m_pStream->GetPosition(&position);
  position %= m_RenderSize;
  // The first pass after a start or a format change only anchors the render position. Only the
  // next pass copies.
  if (m_LastRenderPosition < 0) {
    m_LastRenderPosition = static_cast<LONG>(position);
    KeReleaseMutex(mutex, FALSE);
    return;
  }
  const ULONG ringSize = static_cast<ULONG>(m_Ring.Size);
  const ULONG hostAlign = m_HostFormat.nChannels * (m_HostFormat.wBitsPerSample / 8);
  const ULONG oldWrite = m_Ring.WriteOffset;
  // Frames of the host's block, in the host's own format: counted in the
  // monitor's it would read past the block or drop part of it.
  if (hostAlign != 0) converter->Process(Block, Bytes / hostAlign);
  const ULONG newWrite = m_Ring.WriteOffset;
  // A writer that passed the reader moves it 10 ms behind the new data.
  const ULONG produced = newWrite >= oldWrite ? newWrite - oldWrite : newWrite + ringSize - oldWrite;
  // ahead is how far the reader sat past the old write offset. It is 0 when they met, which is not
  // counted as passed. For example, with a 4800-byte ring, oldWrite 4500, newWrite 300 and reader
  // 4700: produced is 600 and ahead is 200, so the reader was passed.
  const ULONG ahead = (m_ReadOffset + ringSize - oldWrite) % ringSize;
  const bool passed = ahead != 0 && ahead < produced;
  m_Converted += produced;
  if (passed) {
    // At 48000 Hz, stereo, 16 bits this is 2*48000*2/100 = 1920 bytes. In the example above the
    // reader moves to 2220, which is already a multiple of the 4-byte block.
    const ULONG tenMs = m_MonitorFormat.nChannels * m_MonitorFormat.nSamplesPerSec * (m_MonitorFormat.wBitsPerSample / 8) / 100;
    m_ReadOffset = (newWrite + tenMs) % ringSize;
    m_ReadOffset -= m_ReadOffset % (m_Ring.Format.nBlockAlign != 0 ? m_Ring.Format.nBlockAlign : 1);
  }
  // Copies exactly the bytes the render stream consumed since the last pass.
  Refill(static_cast<ULONG>(m_LastRenderPosition), position);
  m_LastRenderPosition = static_cast<LONG>(position);
  KeReleaseMutex(mutex, FALSE);
}

void CCaptureMonitorStream::FormatChanged(PWAVEFORMATEX Format) {
  // Only a new sample rate triggers a rebuild. A channel or bit change at the same rate is
  // ignored.
  if (Format == nullptr || Format->nSamplesPerSec == m_HostFormat.nSamplesPerSec) return;
  m_HostFormat.nSamplesPerSec = Format->nSamplesPerSec;
  m_HostFormat.nChannels = Format->nChannels;
  m_HostFormat.wBitsPerSample = Format->wBitsPerSample;
  // The ring is cleared and both offsets set to 0, so old-format data is never converted or played
  // against the new format.
  if (m_Ring.Base != nullptr) RtlZeroMemory(m_Ring.Base, static_cast<ULONG>(m_Ring.Size));
  m_Ring.WriteOffset = 0;
  m_ReadOffset = 0;
  m_Converted = 0;
  IParameterBlock* converter = nullptr;
  if (NT_SUCCESS(NewConverter(&converter))) {
    IParameterBlock* old = m_pConverter;
    m_pConverter = converter;
    if (old != nullptr) old->Release();
    // Forces the next DeliverData to re-anchor the render position before it copies again.
    m_LastRenderPosition = -1;
  }
}

NTSTATUS CreateCaptureMonitorStream(CWaveMiniport* Miniport, PUNKNOWN, PCAPTUREMONITOR* Monitor) {
  if (Miniport == nullptr || Monitor == nullptr) return STATUS_INVALID_PARAMETER;
  *Monitor = nullptr;
  auto* monitor = new (NonPagedPool, CAPTURE_MONITOR_TAG) CCaptureMonitorStream(Miniport);
  if (monitor == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The caller receives the single reference.
  monitor->NonDelegatingAddRef();
  *Monitor = static_cast<ICaptureMonitor*>(monitor);
  return STATUS_SUCCESS;
}
