// CHookRingWriter: attach to the capture host, the ring's size, the sink with
// its wrap-around copy or conversion, the converter exchange on a format
// change, and run and stop.
#include "driver/core/hook_ring_writer.h"

#include "driver/core/shared_mapping.h"

namespace {
constexpr ULONG kDefaultFrames = 2048;
// The frames come from the program: unbounded, frames x block align would ask
// for any size of kernel memory. The capture formats the miniport takes (44.1
// and 48 kHz, 16-bit stereo) make default rings of at most 38400 bytes.
constexpr ULONGLONG kMaxRingBytes = 1u << 20;
// Ring status words the program sees as signals: the capture format changed and
// is converted again, or it changed to one no converter could be made for and
// the ring stays silent until the next change.
constexpr ULONG kRingStatusConverterFailed = 1;
constexpr ULONG kRingStatusFormatChanged = 2;
}  // namespace

CHookRingWriter::~CHookRingWriter() {
  if (m_Running && m_pTap != nullptr) m_pTap->StopClient(this);
  if (m_Attached) m_pHost->DetachClient(this);
  if (m_pConverter != nullptr) m_pConverter->Release();
  if (m_pRing != nullptr) m_pRing->Release();
  if (m_pTap != nullptr) m_pTap->Release();
  if (m_pHost != nullptr) m_pHost->Release();
}

bool CHookRingWriter::NeedsConverter(const WAVEFORMATEX& Source) const {
  return Source.nSamplesPerSec != m_Format.Rate || Source.wBitsPerSample != m_Format.Bits;
}

IParameterBlock* CHookRingWriter::NewConverter(const WAVEFORMATEX& Source) {
  IParameterBlock* converter = nullptr;
  if (!NT_SUCCESS(CSampleRateConverter::Create(&converter, nullptr))) return nullptr;
  SrcConfig config = {};
  config.Ring = &m_Descriptor;
  RtlCopyMemory(&config.InputFormat, &Source, sizeof(config.InputFormat));
  if (!NT_SUCCESS(converter->Set(&config, sizeof(config)))) {
    converter->Release();
    return nullptr;
  }
  return converter;
}

NTSTATUS CHookRingWriter::Attach(PMINIPORTPRIVATE Miniport, const HookStreamFormat& Format, ULONG Frames,
                                 BOOLEAN Rmaa) {
  if (Miniport == nullptr || m_pRing != nullptr) return STATUS_INVALID_PARAMETER;
  // More than non-zero fields: a block align other than channels x bits / 8
  // would size the ring and the converter's frames differently from the data.
  if (Format.Channels > 0xFFFF || Format.Bits > 0xFFFF || Format.FormatTag > 0xFFFF ||
      Format.BlockAlign != ULONG{Format.Channels} * Format.Bits / 8) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = Miniport->QueryInterface(IID_ICaptureHost, reinterpret_cast<PVOID*>(&m_pHost));
  if (!NT_SUCCESS(status) || m_pHost == nullptr) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  status = m_pHost->QueryInterface(IID_ICaptureHostControl, reinterpret_cast<PVOID*>(&m_pTap));
  if (!NT_SUCCESS(status)) return status;
  SharingDataFormat format;
  BuildSharingDataFormat(static_cast<USHORT>(Format.FormatTag), static_cast<USHORT>(Format.Channels), Format.Rate,
                         static_cast<USHORT>(Format.Bits), &format);
  PWAVEFORMATEX delivered = nullptr;
  status = Miniport->ValidateFormat(TRUE, &format.DataFormat, &delivered);
  if (!NT_SUCCESS(status) || delivered == nullptr) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  m_Format = Format;

  ULONGLONG frames = Frames;
  if (frames == 0) {
    frames = Format.Rate < 48000 ? kDefaultFrames
                                 : (static_cast<ULONGLONG>(Format.BlockAlign) * Format.Rate / 20) / Format.BlockAlign *
                                       Format.BlockAlign;
  }
  const ULONGLONG bytes = frames * Format.BlockAlign;
  if (bytes == 0 || bytes > kMaxRingBytes) return STATUS_INVALID_PARAMETER;
  status = CreateSharedMapping(&m_pRing, nullptr, static_cast<ULONG>(bytes));
  if (!NT_SUCCESS(status)) return status;
  m_pRing->SetPosition(0);
  m_Frames = static_cast<ULONG>(frames);
  m_Descriptor.Base = static_cast<PUCHAR>(m_pRing->GetData());
  m_Descriptor.Size = static_cast<LONG>(bytes);
  m_Descriptor.WriteOffset = 0;
  m_Descriptor.Format = format.WaveFormat;

  m_HostFormat = *delivered;
  m_HostFormat.wFormatTag = Rmaa ? HOOK_RMAA_FORMAT_TAG : static_cast<WORD>(Format.FormatTag);
  status = m_pHost->AttachClient(this, &m_HostFormat);
  if (!NT_SUCCESS(status)) return status;
  m_Attached = TRUE;
  m_HostFormat.wFormatTag = static_cast<WORD>(Format.FormatTag);
  m_HostFormat.nBlockAlign = static_cast<WORD>(m_HostFormat.nChannels * m_HostFormat.wBitsPerSample / 8);
  if (NeedsConverter(m_HostFormat)) {
    m_pConverter = NewConverter(m_HostFormat);
    if (m_pConverter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CHookRingWriter::Query(PULONG Frames, PULONG Offset, PULONGLONG Address) {
  if (m_pRing == nullptr) return STATUS_INVALID_PARAMETER;
  *Frames = m_Frames;
  return m_pRing->MapToCaller(Offset, Address);
}

NTSTATUS CHookRingWriter::ChangeState(BOOLEAN Run) {
  if (m_pRing == nullptr || m_pTap == nullptr) return STATUS_INVALID_PARAMETER;
  if (Run == m_Running) return STATUS_SUCCESS;
  if (Run) {
    NTSTATUS status = m_pTap->StartClient(this);
    if (NT_SUCCESS(status)) m_Running = TRUE;
    return status;
  }
  NTSTATUS status = m_pTap->StopClient(this);
  m_Running = FALSE;
  m_Descriptor.WriteOffset = 0;
  m_pRing->SetPosition(0);
  RtlFillMemory(m_pRing->GetData(), m_pRing->GetSize(), m_Format.Bits == 8 ? 0x80 : 0);
  return status;
}

void CHookRingWriter::DeliverData(PVOID Block, ULONG Bytes) {
  if (!m_Running || m_pRing == nullptr || Block == nullptr || Bytes == 0) return;
  if (InterlockedCompareExchange(&m_Silenced, 0, 0) != 0) return;
  IParameterBlock* converter = m_pConverter;
  const ULONG size = static_cast<ULONG>(m_Descriptor.Size);
  if (converter != nullptr) {
    if (m_HostFormat.nBlockAlign != 0) converter->Process(Block, Bytes / m_HostFormat.nBlockAlign);
  } else {
    // A block longer than the ring keeps only its newest ring's worth.
    auto* from = static_cast<const UCHAR*>(Block);
    if (Bytes > size) {
      from += Bytes - size;
      Bytes = size;
    }
    ULONG offset = m_Descriptor.WriteOffset % size;
    while (Bytes > 0) {
      const ULONG piece = Bytes < size - offset ? Bytes : size - offset;
      RtlCopyMemory(m_Descriptor.Base + offset, from, piece);
      from += piece;
      Bytes -= piece;
      offset = (offset + piece) % size;
    }
    m_Descriptor.WriteOffset = offset;
  }
  if (m_Format.BlockAlign != 0) m_pRing->SetPosition(m_Descriptor.WriteOffset / m_Format.BlockAlign);
}

void CHookRingWriter::FormatChanged(PWAVEFORMATEX Format) {
  if (Format == nullptr) return;
  WAVEFORMATEX source = *Format;
  source.nBlockAlign = static_cast<WORD>(ULONG{source.nChannels} * source.wBitsPerSample / 8);
  m_HostFormat = source;
  // Back at the stream's own rate and width the blocks are copied again: a
  // converter kept from the last change would convert them at its old ratio.
  if (!NeedsConverter(source) && m_pConverter == nullptr && InterlockedCompareExchange(&m_Silenced, 0, 0) == 0) {
    return;
  }
  // The sink never sees a half-made converter: the new one is complete before the exchange.
  IParameterBlock* converter = NeedsConverter(source) ? NewConverter(source) : nullptr;
  const bool failed = converter == nullptr && NeedsConverter(source);
  // Without a converter the blocks would land in the ring at the host's rate,
  // not the program's: the sink drops them from before the exchange on.
  if (failed) InterlockedExchange(&m_Silenced, 1);
  IParameterBlock* old = static_cast<IParameterBlock*>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pConverter), converter));
  if (!failed) InterlockedExchange(&m_Silenced, 0);
  if (old != nullptr) old->Release();
  if (m_pRing != nullptr) m_pRing->SetStatus(failed ? kRingStatusConverterFailed : kRingStatusFormatChanged);
}
