// CNlmsFilter: the time-domain adaptive FIR of the echo cancellers (echo
// path from the render reference to the microphone) and of the beamformers
// (noise leaking from the noise reference into the fixed beam). Normalised
// LMS whose normaliser mixes reference and error power, so adaptation slows
// during double talk; a per-sample weight from the owner gates each update.
#pragma once
#include <wdm.h>

#include "driver/voice/pool_array.h"

class CNlmsFilter {
 public:
  static constexpr int kMaxTaps = 1024;

  CNlmsFilter(ULONG rate, float lengthMs, float blockMs, float fullScale);
  bool IsValid() const { return m_Valid; }

  // Zero delay line and coefficients, counter 0, powers at the floor, weights 1.
  void Reset();
  // mu = min(a / L, 0.01), error weight beta, update on every sample.
  void SetStep(float a, float beta);
  // n <= BlockLength() samples: e = d - y with a-posteriori y on adapted samples.
  void Process(const float* x, const float* d, float* e, float* y, int n);
  // Resets the filter when the late half of the taps outweighs half of the
  // early half, once the adaptation counter has reached the threshold.
  void CheckDivergence(LONG threshold, LONG restart);

  // The owner writes one weight per sample of the next call (0 stops adaptation).
  float* Weights() const { return m_Weights.Get(); }
  const float* Coefficients() const { return m_W.Get(); }
  int TapCount() const { return m_L; }
  int BlockLength() const { return m_B; }
  float Step() const { return m_Mu; }
  float Lambda() const { return m_Lambda; }
  LONG AdaptationCounter() const { return m_Counter; }

 private:
  float FirOutput() const;
  // Adds g x[n - k] to every coefficient and returns the new FirOutput.
  float AdaptAndFilter(float g);
  void ClearHistory();

  int m_L;
  int m_B;
  ULONG m_Rate;
  float m_FullScale;
  float m_Floor;
  float m_Px;
  float m_Pe;
  float m_Normaliser;
  float m_Mu;
  float m_Beta;
  float m_Lambda;
  int m_Period;
  LONG m_Counter;
  // The delay line twice over, so the newest L samples are always contiguous
  // from m_Pos (newest first).
  CPoolArray<float> m_History;
  int m_Pos;
  CPoolArray<float> m_W;
  CPoolArray<float> m_Weights;
  bool m_Valid;
};
