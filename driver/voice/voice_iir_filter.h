// CVoiceIirFilter: the direct-form I filter of the voice cores, with its
// coefficients copied from fixed tables (the cores' high-pass, the rate
// reduction's ninth-order low-pass, the beamformers' calibration band).
#pragma once
#include <wdm.h>

class CVoiceIirFilter {
 public:
  enum Kind { kHighPass = 0, kLowPass = 1 };
  // The longest table of this system (the ninth-order low-pass).
  static constexpr int kMaxCoefficients = 10;

  // An empty filter passes its input unchanged until Init.
  CVoiceIirFilter() = default;
  // High-pass: the table of the rate (16000, or the 8000 table for any
  // other rate); low-pass: the 16000 Hz ninth-order table.
  void Init(ULONG rate, int kind);
  // Any table of up to kMaxCoefficients values each (longer ones are cut);
  // a[0] is taken as 1.
  void Init(const float* b, int nb, const float* a, int na);
  void Reset();

  // Filters n samples; a null output filters in place.
  void Process(float* input, int n, float* output);

 private:
  float m_B[kMaxCoefficients] = {};
  float m_A[kMaxCoefficients] = {};
  float m_X[kMaxCoefficients] = {};  // circular input history
  float m_Y[kMaxCoefficients] = {};  // circular output history
  int m_Nb = 0;
  int m_Na = 0;
  int m_Xi = 0;  // slot of the newest input
  int m_Yi = 0;  // slot of the newest output
};
