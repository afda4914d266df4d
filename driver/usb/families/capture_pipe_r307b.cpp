// Family R307B's capture pipe: microphone duplication, the echo reference's
// read modes 1 and 2 in place, and the S/PDIF input's rate.
#include "driver/usb/families/capture_pipe_r307b.h"

#include "driver/core/level_conversions.h"
#include "driver/core/registry_settings.h"
#include "driver/usb/shared_pipe_operations.h"

namespace {

constexpr LONG kSpdifInput = 7;
constexpr LONG kMicrophoneInput = 4;
constexpr LONG kMixInput = 9;

}  // namespace

CCapturePipeR307B::CCapturePipeR307B(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, ULONG FunctionFlags)
    : CRateFollowingCapturePipe(OuterUnknown, PoolTag, InterfaceNumber),
      m_FunctionFlags(FunctionFlags),
      m_MonoMode(0),
      m_ReadMode(0),
      m_ProcessorEnabled(FALSE),
      m_Selector(0),
      m_MonitorLevel{0, 0},
      m_MonitorGain{4096, 4096} {}

// Completions and the worker reach this class: they stop first.
CCapturePipeR307B::~CCapturePipeR307B() { ShutdownEngine(); }

STDMETHODIMP_(NTSTATUS) CCapturePipeR307B::Init(IEchoReferenceReader* StreamProcessor) {
  const NTSTATUS status = CRateFollowingCapturePipe::Init(StreamProcessor);
  if (NT_SUCCESS(status)) {
    ULONG mono = 0;
    RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, nullptr, u"SetMicMonoMode", REG_BINARY, &mono, sizeof mono);
    m_MonoMode = mono;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CCapturePipeR307B::CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) {
  return CheckPipeFormat(PipeFormatStereo16, Format, AllowCorrection);
}

void CCapturePipeR307B::FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) {
  if (NodeId == 31) {
    // The monitor level's linear gains, for the reference mixed in by mode 2.
    if (Channel1 != nullptr) {
      m_MonitorLevel[0] = *Channel1;
      m_MonitorGain[0] = VolumeDbToGainQ12(*Channel1);
    }
    if (Channel2 != nullptr) {
      m_MonitorLevel[1] = *Channel2;
      m_MonitorGain[1] = VolumeDbToGainQ12(*Channel2);
    }
    return;
  }
  if (NodeId != 22 || Channel1 == nullptr) return;
  const LONG input = *Channel1;
  if (input == kMicrophoneInput) {
    if ((m_FunctionFlags & 0x4) != 0 && m_Selector != kMicrophoneInput) {
      InterlockedExchange(&m_ReadMode, 1);
      if (m_pStreamProcessor != nullptr) m_pStreamProcessor->Reset();
      m_ProcessorEnabled = TRUE;
    }
  } else if (input == kMixInput) {
    if (m_Selector != kMixInput) {
      if (m_pStreamProcessor != nullptr) {
        m_pStreamProcessor->Reset();
        InterlockedExchange(&m_ReadMode, 2);
      }
      m_ProcessorEnabled = TRUE;
    }
  } else {
    m_ProcessorEnabled = FALSE;
    if (m_pStreamProcessor != nullptr) m_pStreamProcessor->Reset();
  }
  InterlockedExchange(&m_Selector, input);
}

STDMETHODIMP_(NTSTATUS) CCapturePipeR307B::ProcessCompletion(IsochIrpRecord* Record) {
  auto& iso = Record->Urb->UrbIsochronousTransfer;
  const ULONG packets = iso.NumberOfPackets < m_PacketsPerUrb ? iso.NumberOfPackets : m_PacketsPerUrb;
  const ULONG limit = iso.TransferBufferLength < m_TransferBytes ? iso.TransferBufferLength : m_TransferBytes;
  const LONG selector = m_Selector;
  const LONG mode = m_ReadMode;
  const bool processor = m_pStreamProcessor != nullptr && m_ProcessorEnabled;
  const SHORT gains[2] = {m_MonitorGain[0], m_MonitorGain[1]};
  ULONG withData = 0;
  ULONG total = 0;
  for (ULONG i = 0; i < packets; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& p = iso.IsoPacket[i];
    // Lengths come from the device: the packet must lie inside the transfer.
    if (USBD_ERROR(p.Status) || p.Length == 0 || p.Offset > limit || p.Length > limit - p.Offset) continue;
    PUCHAR data = Record->Buffer + p.Offset;
    if (selector == kMicrophoneInput && (m_MonoMode == 1 || m_MonoMode == 2)) {
      // One microphone on a stereo input: its channel goes to both sides (whole frames only).
      auto* frames = reinterpret_cast<SHORT*>(data);
      const ULONG from = m_MonoMode == 1 ? 0 : 1;
      for (ULONG f = 0; f < p.Length / 4; ++f) frames[2 * f + (1 - from)] = frames[2 * f + from];
    }
    if (processor) m_pStreamProcessor->Read(iso.StartFrame + i, static_cast<ULONG>(mode), p.Length, data, &gains[0], &gains[1]);
    AppendToRing(data, p.Length);
    ++withData;
    total += p.Length;
  }
  if (selector == kSpdifInput && withData != 0) FollowInputRate(withData, total);
  // Only off the S/PDIF input does a transfer without data count as empty.
  return withData != 0 || selector == kSpdifInput ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
