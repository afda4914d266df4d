// CSecondWaveStream: function B's stream buffer, its USB stream and the poll
// that moves data between them with the miniport's gains.
#include "driver/core/second_wave_stream.h"
#include "driver/core/dma_buffer.h"

#include <ksmedia.h>

#include <cstring>

#include "driver/core/adapter_extension.h"
#include "driver/core/registry_settings.h"
#include "driver/core/second_wave_miniport.h"

namespace {

// Marks a stream with no timer client registered. The destructor and SetState test for this value
// before they remove a client.
constexpr ULONG kNoTimerClient = static_cast<ULONG>(-1);
// This is the device function index sent in the USB stream request. It has the same value as the
// miniport's SECOND_FUNCTION_INDEX.
constexpr ULONG kFunctionB = 1;

// Function B carries 16-bit stereo PCM only: the gains are applied per 16-bit pair.
bool IsStereo16(const WAVEFORMATEX& f) {
  // WAVE_FORMAT_EXTENSIBLE passes on the base fields alone, and its subformat is not examined.
  return (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) && f.nChannels == 2 &&
         f.wBitsPerSample == 16 && (f.nSamplesPerSec == 44100 || f.nSamplesPerSec == 48000);
}

}  // namespace

void ScaleStereo16(PUCHAR Region, ULONG Bytes, FLOAT Left, FLOAT Right) {
  // Only whole 4-byte frames are scaled, so 1 to 3 trailing bytes stay untouched. For example, a
  // sample of 1000 at gain 0.5 becomes 500, and -3 becomes -1 because the cast truncates toward
  // zero.
  for (ULONG i = 0; i + 4 <= Bytes; i += 4) {
    SHORT l, r;
    // The samples are read and written with memcpy, so Region need not be 2-byte aligned.
    std::memcpy(&l, Region + i, 2);
    std::memcpy(&r, Region + i + 2, 2);
    l = static_cast<SHORT>(static_cast<FLOAT>(l) * Left);
    r = static_cast<SHORT>(static_cast<FLOAT>(r) * Right);
    std::memcpy(Region + i, &l, 2);
    std::memcpy(Region + i + 2, &r, 2);
  }
}

CSecondWaveStream::CSecondWaveStream(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown),
      m_pMiniport(nullptr),
      m_PinKind(0),
      m_Capture(FALSE),
      m_State(KSSTATE_STOP),
      m_pTimer(nullptr),
      m_TimerIndex(kNoTimerClient),
      m_LastNotify(0),
      m_Format{},
      m_pBuffer(nullptr),
      m_pScratch(nullptr),
      m_AllocatedSize(0),
      m_RequestedSize(0),
      m_Offset(0),
      m_pUsbStream(nullptr),
      m_pUsbDma(nullptr),
      m_DeviceBufferSize(0),
      m_LastDevicePosition(0),
      m_InitDone(FALSE) {
  // Poll takes this mutex with a zero timeout, so a poll that finds it held skips its turn instead
  // of waiting.
  KeInitializeMutex(&m_PollMutex, 0);
}

CSecondWaveStream::~CSecondWaveStream() {
  // The timer client is removed first, so no tick can call Poll on the buffers freed below.
  if (m_pTimer != nullptr) {
    if (m_TimerIndex != kNoTimerClient) m_pTimer->RemoveClient(m_TimerIndex);
    m_pTimer->Release();
  }
  FreeBuffer();
  ReleaseDevice();
  if (m_pMiniport != nullptr) {
    // Only a stream whose Init completed was counted open. This keeps the miniport's counts
    // balanced when Init failed part way.
    if (m_InitDone) m_pMiniport->StreamClosed(m_Capture);
    // Drops the reference that Init took on the miniport.
    m_pMiniport->NonDelegatingRelease();
  }
}

STDMETHODIMP_(NTSTATUS) CSecondWaveStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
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
  // Each successful query hands out a reference that the caller must release.
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

// Undoes Init's device-side steps in reverse: the scratch buffer, then the DMA interface, then the
// USB stream, which is closed.
void CSecondWaveStream::ReleaseDevice() {
  if (m_pScratch != nullptr) ExFreePoolWithTag(m_pScratch, SECOND_BUFFER_TAG);
  m_pScratch = nullptr;
  if (m_pUsbDma != nullptr) {
    m_pUsbDma->Release();
    m_pUsbDma = nullptr;
  }
  if (m_pUsbStream != nullptr) {
    m_pUsbStream->Close();
    m_pUsbStream = nullptr;
  }
}

NTSTATUS CSecondWaveStream::Init(CSecondWaveMiniport* Miniport, LONG PinKind, BOOLEAN Capture, PWAVEFORMATEX Format,
                                 PADAPTERCOMMONUSB Adapter) {
  if (Miniport == nullptr || Format == nullptr || Adapter == nullptr) return STATUS_INVALID_PARAMETER;
  // (An AC-3 tag that the miniport's format check takes never gets here: the
  // pins' ranges are PCM only.)
  if (!IsStereo16(*Format)) return STATUS_INVALID_PARAMETER;
  m_pMiniport = Miniport;
  // Init keeps this reference until the destructor, which releases it even when a later step of
  // Init fails.
  Miniport->NonDelegatingAddRef();
  m_PinKind = PinKind;
  m_Capture = Capture;
  m_State = KSSTATE_STOP;
  PDEVICE_OBJECT device = Miniport->Device();
  // The timer service comes from the adapter extension of the miniport's device. With no device or
  // extension there is no timer, and Init fails.
  PUNKNOWN timerService =
      device != nullptr && device->DeviceExtension != nullptr ? GetAdapterExtension(device)->TimerService : nullptr;
  if (timerService == nullptr ||
      !NT_SUCCESS(timerService->QueryInterface(IID_ITimerClient, reinterpret_cast<PVOID*>(&m_pTimer))) ||
      m_pTimer == nullptr) {
    m_pTimer = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Only the base WAVEFORMATEX is kept. Setting cbSize to 0 says that no extra bytes follow it,
  // since m_Format holds none.
  m_Format = *Format;
  m_Format.cbSize = 0;
  UsbStreamRequest request = {};
  request.FunctionIndex = kFunctionB;
  request.Capture = Capture;
  request.SecondRender = FALSE;
  request.Callback = nullptr;
  request.Format = &m_Format;
  NTSTATUS status = Adapter->OpenStream(&request, &m_pUsbStream);
  // An OpenStream that reports success but returns no stream counts as a failure.
  if (NT_SUCCESS(status) && m_pUsbStream == nullptr) status = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) {
    m_pUsbStream = nullptr;
    return status;
  }
  const LONG osLevel = OsLevelProbe();
  // The USB DMA buffer, this stream's buffer and the scratch buffer all get this one size.
  // MoveRegion relies on that when it caps each piece at m_DeviceBufferSize.
  m_DeviceBufferSize = osLevel == 5 || osLevel == 6 ? SECOND_DEVICE_BUFFER_SMALL : SECOND_DEVICE_BUFFER;
  status = m_pUsbStream->QueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&m_pUsbDma));
  if (NT_SUCCESS(status) && m_pUsbDma == nullptr) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) status = m_pUsbDma->AllocateBuffer(m_DeviceBufferSize, nullptr);
  if (NT_SUCCESS(status)) status = AllocateBuffer(m_DeviceBufferSize, nullptr);
  if (NT_SUCCESS(status)) {
    m_pScratch = static_cast<PUCHAR>(
        ExAllocatePoolWithTag(NonPagedPoolCacheAligned, m_DeviceBufferSize, SECOND_BUFFER_TAG));
    if (m_pScratch == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) status = m_pUsbStream->SetFormat(&m_Format);
  // On failure m_InitDone stays FALSE, so the destructor does not report a close. The timer
  // reference is held until the destructor.
  if (!NT_SUCCESS(status)) {
    ReleaseDevice();
    FreeBuffer();
    return status;
  }
  m_InitDone = TRUE;
  // The stream is counted open only after every step above has succeeded.
  Miniport->StreamOpened(Capture);
  return STATUS_SUCCESS;
}

// ---- Buffer -----------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CSecondWaveStream::AllocateBuffer(ULONG Size, PPHYSICAL_ADDRESS) {
  // An empty buffer would leave the poll a ring of length 0 to wrap positions in.
  if (Size == 0) return STATUS_INSUFFICIENT_RESOURCES;
  // The new buffer is allocated before the old one is freed, so a failed allocation leaves the old
  // buffer and its size in place.
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, Size, SECOND_BUFFER_TAG));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(buffer, Size);
  if (m_pBuffer != nullptr) ExFreePoolWithTag(m_pBuffer, SECOND_BUFFER_TAG);
  m_pBuffer = buffer;
  m_AllocatedSize = Size;
  // A fresh buffer restarts the cyclic offset at its start.
  m_Offset = 0;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CSecondWaveStream::FreeBuffer() {
  if (m_pBuffer != nullptr) ExFreePoolWithTag(m_pBuffer, SECOND_BUFFER_TAG);
  m_pBuffer = nullptr;
  m_AllocatedSize = 0;
  m_Offset = 0;
}

bool CSecondWaveStream::InBuffer(PVOID Address, ULONG Bytes) const {
  return RangeInBuffer(m_pBuffer, m_AllocatedSize, Address, Bytes);
}

STDMETHODIMP_(void) CSecondWaveStream::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) {
  // Only the destination, which must lie in the stream's own buffer, is range checked. The source
  // is checked only for null.
  if (Source != nullptr && InBuffer(Destination, ByteCount)) std::memcpy(Destination, Source, ByteCount);
}

STDMETHODIMP_(void) CSecondWaveStream::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) {
  if (Destination != nullptr && InBuffer(Source, ByteCount)) std::memcpy(Destination, Source, ByteCount);
}

STDMETHODIMP_(void) CSecondWaveStream::Silence(PVOID Buffer, ULONG ByteCount) {
  // Silence for 16-bit samples is zero bytes. Any other width gets 0x80, the midpoint of unsigned
  // 8-bit samples.
  if (InBuffer(Buffer, ByteCount)) RtlFillMemory(Buffer, ByteCount, m_Format.wBitsPerSample == 16 ? 0 : 0x80);
}

// ---- Format, state and position ---------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CSecondWaveStream::SetFormat(PKSDATAFORMAT DataFormat) {
  // The format cannot change while the stream runs.
  if (m_State == KSSTATE_RUN) return STATUS_UNSUCCESSFUL;
  PWAVEFORMATEX wave = nullptr;
  const NTSTATUS valid = m_pMiniport != nullptr ? m_pMiniport->ValidateFormat(m_Capture, DataFormat, &wave)
                                                : STATUS_INVALID_PARAMETER;
  if (!NT_SUCCESS(valid)) return valid;
  WAVEFORMATEX format;
  std::memcpy(&format, wave, sizeof(format));
  if (!IsStereo16(format)) return STATUS_INVALID_PARAMETER;
  // IsStereo16 fixes the channel count and sample width. A matching rate therefore returns success
  // without asking the device again, and m_Format is left as it is.
  if (format.nSamplesPerSec == m_Format.nSamplesPerSec) return STATUS_SUCCESS;
  format.cbSize = 0;
  const NTSTATUS status = m_pUsbStream != nullptr ? m_pUsbStream->SetFormat(&format) : STATUS_UNSUCCESSFUL;
  // m_Format changes only once the device has accepted the new format.
  if (NT_SUCCESS(status)) m_Format = format;
  return status;
}

STDMETHODIMP_(ULONG) CSecondWaveStream::SetNotificationFreq(ULONG, PULONG FramingSize) {
  // For 16-bit stereo at 48 kHz this gives 2 bytes × 480 frames × 2 channels = 1920 bytes per 10
  // ms. At 44.1 kHz it gives 1764.
  if (FramingSize != nullptr) {
    *FramingSize = (m_Format.wBitsPerSample / 8u) * (m_Format.nSamplesPerSec * SECOND_NOTIFY_MS / 1000) *
                   m_Format.nChannels;
  }
  // The requested interval is ignored, and the answer is always SECOND_NOTIFY_MS.
  return SECOND_NOTIFY_MS;
}

STDMETHODIMP_(NTSTATUS) CSecondWaveStream::NormalizePhysicalPosition(PLONGLONG PhysicalPosition) {
  const ULONG frame = (m_Format.wBitsPerSample / 8u) * m_Format.nChannels;
  // Converts a byte position into 100-ns units. With 4-byte frames at 48 kHz, 192000 bytes gives
  // 2500000 × 192000 / 48000 = 10000000, which is one second.
  if (PhysicalPosition == nullptr || frame == 0 || m_Format.nSamplesPerSec == 0) return STATUS_INVALID_PARAMETER;
  *PhysicalPosition = static_cast<LONGLONG>(10000000 / frame) * *PhysicalPosition / m_Format.nSamplesPerSec;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSecondWaveStream::SetState(KSSTATE State) {
  if (State == m_State) return STATUS_SUCCESS;
  if (State == KSSTATE_RUN) {
    // The poll copies through the stream's own buffer (the intermediate one
    // exists from Init): without it RUN would have the poll use a null buffer.
    if (m_pBuffer == nullptr || m_pUsbStream == nullptr) return STATUS_UNSUCCESSFUL;
    m_LastNotify = KeQueryInterruptTime();
    // The device restarts from where it stands: a poll after STOP and RUN taken
    // from the position before the STOP would see a wrap and move stale data.
    const ULONG position = m_pUsbStream->GetPosition() % m_DeviceBufferSize;
    // The position is masked to whole 4-byte frames, as Poll masks it. The first poll after RUN
    // then moves only what the device did since this point.
    m_LastDevicePosition = position & ~3u;
    // A client is added only when none is registered, so repeated RUN transitions never stack
    // ticks.
    if (m_pTimer != nullptr && m_TimerIndex == kNoTimerClient) {
      const TimerClientRecord record = {TIMER_CLIENT_TAG_NONE, this, &CSecondWaveStream::TimerCallback};
      ULONG index = kNoTimerClient;
      const NTSTATUS status = m_pTimer->AddClient(&record, &index);
      if (!NT_SUCCESS(status)) return status;  // without a tick the stream would stall and say nothing
      m_TimerIndex = index;
    }
    // A device stream that did not start is not RUN: success would leave the
    // client waiting on a position that never moves.
    const NTSTATUS status = m_pUsbStream->Start();
    if (!NT_SUCCESS(status)) {
      // Removes the new registration, so a failed start leaves no tick polling a stopped stream.
      m_pTimer->RemoveClient(m_TimerIndex);
      m_TimerIndex = kNoTimerClient;
      return status;
    }
  } else if (m_State == KSSTATE_RUN) {
    // This branch runs only when leaving RUN. Changes among STOP, ACQUIRE and PAUSE only record
    // the state.
    if (m_pTimer != nullptr && m_TimerIndex != kNoTimerClient) {
      m_pTimer->RemoveClient(m_TimerIndex);
      m_TimerIndex = kNoTimerClient;
    }
    if (m_pUsbStream != nullptr) m_pUsbStream->Stop();
  }
  m_State = State;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSecondWaveStream::GetPosition(PULONG Position) {
  if (Position == nullptr) return STATUS_INVALID_PARAMETER;
  // Polling with FALSE brings m_Offset up to date without notifying the port.
  Poll(FALSE);
  *Position = m_Offset;
  return STATUS_SUCCESS;
}

void CSecondWaveStream::TimerCallback(PVOID Context, PVOID, PVOID) {
  // Context is the stream that SetState placed in the timer record.
  static_cast<CSecondWaveStream*>(Context)->Poll(TRUE);
}

void CSecondWaveStream::Poll(BOOLEAN FromTimer) {
  LARGE_INTEGER zero = {};
  // A poll that cannot take the mutex returns at once. m_LastDevicePosition is not moved, so the
  // next poll covers the gap.
  if (KeWaitForSingleObject(&m_PollMutex, Executive, KernelMode, FALSE, &zero) != STATUS_SUCCESS) return;
  if (m_State == KSSTATE_RUN && m_pUsbDma != nullptr && m_pBuffer != nullptr && m_DeviceBufferSize != 0) {
    auto* base = static_cast<PUCHAR>(m_pUsbDma->SystemAddress());
    // The device position is wrapped into the device buffer and masked to whole frames, like
    // m_LastDevicePosition.
    const ULONG p = (m_pUsbStream->GetPosition() % m_DeviceBufferSize) & ~3u;
    const ULONG last = m_LastDevicePosition;
    m_LastDevicePosition = p;
    if (base != nullptr) {
      if (p > last) {
        MoveRegion(base + last, p - last);
      } else if (p < last) {
        MoveRegion(base + last, m_DeviceBufferSize - last);
        if (p != 0) MoveRegion(base, p);
      }
    }
    // Only the tick notifies: the port asks for the position while it services
    // the stream, holding its lock, and a Notify from there would have it
    // service the stream again inside that service and take the lock twice.
    if (FromTimer && PcGetTimeInterval(m_LastNotify) >= SECOND_NOTIFY_MS * 10000ull) {
      m_LastNotify = KeQueryInterruptTime();
      PSERVICEGROUP group = m_pMiniport->ServiceGroup(m_Capture);
      // The port is notified only when both the wave port and this direction's service group
      // exist, as set by the miniport's Init or Bind.
      if (m_pMiniport->WavePort() != nullptr && group != nullptr) m_pMiniport->WavePort()->Notify(group);
    }
  }
  KeReleaseMutex(&m_PollMutex, FALSE);
}

void CSecondWaveStream::MoveRegion(PUCHAR Device, ULONG Bytes) {
  // The ring is the smaller of the requested and allocated sizes, so a SetBufferSize beyond the
  // allocation cannot push offsets past the buffer.
  const ULONG size = BufferSize() <= m_AllocatedSize ? BufferSize() : m_AllocatedSize;
  if (size == 0 || m_pScratch == nullptr) return;
  ULONG offset = m_Offset % size;
  PUCHAR at = Device;
  // As many pieces as the stream buffer needs: it may be smaller than the
  // device's. The gains apply in the intermediate buffer, so neither the
  // program's buffer nor the device's is scaled in place.
  for (ULONG left = Bytes; left != 0;) {
    // With a 1000-byte ring, offset 900 and 300 bytes to move, the first piece is 100 bytes to the
    // ring's end. The offset wraps to 0, the second piece is 200, and the offset ends at 200.
    ULONG piece = left < size - offset ? left : size - offset;
    // No piece is larger than the scratch buffer, which has the device buffer's size.
    if (piece > m_DeviceBufferSize) piece = m_DeviceBufferSize;
    if (m_Capture) {
      // For capture, device data is copied into scratch, scaled by the recording gains, and stored
      // in the stream buffer.
      m_pUsbDma->CopyFrom(m_pScratch, at, piece);
      ScaleStereo16(m_pScratch, piece, m_pMiniport->m_RecGainL, m_pMiniport->m_RecGainR);
      std::memcpy(m_pBuffer + offset, m_pScratch, piece);
    } else {
      // For render the order is reversed: the stream buffer is copied into scratch, scaled by the
      // playback gains, and written to the device.
      std::memcpy(m_pScratch, m_pBuffer + offset, piece);
      ScaleStereo16(m_pScratch, piece, m_pMiniport->m_PlayGainL, m_pMiniport->m_PlayGainR);
      m_pUsbDma->CopyTo(at, m_pScratch, piece);
    }
    at += piece;
    left -= piece;
    offset = (offset + piece) % size;
  }
  // The new offset is what GetPosition reports to the port.
  m_Offset = offset;
}
