// CEchoCanceller: NLMS echo removal with activity gating and an MCRA post-filter.
#include "driver/voice/echo_canceller.h"

namespace {
constexpr float kEmphasis = 0.95f;
}

CEchoCanceller::CEchoCanceller(LONG echoMode, ULONG rate, float frameMs, float hopMs, float nlmsMs,
                               BOOLEAN reducedRate, float fullScale)
    : CFrameProcessor(rate, 2, frameMs, hopMs, reducedRate, fullScale),
      m_EchoMode(0),
      m_Nlms(m_InternalRate, nlmsMs, hopMs, fullScale),
      m_Detector(m_InternalRate, fullScale),
      m_LastReference(0.0f),
      m_LastMicrophone(0.0f),
      m_LastOutput(0.0f),
      m_LastEstimate(0.0f),
      m_DivergenceThreshold(static_cast<LONG>(2 * m_InternalRate)),
      m_DivergenceRestart(static_cast<LONG>(m_InternalRate)),
      m_Estimator(frameMs, hopMs, m_InternalRate),
      m_Geometry{m_N, m_Hop, m_V, m_K} {
  SetEchoMode(echoMode);
  if (!m_Valid) return;
  const size_t n = static_cast<size_t>(m_N);
  const size_t k = static_cast<size_t>(m_K);
  const size_t v = static_cast<size_t>(m_V > 0 ? m_V : 1);
  Track(m_EchoEstimate.Allocate(static_cast<size_t>(m_Hop)));
  Track(m_Window.Allocate(n));
  Track(m_KeptError.Allocate(v));
  Track(m_KeptEcho.Allocate(v));
  Track(m_Re.Allocate(n));
  Track(m_Im.Allocate(n));
  Track(m_ErrorPower.Allocate(k));
  Track(m_EchoPower.Allocate(k));
  Track(m_Gains.Allocate(k));
  Track(m_Tail.Allocate(v));
  if (!IsValid()) return;
  m_HighPassOn = 1;
  m_PostFilterOn = 1;
  m_Nlms.Reset();
  MakeSqrtHannWindow(m_Window, m_V, m_N);
}

void CEchoCanceller::SetEchoMode(LONG mode) {
  // The mode comes from the registry: an unknown value would pick no step size or gating.
  if (mode < 0 || mode > 3) mode = 0;
  m_EchoMode = mode;
  if (mode == 0 || mode == 2) {
    m_Nlms.SetStep(0.4f, 5.0f);
  } else {
    m_Nlms.SetStep(0.7f, 0.75f);
  }
}

void CEchoCanceller::ProcessFrame(float* out, float* block0, float* block1, float*) {
  ProcessFrame(out, block0, block1);
}

void CEchoCanceller::ProcessFrame(float* out, float* reference, float* microphone) {
  const int h = m_Hop;
  float* weights = m_Nlms.Weights();
  float* estimate = m_EchoEstimate.Get();
  const bool gated = Gated();
  if (gated) {
    m_Nlms.CheckDivergence(m_DivergenceThreshold, m_DivergenceRestart);
    for (int n = 0; n < h; ++n) {
      const float r = reference[n];
      reference[n] = r - kEmphasis * m_LastReference;
      m_LastReference = r;
      const float m = microphone[n];
      microphone[n] = m - kEmphasis * m_LastMicrophone;
      m_LastMicrophone = m;
      weights[n] = m_Detector.Update(reference[n]) ? 1.0f : 0.0f;
    }
  } else {
    for (int n = 0; n < h; ++n) weights[n] = 1.0f;
  }

  m_Nlms.Process(reference, microphone, out, estimate, h);

  if (gated) {
    for (int n = 0; n < h; ++n) {
      out[n] = out[n] + kEmphasis * m_LastOutput;
      m_LastOutput = out[n];
      estimate[n] = estimate[n] + kEmphasis * m_LastEstimate;
      m_LastEstimate = estimate[n];
    }
  }

  if (m_PostFilterOn) {
    WolaAnalyze(m_Geometry, m_Window, m_KeptEcho, estimate, m_Re, m_Im, m_EchoPower);
    WolaAnalyze(m_Geometry, m_Window, m_KeptError, out, m_Re, m_Im, m_ErrorPower);
    m_Estimator.Feed(m_ErrorPower, m_EchoPower);
    m_Estimator.GetGains(m_Gains);
    WolaSynthesize(m_Geometry, m_Window, m_Gains, m_Re, m_Im, m_Tail, out);
  }
  m_Fill = 0;
}
