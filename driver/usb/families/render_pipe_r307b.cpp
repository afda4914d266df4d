// Family R307B's render pipe: alternate setting by channel count and the
// fixed-output frame layout.
#include "driver/usb/families/render_pipe_r307b.h"

#include "driver/core/registry_settings.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

// The sum is taken modulo in 64 bits, so a position plus a large advance cannot overflow before it
// wraps. A zero-sized ring gives position 0 rather than a division by zero.
ULONG Wrap(ULONGLONG value, ULONG size) { return size == 0 ? 0 : static_cast<ULONG>(value % size); }

// The streaming setting that carries a channel count.
UCHAR AlternateOf(ULONG channels) {
  // Besides 8 channels, any other count (1, 3, 5 and so on) also lands on setting 1.
  switch (channels) {
    case 2: return 2;
    case 4: return 3;
    case 6: return 4;
    default: return 1;
  }
}

}  // namespace

CRenderPipeR307B::CRenderPipeR307B(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, BOOLEAN StereoOnly)
    : CRenderPipe(OuterUnknown, PoolTag, InterfaceNumber), m_StereoOnly(StereoOnly), m_FixedChannels(0), m_ClientChannels{0, 0} {
  // The defaults before a format is applied are 48 frames per ms of 16-bit samples: 4-byte stereo
  // frames give 192 bytes a packet and 1920 a URB, and 16-byte eight-channel frames give 768 and
  // 7680.
  const ULONG frame = StereoOnly ? 4 : 16;
  m_Configured.FrameBytes = frame;
  m_Configured.BytesPerMs = 48 * frame;
  m_Configured.BytesPer10Ms = 480 * frame;
  m_Configured.PacketBytes = static_cast<USHORT>(48 * frame);
  m_Configured.UrbBytes = static_cast<USHORT>(480 * frame);
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307B::Init(IEchoReferenceReader* StreamProcessor) {
  // The registry is read only after the base Init succeeds. Both variables start at 0, and the
  // reads' results are not checked.
  const NTSTATUS status = CRenderPipe::Init(StreamProcessor);
  if (NT_SUCCESS(status)) {
    ULONG fixed = 0, allow = 0;
    RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, nullptr, u"FixedOutputChannelNum", REG_BINARY, &fixed,
                  sizeof fixed);
    RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, nullptr, u"AllowFixedOutputChannelNum", REG_BINARY, &allow,
                  sizeof allow);
    // A stereo-only device has one streaming setting: there is no other layout to fix it to.
    m_FixedChannels = !m_StereoOnly && allow != 0 && (fixed == 2 || fixed == 4 || fixed == 6 || fixed == 8) ? fixed : 0;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307B::Open(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) {
  const NTSTATUS status = CRenderPipe::Open(Format, Client, Callback);
  // Each render client's channel count is remembered so that WriteRing knows how many bytes one
  // client frame spans; other clients are not recorded.
  if (NT_SUCCESS(status) && Format != nullptr && (Client == USB_STREAM_RENDER || Client == USB_STREAM_SECOND_RENDER)) {
    m_ClientChannels[Client == USB_STREAM_SECOND_RENDER ? 1 : 0] = Format->nChannels;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307B::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  // The client is not considered: every client is checked against the same multichannel 16-bit
  // rules.
  return CheckPipeFormat(PipeFormatMultichannel16, Format, AllowCorrection);
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307B::ApplyFormat(PWAVEFORMATEX Format) {
  // A zero rate, channel count or sample width would give a zero frame and a zero-sized ring.
  if (Format == nullptr || Format->nSamplesPerSec == 0 || Format->nChannels == 0 || Format->wBitsPerSample == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  // A fixed count sizes the device frame regardless of the client. For example, a 16-bit stereo
  // client with 6 fixed channels at 48 kHz gives a 12-byte frame, 576 bytes per ms, 5760 per 10 ms
  // and a 34560-byte ring.
  const ULONG channels = m_FixedChannels != 0 ? m_FixedChannels : Format->nChannels;
  const ULONG frame = Format->wBitsPerSample / 8 * channels;
  m_Configured.FrameBytes = frame;
  // Integer division truncates: at 44100 Hz a packet is sized for 44 frames, while the 10 ms URB
  // holds 441.
  m_Configured.BytesPerMs = Format->nSamplesPerSec / 1000 * frame;
  m_Configured.BytesPer10Ms = Format->nSamplesPerSec / 100 * frame;
  m_Configured.PacketBytes = static_cast<USHORT>(m_Configured.BytesPerMs);
  m_Configured.UrbBytes = static_cast<USHORT>(m_Configured.BytesPer10Ms);
  // The ring holds six 10 ms URBs.
  m_Configured.RingBytes = 6 * m_Configured.BytesPer10Ms;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307B::SelectAlternate() {
  if (m_StereoOnly) {
    m_AlternateSetting = 1;
  } else {
    // The setting follows the applied format's channel count unless the output is fixed.
    m_AlternateSetting = AlternateOf(m_FixedChannels != 0 ? m_FixedChannels : m_Format.nChannels);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderPipeR307B::WriteRing(ULONG Client, PUCHAR Ring, PUCHAR Source, ULONG Frames) {
  // Without a fixed count the base class copies client frames as they are.
  if (m_FixedChannels == 0) return CRenderPipe::WriteRing(Client, Ring, Source, Frames);
  if (Source == nullptr) return STATUS_INVALID_PARAMETER;
  CRingLock lock(this);
  ClientRecord& c0 = ClientOf(USB_STREAM_RENDER);
  ClientRecord& c2 = ClientOf(USB_STREAM_SECOND_RENDER);
  // The device frame assumes 16-bit samples. The check on the active frame below rejects any other
  // layout.
  const ULONG deviceFrame = 2 * m_FixedChannels;
  // Only one client feeds the ring. The second render client writes while it runs, and the first
  // writes only while the second is not open.
  const bool writes = (Client == USB_STREAM_SECOND_RENDER && c2.Running) ||
                      (Client == USB_STREAM_RENDER && !c2.Open && c0.Running);
  if (!writes) {
    if (Client == USB_STREAM_RENDER) {
      // A first client that may not write still has its position advanced by what the device
      // frames would have used, so its progress keeps moving.
      c0.WritePosition = Wrap(static_cast<ULONGLONG>(c0.WritePosition) + static_cast<ULONGLONG>(Frames) * deviceFrame,
                              c0.Params.RingBytes);
    }
    return STATUS_SUCCESS;
  }
  const ULONG ring = m_Active.RingBytes;
  // The ring must hold at least one device frame, and the active frame must match the fixed
  // layout.
  if (ring < deviceFrame || m_Active.FrameBytes != deviceFrame) return STATUS_UNSUCCESSFUL;
  const ULONG clientChannels = m_ClientChannels[Client == USB_STREAM_SECOND_RENDER ? 1 : 0];
  // Client frames are copied by pairs, so a zero or odd channel count cannot be laid out.
  if (clientChannels == 0 || clientChannels % 2 != 0) return STATUS_UNSUCCESSFUL;
  // The client's pairs fill the first slots of the fixed frame; slots without a pair are silent and
  // pairs beyond the frame are dropped.
  const ULONG slots = m_FixedChannels / 2;
  const ULONG pairs = clientChannels / 2;
  // Four zero bytes make one silent 16-bit pair.
  static const UCHAR kSilence[4] = {};
  const UCHAR* source = Source;
  // The frames are written in chunks of at most one ring's worth, with WriterGuard called once for
  // each chunk's bytes before its frames are copied.
  const ULONG chunkFrames = ring / deviceFrame;
  for (ULONG left = Frames; left > 0;) {
    const ULONG frames = left < chunkFrames ? left : chunkFrames;
    const ULONG bytes = frames * deviceFrame;
    WriterGuard(bytes);
    for (ULONG f = 0; f < frames; ++f) {
      for (ULONG s = 0; s < slots; ++s) {
        // For example, a stereo client with 6 fixed channels fills slot 0 and leaves slots 1 and 2
        // silent. An 8-channel client with 4 fixed channels gives slots 0 and 1, and its pairs 2
        // and 3 are dropped.
        const UCHAR* pair = s < pairs ? source + s * 4 : kSilence;
        // A slot that would run past the ring end continues at its start.
        const ULONG at = (m_Write + s * 4) % ring;
        // For example, with a 10-byte ring and at = 8, two bytes go at the end and the other two
        // at offset 0.
        const ULONG first = ring - at < 4 ? ring - at : 4;
        RtlCopyMemory(m_Ring + at, pair, first);
        if (first < 4) RtlCopyMemory(m_Ring, pair + first, 4 - first);
      }
      // The source advances by the client's whole frame (two bytes per channel), including any
      // dropped pairs.
      source += clientChannels * 2;
      m_Write = (m_Write + deviceFrame) % ring;
    }
    // Only the first client's position is kept here, advanced by the chunk's device bytes.
    if (Client == USB_STREAM_RENDER) c0.WritePosition = Wrap(static_cast<ULONGLONG>(c0.WritePosition) + bytes, c0.Params.RingBytes);
    left -= frames;
  }
  return STATUS_SUCCESS;
}
