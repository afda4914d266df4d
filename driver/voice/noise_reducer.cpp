// CNoiseReducer: MCRA / OM-LSA spectral suppression of microphone 0.
#include "driver/voice/noise_reducer.h"

CNoiseReducer::CNoiseReducer(ULONG rate, float frameMs, float hopMs, float fullScale)
    : CFrameProcessor(rate, 1, frameMs, hopMs, FALSE, fullScale),
      m_Estimator(frameMs, hopMs, m_InternalRate, FALSE),
      m_Geometry{m_N, m_Hop, m_V, m_K} {
  // The voice processor switches the high-pass on when it applies its settings.
  m_HighPassOn = 0;
  if (!m_Valid) return;
  const size_t n = static_cast<size_t>(m_N);
  const size_t k = static_cast<size_t>(m_K);
  const size_t v = static_cast<size_t>(m_V > 0 ? m_V : 1);
  Track(m_Window.Allocate(n));
  Track(m_Re.Allocate(n));
  Track(m_Im.Allocate(n));
  Track(m_Power.Allocate(k));
  Track(m_Gains.Allocate(k));
  Track(m_KeptInput.Allocate(v));
  Track(m_Tail.Allocate(v));
  if (!IsValid()) return;
  MakeSqrtHannWindow(m_Window, m_V, m_N);
  m_Estimator.SetParams(3, 128.0f, 0.3f);
  m_Estimator.Reset();
}

void CNoiseReducer::ProcessFrame(float* out, float* block0, float*, float*) {
  WolaAnalyze(m_Geometry, m_Window, m_KeptInput, block0, m_Re, m_Im, m_Power);
  m_Estimator.Feed(m_Power, nullptr);
  m_Estimator.GetGains(m_Gains);
  WolaSynthesize(m_Geometry, m_Window, m_Gains, m_Re, m_Im, m_Tail, out);
  m_Fill = 0;
}
