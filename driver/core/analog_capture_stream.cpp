// CAnalogCaptureStream: the capture pin's stream, a client of the capture host.
#include "driver/core/analog_capture_stream.h"

#include "driver/core/capture_effects_host.h"
#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"

namespace {

// The interval SetNotificationFreq answers whatever the port asks for; the framing size it reports
// is also 2 ms of pin frames.
constexpr ULONG kNotificationMs = 2;

// The value starts as the fallback and is returned as the registry read leaves it; with no device
// object the fallback comes back unread.
ULONG ReadSettingOr(PDEVICE_OBJECT device, PCWSTR name, ULONG fallback) {
  ULONG value = fallback;
  if (device != nullptr) RegistryBinaryValue(device, REGISTRY_OPERATION_READ, &value, sizeof(value), name);
  return value;
}

// Derives block align and byte rate from channels, bits and rate, and drops any extension bytes: 2
// channels of 16 bits at 48000 Hz give 4 and 192000.
void Recompute(WAVEFORMATEX& f) {
  f.nBlockAlign = static_cast<WORD>(f.nChannels * (f.wBitsPerSample / 8));
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  f.cbSize = 0;
}

}  // namespace

// Example at 48000 Hz, 16-bit stereo: block 4, 192000 / 20 = 9600, / 4 = 2400 frames, × 4 = 9600
// bytes. Below 11025 Hz, 16-bit stereo gives 512 × 2 = 1024 bytes, which is 256 frames. At 11025
// Hz or more a zero block gives 0, which AllocateBuffer refuses.
ULONG CaptureStreamBufferBytes(const WAVEFORMATEX& Format) {
  const ULONG block = Format.nChannels * (Format.wBitsPerSample / 8);
  if (Format.nSamplesPerSec < 11025) return (Format.wBitsPerSample * 256 / 8) * Format.nChannels;
  if (block == 0) return 0;
  return (Format.nSamplesPerSec * block / 20 / block) * block;
}

// Starts stopped and unattached, with no buffer and a position delta of -2 ms; Init replaces the
// delta with the registry value.
CAnalogCaptureStream::CAnalogCaptureStream(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown),
      m_pMiniport(nullptr),
      m_State(KSSTATE_STOP),
      m_PinFormat{},
      m_HostFormat{},
      m_Target{},
      m_pConverter(nullptr),
      m_pHost(nullptr),
      m_pHostControl(nullptr),
      m_pBuffer(nullptr),
      m_BufferSize(0),
      m_bAttached(FALSE),
      m_bInitDone(FALSE),
      m_LastDelivery(0),
      m_RunTime(0),
      m_PositionDeltaMs(-2),
      m_VirtualMode(0),
      m_PositionValid(FALSE) {
  KeInitializeSpinLock(&m_Lock);
}

CAnalogCaptureStream::~CAnalogCaptureStream() {
  // Detaching stops the client and waits out any pass: nothing delivers after this.
  if (m_pHost != nullptr) {
    // Teardown undoes only what Init got through, so it also serves a stream whose Init failed
    // part way.
    if (m_bAttached) m_pHost->DetachClient(static_cast<ICaptureClient*>(this));
    m_pHost->Release();
  }
  if (m_pHostControl != nullptr) m_pHostControl->Release();
  if (m_pConverter != nullptr) m_pConverter->Release();
  // The buffer is freed after the detach, so no delivery can still be writing into it.
  FreeBuffer();
  if (m_pMiniport != nullptr) {
    // StreamClosed is paired only with a completed Init; the release below drops the reference
    // Init took.
    if (m_bInitDone) m_pMiniport->StreamClosed(WaveStreamAnalogCapture, WavePinCapture);
    static_cast<IMiniportWaveCyclic*>(m_pMiniport)->Release();
  }
}

// ICaptureClient is not handed out here: the host gets that interface from the cast in Init.
STDMETHODIMP_(NTSTATUS) CAnalogCaptureStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportWaveCyclicStream)) {
    *object = static_cast<IMiniportWaveCyclicStream*>(this);
  } else if (IsEqualGUID(iid, IID_IDmaChannel)) {
    *object = static_cast<IDmaChannel*>(this);
  } else if (IsEqualGUID(iid, IID_IDrmAudioStream)) {
    *object = static_cast<IDrmAudioStream*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  // Each interface handed out adds one reference to the stream.
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

// Turns the performance counter into 100-ns units, split in two so counter × 10^7 cannot overflow.
// Example: frequency 10 MHz and counter 25,000,003 give whole 2 and rest 5,000,003, so the result
// is 20,000,000 + 5,000,003.
LONGLONG CAnalogCaptureStream::Now() const {
  LARGE_INTEGER frequency = {};
  LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
  if (frequency.QuadPart == 0) return 0;
  const LONGLONG whole = counter.QuadPart / frequency.QuadPart;
  const LONGLONG rest = counter.QuadPart % frequency.QuadPart;
  return whole * 10000000 + rest * 10000000 / frequency.QuadPart;
}

// Builds a rate converter that reads Source frames and writes into m_Target, the ring over the
// stream's buffer in the pin format. On any failure *Converter stays null and the half-built
// converter is released.
NTSTATUS CAnalogCaptureStream::NewConverter(const WAVEFORMATEX& Source, IParameterBlock** Converter) {
  *Converter = nullptr;
  IParameterBlock* converter = nullptr;
  NTSTATUS status = CSampleRateConverter::Create(&converter, nullptr);
  if (!NT_SUCCESS(status)) return status;
  SrcConfig config = {};
  config.Ring = &m_Target;
  config.InputFormat.wf.wFormatTag = Source.wFormatTag;
  config.InputFormat.wf.nChannels = Source.nChannels;
  config.InputFormat.wf.nSamplesPerSec = Source.nSamplesPerSec;
  // Block align and byte rate are derived from Source's channels, bits and rate, not copied from
  // it.
  config.InputFormat.wf.nBlockAlign = static_cast<WORD>(Source.nChannels * (Source.wBitsPerSample / 8));
  config.InputFormat.wf.nAvgBytesPerSec = Source.nSamplesPerSec * config.InputFormat.wf.nBlockAlign;
  config.InputFormat.wBitsPerSample = Source.wBitsPerSample;
  status = converter->Set(&config, sizeof(config));
  if (!NT_SUCCESS(status)) {
    converter->Release();
    return status;
  }
  *Converter = converter;
  return STATUS_SUCCESS;
}

NTSTATUS CAnalogCaptureStream::Init(CWaveMiniport* Miniport, PWAVEFORMATEX Format) {
  // Init failures return without cleanup: the factory's release runs the destructor, which checks
  // each member before undoing it.
  if (Miniport == nullptr || Format == nullptr) return STATUS_INVALID_PARAMETER;
  // 1.
  m_State = KSSTATE_STOP;
  m_pMiniport = Miniport;
  // This reference is dropped in the destructor.
  static_cast<IMiniportWaveCyclic*>(Miniport)->AddRef();
  // 2.
  PDEVICE_OBJECT device = Miniport->RegistryDevice();
  // Non-zero makes GetPosition report the clock-interpolated position instead of the converter's
  // write offset.
  m_VirtualMode = ReadSettingOr(device, u"VirtModeAnalogCapture", 0);
  // The default delta is -1 ms in virtual mode and -2 ms otherwise; the ULONG cast carries the
  // negative value through the registry read and back.
  m_PositionDeltaMs = static_cast<LONG>(
      ReadSettingOr(device, u"VirtModePosDeltaCptr", static_cast<ULONG>(m_VirtualMode != 0 ? -1 : -2)));
  // 3.-4.
  m_PinFormat = *Format;
  Recompute(m_PinFormat);
  // The request is in-out: AttachClient may answer with the host's own capture format, and that
  // answer becomes m_HostFormat.
  WAVEFORMATEX request = m_PinFormat;
  const ULONG size = CaptureStreamBufferBytes(m_PinFormat);
  // The converter's target ring carries the pin format, so converted frames land in the layout the
  // port reads.
  m_Target.Format = m_PinFormat;
  // 5.
  NTSTATUS status = AllocateBuffer(size, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // 6.
  PCAPTUREHOST host = Miniport->CaptureHost();
  if (host == nullptr) return STATUS_UNSUCCESSFUL;
  host->AddRef();
  m_pHost = host;
  // From here on the host may call DeliverData; until m_pConverter is set below, those calls
  // convert nothing and only notify the port.
  status = host->AttachClient(static_cast<ICaptureClient*>(this), &request);
  if (!NT_SUCCESS(status)) return status;
  // Tells the destructor that a detach is needed.
  m_bAttached = TRUE;
  m_HostFormat = request;
  Recompute(m_HostFormat);
  status = host->QueryInterface(IID_ICaptureHostControl, reinterpret_cast<PVOID*>(&m_pHostControl));
  if (!NT_SUCCESS(status)) {
    // Nulled so the destructor does not release whatever the failed query left.
    m_pHostControl = nullptr;
    return status;
  }
  // 7.
  IParameterBlock* converter = nullptr;
  // The converter reads the host format, the layout in which blocks arrive.
  status = NewConverter(m_HostFormat, &converter);
  if (!NT_SUCCESS(status)) return status;
  m_pConverter = converter;
  // Gates the StreamClosed call in the destructor.
  m_bInitDone = TRUE;
  return STATUS_SUCCESS;
}

// ---- IMiniportWaveCyclicStream -----------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAnalogCaptureStream::SetFormat(PKSDATAFORMAT DataFormat) {
  // Format changes are refused while running.
  if (m_State == KSSTATE_RUN || m_pMiniport == nullptr) return STATUS_UNSUCCESSFUL;
  PWAVEFORMATEX format = nullptr;
  if (!NT_SUCCESS(m_pMiniport->ValidateFormat(TRUE, DataFormat, &format)) || format == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  // Only a different rate, channel count or sample size replaces the pin format; the buffer and
  // the converter stay as Init built them.
  if (format->nSamplesPerSec != m_PinFormat.nSamplesPerSec || format->nChannels != m_PinFormat.nChannels ||
      format->wBitsPerSample != m_PinFormat.wBitsPerSample) {
    m_PinFormat = *format;
    Recompute(m_PinFormat);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(ULONG) CAnalogCaptureStream::SetNotificationFreq(ULONG, PULONG FramingSize) {
  // Example: 48000 Hz, 16-bit stereo gives 2 × 96 × 2 = 384 bytes.
  if (FramingSize != nullptr) {
    *FramingSize = (m_PinFormat.wBitsPerSample / 8) * (m_PinFormat.nSamplesPerSec * 2 / 1000) * m_PinFormat.nChannels;
  }
  return kNotificationMs;
}

STDMETHODIMP_(NTSTATUS) CAnalogCaptureStream::SetState(KSSTATE State) {
  if (State == m_State) return STATUS_SUCCESS;
  // A state value below zero is recorded only, with no host call.
  if (static_cast<LONG>(State) < 0) {
    m_State = State;
    return STATUS_SUCCESS;
  }
  NTSTATUS status = STATUS_SUCCESS;
  // Running starts the host's deliveries to this client and stamps the time GetPosition measures
  // from.
  if (State == KSSTATE_RUN) {
    if (m_pHostControl == nullptr) return STATUS_UNSUCCESSFUL;
    status = m_pHostControl->StartClient(static_cast<ICaptureClient*>(this));
    m_RunTime = Now();
    m_LastDelivery = m_RunTime;
  } else if (m_State == KSSTATE_RUN && m_pHostControl != nullptr) {
    m_pHostControl->StopClient(static_cast<ICaptureClient*>(this));
  }
  // Clearing validity makes the next run's warm-up report 0 again.
  if (State == KSSTATE_STOP) m_PositionValid = FALSE;
  m_State = State;
  return status;
}

STDMETHODIMP_(NTSTATUS) CAnalogCaptureStream::GetPosition(PULONG Position) {
  if (Position == nullptr) return STATUS_INVALID_PARAMETER;
  // When not running or with no buffer, *Position is left as the caller passed it.
  if (m_State != KSSTATE_RUN || m_pBuffer == nullptr || m_BufferSize == 0) return STATUS_SUCCESS;
  KIRQL irql;
  // This is the same lock DeliverData and AllocateBuffer take, so the write offset and size are
  // read as one pair.
  KeAcquireSpinLock(&m_Lock, &irql);
  const LONGLONG now = Now();
  const LONGLONG size = m_BufferSize;
  // In 64 bits: in 32 the position jumps once the byte count passes 2^32
  // (about six hours) whenever the size does not divide 2^32.
  const LONGLONG elapsed = static_cast<LONGLONG>(m_PositionDeltaMs) * 10000 + now - m_RunTime;
  // Elapsed is in 100-ns units; / 1000 gives 100-µs units, and × bytes per second / 10000 gives
  // bytes. Example: 1 s at 192000 B/s is 10,000,000 → 10,000 → 192,000 bytes, which is 0 in a
  // 9600-byte buffer.
  LONGLONG interpolated = ((elapsed / 1000) * m_PinFormat.nAvgBytesPerSec / 10000 + size) % size;
  // Just after the start, elapsed is negative by the delta: at -2 ms, -20000 → -20 → -384 bytes,
  // and 9216 once the size is added.
  if (interpolated < 0) interpolated += size;
  // The actual position is the converter's write offset in the ring.
  ULONG actual = static_cast<ULONG>((m_Target.WriteOffset + size) % size);
  if (!m_PositionValid) {
    // Warm-up: with a -2 ms delta, both positions report 0 for the first 20000 units after run.
    // The first call past that marks the position valid until the next stop.
    if (m_PositionDeltaMs < 0 && now - m_RunTime <= -static_cast<LONGLONG>(m_PositionDeltaMs) * 10000) {
      interpolated = 0;
      actual = 0;
    } else {
      m_PositionValid = TRUE;
    }
  }
  KeReleaseSpinLock(&m_Lock, irql);
  ULONG answer = m_VirtualMode != 0 ? static_cast<ULONG>(interpolated) : actual;
  // Rounded down to a whole frame: 9217 with a block of 4 becomes 9216.
  const ULONG align = m_PinFormat.nBlockAlign;
  *Position = align != 0 ? answer - answer % align : answer;
  return STATUS_SUCCESS;
}

// Converts a byte position into 100-ns units: 192000 bytes with 4-byte frames at 48000 Hz give
// 2,500,000 × 192000 / 48000 = 10,000,000, which is 1 s.
STDMETHODIMP_(NTSTATUS) CAnalogCaptureStream::NormalizePhysicalPosition(PLONGLONG PhysicalPosition) {
  if (PhysicalPosition == nullptr) return STATUS_INVALID_PARAMETER;
  const ULONG frameBytes = (m_PinFormat.wBitsPerSample / 8) * m_PinFormat.nChannels;
  if (frameBytes == 0 || m_PinFormat.nSamplesPerSec == 0) return STATUS_UNSUCCESSFUL;
  *PhysicalPosition = static_cast<LONGLONG>(10000000 / frameBytes) * *PhysicalPosition / m_PinFormat.nSamplesPerSec;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CAnalogCaptureStream::Silence(PVOID Buffer, ULONG ByteCount) {
  auto* p = static_cast<PUCHAR>(Buffer);
  // The range must lie inside the buffer; the offset is compared by subtraction so that p +
  // ByteCount cannot wrap.
  if (p == nullptr || m_pBuffer == nullptr || p < m_pBuffer || ByteCount > m_BufferSize ||
      static_cast<ULONG>(p - m_pBuffer) > m_BufferSize - ByteCount) {
    return;
  }
  // 8-bit PCM is unsigned, with 0x80 as its midpoint; wider samples are silent at zero.
  RtlFillMemory(p, ByteCount, m_PinFormat.wBitsPerSample == 8 ? 0x80 : 0);
}

// ---- IDmaChannel -------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAnalogCaptureStream::AllocateBuffer(ULONG Size, PPHYSICAL_ADDRESS) {
  if (Size == 0) return STATUS_INVALID_PARAMETER;
  // The new block is allocated and zeroed before the lock is taken.
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, Size, CAPTURE_STREAM_BUFFER_TAG));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(buffer, Size);
  KIRQL irql;
  // The swap happens under the lock DeliverData holds while converting, so the converter never
  // writes into the block being replaced; the ring's write offset restarts at 0.
  KeAcquireSpinLock(&m_Lock, &irql);
  PUCHAR old = m_pBuffer;
  m_pBuffer = buffer;
  m_BufferSize = Size;
  m_Target.Base = buffer;
  m_Target.Size = static_cast<LONG>(Size);
  m_Target.WriteOffset = 0;
  KeReleaseSpinLock(&m_Lock, irql);
  // The old block is freed only after the lock is released.
  if (old != nullptr) ExFreePoolWithTag(old, CAPTURE_STREAM_BUFFER_TAG);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CAnalogCaptureStream::FreeBuffer() {
  KIRQL irql;
  // Cleared under the same lock; a null buffer and zero size make DeliverData and GetPosition skip
  // their work.
  KeAcquireSpinLock(&m_Lock, &irql);
  PUCHAR old = m_pBuffer;
  m_pBuffer = nullptr;
  m_BufferSize = 0;
  m_Target.Base = nullptr;
  m_Target.Size = 0;
  m_Target.WriteOffset = 0;
  KeReleaseSpinLock(&m_Lock, irql);
  if (old != nullptr) ExFreePoolWithTag(old, CAPTURE_STREAM_BUFFER_TAG);
}

bool CAnalogCaptureStream::InBuffer(const UCHAR* At, ULONG ByteCount) const {
  // True only when the whole range from At to At + ByteCount lies in the buffer, checked without
  // forming an end pointer.
  return At != nullptr && m_pBuffer != nullptr && At >= m_pBuffer && ByteCount <= m_BufferSize &&
         static_cast<ULONG>(At - m_pBuffer) <= m_BufferSize - ByteCount;
}

STDMETHODIMP_(void) CAnalogCaptureStream::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) {
  // The destination range is checked; Source is whatever the port passes.
  if (Source == nullptr || !InBuffer(static_cast<PUCHAR>(Destination), ByteCount)) return;
  RtlCopyMemory(Destination, Source, ByteCount);
}

// The port reads through CopyFrom in every mode: virtual mode only changes the
// position (a port that read nothing would record silence).
STDMETHODIMP_(void) CAnalogCaptureStream::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) {
  // The source range is checked against the stream's buffer.
  if (Destination == nullptr || !InBuffer(static_cast<PUCHAR>(Source), ByteCount)) return;
  RtlCopyMemory(Destination, Source, ByteCount);
}

// ---- ICaptureClient ----------------------------------------------------------------------------

void CAnalogCaptureStream::DeliverData(PVOID Block, ULONG Bytes) {
  // The converter pointer is read once, so one pass uses one converter even if FormatChanged swaps
  // it meanwhile.
  IParameterBlock* converter = m_pConverter;
  const ULONG blockAlign = m_HostFormat.nBlockAlign;
  if (Block != nullptr && converter != nullptr && blockAlign != 0 && m_pBuffer != nullptr) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    PDEVICEFUNCTIONINFO info = m_pMiniport != nullptr ? m_pMiniport->FunctionInfo() : nullptr;
    ULONG answer[4] = {};
    const bool swap = info != nullptr && NT_SUCCESS(info->SendPrivateCommand(PRIVATE_COMMAND_SWAP_CAPTURE, answer)) &&
                      answer[0] != 0;
    // Only 16-bit stereo is swapped: on mono or wider samples the exchange
    // would trade neighbouring samples or halves of samples.
    if (swap && m_HostFormat.wBitsPerSample == 16 && m_HostFormat.nChannels == 2) {
      // In place: the block is the host's, so the clients after this one hear the swapped order too.
      auto* samples = static_cast<SHORT*>(Block);
      // Bytes / 4 * 2 counts the shorts in whole frames: 10 bytes give 2 frames, i takes 0 and 2,
      // and the trailing two bytes are left as they are.
      for (ULONG i = 0; i < Bytes / 4 * 2; i += 2) {
        const SHORT left = samples[i];
        samples[i] = samples[i + 1];
        samples[i + 1] = left;
      }
    }
    // The frame count is Bytes / blockAlign: 3840 bytes at block 4 give 960 frames. A block
    // shorter than one frame is not converted.
    if (Bytes >= blockAlign) converter->Process(Block, Bytes / blockAlign);
    m_LastDelivery = Now();
    KeReleaseSpinLock(&m_Lock, irql);
  }
  // The port is notified on every delivery, converted or not.
  if (m_pMiniport != nullptr) m_pMiniport->NotifyPort(m_pMiniport->CaptureServiceGroup());
}

void CAnalogCaptureStream::FormatChanged(PWAVEFORMATEX Format) {
  if (Format == nullptr) return;
  // Only a change of rate or sample size rebuilds the converter; a change of channel count alone
  // returns here.
  if (Format->nSamplesPerSec == m_HostFormat.nSamplesPerSec && Format->wBitsPerSample == m_HostFormat.wBitsPerSample) {
    return;
  }
  // The new source keeps the host format's tag and takes the new channels, rate and bits.
  WAVEFORMATEX source = m_HostFormat;
  source.nChannels = Format->nChannels;
  source.nSamplesPerSec = Format->nSamplesPerSec;
  source.wBitsPerSample = Format->wBitsPerSample;
  Recompute(source);
  IParameterBlock* converter = nullptr;
  // If building fails, the old converter and the old host format stay in use.
  if (!NT_SUCCESS(NewConverter(source, &converter))) return;
  IParameterBlock* old = static_cast<IParameterBlock*>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pConverter), converter));
  m_HostFormat = source;
  if (old != nullptr) old->Release();
}

// ---- Factory -----------------------------------------------------------------------------------

NTSTATUS CreateAnalogCaptureStream(CWaveMiniport* Miniport, const WaveStreamRequest* Request,
                                   PMINIPORTWAVECYCLICSTREAM* Stream) {
  if (Miniport == nullptr || Request == nullptr || Stream == nullptr || Request->WaveFormat == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *Stream = nullptr;
  auto* stream = new (NonPagedPool, CAPTURE_STREAM_TAG) CAnalogCaptureStream(Request->OuterUnknown);
  if (stream == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // This is the caller's reference; on failure, releasing it runs the destructor, which undoes the
  // partial Init.
  stream->NonDelegatingAddRef();
  NTSTATUS status = stream->Init(Miniport, Request->WaveFormat);
  if (!NT_SUCCESS(status)) {
    stream->NonDelegatingRelease();
    return status;
  }
  *Stream = static_cast<IMiniportWaveCyclicStream*>(stream);
  return STATUS_SUCCESS;
}
