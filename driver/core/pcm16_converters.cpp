// The voice recorders' PCM16 converters.
#include "driver/core/pcm16_converters.h"

#include "driver/core/pcm16_filter_taps.h"

namespace {

constexpr int kTaps = 72;
constexpr int kFactor = 6;

struct Taps {
  float Values[kTaps];
  constexpr Taps() : Values{} {
    for (int i = 0; i < 36; ++i) Values[i] = kPcm16HalfTaps[i];
    for (int i = 1; i < 36; ++i) Values[35 + i] = kPcm16HalfTaps[35 - i];
    Values[71] = 0.0f;
  }
};
constexpr Taps kFilter;

SHORT Saturate(float value) {
  // Truncated toward zero, then limited.
  if (value >= 32767.0f) return 32767;
  if (value <= -32768.0f) return -32768;
  return static_cast<SHORT>(static_cast<LONG>(value));
}

void Push(Pcm16History* h, int channel, SHORT sample) { h->Samples[channel][static_cast<UCHAR>(h->Index)] = sample; }

float DecimatedOutput(const Pcm16History* h, int channel) {
  float sum = 0.0f;
  for (int k = 0; k < kTaps; ++k) sum += kFilter.Values[k] * h->Samples[channel][static_cast<UCHAR>(h->Index - k)];
  return sum;
}

float InterpolatedOutput(const Pcm16History* h, int channel, int phase) {
  float sum = 0.0f;
  for (int k = 0; k < kTaps / kFactor; ++k) {
    sum += kFilter.Values[kFactor * k + phase] * h->Samples[channel][static_cast<UCHAR>(h->Index - k)];
  }
  return kFactor * sum;
}

constexpr Pcm16Unit kUnits[Pcm16ConversionCount] = {
    {4, 2}, {2, 4}, {24, 4}, {24, 2}, {12, 4}, {4, 24}, {4, 12}, {2, 24},
};

}  // namespace

Pcm16Unit Pcm16UnitOf(Pcm16Conversion Kind) { return Kind < Pcm16ConversionCount ? kUnits[Kind] : Pcm16Unit{0, 0}; }

NTSTATUS Pcm16Convert(Pcm16Conversion Kind, const SHORT* Input, SHORT* Output, PULONG InputBytes,
                      PULONG OutputBytes, Pcm16History* History) {
  if (Kind >= Pcm16ConversionCount || InputBytes == nullptr || OutputBytes == nullptr) return STATUS_UNSUCCESSFUL;
  const Pcm16Unit unit = kUnits[Kind];
  if (Input == nullptr && Output == nullptr) {
    *InputBytes = (*OutputBytes / unit.OutputBytes) * unit.InputBytes;
    return STATUS_SUCCESS;
  }
  if (Input == nullptr || Output == nullptr || History == nullptr) return STATUS_UNSUCCESSFUL;
  const ULONG units = *InputBytes / unit.InputBytes;
  *InputBytes = units * unit.InputBytes;
  *OutputBytes = units * unit.OutputBytes;
  Pcm16History* h = History;
  switch (Kind) {
    case Pcm16StereoToMono:
      for (ULONG i = 0; i < units; ++i) {
        Output[i] = static_cast<SHORT>((static_cast<LONG>(Input[2 * i]) + Input[2 * i + 1]) >> 1);
      }
      break;
    case Pcm16MonoToStereo:
      // Back to front, so the output may overlay the input.
      for (ULONG i = units; i-- > 0;) {
        const SHORT s = Input[i];
        Output[2 * i] = s;
        Output[2 * i + 1] = s;
      }
      break;
    case Pcm16Decimate:
    case Pcm16DecimateToMono:
    case Pcm16DecimateMonoToStereo: {
      const int channels = Kind == Pcm16DecimateMonoToStereo ? 1 : 2;
      const ULONG frames = units * kFactor;
      ULONG out = 0;
      for (ULONG f = 0; f < frames; ++f) {
        ++h->Index;
        for (int c = 0; c < channels; ++c) Push(h, c, Input[f * channels + c]);
        if (++h->Phase < kFactor) continue;
        h->Phase = 0;
        const float left = DecimatedOutput(h, 0);
        const float right = channels == 2 ? DecimatedOutput(h, 1) : left;
        if (Kind == Pcm16DecimateToMono) {
          Output[out++] = Saturate((left + right) * 0.5f);
        } else {
          Output[out++] = Saturate(left);
          Output[out++] = Saturate(right);
        }
      }
      break;
    }
    case Pcm16Interpolate:
    case Pcm16InterpolateToMono:
    case Pcm16InterpolateMonoToStereo: {
      const int channels = Kind == Pcm16InterpolateMonoToStereo ? 1 : 2;
      ULONG out = 0;
      for (ULONG f = 0; f < units; ++f) {
        ++h->Index;
        for (int c = 0; c < channels; ++c) Push(h, c, Input[f * channels + c]);
        for (int phase = 0; phase < kFactor; ++phase) {
          const float left = InterpolatedOutput(h, 0, phase);
          const float right = channels == 2 ? InterpolatedOutput(h, 1, phase) : left;
          if (Kind == Pcm16InterpolateToMono) {
            // Averaged, not summed, so a full-scale stereo input cannot clip.
            Output[out++] = Saturate((left + right) * 0.5f);
          } else {
            Output[out++] = Saturate(left);
            Output[out++] = Saturate(right);
          }
        }
      }
      break;
    }
    default:
      return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}
