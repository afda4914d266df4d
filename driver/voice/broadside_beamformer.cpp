// CBroadsideBeamformer: difference reference, TDOA look window, coherence detector, output gain.
#include "driver/voice/broadside_beamformer.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

int BinOf(int n, ULONG rate, float hertz) {
  return static_cast<int>(static_cast<float>(n) * hertz / static_cast<float>(rate) + 0.5f);
}

}  // namespace

CBroadsideBeamformer::CBroadsideBeamformer(ULONG rate, float nlmsMs, float frameMs, float hopMs,
                                           BOOLEAN reducedRate, float fullScale)
    : CBeamformer(rate, nlmsMs, frameMs, hopMs, reducedRate, fullScale),
      m_OutputGainOn(1),
      m_LastDifference(0.0f),
      m_W(0.0f),
      m_Tau(0.0f),
      m_S(1.0f),
      m_EnergyThreshold(fullScale * fullScale * 5e-5f),
      m_G(0.01f),
      m_Multiplier(0.15f),
      m_Smoothing(0.985f),
      m_RatioThreshold(0.316228f),
      m_CoherenceLimit(1.1f),
      m_Tdoa(m_InternalRate, fullScale),
      m_PostFilter(frameMs, hopMs, m_InternalRate),
      m_Geometry{m_N, m_Hop, m_V, m_K} {
  m_D = static_cast<int>(static_cast<float>(m_InternalRate) * NlmsLengthMs(m_InternalRate, nlmsMs) / 1000.0f * 0.25f);
  m_Nlms.SetStep(0.5f, 4.0f);
  CBroadsideBeamformer::SetCriteria(1);
  m_Bin500 = BinOf(m_N, m_InternalRate, 500.0f);
  m_Bin700 = BinOf(m_N, m_InternalRate, 700.0f);
  m_Bin1000 = BinOf(m_N, m_InternalRate, 1000.0f);
  m_Bin3000 = BinOf(m_N, m_InternalRate, 3000.0f);
  if (m_Bin3000 > m_K) m_Bin3000 = m_K;
  if (!m_Valid) return;
  const size_t h = static_cast<size_t>(m_Hop);
  const size_t n = static_cast<size_t>(m_N);
  const size_t k = static_cast<size_t>(m_K);
  const size_t v = static_cast<size_t>(m_V > 0 ? m_V : 1);
  // The estimator's spectra are read bin by bin: it must work on the core's frame.
  if (m_Tdoa.BinCount() != m_K) m_Valid = false;
  Track(m_PrimaryLine.Allocate(static_cast<size_t>(m_D) + h));
  Track(m_CosRef.Allocate(k));
  Track(m_DifferencePower.Allocate(k));
  Track(m_MicPower.Allocate(k));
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
  float* cosRef = m_CosRef.Get();
  for (int bin = m_Bin500; bin < m_Bin3000; ++bin) {
    const float f = static_cast<float>(bin) * static_cast<float>(m_InternalRate) / static_cast<float>(m_N);
    cosRef[bin] = CosFloat(kPi * f / 7000.0f);
  }
}

void CBroadsideBeamformer::SetDetector(LONG flag) {
  m_W = static_cast<float>(m_InternalRate) / 7000.0f * (flag ? 1.0f / 3.0f : 0.5f);
}

void CBroadsideBeamformer::SetCriteria(LONG criteria) {
  m_PostFilter.SetMcraParams(1, 32.0f, 0.1f);
  if (criteria == 0) {
    m_OutputGainOn = 0;
    m_PostFilter.m_TransientThreshold = 0.03f;
    m_PostFilter.m_OmegaLow = 0.6f;
    m_PostFilter.m_OmegaHigh = 1.8f;
    m_PostFilter.m_LocalTransient = 0;
    return;
  }
  m_OutputGainOn = 1;
  m_PostFilter.m_TransientThreshold = 0.04f;
  m_PostFilter.m_OmegaLow = 1.0f;
  m_PostFilter.m_OmegaHigh = 2.0f;
  if (criteria == 2) {
    m_PostFilter.m_LocalTransient = 1;
    m_Multiplier = 0.1f;
    m_Smoothing = 0.97f;
    m_RatioThreshold = 0.398107f;
    m_CoherenceLimit = 1.4f;
  } else {
    m_PostFilter.m_LocalTransient = 0;
    m_Multiplier = 0.15f;
    m_Smoothing = 0.985f;
    m_RatioThreshold = 0.316228f;
    m_CoherenceLimit = 1.1f;
  }
}

void CBroadsideBeamformer::AlignPrimary(float* m0, float* m1, int h) {
  Calibrate(m0, m1, h, true);
  DelayBlock(m_PrimaryLine, m_D, m0, m_Beam, h);
}

void CBroadsideBeamformer::FormReference(float* m0, float* m1, int h) {
  float* x = m_Reference.Get();
  for (int n = 0; n < h; ++n) {
    const float difference = m0[n] - m1[n];
    x[n] = difference - 0.5f * m_LastDifference;
    m_LastDifference = difference;
  }
}

void CBroadsideBeamformer::DetectTarget(float* m0, float* m1, int h) {
  m_Tau = m_Tdoa.Estimate(m0, m1, h);
  float energy = 0.0f;
  for (int n = 0; n < h; ++n) energy += m0[n] * m0[n];
  float c = 0.0f;
  if (energy > static_cast<float>(h) * m_EnergyThreshold) {
    const float* cr = m_Tdoa.CoherenceReal();
    const float* cosRef = m_CosRef.Get();
    for (int k = m_Bin500; k < m_Bin3000; ++k) {
      const float excess = cr[k] - cosRef[k];
      if (excess > 0.0f) c += excess;
    }
  }
  c = c - 1.0f;
  if (c < 1.0f) c = 1.0f;
  if (c > 13.0f) c = 13.0f;
  m_S = c >= m_S ? c : 0.05f * c + 0.95f * m_S;

  const float weight = (-m_W < m_Tau && m_Tau < m_W) ? 0.0f : 1.0f / m_S;
  float* weights = m_Weights.Get();
  for (int n = 0; n < h; ++n) weights[n] = weight;

  const float* re0 = m_Tdoa.Re0();
  const float* im0 = m_Tdoa.Im0();
  const float* re1 = m_Tdoa.Re1();
  const float* im1 = m_Tdoa.Im1();
  float* r = m_DifferencePower.Get();
  float* m = m_MicPower.Get();
  for (int k = 0; k < m_K; ++k) {
    const float dr = re0[k] - re1[k];
    const float di = im0[k] - im1[k];
    r[k] = dr * dr + di * di;
    m[k] = m_Side == 1 ? re1[k] * re1[k] + im1[k] * im1[k] : re0[k] * re0[k] + im0[k] * im0[k];
  }
}

void CBroadsideBeamformer::PostFilter(float* out, const float*, const float*, int h) {
  WolaAnalyze(m_Geometry, m_Window, m_KeptOut, out, m_Re, m_Im, m_OutPower);
  m_PostFilter.Feed(m_OutPower, m_DifferencePower);
  m_PostFilter.GetGains(m_Gains);
  WolaSynthesize(m_Geometry, m_Window, m_Gains, m_Re, m_Im, m_Tail, out);
  ApplyOutputGain(out, m_OutPower, h);
}

void CBroadsideBeamformer::ApplyOutputGain(float* out, const float* power, int n) {
  if (!m_OutputGainOn) return;
  float a = m_EnergyFloor;
  float b = m_EnergyFloor;
  const float* m = m_MicPower.Get();
  for (int k = m_Bin700; k < m_Bin3000; ++k) {
    a += m[k];
    b += power[k];
  }
  float r = b / a;
  if (r > m_RatioThreshold) r = 1.05f;
  float e = m_Smoothing;
  if (m_CoherenceLimit >= m_S) {
    r = r * m_Multiplier;
    e = 0.8f;
  }
  m_G = r >= m_G ? r : (1.0f - e) * r + e * m_G;
  for (int i = 0; i < n; ++i) out[i] = out[i] * m_G;
}
