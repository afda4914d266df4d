// CRenderPipe and CRenderPipeB: OUT transfers of 10 ms from the ring, the two
// render clients, the endpoint or clock rate, the echo reference, positions
// from the bus frame counter, and recovery's restart.
#include "driver/usb/render_pipe.h"

#include "driver/core/registry_settings.h"

namespace {

ULONG Modulo(LONGLONG value, ULONG size) {
  if (size == 0) return 0;
  const LONGLONG m = value % static_cast<LONGLONG>(size);
  return static_cast<ULONG>(m < 0 ? m + size : m);
}

ULONG ReadDwordSetting(PDEVICE_OBJECT device, PCWSTR name, ULONG current) {
  ULONG value = current;
  RegistryValue(device, REGISTRY_OPERATION_READ, nullptr, name, REG_DWORD, &value, sizeof value);
  return value;
}

}  // namespace

CRenderPipe::CRenderPipe(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CIsochPipe(OuterUnknown, PoolTag, InterfaceNumber, FALSE),
      m_VariantB(FALSE),
      m_HighSpeed(FALSE),
      m_ClockId(0),
      m_TransferAsap(1),
      m_StartFrameOffset(5),
      m_NonPcm(FALSE),
      m_Client0Format{},
      m_Clients{},
      m_MsAdjust(0),
      m_pEchoUnknown(nullptr),
      m_pEchoWriter(nullptr),
      m_pEchoReader(nullptr) {}

CRenderPipe::~CRenderPipe() {
  // Completions may write into the echo reference until every IRP is back.
  ShutdownEngine();
  m_pEchoWriter = nullptr;
  m_pEchoReader = nullptr;
  if (m_pEchoUnknown != nullptr) m_pEchoUnknown->NonDelegatingRelease();
  m_pEchoUnknown = nullptr;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IEchoReferenceReader)) {
    // The capture side reaches the echo reference through the render pipe.
    if (m_pEchoUnknown == nullptr) {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    return m_pEchoUnknown->NonDelegatingQueryInterface(iid, object);
  }
  return CIsochPipe::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::Init(IEchoReferenceReader* StreamProcessor) {
  DeviceFunctionInfo info = {};
  PVOID p = nullptr;
  if (NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IDeviceFunctionInfo, &p)) && p != nullptr) {
    auto* functionInfo = static_cast<IDeviceFunctionInfo*>(p);
    functionInfo->GetFunctionInfo(0, &info);
    functionInfo->Release();
  }
  NTSTATUS status = CIsochPipe::Init(StreamProcessor);
  m_TransferAsap = 1;
  m_StartFrameOffset = 5;
  const ULONG echoBits = m_VariantB ? RENDER_ECHO_BITS_UAC2 : RENDER_ECHO_BITS_UAC1;
  if (NT_SUCCESS(status) && (info.Words[0] & echoBits) != 0 && m_pEchoUnknown == nullptr) {
    status = CreateEchoReference(static_cast<IIsochPipe*>(this), &m_pEchoUnknown);
    if (NT_SUCCESS(status)) {
      p = nullptr;
      status = m_pEchoUnknown->NonDelegatingQueryInterface(IID_IEchoReferenceWriter, &p);
      m_pEchoWriter = static_cast<IEchoReferenceWriter*>(p);
    }
    if (NT_SUCCESS(status)) status = m_pEchoWriter->Init(m_Configured.UrbBytes);
    if (NT_SUCCESS(status)) {
      p = nullptr;
      status = m_pEchoUnknown->NonDelegatingQueryInterface(IID_IEchoReferenceReader, &p);
      m_pEchoReader = static_cast<IEchoReferenceReader*>(p);
    }
    // Each interface taken from the aggregated object counted on this pipe (its outer object).
    if (m_pEchoWriter != nullptr) Release();
    if (m_pEchoReader != nullptr) Release();
    if (!NT_SUCCESS(status)) {
      m_pEchoWriter = nullptr;
      m_pEchoReader = nullptr;
      if (m_pEchoUnknown != nullptr) m_pEchoUnknown->NonDelegatingRelease();
      m_pEchoUnknown = nullptr;
    }
  }
  return status;
}

CRenderPipeB::CRenderPipeB(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CRenderPipe(OuterUnknown, PoolTag, InterfaceNumber) {
  m_VariantB = TRUE;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeB::Init(IEchoReferenceReader* StreamProcessor) {
  // The packet layout follows how the device is attached, which only the adapter knows.
  m_HighSpeed = m_pAccess != nullptr && m_pAccess->IsHighSpeed() ? TRUE : FALSE;
  return CRenderPipe::Init(StreamProcessor);
}

// ---- Clients ---------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CRenderPipe::Open(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) {
  PAGED_CODE();
  if (Format == nullptr) return STATUS_INVALID_PARAMETER;
  AcquirePipeMutex();
  NTSTATUS status = STATUS_SUCCESS;
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  if (Client == USB_STREAM_SECOND_RENDER) {
    const bool c0Played = c0.Open && c0.Running;
    if (c0.Open) {
      if (c0.Running) StopStreaming(USB_STREAM_RENDER);
      c0.Milliseconds += m_MsAdjust;
    }
    status = ApplyFormat(Format);
    if (NT_SUCCESS(status)) status = FitConfiguredFormat(true);
    // Marked open only with its format applied: otherwise it would stream
    // with the parameters of the format before.
    if (NT_SUCCESS(status)) {
      c2.Open = TRUE;
      c2.Params = m_Configured;
    } else if (c0.Open) {
      // The refused layout must not stay behind for client 0: it gets its own
      // format back and plays on if it played.
      if (NT_SUCCESS(ApplyFormat(&m_Client0Format)) && NT_SUCCESS(FitConfiguredFormat(true))) c0.Params = m_Configured;
      if (c0Played) StartStreaming(USB_STREAM_RENDER);
    }
  } else if (Client == USB_STREAM_RENDER) {
    if (c0.Open) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      RtlCopyMemory(&m_Client0Format, Format, sizeof(WAVEFORMATEX));
      m_Client0Format.cbSize = 0;
      if (!c2.Open) {
        status = ApplyFormat(Format);
        if (NT_SUCCESS(status)) status = FitConfiguredFormat(true);
        if (NT_SUCCESS(status)) c0.Params = m_Configured;
      }
      if (NT_SUCCESS(status)) c0.Open = TRUE;
    }
  } else {
    ReleasePipeMutex();
    return STATUS_SUCCESS;
  }
  if (NT_SUCCESS(status)) {
    RtlCopyMemory(&m_Format, Format, sizeof(WAVEFORMATEX));
    m_Format.cbSize = 0;
    if (Callback != nullptr) m_Callback = *Callback;
  }
  ReleasePipeMutex();
  return status;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::Close(ULONG Client) {
  PAGED_CODE();
  AcquirePipeMutex();
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  if (Client == USB_STREAM_SECOND_RENDER && c2.Open) {
    // A still running second stream is stopped first: restarting client 0 on
    // a streaming pipe fails and would leave it marked running on a stopped pipe.
    if (c2.Running) {
      c2.Running = FALSE;
      StopStreaming(USB_STREAM_SECOND_RENDER);
    }
    c2.Open = FALSE;
    // Client 0 gets its own format back whether or not it plays, so its next
    // start does not run with client 2's layout.
    if (c0.Open) {
      m_Format = m_Client0Format;
      if (NT_SUCCESS(ApplyFormat(&m_Format)) && NT_SUCCESS(FitConfiguredFormat(true))) c0.Params = m_Configured;
      // Restarted as client 0, not 2: counters, resync and recovery then take
      // client 0's branch (its 3-transfer lead, its millisecond total, its
      // read and write positions) rather than the closed client's.
      if (c0.Running) StartStreaming(USB_STREAM_RENDER);
    }
  } else if (Client == USB_STREAM_RENDER) {
    c0.Open = FALSE;
  }
  ReleasePipeMutex();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::Start(ULONG Client) {
  PAGED_CODE();
  AcquirePipeMutex();
  if (!m_VariantB) {
    IDeviceModel* model = m_pAccess->GetDeviceModel();
    if (model != nullptr) model->RestoreAfterError();
  }
  NTSTATUS status = STATUS_SUCCESS;
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  // A client is marked running only when its start succeeded, so a failed
  // start is not reported by a later stop or position as a running stream.
  if (Client == USB_STREAM_SECOND_RENDER) {
    if (!c2.Running) {
      status = StartStreaming(USB_STREAM_SECOND_RENDER);
      if (NT_SUCCESS(status)) c2.Running = TRUE;
    }
  } else if (Client == USB_STREAM_RENDER && !c0.Running) {
    if (c2.Open) {
      CRingLock lock(this);
      c0.BaseTime = Now();
      c0.Milliseconds = 0;
      // The position counts from client 0's start frame: a stale one (or 0)
      // would report frames from before this start.
      c0.StartFrame = CurrentFrame();
      c0.Running = TRUE;
    } else {
      status = StartStreaming(USB_STREAM_RENDER);
      if (NT_SUCCESS(status)) {
        c0.WritePosition = 0;
        c0.Running = TRUE;
      }
    }
  }
  ReleasePipeMutex();
  return status;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::Stop(ULONG Client) {
  PAGED_CODE();
  AcquirePipeMutex();
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  if (Client == USB_STREAM_SECOND_RENDER) {
    c2.Running = FALSE;
    StopStreaming(USB_STREAM_SECOND_RENDER);
  } else if (Client == USB_STREAM_RENDER) {
    c0.Running = FALSE;
    if (!c2.Open) StopStreaming(USB_STREAM_RENDER);
  }
  ReleasePipeMutex();
  return STATUS_SUCCESS;
}

// Every client's counters run in device frames: the positions the pipe
// reports are device bytes (bytes per millisecond of the device format), and
// the stream turns them into its own bytes through this size. A client frame
// here would make a 2-channel client on an 8-channel fixed output move four
// times too fast.
STDMETHODIMP_(ULONG) CRenderPipe::GetFrameBytes(ULONG Client) {
  const ClientRecord& c = ClientOf(Client);
  return c.Params.FrameBytes != 0 ? c.Params.FrameBytes : m_Configured.FrameBytes;
}

// ---- The ring --------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CRenderPipe::WriteRing(ULONG Client, PUCHAR, PUCHAR Source, ULONG Frames) {
  if (Source == nullptr) return STATUS_INVALID_PARAMETER;
  CRingLock lock(this);
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  const bool writes = (Client == USB_STREAM_SECOND_RENDER && c2.Running) ||
                      (Client == USB_STREAM_RENDER && !c2.Open && c0.Running);
  if (!writes) {
    // Client 0's data is counted, not written, while client 2 owns the ring.
    if (Client == USB_STREAM_RENDER) {
      c0.WritePosition = Modulo(static_cast<LONGLONG>(c0.WritePosition) +
                                    static_cast<LONGLONG>(Frames) * c0.Params.FrameBytes,
                                c0.Params.RingBytes);
    }
    return STATUS_SUCCESS;
  }
  const ULONG ring = m_Active.RingBytes;
  if (ring == 0 || m_Active.FrameBytes == 0) return STATUS_UNSUCCESSFUL;
  // A copy longer than the ring goes in ring-sized pieces.
  const ULONG chunkFrames = ring / m_Active.FrameBytes;
  if (chunkFrames == 0) return STATUS_UNSUCCESSFUL;
  const UCHAR* source = Source;
  for (ULONG left = Frames; left > 0;) {
    const ULONG frames = left < chunkFrames ? left : chunkFrames;
    const ULONG bytes = frames * m_Active.FrameBytes;
    WriterGuard(bytes);
    CopyIntoRing(m_Write, source, bytes);
    m_Write = (m_Write + bytes) % ring;
    if (Client == USB_STREAM_RENDER) {
      c0.WritePosition = Modulo(static_cast<LONGLONG>(c0.WritePosition) + bytes, c0.Params.RingBytes);
    }
    source += bytes;
    left -= frames;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::AdjustWritePosition(ULONG Bytes) {
  CRingLock lock(this);
  const ULONG ring = m_Active.RingBytes;
  if (ring == 0) return STATUS_SUCCESS;
  m_Write = Modulo(static_cast<LONGLONG>(m_Write) + Bytes - 3LL * m_Active.UrbBytes, ring);
  m_RingFlags = m_Write == m_Read ? PIPE_RING_READER_STARVED : 0;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::BuildUrb(IsochIrpRecord* Record) {
  const ULONG ring = m_Active.RingBytes;
  const ULONG e = m_Active.UrbBytes;
  const ULONG packets = m_PacketsPerUrb;
  if (Record == nullptr || ring == 0 || e == 0 || e > m_TransferBytes) return STATUS_UNSUCCESSFUL;
  RtlZeroMemory(Record->Urb, m_UrbSize);
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso.PipeHandle = m_pEndpoint != nullptr ? m_pEndpoint->PipeHandle : nullptr;
  iso.TransferFlags = USBD_TRANSFER_DIRECTION_OUT | (m_TransferAsap != 0 ? USBD_START_ISO_TRANSFER_ASAP : 0);
  iso.TransferBuffer = Record->Buffer;

  if (m_VariantB && m_HighSpeed && m_Active.FrameBytes != 0) {
    // Whole sample frames in every microframe, spread evenly: the sum is the nominal 10 ms.
    const ULONG frames = e / m_Active.FrameBytes;
    ULONG offset = 0;
    for (ULONG i = 0; i < packets; ++i) {
      const ULONG count = static_cast<ULONG>((static_cast<ULONGLONG>(i + 1) * frames) / packets -
                                             (static_cast<ULONGLONG>(i) * frames) / packets);
      iso.IsoPacket[i].Offset = offset;
      iso.IsoPacket[i].Length = count * m_Active.FrameBytes;
      offset += iso.IsoPacket[i].Length;
    }
    // Bytes beyond whole frames (none for a consistent format) ride in the last packet.
    iso.IsoPacket[packets - 1].Length += e - offset;
  } else {
    const ULONG length = m_Active.PacketBytes;
    for (ULONG i = 0; i + 1 < packets; ++i) {
      iso.IsoPacket[i].Offset = i * length;
      iso.IsoPacket[i].Length = length;
    }
    iso.IsoPacket[packets - 1].Offset = (packets - 1) * length;
    iso.IsoPacket[packets - 1].Length = e - (packets - 1) * length;
  }

  // The read position moves in whole transfers and the ring is a whole number
  // of them, so one transfer never wraps.
  const ULONG read = m_Read + e <= ring ? m_Read : 0;
  RtlCopyMemory(Record->Buffer, m_Ring + read, e);

  const ULONG fill = (m_Write + ring - read) % ring;
  ULONG flags = m_RingFlags;
  if (flags & PIPE_RING_WRITER_BLOCKED) {
    if (flags & PIPE_RING_RESYNC_BY_WRITER) {
      if (fill < e) {
        flags &= ~(PIPE_RING_WRITER_BLOCKED | PIPE_RING_RESYNC_BY_WRITER);
      } else if (fill == e) {
        flags &= ~PIPE_RING_RESYNC_BY_WRITER;
      }
    } else {
      InterlockedDecrement(&m_Drift);
    }
  } else if (flags & PIPE_RING_READER_STARVED) {
    flags |= PIPE_RING_RESYNC_BY_READER;
    InterlockedIncrement(&m_Drift);
  } else if (fill < e) {
    flags |= PIPE_RING_READER_STARVED | PIPE_RING_RESYNC_BY_READER;
    InterlockedIncrement(&m_Drift);
  } else if (fill == e) {
    flags |= PIPE_RING_READER_STARVED;
    InterlockedIncrement(&m_Drift);
  } else if (fill - e < 5UL * m_Active.PacketBytes) {
    InterlockedIncrement(&m_Drift);
  } else if (fill - e > 3UL * e) {
    InterlockedDecrement(&m_Drift);
  }

  m_Read = (read + e) % ring;
  Record->ByteCount = e;
  iso.TransferBufferLength = e;
  iso.Hdr.Length = static_cast<USHORT>(m_UrbSize);
  iso.NumberOfPackets = packets;
  iso.StartFrame = m_TransferAsap != 0 ? 0 : m_NextStartFrame;
  // Frame numbers count 1 ms frames; a high-speed packet is a 125 us microframe.
  m_NextStartFrame += m_HighSpeed && m_VariantB ? packets / 8 : packets;
  if (flags & PIPE_RING_RESYNC) {
    // Re-prime the writer one 10 ms block ahead of the reader.
    flags = 0;
    m_Write = (m_Read + m_Active.BytesPer10Ms) % ring;
  }
  m_RingFlags = flags;
  Record->RecordState = ISOCH_RECORD_SUBMITTED;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::FillSilence(IsochIrpRecord*) {
  if (m_VariantB) return STATUS_SUCCESS;
  const ULONG ring = m_Active.RingBytes;
  const ULONG e = m_Active.UrbBytes;
  if (ring == 0) return STATUS_SUCCESS;
  static const UCHAR kZeros[256] = {};
  auto zero = [&](ULONG at, ULONG bytes) {
    while (bytes > 0) {
      const ULONG n = bytes < sizeof kZeros ? bytes : sizeof kZeros;
      CopyIntoRing(at, kZeros, n);
      at = (at + n) % ring;
      bytes -= n;
    }
  };
  if (m_RingFlags & PIPE_RING_RESYNC_BY_READER) {
    zero(m_Write, RingSpace());
    m_Write = m_Read;
    m_RingFlags = m_RingFlags & ~PIPE_RING_RESYNC_BY_READER;
  }
  if (!(m_RingFlags & PIPE_RING_WRITER_BLOCKED) && RingFill() < e) {
    zero(m_Write, e);
    m_Write = (m_Write + e) % ring;
  }
  m_RingFlags = m_RingFlags & ~PIPE_RING_READER_STARVED;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::ProcessCompletion(IsochIrpRecord* Record) {
  if (m_VariantB || m_pEchoWriter == nullptr) return STATUS_SUCCESS;
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  ULONG bytes = iso.TransferBufferLength;
  if (bytes > m_TransferBytes) bytes = m_TransferBytes;
  // The reference is the capture side's business: a refused write does not fail the transfer.
  m_pEchoWriter->Write(iso.StartFrame, bytes, Record->Buffer);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CRenderPipe::Rearm(IsochIrpRecord* Record) { RearmCompleted(Record); }

bool CRenderPipe::RearmStreaming(IsochIrpRecord* Record, LONG State) {
  // A first completion streams whatever the state: it starts the clock.
  if (State != PipeStateStreaming && !Record->FirstCompletion) return false;
  m_MsCount += 10;
  if (Record->FirstCompletion) {
    // How late the first transfer came back against its 10 ms.
    const LONG ms = static_cast<LONG>(static_cast<LONGLONG>(Record->CompletionTime - m_StartTime) / 10000);
    InterlockedExchangeAdd(&m_Drift, 10 - ms);
    Record->FirstCompletion = 0;
  }
  BuildUrb(Record);
  return true;
}

void CRenderPipe::RearmDraining(IsochIrpRecord* Record) {
  FillSilence(Record);
  BuildUrb(Record);
}

// ---- Positions and counters -------------------------------------------------------------------

LONG CRenderPipe::MillisecondsSince(ULONGLONG Time) const {
  // Rounded to the nearest millisecond.
  return static_cast<LONG>((static_cast<LONGLONG>(Now() - Time) + 5000) / 10000);
}

ULONG CRenderPipe::PositionOf(const PipeFormatParameters& Params, LONG Milliseconds) const {
  if (Params.RingBytes == 0 || Milliseconds < 0) return 0;
  const ULONGLONG ms = static_cast<ULONGLONG>(Milliseconds);
  return static_cast<ULONG>((Params.PacketBytes * (ms % 10) + Params.UrbBytes * (ms / 10)) % Params.RingBytes);
}

STDMETHODIMP_(ULONG) CRenderPipe::GetPosition(ULONG Client) {
  CRingLock lock(this);
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  if (Client == USB_STREAM_SECOND_RENDER) {
    if (m_VariantB) return PositionOf(c2.Params, static_cast<LONG>(CurrentFrame() - c2.StartFrame));
    LONG m = MillisecondsSince(c2.BaseTime) + m_MsAdjust - c2.Milliseconds;
    if (m > 0) {
      // The drift counter is absorbed one millisecond at a time.
      if (m_Drift < 0) {
        InterlockedIncrement(&m_Drift);
        --m_MsAdjust;
        --m;
      } else if (m_Drift > 0) {
        InterlockedDecrement(&m_Drift);
        ++m_MsAdjust;
        ++m;
      }
      c2.Milliseconds += m;
    }
    return PositionOf(c2.Params, c2.Milliseconds);
  }
  if (Client == USB_STREAM_RENDER && c0.Running) {
    return PositionOf(c0.Params, static_cast<LONG>(CurrentFrame() - c0.StartFrame));
  }
  return 0;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::ResetCounters(ULONG Client) {
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  m_Active = m_Configured;
  m_PreviousFormat = m_Format;
  const ULONG ring = m_Active.RingBytes;
  const ULONG e = m_Active.UrbBytes;
  m_Write = Modulo(3LL * e, ring);
  m_Read = 0;
  m_RingFlags = 0;
  m_DrainCountdown = 50;
  m_Drift = 0;
  m_MsCount = 0;
  m_PendingCompletions = 0;
  m_MsAdjust = 0;
  m_StartTime = Now();
  const ULONG frame = CurrentFrame();
  if (Client == USB_STREAM_SECOND_RENDER) {
    c2.BaseTime = m_StartTime;
    c2.Milliseconds = 0;
    m_Write = Modulo(4LL * e, ring);
    c2.StartFrame = frame;
    m_NextStartFrame = frame + m_StartFrameOffset;
  } else if (c0.Running) {
    // Client 2 just closed: client 0 goes on from where its own time is.
    RtlZeroMemory(m_Ring, 2 * m_RingCapacity);
    m_Read = 0;
    m_Write = Modulo(3LL * e, ring);
    m_NextStartFrame = frame + m_StartFrameOffset;
    c2.Open = FALSE;
    c0.Milliseconds = MillisecondsSince(c0.BaseTime);
  } else {
    c0.BaseTime = m_StartTime;
    c0.Milliseconds = 0;
    c0.StartFrame = frame;
    m_NextStartFrame = frame + m_StartFrameOffset;
  }
  m_FirstCompletion = 1;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::Resync(ULONG Client) {
  CRingLock lock(this);
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  m_StartTime = Now();
  m_Drift = 0;
  m_MsCount = 0;
  if (Client == USB_STREAM_SECOND_RENDER) {
    c2.BaseTime = m_StartTime;
    c2.Milliseconds = 0;
  } else if (c0.Running) {
    m_RingFlags = 0;
    c0.Milliseconds = MillisecondsSince(c0.BaseTime);
    m_Read = Modulo(static_cast<LONGLONG>(m_Active.UrbBytes) * (c0.Milliseconds / 10), m_Active.RingBytes);
    m_Write = Modulo(c0.WritePosition, m_Active.RingBytes);
  } else {
    c0.BaseTime = m_StartTime;
    c0.Milliseconds = 0;
  }
  m_FirstCompletion = 1;
  return STATUS_SUCCESS;
}

// ---- Interface -----------------------------------------------------------------------------------

NTSTATUS CRenderPipe::SetRate() {
  if (m_VariantB) return SetClockRate(m_ClockId, m_Format.nSamplesPerSec);
  return SetEndpointRate(m_EndpointAddress, m_Format.nSamplesPerSec);
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::StartInterface(ULONG Client) {
  PAGED_CODE();
  NTSTATUS status = STATUS_SUCCESS;
  if (m_VariantB) {
    // Class 2.0: the clock runs at the rate before the interface is selected.
    status = SetClockRate(m_ClockId, m_Format.nSamplesPerSec);
  } else {
    m_TransferAsap = ReadDwordSetting(m_pDeviceObject, u"TransferAsap", m_TransferAsap);
    m_StartFrameOffset = ReadDwordSetting(m_pDeviceObject, u"StartFrameOffset", m_StartFrameOffset);
  }
  if (NT_SUCCESS(status)) {
    SelectAlternate();
    status = SelectInterfaceSetting(m_AlternateSetting, true);
  }
  if (NT_SUCCESS(status)) {
    PUSBD_PIPE_INFORMATION endpoint = FindSelectedEndpoint(false);
    // In both variants: without an OUT endpoint the rate and reset-pipe
    // requests would go to a null or stale pipe.
    if (endpoint == nullptr) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      m_pEndpoint = endpoint;
      m_EndpointAddress = endpoint->EndpointAddress;
      m_pAccess->SetCurrentOutPipe(endpoint);
    }
  }
  if (NT_SUCCESS(status) && !m_VariantB) status = SetEndpointRate(m_EndpointAddress, m_Format.nSamplesPerSec);
  if (NT_SUCCESS(status)) {
    m_pAccess->BuildResetPipe(m_pEndpoint, m_ResetUrb);
    m_pAccess->BuildAbortPipe(m_pEndpoint, m_AbortUrb);
    status = SubmitPipeRequest(m_ResetUrb);
    if (NT_SUCCESS(status) && m_pEchoWriter != nullptr) m_pEchoWriter->SetFormat(&m_Format);
  }
  if (!NT_SUCCESS(status)) {
    SelectInterfaceSetting(0, false);
    m_pEndpoint = nullptr;
    return status;
  }
  {
    CRingLock lock(this);
    ResetCounters(Client);
  }
  m_NonPcm = m_Format.wFormatTag != WAVE_FORMAT_PCM ? TRUE : FALSE;
  IDeviceModel* model = m_pAccess->GetDeviceModel();
  if (model != nullptr) model->SetNonPcmOutput(m_NonPcm, 2);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::CloseInterface() {
  PAGED_CODE();
  if (m_pEchoWriter != nullptr) m_pEchoWriter->Reset();
  if (m_Armed != 1) return STATUS_SUCCESS;
  const NTSTATUS status = SelectInterfaceSetting(0, false);
  IDeviceModel* model = m_pAccess->GetDeviceModel();
  if (model != nullptr) model->SetNonPcmOutput(m_NonPcm, 0);
  return status;
}

STDMETHODIMP_(NTSTATUS) CRenderPipe::ReselectInterface() {
  PAGED_CODE();
  NTSTATUS status = SelectInterfaceSetting(0, false);
  if (NT_SUCCESS(status)) {
    // The family's choice of setting, for the format that plays.
    SelectAlternate();
    status = SelectInterfaceSetting(m_AlternateSetting, false);
  }
  if (NT_SUCCESS(status)) {
    PUSBD_PIPE_INFORMATION endpoint = FindSelectedEndpoint(false);
    if (endpoint == nullptr) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      m_pEndpoint = endpoint;
      m_EndpointAddress = endpoint->EndpointAddress;
      m_pAccess->SetCurrentOutPipe(endpoint);
      status = SetRate();
    }
  }
  if (NT_SUCCESS(status)) {
    m_pAccess->BuildResetPipe(m_pEndpoint, m_ResetUrb);
    m_pAccess->BuildAbortPipe(m_pEndpoint, m_AbortUrb);
    status = SubmitPipeRequest(m_ResetUrb);
  }
  if (NT_SUCCESS(status)) {
    if (!m_VariantB) {
      IDeviceModel* model = m_pAccess->GetDeviceModel();
      if (model != nullptr) model->RestoreAfterError();
    }
    if (m_pEchoWriter != nullptr) m_pEchoWriter->ResetAfterReselect();
    status = Restart();
  }
  if (!NT_SUCCESS(status)) {
    SelectInterfaceSetting(0, false);
    m_pEndpoint = nullptr;
  }
  return status;
}

NTSTATUS CRenderPipe::Restart() {
  {
    CRingLock lock(this);
    m_Outstanding = 0;
    m_PendingCompletions = 0;
    m_RingFlags = 0;
    m_Drift = 0;
    m_MsCount = 0;
    m_DrainCountdown = 50;
    m_StartTime = Now();
    const ClientRecord& owner = ClientOf(ClientOf(USB_STREAM_SECOND_RENDER).Open ? USB_STREAM_SECOND_RENDER
                                                                                  : USB_STREAM_RENDER);
    const ULONG s = owner.StartFrame;
    const ULONG blocks = (CurrentFrame() - s) / 10;
    // Continue on the client's 10 ms grid, one transfer on.
    m_NextStartFrame = s + 10 * blocks + 15;
    m_Read = Modulo(static_cast<LONGLONG>(blocks + 1) * m_Active.UrbBytes, m_Active.RingBytes);
    RtlZeroMemory(m_Ring, 2 * m_RingCapacity);
  }
  ReinitializeIrps();
  KeClearEvent(&m_IdleEvent);
  for (ULONG i = 0; i < m_IrpCount; ++i) {
    {
      CRingLock lock(this);
      BuildUrb(&m_Records[i]);
    }
    AddOutstanding();
    const NTSTATUS status = SubmitIrp(&m_Records[i]);
    if (!NT_SUCCESS(status)) {
      CancelIrps();
      WaitIdle(false);
      ReinitializeIrps();
      return status;
    }
  }
  return STATUS_SUCCESS;
}
