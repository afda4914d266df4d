// CCapturePipe and CCapturePipeB: IN transfers, the capture ring and its
// reader, positions from the frame counter and the captured byte count.
#include "driver/usb/capture_pipe.h"

// The object starts as the class 1.0 variant at full speed with clock entity 0.
// ResetCaptureCounters sets the position counters again at every start, so these initial values
// only matter before the first start.
CCapturePipe::CCapturePipe(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CIsochPipe(OuterUnknown, PoolTag, InterfaceNumber, TRUE),
      m_VariantB(FALSE),
      m_HighSpeed(FALSE),
      m_ClockId(0),
      m_CapturedBytes(0),
      m_FrameTotal(0),
      m_LastFrame(0) {}

// The worker and the completions reach this class's slots: they stop first.
CCapturePipe::~CCapturePipe() { ShutdownEngine(); }

CCapturePipeB::CCapturePipeB(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CCapturePipe(OuterUnknown, PoolTag, InterfaceNumber) {
  // With m_VariantB set, StartInterface sets the rate on the clock entity given by SetClockEntity
  // and skips the endpoint sampling-rate request.
  m_VariantB = TRUE;
}

STDMETHODIMP_(NTSTATUS) CCapturePipeB::Init(IEchoReferenceReader* StreamProcessor) {
  // The speed is set before the base Init runs, so any use of GetPacketsPerUrb during that call
  // already sees 80 or 10. Without an access object it stays FALSE, which gives 10 packets.
  m_HighSpeed = m_pAccess != nullptr && m_pAccess->IsHighSpeed() ? TRUE : FALSE;
  return CCapturePipe::Init(StreamProcessor);
}

NTSTATUS CCapturePipe::ApplySharedCaptureFormat(PWAVEFORMATEX Format) {
  // A zero rate, channel count or sample size would make every size below zero.
  if (Format == nullptr || Format->nSamplesPerSec == 0 || Format->nChannels == 0 || Format->wBitsPerSample == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  RtlCopyMemory(&m_Format, Format, sizeof(WAVEFORMATEX));
  // Only the WAVEFORMATEX header is copied, so cbSize is zeroed to show that no extension bytes
  // follow it in m_Format.
  m_Format.cbSize = 0;
  const ULONG rate = Format->nSamplesPerSec;
  const ULONG bits = Format->wBitsPerSample;
  const ULONG channels = Format->nChannels;
  m_Configured.FrameBytes = 4;
  m_Configured.RingBytes = 12000;
  m_Configured.PacketBytes = 200;
  // 2000 bytes is ten of the 200-byte packets that BuildUrb lays out at offsets 0, 200, …, 1800.
  m_Configured.UrbBytes = 2000;
  // Both rates are derived from the format. At 48000 Hz, 16 bits and 2 channels they give 192
  // bytes per ms and 1920 per 10 ms. At 44100 Hz, rate/1000 truncates to 44, giving 176 per ms,
  // while the 10 ms figure is 1764 and keeps the .1. GetPosition uses the 10 ms figure for whole
  // tens of frames and the 1 ms figure only for the remainder.
  m_Configured.BytesPerMs = channels * (bits * (rate / 1000) / 8);
  m_Configured.BytesPer10Ms = (rate / 100) * bits / 8 * channels;
  return STATUS_SUCCESS;
}

// ---- Client ------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CCapturePipe::Open(PWAVEFORMATEX Format, ULONG, UsbStreamCallback* Callback) {
  PAGED_CODE();
  if (Format == nullptr) return STATUS_INVALID_PARAMETER;
  AcquirePipeMutex();
  // The family's ApplyFormat fills m_Configured, and the fit check must pass too. Only then are
  // the format and callback stored. A null Callback keeps the previous one.
  NTSTATUS status = ApplyFormat(Format);
  if (NT_SUCCESS(status)) status = FitConfiguredFormat(false);
  if (NT_SUCCESS(status)) {
    RtlCopyMemory(&m_Format, Format, sizeof(WAVEFORMATEX));
    m_Format.cbSize = 0;
    if (Callback != nullptr) m_Callback = *Callback;
  }
  ReleasePipeMutex();
  return status;
}

// Close has nothing to release; streaming ends through Stop.
STDMETHODIMP_(NTSTATUS) CCapturePipe::Close(ULONG) { return STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CCapturePipe::Start(ULONG Client) {
  PAGED_CODE();
  AcquirePipeMutex();
  // The pipe mutex serializes start with Open and Stop.
  const NTSTATUS status = StartStreaming(Client);
  ReleasePipeMutex();
  return status;
}

STDMETHODIMP_(NTSTATUS) CCapturePipe::Stop(ULONG Client) {
  PAGED_CODE();
  AcquirePipeMutex();
  const NTSTATUS status = StopStreaming(Client);
  ReleasePipeMutex();
  return status;
}

// ---- The ring ----------------------------------------------------------------------------------

void CCapturePipe::AppendToRing(const UCHAR* Data, ULONG Bytes) {
  const ULONG ring = m_Active.RingBytes;
  // Empty writes are ignored. A write larger than the ring is dropped, since it would overwrite
  // itself.
  if (ring == 0 || Bytes == 0 || Bytes > ring) return;
  WriterGuard(Bytes);
  CopyIntoRing(m_Write, Data, Bytes);
  // m_CapturedBytes never wraps; GetPosition compares it against the bytes the frame clock
  // expects.
  m_CapturedBytes = m_CapturedBytes + Bytes;
  // Example: a 12000-byte ring with the write position at 11900 plus 200 bytes gives a new
  // position of 100.
  m_Write = (m_Write + Bytes) % ring;
}

STDMETHODIMP_(NTSTATUS) CCapturePipe::ProcessCompletion(IsochIrpRecord* Record) {
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  // Both the packet count and the transfer length are capped at this pipe's own sizes. This keeps
  // the loop inside the descriptors and buffer that BuildUrb set up.
  const ULONG packets = iso.NumberOfPackets < m_PacketsPerUrb ? iso.NumberOfPackets : m_PacketsPerUrb;
  const ULONG limit = iso.TransferBufferLength < m_TransferBytes ? iso.TransferBufferLength : m_TransferBytes;
  bool data = false;
  for (ULONG i = 0; i < packets; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
    const ULONG n = packet.Length;
    // Errored and empty packets are skipped; the rest are appended in descriptor order.
    if (USBD_ERROR(packet.Status) || n == 0) continue;
    // Lengths come from the device: the packet must lie inside the transfer.
    if (packet.Offset > limit || n > limit - packet.Offset) continue;
    AppendToRing(Record->Buffer + packet.Offset, n);
    data = true;
  }
  // The result is unsuccessful only when no packet carried data, for example when all ten came
  // back empty.
  return data ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CCapturePipe::ReadRing(ULONG, PUCHAR Destination, PUCHAR, ULONG Frames,
                                               PUCHAR ShadowDestination, PUCHAR ShadowSource) {
  if (Destination == nullptr) return STATUS_INVALID_PARAMETER;
  // The lock is held for the whole read; GetPosition, Resync and StartInterface take the same
  // lock.
  CRingLock lock(this);
  const ULONG ring = m_Active.RingBytes;
  const ULONG frameBytes = m_Active.FrameBytes;
  if (ring == 0 || frameBytes == 0) return STATUS_UNSUCCESSFUL;
  // ShadowSource is only tested for null; the shadow bytes come from m_ShadowRing.
  const bool shadow = ShadowDestination != nullptr && ShadowSource != nullptr && m_ShadowRing != nullptr;
  // Reads are split into chunks of at most one ring. For example, 12000 / 4 gives 3000 frames per
  // chunk.
  const ULONG chunkFrames = ring / frameBytes;
  for (ULONG left = Frames; left > 0;) {
    const ULONG frames = left < chunkFrames ? left : chunkFrames;
    const ULONG n = frames * frameBytes;
    const ULONG fill = RingFill();
    ULONG flags = m_RingFlags;
    // A reader that was already starved asks for a resync. A free-running reader marks itself
    // starved when the fill is exactly n, and also asks for a resync when the fill is less than n.
    // A blocked writer that asked for a resync is released when the fill falls below n.
    if (flags & PIPE_RING_READER_STARVED) {
      flags |= PIPE_RING_RESYNC_BY_READER;
    } else if (!(flags & PIPE_RING_WRITER_BLOCKED)) {
      if (fill < n) {
        flags |= PIPE_RING_READER_STARVED | PIPE_RING_RESYNC_BY_READER;
      } else if (fill == n) {
        flags |= PIPE_RING_READER_STARVED;
      }
    } else if (flags & PIPE_RING_RESYNC_BY_WRITER) {
      if (fill < n) {
        flags &= ~(PIPE_RING_WRITER_BLOCKED | PIPE_RING_RESYNC_BY_WRITER);
      } else if (fill == n) {
        flags &= ~PIPE_RING_RESYNC_BY_WRITER;
      }
    }
    // The chunk is copied whatever the fill is.
    CopyFromRing(m_Ring, m_Read, Destination, n);
    // The shadow copy comes from the same place in the shadow ring as the data.
    if (shadow) CopyFromRing(m_ShadowRing, m_Read, ShadowDestination, n);
    m_Read = (m_Read + n) % ring;
    // On a resync, all flags clear and the write position is put 10 ms ahead of the read. At 48
    // kHz, 16-bit stereo that is 1920 bytes, giving the reader a 10 ms margin.
    if (flags & PIPE_RING_RESYNC) {
      flags = 0;
      m_Write = (m_Read + m_Active.BytesPer10Ms) % ring;
    }
    m_RingFlags = flags;
    Destination += n;
    if (shadow) ShadowDestination += n;
    left -= frames;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(ULONG) CCapturePipe::GetPosition(ULONG) {
  CRingLock lock(this);
  const ULONG frame = CurrentFrame();
  const ULONGLONG per10 = m_Active.BytesPer10Ms;
  const ULONGLONG per1 = m_Active.BytesPerMs;
  // The position does not advance before data is present or while the reader is starved.
  if (m_Present && !(m_RingFlags & PIPE_RING_READER_STARVED)) {
    // The frame clock moves the position only as far as the data has come.
    const ULONGLONG total = m_FrameTotal + static_cast<ULONG>(frame - m_LastFrame);
    // Example, with 1920 bytes per 10 ms and 192 per ms: a total of 100 plus 5 new frames gives
    // 105, which needs 19200 + 960 = 20160 captured bytes. With fewer bytes the total stays at
    // 100, and because m_LastFrame still moves on, those 5 frames are never counted.
    if (m_CapturedBytes >= per10 * (total / 10) + per1 * (total % 10)) m_FrameTotal = total;
  }
  m_LastFrame = frame;
  // A ring size of 0 returns 0 rather than dividing by zero.
  if (m_Active.RingBytes == 0) return 0;
  // Example: a total of 100 ms gives 19200 bytes, which is 7200 in a 12000-byte ring.
  return static_cast<ULONG>((per10 * (m_FrameTotal / 10) + per1 * (m_FrameTotal % 10)) % m_Active.RingBytes);
}

STDMETHODIMP_(NTSTATUS) CCapturePipe::ResetCaptureCounters() {
  // The sizes chosen by Open take effect only here, at a start or resync.
  m_Active = m_Configured;
  m_PreviousFormat = m_Format;
  m_DrainCountdown = 50;
  m_PendingCompletions = 0;
  m_MsCount = 0;
  m_Drift = 0;
  m_CapturedBytes = 0;
  m_Read = 0;
  m_Write = 0;
  // The ring starts empty and starved. The position holds still until data arrives, and the first
  // ReadRing resyncs the write position 10 ms ahead.
  m_RingFlags = PIPE_RING_READER_STARVED;
  m_StartTime = Now();
  m_FrameTotal = 0;
  // Frames are counted from now, so time before the start adds nothing to the position.
  m_LastFrame = CurrentFrame();
  m_FirstCompletion = 1;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CCapturePipe::Resync(ULONG) {
  // The lock stops the reset from interleaving with ReadRing or GetPosition.
  CRingLock lock(this);
  return ResetCaptureCounters();
}

// ---- Transfers ---------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CCapturePipe::BuildUrb(IsochIrpRecord* Record) {
  const ULONG packets = m_PacketsPerUrb;
  const ULONG bytes = m_Active.UrbBytes;
  // The transfer must fit the record's buffer of m_TransferBytes.
  if (Record == nullptr || bytes == 0 || bytes > m_TransferBytes) return STATUS_UNSUCCESSFUL;
  // Zeroing the whole URB clears the status and lengths left by the previous completion.
  RtlZeroMemory(Record->Urb, m_UrbSize);
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso.Hdr.Length = static_cast<USHORT>(m_UrbSize);
  iso.PipeHandle = m_pEndpoint != nullptr ? m_pEndpoint->PipeHandle : nullptr;
  // SHORT_TRANSFER_OK accepts packets shorter than their 200-byte slot, and ASAP starts the
  // transfer at the next available frame.
  iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
  iso.TransferBuffer = Record->Buffer;
  iso.TransferBufferLength = bytes;
  iso.NumberOfPackets = packets;
  for (ULONG i = 0; i < packets; ++i) {
    iso.IsoPacket[i].Offset = i * m_Active.PacketBytes;
    // For an IN transfer the USB stack writes each packet's received length here.
    iso.IsoPacket[i].Length = 0;
  }
  Record->ByteCount = bytes;
  Record->RecordState = ISOCH_RECORD_SUBMITTED;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CCapturePipe::Rearm(IsochIrpRecord* Record) { RearmCompleted(Record); }

bool CCapturePipe::RearmStreaming(IsochIrpRecord* Record, LONG State) {
  // Outside the streaming state the record is left as it is, and the result is false.
  if (State != PipeStateStreaming) return false;
  BuildUrb(Record);
  ++Record->Resubmissions;
  return true;
}

// Draining rebuilds the record without counting a resubmission.
void CCapturePipe::RearmDraining(IsochIrpRecord* Record) { BuildUrb(Record); }

// ---- Interface ---------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CCapturePipe::StartInterface(ULONG) {
  PAGED_CODE();
  NTSTATUS status = STATUS_SUCCESS;
  // The order is: clock rate (class 2.0), alternate setting, IN endpoint, endpoint rate (class
  // 1.0), pipe reset, stream format, counters.
  if (m_VariantB) status = SetClockRate(m_ClockId, m_Format.nSamplesPerSec);
  if (NT_SUCCESS(status)) {
    SelectAlternate();
    status = SelectInterfaceSetting(m_AlternateSetting, true);
  }
  if (NT_SUCCESS(status)) {
    PUSBD_PIPE_INFORMATION endpoint = FindSelectedEndpoint(true);
    // Without an IN endpoint the rate and reset-pipe requests would go to a null or stale pipe.
    if (endpoint == nullptr) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      m_pEndpoint = endpoint;
      m_EndpointAddress = endpoint->EndpointAddress;
    }
  }
  if (NT_SUCCESS(status) && !m_VariantB) {
    const NTSTATUS rate = SetEndpointRate(m_EndpointAddress, m_Format.nSamplesPerSec);
    if (!NT_SUCCESS(rate)) {
      // A fixed-rate input may refuse the request; an endpoint that announces
      // a rate control would then capture at a rate nobody asked for.
      DbgPrint("CCapturePipe: sampling-rate request failed 0x%08x\n", static_cast<unsigned>(rate));
      // Any other failure is only logged, and the start continues.
      if (rate == STATUS_DEVICE_NOT_CONNECTED || EndpointHasRateControl(static_cast<UCHAR>(m_EndpointAddress))) {
        status = rate;
      }
    }
  }
  if (NT_SUCCESS(status)) {
    // Both URBs are built against the endpoint just found; only the reset is sent now.
    m_pAccess->BuildResetPipe(m_pEndpoint, m_ResetUrb);
    m_pAccess->BuildAbortPipe(m_pEndpoint, m_AbortUrb);
    status = SubmitPipeRequest(m_ResetUrb);
    if (NT_SUCCESS(status) && m_pStreamProcessor != nullptr) m_pStreamProcessor->SetFormat(&m_Format);
  }
  // On any failure the interface drops back to alternate setting 0 and the endpoint is forgotten.
  if (!NT_SUCCESS(status)) {
    SelectInterfaceSetting(0, false);
    m_pEndpoint = nullptr;
    return status;
  }
  CRingLock lock(this);
  return ResetCaptureCounters();
}

STDMETHODIMP_(NTSTATUS) CCapturePipe::CloseInterface() {
  PAGED_CODE();
  // The stream processor is rewound even when no setting is active.
  if (m_pStreamProcessor != nullptr) m_pStreamProcessor->Rewind();
  if (m_Armed != 1) return STATUS_SUCCESS;
  return SelectInterfaceSetting(0, false);
}

STDMETHODIMP_(NTSTATUS) CCapturePipe::ReselectInterface() {
  PAGED_CODE();
  // The close status is ignored; the capture transfers are then started again.
  CloseInterface();
  return StartIrps(USB_STREAM_CAPTURE);
}
