// CDecimator6: the 6:1 rate step of one output channel, for 8000 Hz devices
// fed from 48000 Hz processing. A 71-tap low-pass runs on every sixth input
// sample; its phase carries over between calls, so 128-sample blocks give 21,
// 21, 22, ... output samples.
#pragma once
#include <wdm.h>

class CDecimator6 {
 public:
  static constexpr ULONG kFactor = 6;
  static constexpr ULONG kRingSize = 256;
  // Input samples between an input sample and the output sample that stands
  // for the same instant (the filter's centre tap, less the phase offset).
  static constexpr ULONG kDelayInputSamples = 30;

  CDecimator6() { Reset(); }

  // Ring cleared, phase 0, position 0.
  void Reset();
  // Filters `count` input samples; writes one output per sixth input into
  // `output` (room for count / 6 + 1 samples; it may be the input buffer
  // itself) and returns how many were written.
  ULONG Process(const float* input, float* output, ULONG count);

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

 private:
  float ring[kRingSize];
  const float* taps;
  ULONG tapCount;
  ULONG phase;
  UCHAR position;
};
