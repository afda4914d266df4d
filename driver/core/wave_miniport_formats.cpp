// The wave miniport's format rules: which data formats a stream may be opened
// with (ValidateFormat), and the format the miniport proposes for a client's
// data range (DataRangeIntersection, with the KS size protocol: no buffer asks
// for the size, a short buffer is refused).
#include <portcls.h>

#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"

namespace {

// Sizes of the format blocks: the data format followed by a wave format, or
// by the DirectSound buffer description whose wave format starts 8 bytes later.
constexpr ULONG kFormatWave = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);                // 82
constexpr ULONG kFormatExtensible = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);  // 104
constexpr ULONG kDsoundOffset = offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx);   // 72
constexpr ULONG kFormatDsound = kDsoundOffset + sizeof(WAVEFORMATEX);                     // 90
constexpr ULONG kFormatDsoundExtensible = kDsoundOffset + sizeof(WAVEFORMATEXTENSIBLE);   // 112
static_assert(kFormatWave == 82 && kFormatExtensible == 104 && kFormatDsound == 90 && kFormatDsoundExtensible == 112,
              "format block sizes");
constexpr USHORT kExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);  // 22

// The audio part of a client's range: present only when its block is long enough.
constexpr ULONG kAudioRangeBytes = offsetof(KSDATARANGE_AUDIO, MaximumSampleFrequency) + sizeof(ULONG);

constexpr ULONG kMinRenderRate = 5000;
constexpr ULONG kMaxRenderRate = 96000;

bool IsCompressedSpdif(const GUID& subFormat) {
  return IsEqualGUID(subFormat, KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF) ||
         IsEqualGUID(subFormat, KSDATAFORMAT_SUBTYPE_WMA_SPDIF);
}

template <class T>
T Smaller(T a, T b) {
  return a < b ? a : b;
}

// The KS size protocol shared by both kinds of pin.
NTSTATUS SizeStep(ULONG size, ULONG outputLength, PULONG resultLength) {
  *resultLength = size;
  // Both failures still leave the needed size in *resultLength. A zero-length buffer is a size
  // query and gets STATUS_BUFFER_OVERFLOW. A nonzero buffer shorter than the size gets
  // STATUS_BUFFER_TOO_SMALL.
  if (outputLength == 0) return STATUS_BUFFER_OVERFLOW;
  if (outputLength < size) return STATUS_BUFFER_TOO_SMALL;
  return STATUS_SUCCESS;
}

}  // namespace

STDMETHODIMP_(NTSTATUS)
CWaveMiniport::ValidateFormat(BOOLEAN Capture, PKSDATAFORMAT DataFormat, PWAVEFORMATEX* WaveFormat) {
  // Cleared first so that every failure return leaves the caller's pointer null.
  if (WaveFormat != nullptr) *WaveFormat = nullptr;
  if (DataFormat == nullptr) return STATUS_INVALID_PARAMETER;
  const ULONG size = DataFormat->FormatSize;
  const bool dsound = IsEqualGUID(DataFormat->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
  // The wave format's place follows from the specifier; the block must hold
  // exactly what that form carries, so nothing is read beyond the caller's block.
  ULONG waveAt;
  // Example: a plain 82-byte block puts the wave format at 64 (sizeof(KSDATAFORMAT)), and a
  // 90-byte DirectSound block puts it at 72. A 104-byte block with the DirectSound specifier fits
  // neither form and is refused.
  if (!dsound && (size == kFormatWave || size == kFormatExtensible)) {
    waveAt = sizeof(KSDATAFORMAT);
  } else if (dsound && (size == kFormatDsound || size == kFormatDsoundExtensible)) {
    waveAt = kDsoundOffset;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // An extensible tag is accepted only when the block has the 22 extra bytes. An 82-byte block
  // tagged WAVE_FORMAT_EXTENSIBLE would put the extension past the caller's block.
  const bool roomForExtensible = size == kFormatExtensible || size == kFormatDsoundExtensible;
  auto* wave = reinterpret_cast<PWAVEFORMATEX>(reinterpret_cast<PUCHAR>(DataFormat) + waveAt);
  if (!IsEqualGUID(DataFormat->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) return STATUS_INVALID_PARAMETER;
  const ULONG channels = wave->nChannels;
  const ULONG rate = wave->nSamplesPerSec;
  const ULONG bits = wave->wBitsPerSample;

  // The compressed S/PDIF subformats skip the wFormatTag check. They are fixed to stereo 16-bit at
  // 44100 or 48000.
  if (IsCompressedSpdif(DataFormat->SubFormat)) {
    if ((rate != 48000 && rate != 44100) || bits != 16 || channels != 2) return STATUS_INVALID_PARAMETER;
  } else {
    if (!IsEqualGUID(DataFormat->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) return STATUS_INVALID_PARAMETER;
    if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      // The extensible part must lie inside the block.
      if (!roomForExtensible || wave->cbSize < kExtensibleExtra) return STATUS_INVALID_PARAMETER;
    } else if (wave->wFormatTag != WAVE_FORMAT_PCM) {
      return STATUS_INVALID_PARAMETER;
    }
    // Capture takes only stereo 16-bit at 44100 or 48000, whatever tag passed above.
    if (Capture) {
      if ((rate != 44100 && rate != 48000) || bits != 16 || channels != 2) return STATUS_INVALID_PARAMETER;
    } else {
      // m_MaxOutputChannels can lower the limit below 8. For example, with it at 2 a 6-channel
      // render format fails.
      if (channels < 1 || channels > 8 || channels > m_MaxOutputChannels) return STATUS_INVALID_PARAMETER;
      if (rate < kMinRenderRate || rate > kMaxRenderRate) return STATUS_INVALID_PARAMETER;
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return STATUS_INVALID_PARAMETER;
      // 8-bit is refused for 4, 6 and 8 channels. 1, 2, 3, 5 and 7 channels pass.
      if (bits == 8 && (channels == 4 || channels == 6 || channels == 8)) return STATUS_INVALID_PARAMETER;
    }
  }
  // The returned pointer points into the caller's DataFormat block, at the offset chosen above, so
  // it lives only as long as that block.
  if (WaveFormat != nullptr) *WaveFormat = wave;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CWaveMiniport::DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                     ULONG OutputBufferLength, PVOID ResultantFormat, PULONG ResultantFormatLength) {
  PAGED_CODE();
  if (DataRange == nullptr || MatchingDataRange == nullptr || ResultantFormatLength == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // Only this miniport's audio ranges are intersected (the topology filter's
  // analog ranges describe connections, not formats).
  if (MatchingDataRange->FormatSize < sizeof(KSDATARANGE_AUDIO) ||
      !IsEqualGUID(MatchingDataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
      IsEqualGUID(MatchingDataRange->Specifier, KSDATAFORMAT_SPECIFIER_NONE)) {
    return STATUS_NO_MATCH;
  }
  const auto* mine = reinterpret_cast<const KSDATARANGE_AUDIO*>(MatchingDataRange);
  // A client range without the audio fields (a plain wildcard range) sets no limit of its own.
  const bool clientAudio = DataRange->FormatSize >= kAudioRangeBytes;
  const auto* client = reinterpret_cast<const KSDATARANGE_AUDIO*>(DataRange);
  const ULONG clientChannels = clientAudio ? client->MaximumChannels : mine->MaximumChannels;
  const ULONG clientBits = clientAudio ? client->MaximumBitsPerSample : mine->MaximumBitsPerSample;
  const ULONG clientRate = clientAudio ? client->MaximumSampleFrequency : mine->MaximumSampleFrequency;
  // Each value is the smaller of the two maxima. Example: client 2 channels, 48000 Hz, 16 bits
  // against mine 8, 96000, 24 gives 2, 48000, 16.
  const ULONG channels = Smaller(clientChannels, mine->MaximumChannels);
  const ULONG rate = Smaller(clientRate, mine->MaximumSampleFrequency);
  const ULONG bits = Smaller(clientBits, mine->MaximumBitsPerSample);
  const LONG kind = WavePinKind(PinId);

  if (kind == WavePinDigital) {
    const GUID& major = DataRange->MajorFormat;
    const GUID& sub = DataRange->SubFormat;
    const GUID& specifier = DataRange->Specifier;
    // For the digital pin, GUID_NULL is a wildcard in the major format, the subformat and the
    // specifier alike.
    if (!IsEqualGUID(major, KSDATAFORMAT_TYPE_AUDIO) && !IsEqualGUID(major, GUID_NULL)) return STATUS_NO_MATCH;
    if (!IsCompressedSpdif(sub) && !IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM) && !IsEqualGUID(sub, GUID_NULL)) {
      return STATUS_NO_MATCH;
    }
    const bool dsound = IsEqualGUID(specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
    if (!dsound && !IsEqualGUID(specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) && !IsEqualGUID(specifier, GUID_NULL)) {
      return STATUS_NO_MATCH;
    }
    // The size first: a size query is answered before the result is worked out.
    const ULONG size = dsound ? kFormatDsound : kFormatWave;
    // The size step comes before the channel and null-buffer checks. A size query therefore
    // succeeds in reporting 82 or 90 bytes even when the later checks would fail.
    NTSTATUS status = SizeStep(size, OutputBufferLength, ResultantFormatLength);
    if (status != STATUS_SUCCESS) return status;
    // The digital output only proposes stereo. A range whose smaller maximum is not 2 channels has
    // no match.
    if (channels != 2) return STATUS_NO_MATCH;
    if (ResultantFormat == nullptr) return STATUS_INVALID_PARAMETER;
    // A wildcard subformat takes the range it met.
    const GUID& subFormat = IsEqualGUID(sub, GUID_NULL) ? MatchingDataRange->SubFormat : sub;
    // Zeroing also clears the 8 buffer-description bytes between the data format and the wave
    // format in the DirectSound form.
    RtlZeroMemory(ResultantFormat, size);
    auto* format = static_cast<PKSDATAFORMAT>(ResultantFormat);
    format->FormatSize = size;
    format->Flags = 0;
    format->SampleSize = 4;
    format->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format->SubFormat = subFormat;
    format->Specifier = dsound ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    auto* wave = reinterpret_cast<PWAVEFORMATEX>(static_cast<PUCHAR>(ResultantFormat) +
                                                 (dsound ? kDsoundOffset : sizeof(KSDATAFORMAT)));
    wave->wFormatTag = IsEqualGUID(subFormat, KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF) ? WAVE_FORMAT_DOLBY_AC3_SPDIF
                       : IsEqualGUID(subFormat, KSDATAFORMAT_SUBTYPE_WMA_SPDIF)     ? WAVE_FORMAT_WMA_SPDIF
                                                                                    : WAVE_FORMAT_PCM;
    wave->nChannels = 2;
    wave->nSamplesPerSec = rate;
    wave->wBitsPerSample = static_cast<WORD>(bits);
    wave->cbSize = 0;
    // Example: 16 bits gives a block align of 4, so 48000 Hz yields 192000 bytes per second.
    wave->nBlockAlign = static_cast<WORD>(bits * 2 / 8);
    wave->nAvgBytesPerSec = rate * wave->nBlockAlign;
    return STATUS_SUCCESS;
  }

  // Unlike the digital pin, these pins accept no wildcards. Anything but audio PCM is an invalid
  // parameter rather than no match.
  if (!IsEqualGUID(DataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
      !IsEqualGUID(DataRange->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
    return STATUS_INVALID_PARAMETER;
  }
  const bool dsound = IsEqualGUID(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
  const LONG osLevel = OsLevelProbe();
  // These pins always propose an extensible format: 104 bytes, or 112 in the DirectSound form.
  const ULONG size = dsound ? kFormatDsoundExtensible : kFormatExtensible;
  NTSTATUS status = SizeStep(size, OutputBufferLength, ResultantFormatLength);
  if (status != STATUS_SUCCESS) return status;
  // Capture proposes only stereo.
  if (kind == WavePinCapture && channels != 2) return STATUS_NO_MATCH;
  ULONG mask;
  // Only 2, 4, 6 or 8 channels get a speaker mask. For example, a client maximum of 1 or 3
  // channels gives no match.
  switch (channels) {
    case 2:
      mask = KSAUDIO_SPEAKER_STEREO;
      break;
    case 4:
      mask = KSAUDIO_SPEAKER_QUAD;
      break;
    case 8:
      mask = KSAUDIO_SPEAKER_7POINT1_SURROUND;
      break;
    case 6:
      // Six channels take the surround 5.1 mask only when OsLevelProbe returns 1 and
      // ChannelMaskConfig5POINT1 reads 0. Otherwise they take the back-speaker 5.1 mask.
      mask = (osLevel == 1 && ReadSetting(u"ChannelMaskConfig5POINT1", 0) == 0) ? KSAUDIO_SPEAKER_5POINT1_SURROUND
                                                                                : KSAUDIO_SPEAKER_5POINT1;
      break;
    default:
      return STATUS_NO_MATCH;
  }
  // The buffer is checked only after the size and mask are known, so a null buffer with enough
  // length is an invalid parameter.
  if (ResultantFormat == nullptr) return STATUS_INVALID_PARAMETER;

  // The container follows the client's own maximum, not the smaller one. Example: client 32 bits,
  // mine 24 gives bits 24 and container 32. With 8 channels that is a block align of 8*32/8 = 32.
  const ULONG container = clientBits > 16 ? 32 : bits;
  // Valid bits stay 16 unless OsLevelProbe returned 1 and the chosen depth is not 16. In the
  // 24-bit example, level 1 reports 24 valid bits and any other level reports 16.
  const ULONG validBits = (osLevel == 1 && bits != 16) ? bits : 16;
  const ULONG blockAlign = channels * container / 8;
  RtlZeroMemory(ResultantFormat, size);
  auto* format = static_cast<PKSDATAFORMAT>(ResultantFormat);
  // The client's header is copied so its checked major format and PCM subformat carry over. The
  // fields below then overwrite the size, flags, sample size, reserved word and specifier.
  RtlCopyMemory(format, DataRange, sizeof(KSDATAFORMAT));
  format->FormatSize = size;
  format->Flags = 0;
  format->SampleSize = blockAlign;
  format->Reserved = 0;
  format->Specifier = dsound ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  auto* wave = reinterpret_cast<PWAVEFORMATEXTENSIBLE>(static_cast<PUCHAR>(ResultantFormat) +
                                                       (dsound ? kDsoundOffset : sizeof(KSDATAFORMAT)));
  wave->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave->Format.nChannels = static_cast<WORD>(channels);
  wave->Format.nSamplesPerSec = rate;
  wave->Format.nBlockAlign = static_cast<WORD>(blockAlign);
  wave->Format.nAvgBytesPerSec = rate * blockAlign;
  wave->Format.wBitsPerSample = static_cast<WORD>(container);
  // The extension size of 22 is what ValidateFormat requires of an extensible format's cbSize.
  wave->Format.cbSize = kExtensibleExtra;
  wave->Samples.wValidBitsPerSample = static_cast<WORD>(validBits);
  wave->dwChannelMask = mask;
  wave->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return STATUS_SUCCESS;
}
