// CInterpolator4x: the 4x rate step of one output channel, for devices that
// run at four times the processing rate (192000 Hz from 48000, 176400 from
// 44100). A polyphase filter with 32 taps per phase turns each 128-sample
// block into 512 samples, delayed by 16 input samples (64 output samples).
#pragma once
#include <wdm.h>

class CInterpolator4x {
 public:
  static constexpr ULONG kInputFrames = 128;
  static constexpr ULONG kOutputFrames = 4 * kInputFrames;
  static constexpr ULONG kHistory = 31;
  // Output samples between an input sample and its copy in the output.
  static constexpr ULONG kDelayOutputSamples = 64;

  CInterpolator4x() { Reset(); }

  // Clears the history.
  void Reset();
  // input: 128 samples; output: 512 samples (may not overlap the input).
  void Process(const float* input, float* output);

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

 private:
  // 31 samples of the previous block followed by the current block.
  float state[kHistory + kInputFrames];
};
