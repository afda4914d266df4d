// 3:1 decimation and 1:3 interpolation with the third-band filter.
#include "driver/voice/third_band_resampler.h"

#include <cmath>

namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarter = x * x / 4.0;
  for (int k = 1; k < 50; ++k) {
    term *= quarter / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace

void MakeThirdBandFilter(float* taps) {
  const double pi = 3.14159265358979323846;
  const double denominator = BesselI0(5.0);
  for (int n = -35; n <= 35; ++n) {
    const double x = static_cast<double>(n) / 3.0;
    const double sinc = n == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
    const double r = static_cast<double>(n) / 35.0;
    const double kaiser = BesselI0(5.0 * std::sqrt(1.0 - r * r)) / denominator;
    // Every third tap is an exact zero of the sinc.
    taps[n + 35] = n % 3 == 0 && n != 0 ? 0.0f : static_cast<float>(sinc * kaiser / 3.0);
  }
}

void ResetSampleBlock(ResampleHistory* history, LONG tapCount) {
  for (float& s : history->Samples) s = 0.0f;
  history->Index = 0;
  history->TapCount = tapCount;
}

int Decimate3(const float* taps, ResampleHistory* history, const float* source, float* destination, int length) {
  if (length <= 0) return 0;
  const int outputs = (length - 1) / 3 + 1;
  for (int o = 0; o < outputs; ++o) {
    for (int j = 0; j < 3; ++j) {
      ++history->Index;
      const int s = 3 * o + j;
      history->Samples[history->Index] = s < length ? source[s] : 0.0f;
    }
    float acc = 0.0f;
    UCHAR slot = history->Index;
    for (int j = 0; j < kThirdBandTaps; ++j) {
      acc += taps[j] * history->Samples[slot];
      --slot;
    }
    destination[o] = acc;
  }
  return outputs;
}

void Interpolate3(const float* taps, ResampleHistory* history, const float* source, float* destination, int m) {
  const int perPhase = kThirdBandTaps / 3;  // 23: the last two taps are not used
  for (int i = 0; i < m; ++i) {
    ++history->Index;
    history->Samples[history->Index] = source[i];
    for (int p = 0; p < 3; ++p) {
      float acc = 0.0f;
      UCHAR slot = history->Index;
      for (int l = 0; l < perPhase; ++l) {
        acc += taps[p + 3 * l] * history->Samples[slot];
        --slot;
      }
      destination[3 * i + p] = 3.0f * acc;
    }
  }
}
