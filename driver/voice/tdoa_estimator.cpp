// CTdoaEstimator: normalised cross-spectrum delay estimate of the microphone pair.
#include "driver/voice/tdoa_estimator.h"

#include <cmath>

CTdoaEstimator::CTdoaEstimator(ULONG internalRate, float fullScale)
    : m_Floor(fullScale * fullScale * 1e-5f), m_Smoothing(0.45f), m_Smooth(TRUE), m_Valid(true) {
  m_N = static_cast<int>(static_cast<float>(internalRate) * 32.0f / 1000.0f + 0.5f);
  m_K = m_N / 2 + 1;
  m_Bin500 = static_cast<int>(static_cast<float>(m_N) * 500.0f / static_cast<float>(internalRate) + 0.5f);
  m_Bin3000 = static_cast<int>(static_cast<float>(m_N) * 3000.0f / static_cast<float>(internalRate) + 0.5f);
  if (m_Bin3000 > m_K) m_Bin3000 = m_K;
  const size_t n = static_cast<size_t>(m_N);
  const size_t k = static_cast<size_t>(m_K);
  m_Valid = m_N >= 4 && m_Frame0.Allocate(n) && m_Frame1.Allocate(n) && m_Window.Allocate(n) &&
            m_Re0.Allocate(n) && m_Im0.Allocate(n) && m_Re1.Allocate(n) && m_Im1.Allocate(n) &&
            m_S00.Allocate(k) && m_S11.Allocate(k) && m_SCr.Allocate(k) && m_SCi.Allocate(k) &&
            m_RealCopy.Allocate(k) && m_WorkRe.Allocate(n) && m_WorkIm.Allocate(n);
  if (m_Valid) MakeSqrtHannWindow(m_Window, m_N / 2, m_N);
}

float CTdoaEstimator::Estimate(const float* m0, const float* m1, int h) {
  if (!m_Valid) return 0.0f;
  if (h > m_N) h = m_N;
  float* f0 = m_Frame0.Get();
  float* f1 = m_Frame1.Get();
  for (int i = 0; i < m_N - h; ++i) {
    f0[i] = f0[i + h];
    f1[i] = f1[i + h];
  }
  for (int i = 0; i < h; ++i) {
    f0[m_N - h + i] = m0[i];
    f1[m_N - h + i] = m1[i];
  }
  float* re0 = m_Re0.Get();
  float* im0 = m_Im0.Get();
  float* re1 = m_Re1.Get();
  float* im1 = m_Im1.Get();
  const float* w = m_Window.Get();
  for (int i = 0; i < m_N; ++i) {
    re0[i] = f0[i] * w[i];
    re1[i] = f1[i] * w[i];
  }
  FftForwardReal(re0, im0, m_N);
  FftForwardReal(re1, im1, m_N);

  float* s00 = m_S00.Get();
  float* s11 = m_S11.Get();
  float* scr = m_SCr.Get();
  float* sci = m_SCi.Get();
  for (int k = 0; k < m_K; ++k) {
    const float p00 = re0[k] * re0[k] + im0[k] * im0[k];
    s00[k] = m_Smooth ? (s00[k] - p00) * m_Smoothing + p00 : p00;
  }
  float* real = m_RealCopy.Get();
  float* workRe = m_WorkRe.Get();
  float* workIm = m_WorkIm.Get();
  for (int k = 0; k < m_N; ++k) {
    workRe[k] = 0.0f;
    workIm[k] = 0.0f;
  }
  for (int k = 0; k < m_K; ++k) real[k] = 0.0f;
  for (int k = m_Bin500; k < m_Bin3000; ++k) {
    const float p11 = re1[k] * re1[k] + im1[k] * im1[k];
    const float cr = re0[k] * re1[k] + im0[k] * im1[k];
    const float ci = re0[k] * im1[k] - re1[k] * im0[k];
    if (m_Smooth) {
      s11[k] = (s11[k] - p11) * m_Smoothing + p11;
      scr[k] = (scr[k] - cr) * m_Smoothing + cr;
      sci[k] = (sci[k] - ci) * m_Smoothing + ci;
    } else {
      s11[k] = p11;
      scr[k] = cr;
      sci[k] = ci;
    }
    float norm = SqrtFloat(s11[k] * s00[k]);
    if (!(norm > m_Floor)) norm = m_Floor;
    workRe[k] = scr[k] / norm;
    workIm[k] = sci[k] / norm;
    real[k] = workRe[k];
  }
  for (int j = m_K; j < m_N; ++j) {
    workRe[j] = workRe[m_N - j];
    workIm[j] = -workIm[m_N - j];
  }
  FftInverseReal(workRe, workIm, m_N);
  for (int i = 0; i < m_N; ++i) workRe[i] = std::fabs(workRe[i]);

  int peak = 0;
  for (int i = 1; i < m_N; ++i) {
    if (workRe[i] > workRe[peak]) peak = i;
  }
  float tau = peak < m_K - 1 ? static_cast<float>(peak) : static_cast<float>(peak - m_N);
  const float c = workRe[peak == 0 ? m_N - 1 : peak - 1];
  const float d = workRe[peak == m_N - 1 ? 0 : peak + 1];
  const float p = workRe[peak];
  const float e = d + c - 2.0f * p;
  if (std::fabs(e) > 1e-5f) tau = tau + 0.5f * (c - d) / e;
  return tau;
}
