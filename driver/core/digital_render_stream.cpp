// CDigitalRenderStream: the stream buffer, the device's second render
// source, the 2 ms copy of what the device consumed, and the position (the
// read offset, or in virtual mode the clock since RUN).
#include "driver/core/digital_render_stream.h"
#include "driver/core/dma_buffer.h"

#include <ksmedia.h>

#include <cstring>

#include "driver/core/adapter_extension.h"
#include "driver/core/registry_settings.h"
#include "driver/core/shared_mapping.h"
#include "driver/core/wave_miniport.h"

namespace {

// Marks that no timer client is registered; the destructor and SetState check it before calling
// RemoveClient.
constexpr ULONG kNoTimerClient = static_cast<ULONG>(-1);
// For the ASIO channel kind, 8 bytes precede the data: the buffer length at offset 0, then the
// read offset that CopyToDevice updates at offset 4.
constexpr ULONG kHeaderBytes = 8;  // kind 6: {buffer length, read offset}

// Returns the fallback when there is no device. The read's status is not checked.
ULONG ReadSettingOr(PDEVICE_OBJECT device, PCWSTR name, ULONG fallback) {
  ULONG value = fallback;
  if (device != nullptr) RegistryBinaryValue(device, REGISTRY_OPERATION_READ, &value, sizeof(value), name);
  return value;
}

// Only these two kinds keep their data in a mapping shared with user mode. They alone expose level
// control and ISharedRing.
bool HasMapping(ULONG kind) { return kind == DigitalKindSharedDma || kind == DigitalKindSharedDmaDevice; }

}  // namespace

CDigitalRenderStream::CDigitalRenderStream(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown),
      m_pMiniport(nullptr),
      m_State(KSSTATE_STOP),
      m_Kind(0),
      m_pTimer(nullptr),
      m_TimerIndex(kNoTimerClient),
      m_StreamFormat{},
      m_DeviceFormat{},
      m_pBlock(nullptr),
      m_pData(nullptr),
      m_pSharedRing(nullptr),
      m_BufferSize(0),
      m_RequestedSize(0),
      m_ReadOffset(0),
      m_pUsbStream(nullptr),
      m_pUsbDma(nullptr),
      m_DeviceBufferSize(0),
      m_LastDevicePosition(0),
      m_VirtualMode(0),
      m_PositionDeltaMs(0),
      m_RunTime(0),
      m_PositionValid(FALSE),
      m_InitDone(FALSE),
      m_ChannelVolume{},
      m_ChannelAttenuation{},
      m_LevelMuted(0) {
  // The lock pairs GetPosition's read of the run clock and buffer size with the virtual-mode tick.
  KeInitializeSpinLock(&m_Lock);
}

CDigitalRenderStream::~CDigitalRenderStream() {
  // The timer client is removed before the buffer and device that the tick reads are freed.
  if (m_pTimer != nullptr) {
    if (m_TimerIndex != kNoTimerClient) m_pTimer->RemoveClient(m_TimerIndex);
    m_pTimer->Release();
    m_pTimer = nullptr;
  }
  FreeBuffer();
  ReleaseDevice();
  if (m_pMiniport != nullptr) {
    if (m_InitDone) {
      // StreamClosed is reported only after a completed Init, under the pin kind the stream was
      // opened as.
      m_pMiniport->StreamClosed(WaveStreamDigitalRender,
                                m_Kind == DigitalKindPin ? WavePinDigital : WAVE_PIN_KIND_INTERNAL);
    }
    m_pMiniport->Release();
    m_pMiniport = nullptr;
  }
}

STDMETHODIMP_(NTSTATUS) CDigitalRenderStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportWaveCyclicStream)) {
    *object = static_cast<IMiniportWaveCyclicStream*>(this);
  } else if (IsEqualGUID(iid, IID_IDmaChannel)) {
    *object = static_cast<IDmaChannel*>(this);
  } else if (IsEqualGUID(iid, IID_IDrmAudioStream)) {
    *object = static_cast<IDrmAudioStream*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamLevelControl) && HasMapping(m_Kind)) {
    *object = static_cast<IStreamLevelControl*>(this);
  } else if (IsEqualGUID(iid, IID_ISharedRing) && m_pSharedRing != nullptr) {
    // The shared-DMA kinds hand out the ring of the mapping that owns their data.
    m_pSharedRing->AddRef();
    *object = m_pSharedRing;
    // ISharedRing hands out the mapping's own object with its own reference, so this stream's
    // count is not raised.
    return STATUS_SUCCESS;
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

void CDigitalRenderStream::ReleaseDevice() {
  if (m_pUsbDma != nullptr) {
    m_pUsbDma->Release();
    m_pUsbDma = nullptr;
  }
  // The adapter hands the stream out without a reference: closing gives it back.
  if (m_pUsbStream != nullptr) {
    // The USB DMA object is released first, then the stream is closed.
    m_pUsbStream->Close();
    m_pUsbStream = nullptr;
  }
}

NTSTATUS CDigitalRenderStream::Init(CWaveMiniport* Miniport, PWAVEFORMATEX Format, PADAPTERCOMMONUSB Adapter,
                                    ULONG Kind) {
  if (Miniport == nullptr || Format == nullptr) return STATUS_INVALID_PARAMETER;
  m_pMiniport = Miniport;
  Miniport->AddRef();
  m_State = KSSTATE_STOP;
  m_TimerIndex = kNoTimerClient;
  m_Kind = Kind;
  PDEVICE_OBJECT device = Miniport->RegistryDevice();
  // The position delta is read only in virtual mode. It is in milliseconds and may be negative.
  m_VirtualMode = ReadSettingOr(device, u"VirtModeDigitalRender", 0);
  if (m_VirtualMode != 0) m_PositionDeltaMs = static_cast<LONG>(ReadSettingOr(device, u"VirtModePosDeltaAc3", 0));
  m_RequestedSize = 0;
  m_ReadOffset = 0;
  m_LastDevicePosition = 0;

  PUNKNOWN timerService =
      device != nullptr && device->DeviceExtension != nullptr ? GetAdapterExtension(device)->TimerService : nullptr;
  // Without a timer client the stream cannot tick, so Init fails before it opens the device.
  if (timerService == nullptr ||
      !NT_SUCCESS(timerService->QueryInterface(IID_ITimerClient, reinterpret_cast<PVOID*>(&m_pTimer))) ||
      m_pTimer == nullptr) {
    m_pTimer = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  m_StreamFormat = *Format;
  m_DeviceFormat = *Format;
  // The device gets plain PCM with no extension, and its block align and byte rate are recomputed.
  // For example, 2 channels of 16 bits at 48000 Hz give an align of 4 and 192000 bytes per second.
  if (m_DeviceFormat.wFormatTag == WAVE_FORMAT_EXTENSIBLE) m_DeviceFormat.wFormatTag = WAVE_FORMAT_PCM;
  m_DeviceFormat.cbSize = 0;
  m_DeviceFormat.nBlockAlign = static_cast<WORD>(m_DeviceFormat.nChannels * m_DeviceFormat.wBitsPerSample / 8);
  m_DeviceFormat.nAvgBytesPerSec = m_DeviceFormat.nSamplesPerSec * m_DeviceFormat.nBlockAlign;

  // Early returns keep the miniport reference for the destructor, and m_InitDone stays FALSE, so
  // no StreamClosed is sent.
  if (Adapter == nullptr) return STATUS_UNSUCCESSFUL;
  UsbStreamRequest request = {};
  request.FunctionIndex = 0;
  request.Capture = FALSE;
  request.SecondRender = TRUE;
  request.Callback = nullptr;
  request.Format = &m_DeviceFormat;
  NTSTATUS status = Adapter->OpenStream(&request, &m_pUsbStream);
  if (NT_SUCCESS(status) && m_pUsbStream == nullptr) status = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) {
    m_pUsbStream = nullptr;
    return status;
  }
  const LONG osLevel = OsLevelProbe();
  // OS levels 5 and 6 get the smaller device buffer.
  m_DeviceBufferSize = osLevel == 5 || osLevel == 6 ? DIGITAL_DEVICE_BUFFER_SMALL : DIGITAL_DEVICE_BUFFER;
  status = m_pUsbStream->QueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&m_pUsbDma));
  if (NT_SUCCESS(status) && m_pUsbDma == nullptr) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) status = m_pUsbDma->AllocateBuffer(m_DeviceBufferSize, nullptr);
  if (NT_SUCCESS(status)) status = m_pUsbStream->SetFormat(&m_DeviceFormat);
  // Shared kinds get no data buffer here; their mapping is created when AllocateBuffer is called.
  // Other kinds get a stream buffer the size of the device buffer.
  if (NT_SUCCESS(status) && !HasMapping(m_Kind)) status = AllocateBuffer(m_DeviceBufferSize, nullptr);
  if (!NT_SUCCESS(status)) {
    ReleaseDevice();
    // The miniport is released and nulled here, so the destructor neither releases it again nor
    // reports StreamClosed.
    m_pMiniport->Release();
    m_pMiniport = nullptr;
    FreeBuffer();
    return status;
  }
  m_InitDone = TRUE;
  return STATUS_SUCCESS;
}

// ---- Buffer -----------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDigitalRenderStream::AllocateBuffer(ULONG Size, PPHYSICAL_ADDRESS) {
  // An empty buffer leaves CopyToDevice and the tick a ring of length 0 to
  // wrap in; past MaximumBufferSize the ASIO header's Size + 8 could wrap.
  if (Size == 0 || Size > DIGITAL_MAX_BUFFER) return STATUS_INSUFFICIENT_RESOURCES;
  if (HasMapping(m_Kind)) {
    // The data lives in a mapping shared with user mode, silent, position 0.
    PSHAREDRING ring = nullptr;
    const NTSTATUS status = CreateSharedMapping(&ring, nullptr, Size);
    if (!NT_SUCCESS(status)) return status;
    // The old buffer is freed only after the new mapping exists, so a failed allocation keeps the
    // previous data.
    FreeBuffer();
    m_pSharedRing = ring;
    m_pData = static_cast<PUCHAR>(ring->GetData());
    RtlZeroMemory(m_pData, Size);
    m_BufferSize = Size;
    m_ReadOffset = 0;
    return STATUS_SUCCESS;
  }
  const ULONG header = m_Kind == DigitalKindAsioChannel ? kHeaderBytes : 0;
  auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, Size + header, DIGITAL_BUFFER_TAG));
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(block, Size + header);
  // The length is written at the start of the ASIO header; the read offset follows it.
  if (header != 0) std::memcpy(block, &Size, sizeof(Size));
  // The old block is freed after the new one is in hand, for the same reason as the mapping above.
  if (m_pBlock != nullptr) ExFreePoolWithTag(m_pBlock, DIGITAL_BUFFER_TAG);
  m_pBlock = block;
  m_pData = block + header;
  m_BufferSize = Size;
  m_ReadOffset = 0;
  return STATUS_SUCCESS;
}

// With m_pData null afterwards, SetState refuses RUN until a new buffer is allocated.
STDMETHODIMP_(void) CDigitalRenderStream::FreeBuffer() {
  if (m_pBlock != nullptr) ExFreePoolWithTag(m_pBlock, DIGITAL_BUFFER_TAG);
  if (m_pSharedRing != nullptr) m_pSharedRing->Release();
  m_pSharedRing = nullptr;
  m_pBlock = nullptr;
  m_pData = nullptr;
  m_BufferSize = 0;
  m_ReadOffset = 0;
}

bool CDigitalRenderStream::InBuffer(PVOID Address, ULONG Bytes) const {
  // Every port copy and silence call is checked against the stream buffer. A range outside it is
  // skipped without error.
  return RangeInBuffer(m_pData, m_BufferSize, Address, Bytes);
}

// The port writes through CopyTo in every mode: virtual mode only changes the position.
STDMETHODIMP_(void) CDigitalRenderStream::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) {
  if (Source != nullptr && InBuffer(Destination, ByteCount)) std::memcpy(Destination, Source, ByteCount);
}

STDMETHODIMP_(void) CDigitalRenderStream::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) {
  if (Destination != nullptr && InBuffer(Source, ByteCount)) std::memcpy(Destination, Source, ByteCount);
}

STDMETHODIMP_(void) CDigitalRenderStream::Silence(PVOID Buffer, ULONG ByteCount) {
  // 8-bit PCM is unsigned, so its silence is the midpoint 0x80.
  if (InBuffer(Buffer, ByteCount)) RtlFillMemory(Buffer, ByteCount, m_StreamFormat.wBitsPerSample == 8 ? 0x80 : 0);
}

// ---- Format and position ----------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDigitalRenderStream::SetFormat(PKSDATAFORMAT DataFormat) {
  // The format cannot change while running. Only the stream format is updated; the device keeps
  // the format it was opened with in Init.
  if (m_State == KSSTATE_RUN || m_pMiniport == nullptr) return STATUS_UNSUCCESSFUL;
  PWAVEFORMATEX format = nullptr;
  if (!NT_SUCCESS(m_pMiniport->ValidateFormat(FALSE, DataFormat, &format)) || format == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  if (format->nSamplesPerSec != m_StreamFormat.nSamplesPerSec || format->nChannels != m_StreamFormat.nChannels ||
      format->wBitsPerSample != m_StreamFormat.wBitsPerSample) {
    m_StreamFormat = *format;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(ULONG) CDigitalRenderStream::SetNotificationFreq(ULONG, PULONG FramingSize) {
  // The framing is 2 ms of audio. For example, 48000 Hz, 16-bit stereo gives 2 × 96 × 2 = 384
  // bytes.
  if (FramingSize != nullptr) {
    *FramingSize = (m_StreamFormat.wBitsPerSample / 8u) * (m_StreamFormat.nSamplesPerSec * 2 / 1000) *
                   m_StreamFormat.nChannels;
  }
  return DIGITAL_NOTIFY_MS;
}

STDMETHODIMP_(NTSTATUS) CDigitalRenderStream::NormalizePhysicalPosition(PLONGLONG PhysicalPosition) {
  const ULONG frame = (m_StreamFormat.wBitsPerSample / 8u) * m_StreamFormat.nChannels;
  if (PhysicalPosition == nullptr || frame == 0 || m_StreamFormat.nSamplesPerSec == 0) return STATUS_INVALID_PARAMETER;
  *PhysicalPosition = static_cast<LONGLONG>(10000000 / frame) * *PhysicalPosition / m_StreamFormat.nSamplesPerSec;
  return STATUS_SUCCESS;
}

LONGLONG CDigitalRenderStream::Now() const {
  LARGE_INTEGER frequency = {};
  const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
  if (frequency.QuadPart == 0) return 0;
  // Whole seconds and the remainder are scaled separately, so the counter is never multiplied by
  // 10^7 whole. The result is in 100 ns units, or 0 when the frequency is 0.
  const LONGLONG whole = counter.QuadPart / frequency.QuadPart;
  const LONGLONG rest = counter.QuadPart % frequency.QuadPart;
  return whole * 10000000 + rest * 10000000 / frequency.QuadPart;
}

STDMETHODIMP_(NTSTATUS) CDigitalRenderStream::GetPosition(PULONG Position) {
  if (Position == nullptr) return STATUS_INVALID_PARAMETER;
  // Outside virtual-mode RUN, the position is the real read offset that the tick advances.
  if (m_VirtualMode == 0 || m_State != KSSTATE_RUN || m_BufferSize == 0) {
    *Position = m_ReadOffset;
    return STATUS_SUCCESS;
  }
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  const LONGLONG elapsed = Now() - m_RunTime;
  const ULONG size = m_BufferSize;
  KeReleaseSpinLock(&m_Lock, irql);
  // With a negative delta, the position holds at 0 until -delta ms have passed since RUN. This
  // happens only until the first nonzero report after a STOP.
  if (!m_PositionValid && m_PositionDeltaMs < 0 && elapsed <= -static_cast<LONGLONG>(m_PositionDeltaMs) * 10000) {
    *Position = 0;
    return STATUS_SUCCESS;
  }
  m_PositionValid = TRUE;
  // For example, after 1 s (10^7) with no delta at 192000 B/s: 10^7 / 1000 = 10000, × 192000 /
  // 10000 = 192000 bytes.
  const LONGLONG bytes =
      (static_cast<LONGLONG>(m_PositionDeltaMs) * 10000 + elapsed) / 1000 * m_StreamFormat.nAvgBytesPerSec / 10000;
  const ULONG interpolated = (static_cast<ULONG>(bytes) + size) % size;
  const ULONG align = m_StreamFormat.nBlockAlign != 0 ? m_StreamFormat.nBlockAlign : 1;
  *Position = interpolated - interpolated % align;
  return STATUS_SUCCESS;
}

// ---- State and the 2 ms tick ------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDigitalRenderStream::SetState(KSSTATE State) {
  if (State == m_State) return STATUS_SUCCESS;
  // Negative states are stored without touching the device or the timer.
  if (static_cast<LONG>(State) < 0) {
    m_State = State;
    return STATUS_SUCCESS;
  }
  if (State == KSSTATE_RUN) {
    if (m_pData == nullptr || m_pUsbStream == nullptr) return STATUS_UNSUCCESSFUL;
    // Each RUN restarts from offset 0, and the shared ring's position is reset to match.
    m_ReadOffset = 0;
    if (m_pSharedRing != nullptr) m_pSharedRing->SetPosition(0);
    // A stream the device did not start is not RUN: reporting success would
    // leave the client waiting on a position that never moves.
    NTSTATUS status = m_pUsbStream->Start();
    if (!NT_SUCCESS(status)) return status;
    const ULONG align = m_DeviceFormat.nBlockAlign != 0 ? m_DeviceFormat.nBlockAlign : 1;
    const ULONG position = m_pUsbStream->GetPosition() % m_DeviceBufferSize;
    // The device's current position, rounded down to a frame, is where the first tick starts
    // copying.
    m_LastDevicePosition = position - position % align;
    m_RunTime = Now();
    if (m_pTimer != nullptr && m_TimerIndex == kNoTimerClient) {
      const TimerClientRecord record = {TIMER_CLIENT_TAG_NONE, this, &CDigitalRenderStream::TimerCallback};
      ULONG index = kNoTimerClient;
      status = m_pTimer->AddClient(&record, &index);
      if (!NT_SUCCESS(status)) {
        // Without a tick the stream would run silent and still report success.
        m_pUsbStream->Stop();
        return status;
      }
      m_TimerIndex = index;
    }
    m_State = State;
    return STATUS_SUCCESS;
  }
  // When leaving RUN, the timer client is removed before the device is stopped.
  if (m_State == KSSTATE_RUN) {
    if (m_pTimer != nullptr && m_TimerIndex != kNoTimerClient) {
      m_pTimer->RemoveClient(m_TimerIndex);
      m_TimerIndex = kNoTimerClient;
    }
    if (m_pUsbStream != nullptr) m_pUsbStream->Stop();
  }
  // Clearing m_PositionValid on STOP makes a negative delta hold the position at 0 again on the
  // next run.
  if (State == KSSTATE_STOP) m_PositionValid = FALSE;
  m_State = State;
  return STATUS_SUCCESS;
}

void CDigitalRenderStream::TimerCallback(PVOID Context, PVOID, PVOID) {
  static_cast<CDigitalRenderStream*>(Context)->TimerTick();
}

NTSTATUS CDigitalRenderStream::TimerTick() {
  // Ticks outside RUN do nothing.
  if (m_State != KSSTATE_RUN || m_pUsbDma == nullptr || m_DeviceBufferSize == 0) return STATUS_UNSUCCESSFUL;
  KIRQL irql = DISPATCH_LEVEL;
  // The lock is taken only in virtual mode, the only mode in which GetPosition reads under it.
  if (m_VirtualMode != 0) KeAcquireSpinLock(&m_Lock, &irql);
  auto* base = static_cast<PUCHAR>(m_pUsbDma->SystemAddress());
  // Copies exactly what the device consumed since the last tick, into the space behind its
  // position.
  const ULONG p = m_pUsbStream->GetPosition() % m_DeviceBufferSize;
  const ULONG last = m_LastDevicePosition;
  m_LastDevicePosition = p;
  if (base != nullptr) {
    if (p >= last) {
      if (p > last) CopyToDevice(base + last, p - last);
    } else {
      // The device wrapped: the end of its buffer first.
      CopyToDevice(base + last, m_DeviceBufferSize - last);
      if (p != 0) CopyToDevice(base, p);
    }
  }
  if (m_VirtualMode != 0) KeReleaseSpinLock(&m_Lock, irql);
  // The port is notified on the second service group every tick, even when nothing was copied.
  if (m_pMiniport->WavePort() != nullptr) m_pMiniport->WavePort()->Notify(m_pMiniport->SecondServiceGroup());
  return STATUS_SUCCESS;
}

void CDigitalRenderStream::CopyToDevice(PUCHAR Destination, ULONG Bytes) {
  // The ring wraps at the smaller of BufferSize() and the allocated size.
  const ULONG size = BufferSize() <= m_BufferSize ? BufferSize() : m_BufferSize;
  if (m_pData == nullptr || size == 0) return;
  // When key 66's status is set or every channel level is silence, the consumed stream data is
  // zeroed before the copy, so the device plays silence.
  const bool muted = m_pMiniport->m_Key66Status != 0 || m_LevelMuted != 0;
  ULONG offset = m_ReadOffset % size;
  // As many pieces as the stream buffer needs: it may be smaller than the device's.
  while (Bytes != 0) {
    // For example, with a size of 1000, offset 900 and 300 bytes, the pieces are 100 and 200, and
    // the offset ends at 200.
    const ULONG piece = Bytes < size - offset ? Bytes : size - offset;
    if (muted) RtlZeroMemory(m_pData + offset, piece);
    m_pUsbDma->CopyTo(Destination, m_pData + offset, piece);
    Destination += piece;
    Bytes -= piece;
    offset = (offset + piece) % size;
  }
  m_ReadOffset = offset;
  // The ASIO header's second word follows the new read offset.
  if (m_Kind == DigitalKindAsioChannel) std::memcpy(m_pBlock + sizeof(ULONG), &offset, sizeof(offset));
  // The mapping's reader follows the read position in frames.
  if (m_pSharedRing != nullptr && m_StreamFormat.nBlockAlign != 0) {
    // For example, offset 384 with a block align of 4 gives frame 96.
    m_pSharedRing->SetPosition(offset / m_StreamFormat.nBlockAlign);
  }
}

// ---- Levels of the shared kinds ------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CDigitalRenderStream::SetChannelVolume(ULONG Verb, LONG Channel, PLONG Level, ULONGLONG) {
  if (Level == nullptr || (Verb != STREAM_VERB_READ && Verb != STREAM_VERB_WRITE)) return STATUS_INVALID_PARAMETER;
  const ULONG count = m_StreamFormat.nChannels < 8 ? m_StreamFormat.nChannels : 8;
  // Channel -1 means every channel for a write, and channel 0 for a read.
  const ULONG channel = Channel == -1 ? 0 : static_cast<ULONG>(Channel);
  if (Verb == STREAM_VERB_READ) {
    if (channel >= count) return STATUS_INVALID_PARAMETER;
    *Level = m_ChannelVolume[channel];
    return STATUS_SUCCESS;
  }
  if (Channel == -1) {
    // A write to -1 sets all 8 entries, not just the format's channel count.
    for (LONG& level : m_ChannelVolume) level = *Level;
  } else if (channel < count) {
    m_ChannelVolume[channel] = *Level;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // The stream is muted only when every active channel is at silence; a format with no channels is
  // never muted.
  bool silent = count != 0;
  for (ULONG i = 0; i < count; ++i) silent = silent && m_ChannelVolume[i] == static_cast<LONG>(0x80000000);
  // Interlocked because CopyToDevice reads the flag from the tick.
  InterlockedExchange(&m_LevelMuted, silent ? 1 : 0);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CDigitalRenderStream::SetChannelAttenuation(ULONG Verb, LONG Channel, PLONG Level) {
  if (Level == nullptr || (Verb != STREAM_VERB_READ && Verb != STREAM_VERB_WRITE)) return STATUS_INVALID_PARAMETER;
  const ULONG count = m_StreamFormat.nChannels < 8 ? m_StreamFormat.nChannels : 8;
  const ULONG channel = Channel == -1 ? 0 : static_cast<ULONG>(Channel);
  if (Verb == STREAM_VERB_READ) {
    if (channel >= count) return STATUS_INVALID_PARAMETER;
    *Level = m_ChannelAttenuation[channel];
    return STATUS_SUCCESS;
  }
  if (Channel == -1) {
    for (LONG& level : m_ChannelAttenuation) level = *Level;
  } else if (channel < count) {
    // Attenuation is only stored here and read back; it does not feed the mute flag.
    m_ChannelAttenuation[channel] = *Level;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CDigitalRenderStream::Frequency(ULONG Verb, PULONG Hertz) {
  if (Hertz == nullptr) return STATUS_INVALID_PARAMETER;
  if (Verb == STREAM_VERB_READ) {
    *Hertz = m_StreamFormat.nSamplesPerSec;
    return STATUS_SUCCESS;
  }
  if (Verb != STREAM_VERB_WRITE) return STATUS_INVALID_PARAMETER;
  // Bursts play at their own rate: only that rate (or 0, the format's) is taken.
  return *Hertz == 0 || *Hertz == m_StreamFormat.nSamplesPerSec ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// ---- Factory ----------------------------------------------------------------------------------

NTSTATUS CreateDigitalRenderStream(CWaveMiniport* Miniport, const WaveStreamRequest* Request,
                                   PMINIPORTWAVECYCLICSTREAM* Stream) {
  if (Miniport == nullptr || Request == nullptr || Stream == nullptr || Request->WaveFormat == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *Stream = nullptr;
  // Pin requests are always DigitalKindPin. Internal requests take their kind from Mode, which
  // must be the ASIO channel kind or a shared kind.
  const ULONG kind = Request->PinKind == WAVE_PIN_KIND_INTERNAL ? Request->Mode : DigitalKindPin;
  if (kind != DigitalKindPin && kind != DigitalKindAsioChannel && !HasMapping(kind)) return STATUS_INVALID_PARAMETER;
  auto* stream = new (NonPagedPool, DIGITAL_STREAM_TAG) CDigitalRenderStream(Request->OuterUnknown);
  if (stream == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The reference is taken before Init, so the release on failure destroys the object through its
  // destructor.
  stream->NonDelegatingAddRef();
  const NTSTATUS status = stream->Init(Miniport, Request->WaveFormat, Miniport->Adapter(), kind);
  if (!NT_SUCCESS(status)) {
    stream->NonDelegatingRelease();
    return status;
  }
  *Stream = static_cast<IMiniportWaveCyclicStream*>(stream);
  return STATUS_SUCCESS;
}
