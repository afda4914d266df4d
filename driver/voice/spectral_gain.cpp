// CSpectralGain: decision-directed SNR and log-spectral-amplitude gain.
#include "driver/voice/spectral_gain.h"

#include <cmath>

CSpectralGain::CSpectralGain(float frameMs, ULONG rate)
    : m_Rate(rate), m_FrameMs(frameMs), m_Gmin(0.1f), m_Alpha(0.92f), m_Countdown(1), m_Valid(true) {
  m_N = static_cast<int>(static_cast<float>(rate) * frameMs / 1000.0f + 0.5f);
  m_K = m_N / 2 + 1;
  if (m_N < 2) {
    m_Valid = false;
    return;
  }
  const size_t k = static_cast<size_t>(m_K);
  Track(m_GammaPrev.Allocate(k));
  Track(m_Xi.Allocate(k));
  Track(m_Lambda.Allocate(k));
  Track(m_G.Allocate(k));
  if (m_Valid) CSpectralGain::Reset();
}

void CSpectralGain::Feed(const float* power, const float* extra) {
  if (!m_Valid) return;
  if (m_Countdown < 1) {
    UpdateSnr(power, extra);
    ComputeGain();
    UpdateNoise(power, extra);
  } else {
    InitNoise(power, extra);
    --m_Countdown;
  }
}

void CSpectralGain::InitNoise(const float* power, const float*) {
  float* lambda = m_Lambda.Get();
  for (int k = 0; k < m_K; ++k) lambda[k] = power[k];
}

void CSpectralGain::UpdateSnr(const float* power, const float*) {
  const float* lambda = m_Lambda.Get();
  const float* g = m_G.Get();
  float* gammaPrev = m_GammaPrev.Get();
  float* xi = m_Xi.Get();
  for (int k = 0; k < m_K; ++k) {
    const float noise = lambda[k] > 1e-5f ? lambda[k] : 1e-5f;
    const float gamma = power[k] / noise;
    const float excess = gamma - 1.0f > 0.0f ? gamma - 1.0f : 0.0f;
    xi[k] = m_Alpha * g[k] * g[k] * gammaPrev[k] + (1.0f - m_Alpha) * excess;
    gammaPrev[k] = gamma;
  }
}

void CSpectralGain::ComputeGain() {
  const float* gamma = m_GammaPrev.Get();
  const float* xi = m_Xi.Get();
  float* g = m_G.Get();
  for (int k = 0; k < m_K; ++k) {
    const float r = xi[k] / (1.0f + xi[k]);
    float v = r * gamma[k];
    if (v < 1e-5f) v = 1e-5f;
    // Exponential integral E1(v), piecewise.
    float e;
    if (v < 0.1f) {
      e = -2.31f * std::log10(v) - 0.6f;
    } else if (v <= 1.0f) {
      e = 0.166f - 1.544f * std::log10(v);
    } else {
      e = std::pow(10.0f, -(0.52f * v + 0.26f));
    }
    g[k] = static_cast<float>(static_cast<double>(r) * std::exp(0.5 * static_cast<double>(e)));
  }
}

void CSpectralGain::UpdateNoise(const float*, const float*) {}

void CSpectralGain::GetGains(float* out) {
  const float* g = m_G.Get();
  for (int k = 0; k < m_K; ++k) out[k] = g[k] > m_Gmin ? g[k] : m_Gmin;
}

void CSpectralGain::Reset() {
  m_Alpha = 0.92f;
  m_Gmin = 0.1f;
  m_Countdown = 1;
  float* gammaPrev = m_GammaPrev.Get();
  float* xi = m_Xi.Get();
  float* g = m_G.Get();
  for (int k = 0; k < m_K; ++k) {
    gammaPrev[k] = 1.0f;
    xi[k] = 0.0f;
    g[k] = 1.0f;
  }
}
