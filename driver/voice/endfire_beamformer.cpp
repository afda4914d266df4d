// CEndfireBeamformer: delay-and-subtract beams along the microphone axis.
#include "driver/voice/endfire_beamformer.h"

float CEndfireBeamformer::DelayFor(ULONG internalRate, float spacingMm) {
  return static_cast<float>(internalRate) * spacingMm / 1000.0f / kSpeedOfSound;
}

CEndfireBeamformer::CEndfireBeamformer(ULONG rate, float nlmsMs, float frameMs, float hopMs, BOOLEAN reducedRate,
                                       float spacingMm, float fullScale)
    : CBeamformer(rate, nlmsMs, frameMs, hopMs, reducedRate, fullScale),
      m_SpacingMm(spacingMm),
      m_B(DelayFor(m_InternalRate, spacingMm)),
      m_C(static_cast<int>(m_B + 0.5f)),
      m_Fractional(false),
      m_Delay0(m_B),
      m_Delay1(m_B),
      m_Threshold(2.0f),
      m_BeamSmoothing(0.7f),
      m_Bins{},
      m_PostFilter(frameMs, hopMs, m_InternalRate),
      m_Geometry{m_N, m_Hop, m_V, m_K} {
  const float lengthMs = NlmsLengthMs(m_InternalRate, nlmsMs);
  if (m_InternalRate == 8000) {
    m_D = static_cast<int>(lengthMs * 8000.0f / 1000.0f * 0.5f);
  } else {
    m_D = static_cast<int>(static_cast<float>(m_InternalRate) * lengthMs / 1000.0f * 0.25f);
  }
  m_Nlms.SetStep(0.2f, 1.0f);
  m_PostFilter.m_TransientThreshold = 0.04f;
  m_PostFilter.m_OmegaLow = 0.8f;
  m_PostFilter.m_OmegaHigh = 1.5f;
  m_PostFilter.SetMcraParams(1, 64.0f, 0.1f);

  // Delay set-up: integer delay c unless b is more than 0.15 sample from it.
  if (m_C < 0) m_C = 0;
  const float miss = m_B - static_cast<float>(m_C);
  m_Fractional = miss > 0.15f || miss < -0.15f;
  if (m_Fractional) {
    const int a = m_Delay1.IntegerPart();
    m_Lookback = (a > CFractionalDelay::kHalfTaps ? a : CFractionalDelay::kHalfTaps) + CFractionalDelay::kHalfTaps;
  } else {
    m_Lookback = m_C;
  }
  for (int i = 0; i < 4; ++i) {
    static const float kHertz[4] = {500.0f, 1500.0f, 2500.0f, 3500.0f};
    int bin = static_cast<int>(static_cast<float>(m_N) * kHertz[i] / static_cast<float>(m_InternalRate) + 0.5f);
    m_Bins[i] = bin < m_K ? bin : m_K - 1;
  }
  if (!m_Valid) return;
  const size_t h = static_cast<size_t>(m_Hop);
  const size_t n = static_cast<size_t>(m_N);
  const size_t k = static_cast<size_t>(m_K);
  const size_t v = static_cast<size_t>(m_V > 0 ? m_V : 1);
  Track(m_PrimaryLine.Allocate(static_cast<size_t>(m_D) + h));
  Track(m_History0.Allocate(static_cast<size_t>(m_Lookback) + h));
  Track(m_History1.Allocate(static_cast<size_t>(m_Lookback) + h));
  Track(m_Front.Allocate(h));
  Track(m_KeptBack.Allocate(v));
  Track(m_KeptFront.Allocate(v));
  Track(m_BackPower.Allocate(k));
  Track(m_FrontPower.Allocate(k));
  Track(m_SmoothedBack.Allocate(k));
  Track(m_SmoothedFront.Allocate(k));
  Track(m_Window.Allocate(n));
  Track(m_Re.Allocate(n));
  Track(m_Im.Allocate(n));
  Track(m_KeptOut.Allocate(v));
  Track(m_Tail.Allocate(v));
  Track(m_OutPower.Allocate(k));
  Track(m_Gains.Allocate(k));
  if (!IsValid()) return;
  MakeSqrtHannWindow(m_Window, m_V, m_N);
  SetDetector(0);
}

void CEndfireBeamformer::SetDetector(LONG flag) { m_Threshold = flag ? 4.0f : 2.0f; }

void CEndfireBeamformer::SetCriteria(LONG criteria) {
  if (criteria == 0) {
    m_PostFilter.m_TransientThreshold = 0.03f;
    m_PostFilter.m_OmegaLow = 0.5f;
    m_PostFilter.m_OmegaHigh = 1.2f;
  } else if (criteria == 2) {
    m_PostFilter.m_TransientThreshold = 0.05f;
    m_PostFilter.m_OmegaLow = 1.0f;
    m_PostFilter.m_OmegaHigh = 2.0f;
  } else {
    m_PostFilter.m_TransientThreshold = 0.04f;
    m_PostFilter.m_OmegaLow = 0.8f;
    m_PostFilter.m_OmegaHigh = 1.5f;
  }
}

void CEndfireBeamformer::AlignPrimary(float* m0, float*, int h) { DelayBlock(m_PrimaryLine, m_D, m0, m_Beam, h); }

void CEndfireBeamformer::FormReference(float* m0, float* m1, int h) {
  Calibrate(m0, m1, h, false);
  float* h0 = m_History0.Get();
  float* h1 = m_History1.Get();
  const int p = m_Lookback;
  for (int n = 0; n < h; ++n) {
    h0[p + n] = m0[n];
    h1[p + n] = m1[n];
  }
  float* x = m_Reference.Get();
  float* front = m_Front.Get();
  if (m_Fractional) {
    // Microphone 1 read f ahead of a delay of 10 + a samples: the whole delay
    // b is compensated, so the back beam nulls the talker at any spacing.
    const int plain = CFractionalDelay::kHalfTaps + m_Delay1.IntegerPart();
    for (int n = 0; n < h; ++n) {
      x[n] = m_Delay1.Apply(h1 + p + n) - h0[p + n - plain];
      front[n] = m_Delay0.Apply(h0 + p + n) - h1[p + n - plain];
    }
  } else {
    for (int n = 0; n < h; ++n) {
      x[n] = h1[p + n] - h0[p + n - m_C];
      front[n] = h0[p + n] - h1[p + n - m_C];
    }
  }
  for (int n = 0; n < p; ++n) {
    h0[n] = h0[h + n];
    h1[n] = h1[h + n];
  }
}

void CEndfireBeamformer::DetectTarget(float*, float*, int h) {
  WolaAnalyze(m_Geometry, m_Window, m_KeptBack, m_Reference, m_Re, m_Im, m_BackPower);
  WolaAnalyze(m_Geometry, m_Window, m_KeptFront, m_Front, m_Re, m_Im, m_FrontPower);
  float* sb = m_SmoothedBack.Get();
  float* sf = m_SmoothedFront.Get();
  const float* pb = m_BackPower.Get();
  const float* pf = m_FrontPower.Get();
  const float keep = m_BeamSmoothing;
  for (int k = 0; k < m_K; ++k) {
    sb[k] = keep * sb[k] + (1.0f - keep) * pb[k];
    sf[k] = keep * sf[k] + (1.0f - keep) * pf[k];
  }
  float ratio = 0.0f;
  int from = m_Bins[0];
  for (int band = 1; band < 4; ++band) {
    float frontSum = 0.0f;
    float backSum = 0.0f;
    for (int k = from; k <= m_Bins[band]; ++k) {
      frontSum += sf[k];
      backSum += sb[k];
    }
    from = m_Bins[band] + 1;
    const float r = frontSum / (backSum > m_EnergyFloor ? backSum : m_EnergyFloor);
    if (r > ratio) ratio = r;
  }
  const float weight = m_Threshold > ratio ? 1.0f : 0.0f;
  float* weights = m_Weights.Get();
  for (int n = 0; n < h; ++n) weights[n] = weight;
}

void CEndfireBeamformer::PostFilter(float* out, const float*, const float*, int) {
  WolaAnalyze(m_Geometry, m_Window, m_KeptOut, out, m_Re, m_Im, m_OutPower);
  m_PostFilter.Feed(m_OutPower, m_BackPower);
  m_PostFilter.GetGains(m_Gains);
  WolaSynthesize(m_Geometry, m_Window, m_Gains, m_Re, m_Im, m_Tail, out);
}
