// CHookRenderDma: stream set-up and release, run and stop, and the level,
// pan and frequency requests turned into the stream's level operations.
#include "driver/core/hook_render_dma.h"

#include <ksmedia.h>

#include "driver/core/analog_render_stream.h"
#include "driver/core/shared_mapping.h"

namespace {

constexpr ULONG kDefaultFrames = 2048;
constexpr ULONG kDefaultRate = 48000;
constexpr LONG kMuteLevel = static_cast<LONG>(0x80000000);
// Volume and pan in hundredths of a decibel: beyond this, v x 655.36 no longer
// fits the 32 bits of a 16.16 level or offset.
constexpr LONG kLevelLimit = 3276799;
constexpr double kDbToLevel = 655.36;  // hundredths of dB to 16.16 dB

LONG Clamp(LONG value, LONG low, LONG high) { return value < low ? low : (value > high ? high : value); }
LONG ToLevel(LONG hundredths) {
  // Hundredths of a decibel times 655.36 give a 16.16 decibel level. For example, -600 (-6 dB)
  // becomes -393216, which is -6 × 65536.
  return static_cast<LONG>(static_cast<double>(static_cast<float>(hundredths)) * kDbToLevel);
}

}  // namespace

// The block alignment is channels × bits / 8. For example, 2 channels of 16 bits give 4, so 48000
// Hz gives 192000 average bytes per second.
void BuildSharingDataFormat(USHORT Tag, USHORT Channels, ULONG Rate, USHORT Bits, SharingDataFormat* Format) {
  RtlZeroMemory(Format, sizeof(*Format));
  const USHORT blockAlign = static_cast<USHORT>(ULONG{Channels} * Bits / 8);
  Format->DataFormat.FormatSize = sizeof(SharingDataFormat);
  Format->DataFormat.SampleSize = blockAlign;
  Format->DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  Format->DataFormat.SubFormat = (Tag == WAVE_FORMAT_PCM || Tag == WAVE_FORMAT_EXTENSIBLE)
                                     ? KSDATAFORMAT_SUBTYPE_PCM
                                     : KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF;
  Format->DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  // The 20-byte stream format has no extensible part: such a stream plays as plain PCM.
  Format->WaveFormat.wFormatTag = Tag == WAVE_FORMAT_EXTENSIBLE ? WAVE_FORMAT_PCM : Tag;
  Format->WaveFormat.nChannels = Channels;
  Format->WaveFormat.nSamplesPerSec = Rate;
  Format->WaveFormat.wBitsPerSample = Bits;
  Format->WaveFormat.nBlockAlign = blockAlign;
  Format->WaveFormat.nAvgBytesPerSec = Rate * blockAlign;
}

CHookRenderDma::CHookRenderDma()
    : m_pStream(nullptr),
      m_pDma(nullptr),
      m_pServiceGroup(nullptr),
      m_pRing(nullptr),
      m_pLevels(nullptr),
      m_Channels(0),
      m_Frames(0),
      m_Bytes(0),
      m_Running(FALSE),
      m_Volume(0),
      m_Pan(0),
      m_Gains{0xFFFF, 0xFFFF},
      m_Mutes{0, 0} {}

CHookRenderDma::~CHookRenderDma() { ReleaseStream(); }

// The memory comes back zeroed, so members a constructor leaves alone, such as the reference
// count, start at zero.
void* CHookDma::operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  void* p = ExAllocatePoolWithTag(poolType, size, tag);
  if (p != nullptr) RtlZeroMemory(p, size);
  return p;
}

void CHookDma::operator delete(void* p) {
  if (p != nullptr) ExFreePool(p);
}

NTSTATUS CHookDma::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IHookDma)) {
    return Answer(static_cast<IHookDma*>(this), object);
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CHookRenderDma::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object != nullptr && IsEqualGUID(iid, IID_IHookBufferControl)) {
    return Answer(static_cast<IHookBufferControl*>(this), object);
  }
  return CHookDma::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CHookRenderDma::Attach(PMINIPORTPRIVATE Miniport, const HookStreamFormat& Format, ULONG Frames,
                                BOOLEAN Rmaa, const HookSidePair& Gains, const HookSidePair& Mutes) {
  // A second attach on the same object is refused; the stream must be released first.
  if (m_pStream != nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  // The format comes from a program: its frame must be what its fields say.
  if (Format.Channels > 0xFFFF || Format.Bits > 0xFFFF || Format.FormatTag > 0xFFFF ||
      Format.BlockAlign != ULONG{Format.Channels} * Format.Bits / 8) {
    return STATUS_INVALID_PARAMETER;
  }
  SharingDataFormat format;
  BuildSharingDataFormat(static_cast<USHORT>(Format.FormatTag), static_cast<USHORT>(Format.Channels), Format.Rate,
                         static_cast<USHORT>(Format.Bits), &format);
  PWAVEFORMATEX checked = nullptr;
  NTSTATUS status = Miniport->ValidateFormat(FALSE, &format.DataFormat, &checked);
  if (!NT_SUCCESS(status)) return status;

  ULONG frames = Frames;
  if (frames == 0) {
    // At 48000 Hz and below the ring is 2048 frames. Above that it scales with the rate: 96000 Hz
    // gives 96000 × 2048 / 48000 = 4096 frames.
    frames = Format.Rate <= kDefaultRate ? kDefaultFrames
                                         : static_cast<ULONG>(static_cast<ULONGLONG>(Format.Rate) * kDefaultFrames /
                                                              kDefaultRate);
  }
  // The ring is one stream buffer: its size is bounded, and computed without overflow.
  const ULONGLONG bytes = static_cast<ULONGLONG>(frames) * Format.BlockAlign;
  if (bytes == 0 || bytes > ANALOG_RENDER_MAX_BUFFER) return STATUS_INVALID_PARAMETER;

  status = Miniport->NewInternalStream(&m_pStream, &m_pDma, &m_pServiceGroup, &format.WaveFormat, FALSE,
                                       Rmaa ? KindSharedDmaDevice : KindSharedDma);
  // The steps run only while each earlier one succeeded. On the first failure, ReleaseStream gives
  // up whatever was already obtained and clears the pointers.
  if (NT_SUCCESS(status)) status = m_pDma->AllocateBuffer(static_cast<ULONG>(bytes), nullptr);
  if (NT_SUCCESS(status)) status = m_pStream->QueryInterface(IID_ISharedRing, reinterpret_cast<PVOID*>(&m_pRing));
  if (NT_SUCCESS(status)) {
    status = m_pStream->QueryInterface(IID_IStreamLevelControl, reinterpret_cast<PVOID*>(&m_pLevels));
  }
  if (!NT_SUCCESS(status)) {
    ReleaseStream();
    return status;
  }
  m_Channels = Format.Channels;
  m_Frames = frames;
  m_Bytes = static_cast<ULONG>(bytes);
  // The new ring is filled with silence before the program can map it.
  m_pStream->Silence(m_pDma->SystemAddress(), m_Bytes);
  // The gain and mute pairs are applied only once the level control exists.
  return SetSides(Gains, Mutes);
}

NTSTATUS CHookRenderDma::Query(PULONG Frames, PULONG Offset, PULONGLONG Address) {
  if (m_pRing == nullptr) return STATUS_INVALID_PARAMETER;
  *Frames = m_Frames;
  return m_pRing->MapToCaller(Offset, Address);
}

NTSTATUS CHookRenderDma::ChangeState(BOOLEAN Run) {
  if (m_pStream == nullptr) return STATUS_INVALID_PARAMETER;
  if (Run == m_Running) return STATUS_SUCCESS;
  // The stream steps through every intermediate state in order. A failing step returns at once and
  // leaves m_Running unchanged, even though the stream may be in a state between the two.
  static const KSSTATE kRun[] = {KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_RUN};
  static const KSSTATE kStop[] = {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_STOP};
  NTSTATUS status = STATUS_SUCCESS;
  for (KSSTATE state : Run ? kRun : kStop) {
    status = m_pStream->SetState(state);
    if (!NT_SUCCESS(status)) return status;
  }
  m_Running = Run;
  // Stopping fills the ring with silence, so a later run plays none of the old samples.
  if (!Run) m_pStream->Silence(m_pDma->SystemAddress(), m_Bytes);
  return STATUS_SUCCESS;
}

NTSTATUS CHookRenderDma::Frequency(ULONG Verb, PULONG Hertz) {
  if (m_pLevels == nullptr) return STATUS_INVALID_PARAMETER;
  return m_pLevels->Frequency(Verb == 1 ? STREAM_VERB_READ : STREAM_VERB_WRITE, Hertz);
}

NTSTATUS CHookRenderDma::ApplyVolume(LONG Volume, const HookSidePair& Gains, const HookSidePair& Mutes) {
  if (m_pLevels == nullptr) return STATUS_INVALID_PARAMETER;
  // A stream reporting zero channels still sets one channel. Even channel indices take the left
  // gain and mute, odd ones the right.
  const ULONG channels = m_Channels == 0 ? 1 : m_Channels;
  for (ULONG i = 0; i < channels; ++i) {
    const bool right = (i & 1) != 0;
    const ULONG gain = right ? Gains.Right : Gains.Left;
    const ULONG mute = right ? Mutes.Right : Mutes.Left;
    // A mute, or a gain of 0, replaces the level with the mute level.
    LONG level = (mute != 0 || gain == 0) ? kMuteLevel : ToLevel(Volume);
    // A mono stream addresses its one channel as -1.
    const LONG channel = m_Channels == 1 ? -1 : static_cast<LONG>(i);
    // The gain is stored as a 16.16 factor minus one. Adding one gives, for example, 0xFFFF + 1 =
    // 0x10000, a factor of 1.0.
    NTSTATUS status = m_pLevels->SetChannelVolume(STREAM_VERB_WRITE, channel, &level, static_cast<ULONGLONG>(gain) + 1);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CHookRenderDma::Volume(ULONG Verb, PLONG Value) {
  if (Verb == 1) {
    *Value = m_Volume;
    return m_pLevels != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  // Hundredths of a decibel from a program: kept to what a 16.16 level can carry.
  const LONG volume = Clamp(*Value, -kLevelLimit, kLevelLimit);
  NTSTATUS status = ApplyVolume(volume, m_Gains, m_Mutes);
  // The volume is remembered only once every channel took it.
  if (NT_SUCCESS(status)) m_Volume = volume;
  return status;
}

NTSTATUS CHookRenderDma::Pan(ULONG Verb, PLONG Value) {
  if (m_pLevels == nullptr) return STATUS_INVALID_PARAMETER;
  if (Verb == 1) {
    *Value = m_Pan;
    return STATUS_SUCCESS;
  }
  const LONG pan = Clamp(*Value, -kLevelLimit, kLevelLimit);  // as the volume
  LONG sides[2] = {0, 0};  // left, right
  // A negative pan lowers the right side and a positive pan lowers the left, by the pan's size.
  // For example, a pan of 300 gives the left -196608 and leaves the right at 0.
  if (pan < 0) sides[1] = ToLevel(pan);
  if (pan > 0) sides[0] = ToLevel(-pan);
  // A mono stream still sets two attenuations, for indices 0 and 1.
  const ULONG channels = m_Channels == 1 ? 2 : m_Channels;
  for (ULONG i = 0; i < channels; ++i) {
    LONG offset = sides[i & 1];
    NTSTATUS status = m_pLevels->SetChannelAttenuation(STREAM_VERB_WRITE, static_cast<LONG>(i), &offset);
    if (!NT_SUCCESS(status)) return status;
  }
  m_Pan = pan;
  return STATUS_SUCCESS;
}

NTSTATUS CHookRenderDma::SetSides(const HookSidePair& Gains, const HookSidePair& Mutes) {
  // If the new and kept pairs are all unity gain and unmuted, nothing is sent to the stream.
  const bool unity = Gains.Left == 0xFFFF && Gains.Right == 0xFFFF;
  const bool unmuted = Mutes.Left == 0 && Mutes.Right == 0;
  if (unity && unmuted && m_Gains.Left == 0xFFFF && m_Gains.Right == 0xFFFF && m_Mutes.Left == 0 &&
      m_Mutes.Right == 0) {
    return STATUS_SUCCESS;
  }
  // The last accepted volume is applied again under the new pairs. The pairs are kept only if
  // every channel took them.
  NTSTATUS status = ApplyVolume(m_Volume, Gains, Mutes);
  if (NT_SUCCESS(status)) {
    m_Gains = Gains;
    m_Mutes = Mutes;
  }
  return status;
}

void CHookRenderDma::ReleaseStream() {
  // A running stream is stopped before its interfaces are released.
  if (m_pStream != nullptr && m_Running) ChangeState(FALSE);
  // Release goes in the reverse order of acquisition.
  if (m_pLevels != nullptr) m_pLevels->Release();
  if (m_pRing != nullptr) m_pRing->Release();
  if (m_pServiceGroup != nullptr) m_pServiceGroup->Release();
  if (m_pDma != nullptr) m_pDma->Release();
  if (m_pStream != nullptr) m_pStream->Release();
  // The pointers are cleared, so a second call (for example from the destructor after a failed
  // attach) does nothing.
  m_pLevels = nullptr;
  m_pRing = nullptr;
  m_pServiceGroup = nullptr;
  m_pDma = nullptr;
  m_pStream = nullptr;
  m_Running = FALSE;
}
