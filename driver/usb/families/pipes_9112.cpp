// Chip family 9112's render format rule and its capture copy.
#include "driver/usb/families/pipes_9112.h"

#include "driver/usb/shared_pipe_operations.h"

#define CHIP9112_MODEL_SWAPPED_CHANNELS 4851
#define FUNCTION_FLAG_NO_CAPTURE_VOLUME 0x4000
#define FUNCTION_FLAG_CHIP_ECHO 0x4
#define FUNCTION_FLAG_SOFTWARE_ECHO 0x8

STDMETHODIMP_(NTSTATUS) CRenderPipe9112::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatStereo9112, Format, AllowCorrection);
}

CCapturePipe9112::CCapturePipe9112(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CRateFollowingCapturePipe(OuterUnknown, PoolTag, InterfaceNumber),
      m_Record{},
      m_ModelNumber(0),
      m_SelectedInput(0),
      m_StartSwitch(FALSE),
      m_ProcessorEnabled(FALSE),
      m_ProcessorMode(CAPTURE_PROCESSOR_NONE) {}

void CCapturePipe9112::SetDeviceModel(const DeviceFunctionInfo& Record, ULONG ModelNumber) {
  m_Record = Record;
  m_ModelNumber = ModelNumber;
}

STDMETHODIMP_(NTSTATUS) CCapturePipe9112::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatStereo9112, Format, AllowCorrection);
}

void CCapturePipe9112::CopyWithWrap(PUCHAR Ring, ULONG At, const UCHAR* Data, ULONG Bytes) {
  const ULONG ring = m_Active.RingBytes;
  const ULONG first = Bytes < ring - At ? Bytes : ring - At;
  RtlCopyMemory(Ring + At, Data, first);
  if (Bytes > first) RtlCopyMemory(Ring, Data + first, Bytes - first);
}

void CCapturePipe9112::UpperHalfFix(ULONG At, ULONG Bytes) {
  const ULONG ring = m_Active.RingBytes;
  // Frames are 4 bytes and the ring a whole number of them, so no frame straddles the end.
  for (ULONG done = 0; done + 4 <= Bytes; done += 4) {
    const ULONG f = (At + done) % ring;
    m_Ring[f] = m_Ring[f + 2];
    m_Ring[f + 1] = m_Ring[f + 3];
  }
}

STDMETHODIMP_(NTSTATUS) CCapturePipe9112::ProcessCompletion(IsochIrpRecord* Record) {
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  const ULONG packets = iso.NumberOfPackets < m_PacketsPerUrb ? iso.NumberOfPackets : m_PacketsPerUrb;
  const ULONG limit = iso.TransferBufferLength < m_TransferBytes ? iso.TransferBufferLength : m_TransferBytes;
  const ULONG ring = m_Active.RingBytes;
  const ULONG mode = m_ProcessorMode;
  IEchoReferenceReader* processor = m_ProcessorEnabled && mode != CAPTURE_PROCESSOR_NONE ? m_pStreamProcessor : nullptr;
  // Mode 3 keeps the data one span ahead whether or not the processor runs,
  // so a selector change neither skips nor repeats 10 ms of capture.
  const bool shadow = mode == CAPTURE_PROCESSOR_SHADOW && m_ShadowRing != nullptr && m_WorkRing != nullptr;
  const bool fix = m_ModelNumber == CHIP9112_MODEL_SWAPPED_CHANNELS &&
                   (m_Record.Words[0] & FUNCTION_FLAG_NO_CAPTURE_VOLUME) == 0;
  ULONG withData = 0;
  ULONG total = 0;
  for (ULONG i = 0; i < packets && ring != 0; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
    const ULONG n = packet.Length;
    if (USBD_ERROR(packet.Status) || n == 0) continue;
    // Lengths come from the device: the packet must lie inside the transfer and the ring.
    if (packet.Offset > limit || n > limit - packet.Offset || n > ring) continue;
    ++withData;
    total += n;
    WriterGuard(n);
    PUCHAR data = Record->Buffer + packet.Offset;
    // The work ring must hold the packet at the transfer's offset.
    const bool useShadow = shadow && packet.Offset + n <= m_RingCapacity;
    if (processor != nullptr) {
      PUCHAR offered = useShadow ? m_WorkRing + packet.Offset : data;
      processor->Read(iso.StartFrame + i, mode, n, offered, nullptr, nullptr);
    }
    const ULONG w = m_Write;
    if (useShadow) {
      const ULONG ahead = (w + m_Active.BytesPer10Ms) % ring;
      CopyWithWrap(m_Ring, ahead, data, n);
      CopyWithWrap(m_ShadowRing, w, m_WorkRing + packet.Offset, n);
      if (fix) UpperHalfFix(ahead, n);
    } else {
      CopyWithWrap(m_Ring, w, data, n);
      if (fix) UpperHalfFix(w, n);
    }
    m_CapturedBytes = m_CapturedBytes + n;
    m_Write = (w + n) % ring;
  }
  if (m_SelectedInput == 7 && withData != 0) FollowInputRate(withData, total);
  return withData != 0 || m_SelectedInput == 7 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void CCapturePipe9112::FollowControl(const LONG* Channel1, const LONG*, ULONG NodeId) {
  if (Channel1 == nullptr) return;
  if (NodeId == 65) {
    m_StartSwitch = *Channel1 != 0 ? TRUE : FALSE;
    return;
  }
  if (NodeId != 22) return;
  const LONG previous = m_SelectedInput;
  if (*Channel1 == 4) {
    const ULONG echo = m_Record.Words[0] & (FUNCTION_FLAG_CHIP_ECHO | FUNCTION_FLAG_SOFTWARE_ECHO);
    if (echo != 0 && previous != 4) {
      m_ProcessorMode = (echo & FUNCTION_FLAG_CHIP_ECHO) ? CAPTURE_PROCESSOR_ECHO : CAPTURE_PROCESSOR_SHADOW;
      // The reader has no slot for a selection: a reset starts it over on the new input.
      if (m_pStreamProcessor != nullptr) m_pStreamProcessor->Reset();
      m_ProcessorEnabled = TRUE;
    }
  } else {
    m_ProcessorEnabled = FALSE;
    if (m_pStreamProcessor != nullptr) m_pStreamProcessor->Reset();
  }
  m_SelectedInput = *Channel1;
}
