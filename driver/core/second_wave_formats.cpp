// Function B's format rules: which data formats its streams take
// (ValidateFormat) and the format it proposes for a client's range
// (DataRangeIntersection, with the KS size protocol).
#include <portcls.h>

#include "driver/core/second_wave_filter_tables.h"
#include "driver/core/second_wave_miniport.h"

namespace {

constexpr ULONG kFormatWave = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);                     // 82
constexpr ULONG kDsoundOffset = offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx);        // 72
constexpr ULONG kFormatDsound = kDsoundOffset + sizeof(WAVEFORMATEX);                          // 90
constexpr ULONG kFormatExtensible = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);       // 104
constexpr USHORT kExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);       // 22
constexpr ULONG kAudioRangeBytes = offsetof(KSDATARANGE_AUDIO, MaximumSampleFrequency) + sizeof(ULONG);
constexpr ULONG kChannels = 2;
constexpr ULONG kBits = 16;

template <class T>
T Smaller(T a, T b) {
  return a < b ? a : b;
}

}  // namespace

STDMETHODIMP_(NTSTATUS)
CSecondWaveMiniport::ValidateFormat(BOOLEAN, PKSDATAFORMAT DataFormat, PWAVEFORMATEX* WaveFormat) {
  if (WaveFormat != nullptr) *WaveFormat = nullptr;
  if (DataFormat == nullptr) return STATUS_INVALID_PARAMETER;
  // The block's size says where its wave format lies; the specifier must agree.
  const bool dsound = IsEqualGUID(DataFormat->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
  ULONG waveAt;
  switch (DataFormat->FormatSize) {
    case kFormatWave:
    case kFormatExtensible:
      if (dsound) return STATUS_INVALID_PARAMETER;
      waveAt = sizeof(KSDATAFORMAT);
      break;
    case kFormatDsound:
      if (!dsound) return STATUS_INVALID_PARAMETER;
      waveAt = kDsoundOffset;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  if (!IsEqualGUID(DataFormat->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) return STATUS_INVALID_PARAMETER;
  auto* wave = reinterpret_cast<PWAVEFORMATEX>(reinterpret_cast<PUCHAR>(DataFormat) + waveAt);
  const ULONG rate = wave->nSamplesPerSec;
  if (IsEqualGUID(DataFormat->SubFormat, KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF)) {
    if (rate != 48000) return STATUS_INVALID_PARAMETER;
  } else if (IsEqualGUID(DataFormat->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
    if (wave->wFormatTag != WAVE_FORMAT_PCM && wave->wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
      return STATUS_INVALID_PARAMETER;
    }
    if (rate != 44100 && rate != 48000) return STATUS_INVALID_PARAMETER;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  if (wave->wBitsPerSample != kBits || wave->nChannels != kChannels) return STATUS_INVALID_PARAMETER;
  if (WaveFormat != nullptr) *WaveFormat = wave;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CSecondWaveMiniport::DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                           ULONG OutputBufferLength, PVOID ResultantFormat,
                                           PULONG ResultantFormatLength) {
  PAGED_CODE();
  if (DataRange == nullptr || ResultantFormatLength == nullptr) return STATUS_INVALID_PARAMETER;
  // Only the two streaming pins carry formats; the bridges and the topology describe connections.
  // (STATUS_NO_MATCH before the audio and PCM check: nothing asks a bridge or
  // topology pin for a format, so the order is never seen.)
  if (MatchingDataRange != &kSecondStreamRange.DataRange ||
      (PinId != static_cast<ULONG>(SecondPinCapture) && PinId != static_cast<ULONG>(SecondPinRender))) {
    return STATUS_NO_MATCH;
  }
  if (!IsEqualGUID(DataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
      !IsEqualGUID(DataRange->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (PinId == static_cast<ULONG>(SecondPinCapture) && IsOpen(TRUE)) return STATUS_NO_MATCH;
  const KSDATARANGE_AUDIO& mine = kSecondStreamRange;
  // A client range without the audio fields sets no limit of its own.
  const bool clientAudio = DataRange->FormatSize >= kAudioRangeBytes;
  const auto* client = reinterpret_cast<const KSDATARANGE_AUDIO*>(DataRange);
  const ULONG rate = Smaller(clientAudio ? client->MaximumSampleFrequency : mine.MaximumSampleFrequency,
                             mine.MaximumSampleFrequency);
  const ULONG bits = Smaller(clientAudio ? client->MaximumBitsPerSample : mine.MaximumBitsPerSample,
                             mine.MaximumBitsPerSample);
  // A range below what the pin plays meets nothing (the result would be refused at pin creation).
  if (rate < mine.MinimumSampleFrequency || bits < mine.MinimumBitsPerSample) return STATUS_NO_MATCH;

  const bool dsound = IsEqualGUID(DataRange->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
  const ULONG size = dsound ? kFormatDsound : kFormatExtensible;
  *ResultantFormatLength = size;
  if (OutputBufferLength == 0) return STATUS_BUFFER_OVERFLOW;
  if (OutputBufferLength < size) return STATUS_BUFFER_TOO_SMALL;
  if (ResultantFormat == nullptr) return STATUS_INVALID_PARAMETER;

  const USHORT blockAlign = static_cast<USHORT>(bits * kChannels / 8);
  auto* out = static_cast<PUCHAR>(ResultantFormat);
  RtlZeroMemory(out, size);
  KSDATAFORMAT header;
  RtlCopyMemory(&header, DataRange, sizeof(header));
  header.FormatSize = size;
  header.SampleSize = blockAlign;
  header.Specifier = dsound ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  RtlCopyMemory(out, &header, sizeof(header));

  WAVEFORMATEXTENSIBLE wave = {};
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = kChannels;
  wave.Format.nSamplesPerSec = rate;
  wave.Format.nAvgBytesPerSec = rate * blockAlign;
  wave.Format.nBlockAlign = blockAlign;
  wave.Format.wBitsPerSample = static_cast<USHORT>(bits);
  wave.Format.cbSize = kExtensibleExtra;
  wave.Samples.wValidBitsPerSample = static_cast<USHORT>(bits);
  wave.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  if (dsound) {
    // The DirectSound answer has room for a plain wave format only.
    wave.Format.wFormatTag = WAVE_FORMAT_PCM;
    wave.Format.cbSize = 0;
    RtlCopyMemory(out + kDsoundOffset, &wave.Format, sizeof(WAVEFORMATEX));
  } else {
    RtlCopyMemory(out + sizeof(KSDATAFORMAT), &wave, sizeof(wave));
  }
  return STATUS_SUCCESS;
}
