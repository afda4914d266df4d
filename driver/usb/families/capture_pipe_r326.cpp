// Family R326's capture pipe: mono packets widened to stereo, drift
// correction and the echo reference's read modes.
#include "driver/usb/families/capture_pipe_r326.h"

#include "driver/core/echo_reference.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

// Drift correction treats a packet below this size as short and a packet above it as long.
constexpr ULONG kNominalPacketBytes = 96;  // 48 mono samples: 1 ms at 48 kHz
// Either bit lets selecting the microphone switch the pipe to read mode 3; drift correction checks
// only bit 2.
constexpr ULONG kEchoBits = 0x4 | 0x8;
// This bounds the on-stack length and adjustment arrays, and a completion with more packets is
// refused whole.
constexpr ULONG kMaxPackets = 80;  // a high-speed transfer's; this device sends ten

}  // namespace

// Each mono byte becomes two stereo bytes once widened, and every adjustment starts at 0 so
// packets not chosen pass unchanged.
void R326DriftCorrection(const ULONG* MonoBytes, ULONG Count, LONG* Adjust) {
  ULONG total = 0;
  for (ULONG i = 0; i < Count; ++i) {
    total += MonoBytes[i] * 2;
    Adjust[i] = 0;
  }
  // The remainder shows how far the transfer is from a whole number of 10 ms blocks, and only a
  // remainder within 9 bytes of a block edge counts as drift.
  const ULONG n = total % R326_NOMINAL_10MS_STEREO_BYTES;
  // Example: nine 96-byte packets and one 94-byte packet make 958 mono bytes, or 1916 stereo; n is
  // 1916, missing is (1920 - 1916) / 4 = 1, and the 94-byte packet gets +1 (47 samples become 48).
  if (n >= 1911) {
    // Short by (1920 - n) / 4 frames: the first short packets repeat their last sample.
    ULONG missing = (R326_NOMINAL_10MS_STEREO_BYTES - n) / 4;
    for (ULONG i = 0; i < Count && missing > 0; ++i) {
      if (MonoBytes[i] != 0 && MonoBytes[i] < kNominalPacketBytes) {
        Adjust[i] = 1;
        --missing;
      }
    }
  } else if (n != 0 && n < 10) {
    ULONG extra = n / 4;
    for (ULONG i = 0; i < Count && extra > 0; ++i) {
      if (MonoBytes[i] > kNominalPacketBytes) {
        Adjust[i] = -1;
        --extra;
      }
    }
  }
}

// An odd trailing byte is dropped from `given`, and the adjusted count is capped to the scratch
// block; a packet with no sample, or one cut to none, writes nothing and returns 0.
ULONG R326WidenPacket(const UCHAR* Packet, ULONG MonoBytes, LONG Adjust, SHORT* Scratch) {
  const ULONG given = MonoBytes / 2;
  LONG samples = static_cast<LONG>(given) + Adjust;
  // The scratch block holds one 1 ms packet at 48 kHz.
  if (samples > R326_PACKET_SAMPLES) samples = R326_PACKET_SAMPLES;
  if (given == 0 || samples <= 0) return 0;
  for (LONG s = 0; s < samples; ++s) {
    // Frames beyond the given samples repeat the last one, so +1 duplicates it and -1 simply stops
    // one frame early. Example: 47 samples with +1 give 48 frames, the last two both from sample
    // 46, and the call returns 192.
    const ULONG at = static_cast<ULONG>(s) < given ? static_cast<ULONG>(s) : given - 1;
    SHORT v;
    // The sample is copied bytewise because the packet's offset comes from the device and need not
    // be aligned for SHORT.
    RtlCopyMemory(&v, Packet + 2 * at, sizeof v);
    Scratch[2 * s] = v;
    Scratch[2 * s + 1] = v;
  }
  return static_cast<ULONG>(samples) * 4;
}

CCapturePipeR326::CCapturePipeR326(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, ULONG FunctionFlags)
    : CCapturePipe(OuterUnknown, PoolTag, InterfaceNumber),
      m_FunctionFlags(FunctionFlags),
      m_ReadMode(0),
      m_ProcessorEnabled(FALSE),
      m_Selector(0),
      m_Scratch{} {
  // 50 mono samples a packet, with room to spare in each transfer.
  m_Configured.PacketBytes = 100;
  // With 100-byte packets this gives ten packets per transfer.
  m_Configured.UrbBytes = 1000;
}

// Completions and the worker reach this class: they stop first.
CCapturePipeR326::~CCapturePipeR326() { ShutdownEngine(); }

// The ring always holds stereo 16-bit frames, whatever the device's mono packets are.
STDMETHODIMP_(NTSTATUS) CCapturePipeR326::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatStereo16, Format, AllowCorrection);
}

// The format is copied so the shared code works on a local, and the fixed packet and transfer
// sizes are set again after it, whatever it configured.
STDMETHODIMP_(NTSTATUS) CCapturePipeR326::ApplyFormat(PWAVEFORMATEX Format) {
  if (Format == nullptr) return STATUS_UNSUCCESSFUL;
  WAVEFORMATEX format = *Format;
  const NTSTATUS status = ApplySharedCaptureFormat(&format);
  if (!NT_SUCCESS(status)) return status;
  m_Configured.PacketBytes = 100;
  m_Configured.UrbBytes = 1000;
  return STATUS_SUCCESS;
}

// Only the input selector (node 22) matters here, and its second channel is ignored. Choosing
// input 4 again when it is already selected neither resets the processor nor re-enables it.
void CCapturePipeR326::FollowControl(const LONG* Channel1, const LONG*, ULONG NodeId) {
  if (NodeId != 22 || Channel1 == nullptr) return;
  const LONG input = *Channel1;
  if (input == 4) {
    if ((m_FunctionFlags & kEchoBits) != 0 && m_Selector != 4) {
      // The read mode is not cleared when another input is chosen, so the mode-3 layout of ring
      // and shadow stays in place across selector changes.
      InterlockedExchange(&m_ReadMode, 3);
      if (m_pStreamProcessor != nullptr) m_pStreamProcessor->Reset();
      m_ProcessorEnabled = TRUE;
    }
  } else {
    m_ProcessorEnabled = FALSE;
    if (m_pStreamProcessor != nullptr) m_pStreamProcessor->Reset();
  }
  // The selection is stored last so that the next call compares against the input in force before
  // it.
  InterlockedExchange(&m_Selector, input);
}

// The copy fills up to the ring's end and puts the rest at offset 0; `At` must lie below the ring
// size and `Bytes` must not exceed it. Example: ring 1920, At 1800, Bytes 192 gives 120 bytes at
// 1800 and 72 at 0.
void CCapturePipeR326::CopyIntoSideRing(PUCHAR Ring, ULONG At, const UCHAR* Source, ULONG Bytes) {
  const ULONG ring = m_Active.RingBytes;
  const ULONG first = Bytes < ring - At ? Bytes : ring - At;
  RtlCopyMemory(Ring + At, Source, first);
  if (Bytes > first) RtlCopyMemory(Ring, Source + first, Bytes - first);
}

STDMETHODIMP_(NTSTATUS) CCapturePipeR326::ProcessCompletion(IsochIrpRecord* Record) {
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  const ULONG packets = iso.NumberOfPackets < m_PacketsPerUrb ? iso.NumberOfPackets : m_PacketsPerUrb;
  const ULONG limit = iso.TransferBufferLength < m_TransferBytes ? iso.TransferBufferLength : m_TransferBytes;
  const ULONG ring = m_Active.RingBytes;
  // An inactive ring or an oversized transfer writes nothing and reports failure.
  if (ring == 0 || packets > kMaxPackets) return STATUS_UNSUCCESSFUL;
  // Lengths come from the device: a packet outside the transfer carries nothing.
  ULONG lengths[kMaxPackets];
  // Lengths are validated in a first pass so that drift correction sees 0 for every packet that
  // carries nothing.
  for (ULONG i = 0; i < packets; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& p = iso.IsoPacket[i];
    const bool valid = !USBD_ERROR(p.Status) && p.Length != 0 && p.Offset <= limit && p.Length <= limit - p.Offset;
    lengths[i] = valid ? p.Length : 0;
  }
  const bool echo = (m_FunctionFlags & 0x4) != 0;
  LONG adjust[kMaxPackets];
  if (echo) {
    R326DriftCorrection(lengths, packets, adjust);
  } else {
    for (ULONG i = 0; i < packets; ++i) adjust[i] = 0;
  }
  const LONG mode = m_ReadMode;
  // The processor runs only with a reader, an enabled selection and a nonzero read mode.
  const bool processor = m_pStreamProcessor != nullptr && m_ProcessorEnabled && mode != 0;
  const bool sideRings = m_ShadowRing != nullptr && m_WorkRing != nullptr;
  // Each packet's slot in the work ring is this stride apart, so packet i starts at i * maxPacket.
  const ULONG maxPacket = m_Active.PacketBytes;
  bool data = false;
  for (ULONG i = 0; i < packets; ++i) {
    if (lengths[i] == 0) continue;
    // Example: a 130-byte mono packet is 65 samples, widened as pieces of 50 and 15 samples into
    // 200 bytes at m_Write and 60 bytes at m_Write + 200; no adjustment is made and the processor
    // is not used.
    if (!echo) {
      // Every sample goes in as a stereo pair, through the scratch block a
      // piece at a time.
      const ULONG given = lengths[i] / 2;
      const ULONG bytes = given * 4;
      if (bytes == 0 || bytes > ring) continue;
      WriterGuard(bytes);
      const UCHAR* packet = Record->Buffer + iso.IsoPacket[i].Offset;
      for (ULONG done = 0; done < given;) {
        const ULONG n = given - done < R326_PACKET_SAMPLES ? given - done : R326_PACKET_SAMPLES;
        const ULONG piece = R326WidenPacket(packet + 2 * done, n * 2, 0, m_Scratch);
        CopyIntoRing((m_Write + done * 4) % ring, reinterpret_cast<const UCHAR*>(m_Scratch), piece);
        done += n;
      }
      // The counters move once per packet, after all its pieces are in place.
      m_CapturedBytes = m_CapturedBytes + bytes;
      m_Write = (m_Write + bytes) % ring;
      data = true;
      continue;
    }
    // In a single widening the adjustment is applied, and samples beyond the scratch block's 50
    // are cut.
    const ULONG bytes = R326WidenPacket(Record->Buffer + iso.IsoPacket[i].Offset, lengths[i], adjust[i], m_Scratch);
    if (bytes == 0 || bytes > ring) continue;
    WriterGuard(bytes);
    PUCHAR work = m_WorkRing != nullptr ? m_WorkRing + i * maxPacket : nullptr;
    // The work slot must end inside the side ring's capacity, otherwise the packet falls back to
    // the plain path.
    const bool workFits = work != nullptr && i * maxPacket + bytes <= m_RingCapacity;
    // Mode 3 with both side rings keeps the capture data 10 ms ahead whether
    // or not the processor runs, so a selector change moves nothing.
    const bool shadow = mode == 3 && sideRings && workFits;
    if (processor) {
      // Without the shadow layout, the reference is read into the widened frames themselves before
      // they enter the ring.
      PVOID out = shadow ? static_cast<PVOID>(work) : static_cast<PVOID>(m_Scratch);
      m_pStreamProcessor->Read(iso.StartFrame + i, static_cast<ULONG>(mode), bytes, out, nullptr, nullptr);
    }
    if (shadow) {
      // The microphone goes one 10 ms block ahead of the write position, and the work slot goes to
      // the shadow ring at the write position itself.
      CopyIntoRing((m_Write + m_Active.BytesPer10Ms) % ring, reinterpret_cast<const UCHAR*>(m_Scratch), bytes);
      CopyIntoSideRing(m_ShadowRing, m_Write, work, bytes);
    } else {
      CopyIntoRing(m_Write, reinterpret_cast<const UCHAR*>(m_Scratch), bytes);
    }
    m_CapturedBytes = m_CapturedBytes + bytes;
    // Both paths advance the write position by the same byte count, so the shadow layout's 10 ms
    // offset stays constant.
    m_Write = (m_Write + bytes) % ring;
    data = true;
  }
  // A transfer in which no packet carried data reports failure.
  return data ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
