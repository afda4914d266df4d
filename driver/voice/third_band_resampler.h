// The voice processor's exact 3:1 rate conversion between 48000 Hz and the
// cores' 16000 Hz: one 71-tap Kaiser-windowed third-band filter used both
// ways, on 8-bit circular histories of 256 floats.
#pragma once
#include <wdm.h>

constexpr int kThirdBandTaps = 71;

// h[n], n = -35..35 at index n + 35: (1/3) sinc(n/3) I0(5 sqrt(1 - (n/35)^2)) / I0(5).
void MakeThirdBandFilter(float* taps);

struct ResampleHistory {
  float Samples[256];
  UCHAR Index;  // wraps over the 256 entries by itself
  LONG TapCount;
};

// Zeroes the history and sets the tap count.
void ResetSampleBlock(ResampleHistory* history, LONG tapCount);
// For each group of three source samples (L of them) one output sample:
// (L - 1) / 3 + 1 outputs for L > 0. Returns the output count.
int Decimate3(const float* taps, ResampleHistory* history, const float* source, float* destination, int length);
// For each of m input samples three outputs: 3 x sum over l = 0..22 of
// h[p + 3l] x history[index - l], p = 0, 1, 2.
void Interpolate3(const float* taps, ResampleHistory* history, const float* source, float* destination, int m);
