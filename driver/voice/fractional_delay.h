// CFractionalDelay: the endfire beamformer's Lagrange interpolator. 21 taps
// L_m(f), m = -10..10, read the microphone f samples ahead of a fixed
// 10-sample delay, so a pair of microphones can be aligned to a fraction of
// a sample.
#pragma once
#include <wdm.h>

class CFractionalDelay {
 public:
  static constexpr int kHalfTaps = 10;
  static constexpr int kTaps = 2 * kHalfTaps + 1;

  // b >= 0 samples: integer part a = (int)b, fraction f = b - a.
  explicit CFractionalDelay(float b);

  int IntegerPart() const { return m_A; }
  float Fraction() const { return m_F; }
  // Coefficient of m = -10..10.
  float Tap(int m) const { return m_L[m + kHalfTaps]; }
  // sum over m of L_m(f) x[n + m - 10]; `x` points at sample n and must
  // have 20 samples of history before it.
  float Apply(const float* x) const;

 private:
  int m_A;
  float m_F;
  float m_L[kTaps];
};
