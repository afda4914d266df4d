// The ASIO channels: the shared request routine, the render channel over a
// private render stream, and the capture channel fed by the capture host.
#include "driver/core/asio_channel.h"

#include <ksmedia.h>

#include "driver/core/analog_render_stream.h"

namespace {

// Op codes in a request's Op field; 1 (open) and 2 (close) are handled as plain numbers in the
// switch below.
constexpr ULONG kOpFormat = 3;
constexpr ULONG kOpRing = 4;
constexpr ULONG kOpState = 5;
constexpr ULONG kOpRingInfo = 7;
// SubOp values: get copies driver state out to the request data, set changes it, test only checks
// a format.
constexpr ULONG kSubGet = 1;
constexpr ULONG kSubSet = 2;
constexpr ULONG kSubTest = 3;
// Frames per capture ring at 48 kHz or below; AsioCaptureRingBytes scales this by the whole
// multiple of 48 kHz.
constexpr ULONG kRingFrames = 2048;
constexpr ULONG kMaxCaptureRing = 1u << 20;  // far above any ring a valid format makes

// The request data starts right after the fixed AsioRequest header, inside the same caller buffer.
PUCHAR DataOf(AsioRequest* Request) { return reinterpret_cast<PUCHAR>(Request + 1); }

// Compares only tag, channel count, rate and bit depth. Block align, average bytes and cbSize are
// ignored, so a program can repeat a set-format with those fields changed and still match.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.wBitsPerSample == b.wBitsPerSample;
}

}  // namespace

ULONG AsioCaptureRingBytes(const WAVEFORMATEX& Format) {
  // The product is formed in 64 bits and cannot overflow even at the largest 16-bit field values.
  // Example: 16-bit stereo at 44100 Hz gives 4 bytes x 1 x 2048 = 8192; 24-bit stereo at 96000 Hz
  // gives 6 x 2 x 2048 = 24576.
  const ULONGLONG frameBytes = static_cast<ULONGLONG>(Format.wBitsPerSample) * Format.nChannels / 8;
  const ULONGLONG multiple = Format.nSamplesPerSec <= 48000 ? 1 : Format.nSamplesPerSec / 48000;
  const ULONGLONG bytes = frameBytes * multiple * kRingFrames;
  // Zero tells SetFormat to refuse the format, so a format from a program cannot ask for a ring
  // above 1 MiB.
  return bytes > kMaxCaptureRing ? 0 : static_cast<ULONG>(bytes);
}

// ---- The request routine -----------------------------------------------------------------------

NTSTATUS CAsioChannel::MapRing(PULONGLONG UserAddress) {
  // With no ring yet, the program is told address 0 with success, so ops 4 and 7 before a
  // set-format report zeros instead of failing.
  ULONG total = 0;
  PUCHAR ring = Ring(&total);
  if (ring == nullptr) {
    *UserAddress = 0;
    return STATUS_SUCCESS;
  }
  return m_Mapping.MapToCaller(ring, total, UserAddress);
}

NTSTATUS CAsioChannel::HandleRequest(AsioRequest* Request, ULONG Length) {
  if (Request == nullptr) return STATUS_INVALID_PARAMETER;
  // The data must lie inside the buffer (compared without wrapping).
  if (Length < sizeof(AsioRequest) || Request->DataSize > Length - sizeof(AsioRequest)) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG size = Request->DataSize;
  PUCHAR data = DataOf(Request);
  switch (Request->Op) {
    case 1:  // open: the support object's id is the owner's cookie
      // Open needs the 24 data bytes the support object's open layout uses, even though only the
      // Channel field is read here.
      if (size < 24) return STATUS_INVALID_PARAMETER;
      m_Cookie = Request->Channel;
      return STATUS_SUCCESS;
    case 2:  // close: the support object releases the channel itself
      return STATUS_SUCCESS;
    case kOpFormat: {
      if (size < 16) return STATUS_INVALID_PARAMETER;
      if (Request->SubOp == kSubGet) {
        WAVEFORMATEX format = {};
        NTSTATUS status = GetFormat(&format);
        if (!NT_SUCCESS(status)) return status;
        // Only the first 16 bytes go back, which the size check above guarantees fit.
        RtlCopyMemory(data, &format, 16);  // tag, channels, rate, average bytes, block align, bits
        return STATUS_SUCCESS;
      }
      // A WAVEFORMATEX of at least its first 16 bytes; cbSize is not looked at.
      WAVEFORMATEX format = {};
      // A shorter payload leaves the remaining fields zero; a longer one is cut to the structure's
      // size.
      RtlCopyMemory(&format, data, size < sizeof(format) ? size : sizeof(format));
      format.cbSize = 0;
      if (Request->SubOp == kSubSet) return SetFormat(format);
      if (Request->SubOp == kSubTest) return TestFormat(format);
      return STATUS_INVALID_PARAMETER;
    }
    case kOpRing: {
      if (Request->SubOp != kSubGet) return STATUS_INVALID_PARAMETER;
      // A 32-bit program gets {bytes, 32-bit address} in 8 bytes; any other gets {bytes, 4 bytes
      // padding, 64-bit address} in 16.
      const bool is32Bit = IoIs32bitProcess(nullptr) != FALSE;
      if (size < (is32Bit ? 8u : 16u)) return STATUS_INVALID_PARAMETER;
      // Zeroing first means the padding and any bytes past the layout go back as zeros, not as the
      // caller's old contents.
      RtlZeroMemory(data, size);
      ULONGLONG address = 0;
      NTSTATUS status = MapRing(&address);
      if (!NT_SUCCESS(status)) return status;
      ULONG total = 0;
      const ULONG bytes = Ring(&total) != nullptr ? total : 0;
      RtlCopyMemory(data, &bytes, sizeof(bytes));
      if (is32Bit) {
        const ULONG low = static_cast<ULONG>(address);  // mapped below 4 GB for a 32-bit program
        RtlCopyMemory(data + 4, &low, sizeof(low));
      } else {
        RtlCopyMemory(data + 8, &address, sizeof(address));
      }
      return STATUS_SUCCESS;
    }
    case kOpState: {
      if (size < 4) return STATUS_INVALID_PARAMETER;
      if (Request->SubOp == kSubGet) {
        RtlCopyMemory(data, &m_State, sizeof(m_State));
        return STATUS_SUCCESS;
      }
      if (Request->SubOp != kSubSet) return STATUS_INVALID_PARAMETER;
      ULONG state;
      RtlCopyMemory(&state, data, sizeof(state));
      if (state != ASIO_STATE_RUNNING && state != ASIO_STATE_STOPPED) return STATUS_INVALID_PARAMETER;
      // A repeated state succeeds without touching the channel. m_State changes only after the
      // channel's SetState succeeds, so a failed switch keeps reporting the old state.
      if (state == m_State) return STATUS_SUCCESS;
      NTSTATUS status = SetState(state);
      if (NT_SUCCESS(status)) m_State = state;
      return status;
    }
    case kOpRingInfo: {
      if (Request->SubOp != kSubGet || size < 16) return STATUS_INVALID_PARAMETER;
      ULONGLONG address = 0;
      NTSTATUS status = MapRing(&address);
      if (!NT_SUCCESS(status)) return status;
      ULONG total = 0;
      const ULONG bytes = Ring(&total) != nullptr ? total : 0;
      // {ring size + 8, 0, user address}: no kernel address goes to a program.
      RtlZeroMemory(data, 16);
      RtlCopyMemory(data, &bytes, sizeof(bytes));
      RtlCopyMemory(data + 8, &address, sizeof(address));
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// ---- Render channel ----------------------------------------------------------------------------

CAsioRenderChannel::CAsioRenderChannel(PMINIPORTPRIVATE Miniport, BOOLEAN Digital)
    : CAsioChannel(FALSE), m_pMiniport(Miniport), m_Digital(Digital), m_Format{} {
  m_pMiniport->AddRef();
}

CAsioRenderChannel::~CAsioRenderChannel() {
  // Tears the stream down before dropping the miniport reference that created it.
  ReleaseSetup();
  m_pMiniport->Release();
}

void CAsioRenderChannel::BuildFormat(const WAVEFORMATEX& Format, SharingDataFormat* Out) const {
  // A digital channel builds its KS format with a fixed tag and the AC3 S/PDIF subformat. The wave
  // format is then given the program's tag back, so GetFormat reports what the program set.
  BuildSharingDataFormat(m_Digital ? static_cast<USHORT>(0x92) : Format.wFormatTag, Format.nChannels,
                         Format.nSamplesPerSec, Format.wBitsPerSample, Out);
  if (m_Digital) Out->DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF;
  Out->WaveFormat.wFormatTag = Format.wFormatTag;
}

NTSTATUS CAsioRenderChannel::GetFormat(WAVEFORMATEX* Format) {
  *Format = m_Format.WaveFormat;
  return STATUS_SUCCESS;
}

NTSTATUS CAsioRenderChannel::TestFormat(const WAVEFORMATEX& Format) {
  SharingDataFormat format;
  BuildFormat(Format, &format);
  return m_pMiniport->ValidateFormat(FALSE, &format.DataFormat, nullptr);
}

NTSTATUS CAsioRenderChannel::SetFormat(const WAVEFORMATEX& Format) {
  // Once a stream exists, only the same format is accepted; changing it needs a close or another
  // set-up path that calls ReleaseSetup first.
  if (m_pStream != nullptr) {
    if (SameFormat(Format, m_Format.WaveFormat)) return STATUS_SUCCESS;
    return STATUS_INVALID_PARAMETER;
  }
  // Clears any leftover mapping and state before building a new stream.
  ReleaseSetup();
  if (Format.nChannels == 0 || Format.nSamplesPerSec == 0 || Format.wBitsPerSample == 0 ||
      ULONG{Format.nChannels} * Format.wBitsPerSample / 8 == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  SharingDataFormat format;
  BuildFormat(Format, &format);
  // The format comes from a program: the miniport checks it as it checks a pin's.
  // The internal stream alone would take any rate, and size its buffer (50 ms
  // of it) from the program's number: a kernel allocation of gigabytes.
  NTSTATUS status = m_pMiniport->ValidateFormat(FALSE, &format.DataFormat, nullptr);
  if (!NT_SUCCESS(status)) return status;
  status = m_pMiniport->NewInternalStream(&m_pStream, &m_pDma, &m_pServiceGroup, &format.WaveFormat, FALSE,
                                          KindAsioChannel);
  if (!NT_SUCCESS(status)) {
    // The out pointers may hold partial results after a failure; clearing them keeps ReleaseSetup
    // and Ring from using them.
    m_pStream = nullptr;
    m_pDma = nullptr;
    m_pServiceGroup = nullptr;
    return status;
  }
  m_Format = format;
  // Without a buffer the set still succeeds, but nothing is mapped and op 4 later reports a zero
  // address.
  if (m_pDma->SystemAddress() != nullptr) {
    ULONGLONG address = 0;
    status = MapRing(&address);
    // A failed mapping undoes the whole set-up, so a format is never kept without its mapping.
    if (!NT_SUCCESS(status)) ReleaseSetup();
  }
  return status;
}

PUCHAR CAsioRenderChannel::Ring(PULONG TotalBytes) {
  if (m_pDma == nullptr || m_pDma->SystemAddress() == nullptr) return nullptr;
  *TotalBytes = m_pDma->BufferSize() + ASIO_RING_HEADER_BYTES;
  // The kind-6 stream's buffer carries the 8-byte header {length, read offset} right in front of
  // its data, so the ring starts 8 bytes before SystemAddress and is 8 bytes longer than the data.
  return static_cast<PUCHAR>(m_pDma->SystemAddress()) - ASIO_RING_HEADER_BYTES;
}

NTSTATUS CAsioRenderChannel::SetState(ULONG State) {
  if (m_pStream == nullptr || m_pDma == nullptr || m_pDma->SystemAddress() == nullptr) return STATUS_INVALID_PARAMETER;
  // The cyclic stream moves one KS state at a time, so run and stop each walk the states in order.
  // A failure stops the walk and leaves the stream in the state it reached.
  static const KSSTATE kRun[] = {KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_RUN};
  static const KSSTATE kStop[] = {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_STOP};
  for (KSSTATE s : State == ASIO_STATE_RUNNING ? kRun : kStop) {
    NTSTATUS status = m_pStream->SetState(s);
    if (!NT_SUCCESS(status)) return status;
  }
  if (State == ASIO_STATE_STOPPED) {
    ULONG total = 0;
    PUCHAR ring = Ring(&total);
    // After a stop, the published read offset at header offset 4 is reset to zero so a restart
    // begins at the ring's start. The interlocked write keeps the program from seeing a torn
    // value.
    InterlockedExchange(reinterpret_cast<LONG volatile*>(ring) + 1, 0);
  }
  return STATUS_SUCCESS;
}

void CAsioRenderChannel::ReleaseSetup() {
  // The program's view goes away first, before the stream that owns the memory is stopped and
  // released.
  m_Mapping.Unmap();
  if (m_pStream != nullptr) {
    // The stop walk ignores failures so teardown always reaches the releases below.
    m_pStream->SetState(KSSTATE_ACQUIRE);
    m_pStream->SetState(KSSTATE_PAUSE);
    m_pStream->SetState(KSSTATE_STOP);
  }
  // Release order: service group, DMA channel, then the stream itself.
  if (m_pServiceGroup != nullptr) m_pServiceGroup->Release();
  if (m_pDma != nullptr) m_pDma->Release();
  if (m_pStream != nullptr) m_pStream->Release();
  m_pServiceGroup = nullptr;
  m_pDma = nullptr;
  m_pStream = nullptr;
  m_State = ASIO_STATE_STOPPED;
  RtlZeroMemory(&m_Format, sizeof(m_Format));
}

// ---- Capture channel ---------------------------------------------------------------------------

CAsioCaptureChannel::CAsioCaptureChannel(PMINIPORTPRIVATE Miniport, PCAPTUREHOST Host)
    : CAsioChannel(TRUE), m_pMiniport(Miniport), m_pHost(Host) {
  // The miniport and host references are held until the destructor; m_pTap is kept across
  // ReleaseSetup so the channel can take a new format.
  m_pMiniport->AddRef();
  if (m_pHost != nullptr) m_pHost->AddRef();
}

CAsioCaptureChannel::~CAsioCaptureChannel() {
  ReleaseSetup();
  if (m_pTap != nullptr) m_pTap->Release();
  if (m_pHost != nullptr) m_pHost->Release();
  m_pMiniport->Release();
}

NTSTATUS CAsioCaptureChannel::Init() {
  if (m_pHost == nullptr) return STATUS_UNSUCCESSFUL;
  // The tap interface gives start and stop; without it the channel cannot run, and Open treats the
  // failure as a failed open.
  return m_pHost->QueryInterface(IID_ICaptureHostControl, reinterpret_cast<PVOID*>(&m_pTap));
}

NTSTATUS CAsioCaptureChannel::GetFormat(WAVEFORMATEX* Format) {
  *Format = m_Requested;
  return STATUS_SUCCESS;
}

NTSTATUS CAsioCaptureChannel::TestFormat(const WAVEFORMATEX& Format) {
  SharingDataFormat format;
  BuildSharingDataFormat(Format.wFormatTag, Format.nChannels, Format.nSamplesPerSec, Format.wBitsPerSample, &format);
  return m_pMiniport->ValidateFormat(TRUE, &format.DataFormat, nullptr);
}

NTSTATUS CAsioCaptureChannel::ConfigureConverter() {
  if (m_pConverter != nullptr) m_pConverter->Release();
  m_pConverter = nullptr;
  NTSTATUS status = CSampleRateConverter::Create(&m_pConverter, nullptr);
  if (!NT_SUCCESS(status)) return status;
  SrcConfig config = {};
  config.Ring = &m_Descriptor;
  RtlCopyMemory(&config.InputFormat, &m_HostFormat, sizeof(config.InputFormat));
  return m_pConverter->Set(&config, sizeof(config));
}

NTSTATUS CAsioCaptureChannel::SetFormat(const WAVEFORMATEX& Format) {
  // A capture channel with a ring only accepts the same format again; any other answers
  // unsuccessful, not invalid parameter as the render channel does.
  if (m_pRing != nullptr) return SameFormat(Format, m_Requested) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  ReleaseSetup();
  if (Format.nChannels == 0 || Format.nSamplesPerSec == 0 || Format.wBitsPerSample == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG bytes = AsioCaptureRingBytes(Format);
  if (bytes == 0) return STATUS_UNSUCCESSFUL;
  // One block holds the 8-byte header and the data; the first header word is set to the data size
  // and the second (the published write offset) starts at zero.
  m_pRing = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, bytes + ASIO_RING_HEADER_BYTES, ASIO_TAG));
  if (m_pRing == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(m_pRing, bytes + ASIO_RING_HEADER_BYTES);
  RtlCopyMemory(m_pRing, &bytes, sizeof(bytes));
  m_Requested = Format;
  // The program's block align and average rate are recomputed from channels, bits and rate, not
  // taken from the request.
  m_Requested.nBlockAlign = static_cast<WORD>(ULONG{Format.nChannels} * Format.wBitsPerSample / 8);
  m_Requested.nAvgBytesPerSec = Format.nSamplesPerSec * m_Requested.nBlockAlign;
  // The converter writes through a descriptor in driver memory; the ring's
  // header only ever gets copies, so a program cannot steer the writes.
  m_Descriptor.Base = m_pRing + ASIO_RING_HEADER_BYTES;
  // The converter's writable size is cut to whole frames. A zero block align is treated as 1 so
  // the modulo cannot divide by zero.
  m_Descriptor.Size = static_cast<LONG>(bytes - bytes % (m_Requested.nBlockAlign ? m_Requested.nBlockAlign : 1));
  m_Descriptor.WriteOffset = 0;
  m_Descriptor.Format = m_Requested;
  // The host fills m_HostFormat with its own capture format; its block align and rate are derived
  // the same way as the program's so DeliverData can count frames.
  NTSTATUS status = m_pHost->AttachClient(this, &m_HostFormat);
  if (NT_SUCCESS(status)) {
    m_Attached = TRUE;
    m_HostFormat.nBlockAlign = static_cast<WORD>(ULONG{m_HostFormat.nChannels} * m_HostFormat.wBitsPerSample / 8);
    m_HostFormat.nAvgBytesPerSec = m_HostFormat.nSamplesPerSec * m_HostFormat.nBlockAlign;
    status = ConfigureConverter();
  }
  if (NT_SUCCESS(status)) {
    ULONGLONG address = 0;
    status = MapRing(&address);
  }
  // Any failure after the allocation undoes the attach, converter, mapping and ring together.
  if (!NT_SUCCESS(status)) ReleaseSetup();
  return status;
}

PUCHAR CAsioCaptureChannel::Ring(PULONG TotalBytes) {
  if (m_pRing == nullptr) return nullptr;
  *TotalBytes = static_cast<ULONG>(m_Descriptor.Size) + ASIO_RING_HEADER_BYTES;
  return m_pRing;
}

NTSTATUS CAsioCaptureChannel::SetState(ULONG State) {
  if (m_pRing == nullptr || m_pTap == nullptr) return STATUS_INVALID_PARAMETER;
  // Any state other than running stops the client; HandleRequest passes only running or stopped.
  if (State == ASIO_STATE_RUNNING) return m_pTap->StartClient(this);
  NTSTATUS status = m_pTap->StopClient(this);
  // The internal and the published write offsets are both reset, so a restart fills the ring from
  // its start.
  m_Descriptor.WriteOffset = 0;
  InterlockedExchange(reinterpret_cast<LONG volatile*>(m_pRing) + 1, 0);
  return status;
}

void CAsioCaptureChannel::DeliverData(PVOID Block, ULONG Bytes) {
  if (m_pRing == nullptr || m_pConverter == nullptr || m_HostFormat.nBlockAlign == 0) return;
  // Whole host frames only: e.g. 1922 bytes at a 4-byte block align gives 480 frames, and the last
  // 2 bytes are not converted.
  m_pConverter->Process(Block, Bytes / m_HostFormat.nBlockAlign);
  // The offset is published after the converter has written the data, so the program never sees an
  // offset ahead of the data behind it.
  InterlockedExchange(reinterpret_cast<LONG volatile*>(m_pRing) + 1, static_cast<LONG>(m_Descriptor.WriteOffset));
}

void CAsioCaptureChannel::FormatChanged(PWAVEFORMATEX Format) {
  if (Format == nullptr || m_pRing == nullptr) return;
  m_HostFormat = *Format;
  // The old data was converted from the previous source and is cleared along with the write
  // offset.
  RtlZeroMemory(m_pRing + ASIO_RING_HEADER_BYTES, static_cast<ULONG>(m_Descriptor.Size));
  m_Descriptor.WriteOffset = 0;
  // A new converter for the new source; until it exists the sink writes nothing.
  IParameterBlock* old = m_pConverter;
  // The pointer is nulled before the release, so DeliverData's null check skips conversion instead
  // of using a released converter while the new one is built.
  m_pConverter = nullptr;
  if (old != nullptr) old->Release();
  ConfigureConverter();
}

void CAsioCaptureChannel::ReleaseSetup() {
  // The tap is stopped only when the recorded state says running.
  if (m_pTap != nullptr && m_State == ASIO_STATE_RUNNING) m_pTap->StopClient(this);
  if (m_Attached) m_pHost->DetachClient(this);
  m_Attached = FALSE;
  if (m_pConverter != nullptr) m_pConverter->Release();
  m_pConverter = nullptr;
  // The program's mapping is removed before the ring memory under it is freed.
  m_Mapping.Unmap();
  if (m_pRing != nullptr) ExFreePoolWithTag(m_pRing, ASIO_TAG);
  m_pRing = nullptr;
  m_State = ASIO_STATE_STOPPED;
  RtlZeroMemory(&m_Descriptor, sizeof(m_Descriptor));
}
