// CDither16: requantises one output plane to 16-bit steps with triangular
// dither and first-order error feedback, so the requantisation error is
// pushed towards high frequencies and carries no DC. Draws two numbers per
// sample from the C runtime's rand() (0..32767).
#pragma once
#include <wdm.h>

class CDither16 {
 public:
  // The most samples one call processes (a 512-frame block at the highest rates).
  static constexpr ULONG kMaxSamples = 512;

  CDither16() { Reset(); }

  // No error carried.
  void Reset() { error = 0; }
  // Dithers `count` samples (at most 512; the block's length at the output
  // rate) of `input` into `output` (may be the same plane); each output is a
  // whole number in -32768..32767. The error of the last sample processed
  // is carried into the next call.
  void Process(const float* input, float* output, ULONG count);

  // Quantisation error of the last sample, at 24-bit scale (256 per 16-bit step).
  LONG CarriedError() const { return error; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

 private:
  LONG error;
};
