// STFT analysis, per-bin gains and overlap-add synthesis.
#include "driver/voice/modules/stft_processor.h"

#include <cmath>
#include <cstring>

#include "driver/voice/modules/module_dsp.h"
#include "driver/voice/signal_primitives.h"

bool CStftProcessor::Init(int kind, int rate, int fftSize, int frame, int hop, float fullScale) {
  Free();
  if ((kind != kOneInput && kind != kTwoInputs) || rate <= 0 || fftSize < 16 || fftSize > kMaxFft ||
      (fftSize & (fftSize - 1)) != 0 || hop <= 0 || frame < hop || frame > fftSize || frame - hop > hop)
    return false;
  m_Kind = kind;
  m_Rate = rate;
  m_N = fftSize;
  m_L = frame;
  m_Hop = hop;
  m_Bins = fftSize / 2 + 1;
  m_Overlap = frame - hop;
  m_FullScale = fullScale;
  const int total = 3 * m_Overlap + 4 * m_N + 2 * m_Bins + m_L;
  m_Memory = ModuleAllocFloats(total);
  if (m_Memory == nullptr) return false;
  float* p = m_Memory;
  m_History2 = p;
  p += m_Overlap;
  m_History1 = p;
  p += m_Overlap;
  m_Power1 = p;
  p += m_Bins;
  m_Power2 = p;
  p += m_Bins;
  m_Window = p;
  p += m_L;
  m_Tail = p;
  p += m_Overlap;
  m_Re1 = p;
  p += m_N;
  m_Im1 = p;
  p += m_N;
  m_Re2 = p;
  p += m_N;
  m_Im2 = p;
  if (kind == kOneInput) {
    m_Estimator = ModuleNew<CSpectralGainEstimator>();
    if (m_Estimator == nullptr || !m_Estimator->Init(CSpectralGainEstimator::kNoise, rate, fftSize, hop, fullScale)) {
      Free();
      return false;
    }
  } else {
    CCentreGainEstimator* centre = ModuleNew<CCentreGainEstimator>();
    m_Estimator = centre;
    if (centre == nullptr || !centre->Init(rate, fftSize, hop, fullScale)) {
      Free();
      return false;
    }
  }
  m_Ok = true;
  // Both kinds start at the -30 dB default floor; the centre extractor's
  // -20 dB is set first and the default then passed over it.
  if (kind == kTwoInputs) SetAttenuation(20);
  m_Floor = 0.031622777f;
  m_Estimator->SetFloor(m_Floor);
  Reset();
  return true;
}

void CStftProcessor::Free() {
  if (m_Estimator != nullptr) {
    m_Estimator->~CSpectralGainEstimator();
    AlignedPoolFree(m_Estimator);
    m_Estimator = nullptr;
  }
  ModuleFreeFloats(m_Memory);
  m_Ok = false;
}

void CStftProcessor::SetAttenuation(int db) {
  const int depth = db > 6 ? db : 6;
  m_Floor = std::pow(10.0f, -static_cast<float>(depth) / 20.0f);
  if (m_Estimator != nullptr) m_Estimator->SetFloor(m_Floor);
}

void CStftProcessor::Reset() {
  if (!m_Ok) return;
  const int total = 3 * m_Overlap + 4 * m_N + 2 * m_Bins + m_L;
  std::memset(m_Memory, 0, total * sizeof(float));
  MakeSqrtHannWindow(m_Window, m_Overlap, m_L);
  m_Estimator->Reset();
}

void CStftProcessor::Analyse(const float* in, float* history, float* re, float* im, float* power) {
  std::memcpy(re, history, m_Overlap * sizeof(float));
  std::memcpy(re + m_Overlap, in, m_Hop * sizeof(float));
  std::memset(re + m_L, 0, (m_N - m_L) * sizeof(float));
  std::memcpy(history, re + m_L - m_Overlap, m_Overlap * sizeof(float));
  for (int i = 0; i < m_L; ++i) re[i] *= m_Window[i];
  FftForwardReal(re, im, m_N);
  PowerSpectrum(re, im, power, m_Bins);
}

void CStftProcessor::Process(float* out, const float* in1, const float* in2) {
  if (!m_Ok) return;
  Analyse(in1, m_History1, m_Re1, m_Im1, m_Power1);
  const bool two = m_Kind == kTwoInputs && in2 != nullptr;
  if (two) Analyse(in2, m_History2, m_Re2, m_Im2, m_Power2);
  m_Estimator->Estimate(m_Power1, two ? m_Power2 : nullptr);
  const float* gains = m_Estimator->Gains();
  for (int k = 0; k < m_Bins; ++k) {
    m_Re1[k] *= gains[k];
    m_Im1[k] *= gains[k];
  }
  for (int k = m_Bins; k < m_N; ++k) {
    m_Re1[k] = m_Re1[m_N - k];
    m_Im1[k] = -m_Im1[m_N - k];
  }
  FftInverseReal(m_Re1, m_Im1, m_N);
  for (int i = 0; i < m_L; ++i) m_Re1[i] *= m_Window[i];
  for (int i = 0; i < m_Overlap; ++i) out[i] = m_Re1[i] + m_Tail[i];
  for (int i = m_Overlap; i < m_Hop; ++i) out[i] = m_Re1[i];
  std::memcpy(m_Tail, m_Re1 + m_Hop, m_Overlap * sizeof(float));
}
