// CFractionalDelay: 21-tap Lagrange interpolation.
#include "driver/voice/fractional_delay.h"

CFractionalDelay::CFractionalDelay(float b) {
  if (!(b >= 0.0f)) b = 0.0f;
  m_A = static_cast<int>(b);
  m_F = b - static_cast<float>(m_A);
  for (int m = -kHalfTaps; m <= kHalfTaps; ++m) {
    double product = 1.0;
    for (int j = -kHalfTaps; j <= kHalfTaps; ++j) {
      if (j == m) continue;
      product *= (static_cast<double>(m_F) - j) / static_cast<double>(m - j);
    }
    m_L[m + kHalfTaps] = static_cast<float>(product);
  }
}

float CFractionalDelay::Apply(const float* x) const {
  float acc = 0.0f;
  for (int m = -kHalfTaps; m <= kHalfTaps; ++m) acc += m_L[m + kHalfTaps] * x[m - kHalfTaps];
  return acc;
}
