// CMcraEstimator: minimum tracking over sub-windows, presence probability, OM-LSA gain.
#include "driver/voice/mcra_estimator.h"

#include <cmath>

namespace {

int BinOf(float frameMs, float hertz, int bins) {
  int bin = static_cast<int>(frameMs * hertz / 1000.0f + 0.5f);
  return bin > bins ? bins : bin;
}

}  // namespace

CMcraEstimator::CMcraEstimator(float frameMs, float hopMs, ULONG rate, BOOLEAN estimatorOnly)
    : CSpectralGain(frameMs, rate),
      m_EstimatorOnly(estimatorOnly),
      m_M(1),
      m_HopMs(hopMs),
      m_AlphaD(0.85f),
      m_AlphaP(0.3f),
      m_SubIndex(0),
      m_FrameCount(0),
      m_Window{} {
  m_Bin1000 = BinOf(frameMs, 1000.0f, m_K);
  m_Bin3000 = BinOf(frameMs, 3000.0f, m_K);
  m_AlphaS = 1.0f - hopMs / 64.0f;
  if (m_AlphaS < 0.2f) m_AlphaS = 0.2f;
  m_FramesPerSub = hopMs > 0.0f ? static_cast<int>(192.0f / hopMs) : 1;
  if (m_FramesPerSub < 1) m_FramesPerSub = 1;
  if (!m_Valid) return;
  const size_t k = static_cast<size_t>(m_K);
  Track(m_S.Allocate(k));
  Track(m_Smin.Allocate(k));
  Track(m_P.Allocate(k));
  Track(m_Delta.Allocate(k));
  Track(m_Sub.Allocate(k * kSubWindows));
  if (m_Valid) CMcraEstimator::Reset();
}

void CMcraEstimator::BuildWindow() {
  for (float& c : m_Window) c = 0.0f;
  if (m_M <= 0) {
    m_Window[0] = 1.0f;
    return;
  }
  float sum = 0.0f;
  for (int i = 0; i <= 2 * m_M; ++i) {
    m_Window[i] = (1.0f - std::cos(static_cast<float>(i + 1) * 3.14159265358979323846f /
                                   static_cast<float>(m_M + 1))) /
                  2.0f;
    sum += m_Window[i];
  }
  for (int i = 0; i <= 2 * m_M; ++i) m_Window[i] = m_Window[i] / sum;
}

void CMcraEstimator::SetParams(int m, float b, float alphaP) {
  if (m < 0) m = 0;
  if (m > kMaxHalfWidth) m = kMaxHalfWidth;
  m_AlphaS = b != 0.0f ? 1.0f - m_HopMs / b : 0.2f;
  if (m_AlphaS < 0.2f) m_AlphaS = 0.2f;
  m_AlphaP = alphaP;
  if (m != m_M) {
    m_M = m;
    BuildWindow();
  }
}

float CMcraEstimator::SmoothedAt(const float* power, int k) const {
  if (k < m_M || k >= m_K - m_M) return power[k];
  float acc = 0.0f;
  for (int i = 0; i <= 2 * m_M; ++i) acc += m_Window[i] * power[k - m_M + i];
  return acc;
}

void CMcraEstimator::InitNoise(const float* power, const float* extra) {
  float* s = m_S.Get();
  float* smin = m_Smin.Get();
  float* sub = m_Sub.Get();
  for (int k = 0; k < m_K; ++k) {
    s[k] = SmoothedAt(power, k);
    smin[k] = s[k];
    sub[k] = s[k];
  }
  m_FrameCount = 1;
  m_SubIndex = 0;
  CSpectralGain::InitNoise(power, extra);
}

void CMcraEstimator::UpdateSnr(const float* power, const float* extra) {
  if (!m_EstimatorOnly) CSpectralGain::UpdateSnr(power, extra);
}

void CMcraEstimator::ComputeGain() {
  if (!m_EstimatorOnly) CSpectralGain::ComputeGain();
}

void CMcraEstimator::UpdateNoise(const float* power, const float*) {
  float* s = m_S.Get();
  float* smin = m_Smin.Get();
  float* p = m_P.Get();
  float* lambda = m_Lambda.Get();
  const float* delta = m_Delta.Get();
  float* sub = m_Sub.Get();

  for (int k = 0; k < m_K; ++k) s[k] = m_AlphaS * s[k] + (1.0f - m_AlphaS) * SmoothedAt(power, k);

  float* current = sub + static_cast<size_t>(m_SubIndex) * static_cast<size_t>(m_K);
  for (int k = 0; k < m_K; ++k) {
    if (s[k] < smin[k]) smin[k] = s[k];
    if (s[k] < current[k]) current[k] = s[k];
  }

  ++m_FrameCount;
  if (m_FrameCount % m_FramesPerSub == 0) {
    ++m_SubIndex;
    const int used = m_FrameCount > kSubWindows * m_FramesPerSub ? kSubWindows : m_SubIndex;
    for (int k = 0; k < m_K; ++k) {
      float least = 1e25f;
      for (int u = 0; u < used; ++u) {
        const float v = sub[static_cast<size_t>(u) * static_cast<size_t>(m_K) + static_cast<size_t>(k)];
        if (v < least) least = v;
      }
      smin[k] = least;
    }
    if (m_SubIndex >= kSubWindows) m_SubIndex = 0;
    float* fresh = sub + static_cast<size_t>(m_SubIndex) * static_cast<size_t>(m_K);
    for (int k = 0; k < m_K; ++k) fresh[k] = 1e25f;
  }

  for (int k = 0; k < m_K; ++k) {
    const float floor = smin[k] > 1e-5f ? smin[k] : 1e-5f;
    const float indicator = s[k] / floor > delta[k] ? 1.0f : 0.0f;
    p[k] = m_AlphaP * p[k] + (1.0f - m_AlphaP) * indicator;
    const float a = m_AlphaD + (1.0f - m_AlphaD) * p[k];
    lambda[k] = a * lambda[k] + (1.0f - a) * power[k];
  }
}

void CMcraEstimator::GetGains(float* out) {
  const float* g = m_G.Get();
  const float* p = m_P.Get();
  for (int k = 0; k < m_K; ++k) out[k] = std::pow(g[k], p[k]) * std::pow(m_Gmin, 1.0f - p[k]);
}

void CMcraEstimator::Reset() {
  BuildWindow();
  float* delta = m_Delta.Get();
  for (int k = 0; k < m_K; ++k) {
    if (k < m_Bin1000) {
      delta[k] = 2.0f;
    } else if (k < m_Bin3000) {
      delta[k] = 2.0f + 3.0f * static_cast<float>(k - m_Bin1000) / static_cast<float>(m_Bin3000 - m_Bin1000);
    } else {
      delta[k] = 5.0f;
    }
  }
  float* sub = m_Sub.Get();
  for (size_t i = 0; i < static_cast<size_t>(m_K) * kSubWindows; ++i) sub[i] = 1e25f;
  m_SubIndex = 0;
  m_FrameCount = 0;
  float* p = m_P.Get();
  for (int k = 0; k < m_K; ++k) p[k] = 1.0f;
  CSpectralGain::Reset();
}
