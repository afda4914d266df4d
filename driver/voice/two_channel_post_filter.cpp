// CTwoChannelPostFilter: beam/reference transient ratio and presence probability.
#include "driver/voice/two_channel_post_filter.h"

#include <cmath>

namespace {

constexpr float kLambdaY = 1.67f;
constexpr float kLambdaU = 1.81f;
constexpr float kGamma0 = 4.6f;
constexpr float kBias = 1.47f;
constexpr float kAlphaD = 0.85f;

int BinOf(float frameMs, float hertz, int bins) {
  int bin = static_cast<int>(frameMs * hertz / 1000.0f + 0.5f);
  return bin > bins ? bins : bin;
}

}  // namespace

CTwoChannelPostFilter::CTwoChannelPostFilter(float frameMs, float hopMs, ULONG rate)
    : CSpectralGain(frameMs, rate),
      m_OmegaLow(0.3f),
      m_OmegaHigh(1.2f),
      m_TransientThreshold(0.03f),
      m_LocalTransient(0),
      m_Beam(frameMs, hopMs, rate, TRUE),
      m_Reference(frameMs, hopMs, rate, TRUE) {
  m_Bin500 = BinOf(frameMs, 500.0f, m_K);
  m_Bin3000 = BinOf(frameMs, 3000.0f, m_K);
  if (!m_Valid) return;
  const size_t k = static_cast<size_t>(m_K);
  Track(m_Measure.Allocate(k));
  Track(m_P.Allocate(k));
  Track(m_Averaged.Allocate(k));
  if (!IsValid()) return;
  CTwoChannelPostFilter::Reset();
  float* g = m_G.Get();
  float* averaged = m_Averaged.Get();
  for (int i = 0; i < m_K; ++i) {
    g[i] = 1.0f;
    averaged[i] = 1.0f;
  }
}

void CTwoChannelPostFilter::SetMcraParams(int m, float b, float alphaP) {
  m_Beam.SetParams(m, b, alphaP);
  m_Reference.SetParams(m, b, alphaP);
}

void CTwoChannelPostFilter::UpdateNoise(const float* power, const float* extra) {
  if (extra == nullptr) return;
  m_Beam.Feed(power, nullptr);
  m_Reference.Feed(extra, nullptr);
  const float* sy = m_Beam.Smoothed();
  const float* ly = m_Beam.Noise();
  const float* su = m_Reference.Smoothed();
  const float* lu = m_Reference.Noise();
  float* measure = m_Measure.Get();
  for (int k = 0; k < m_K; ++k) {
    if (sy[k] <= kLambdaY * ly[k]) {
      measure[k] = 0.0f;
    } else if (su[k] <= kLambdaU * lu[k]) {
      measure[k] = 1.0f;
    } else {
      const float omega = (sy[k] - ly[k]) / (su[k] - lu[k]);
      if (omega > m_OmegaHigh) {
        measure[k] = 1.0f;
      } else if (omega < m_OmegaLow) {
        measure[k] = 0.0f;
      } else {
        measure[k] = (omega - m_OmegaLow) / (m_OmegaHigh - m_OmegaLow);
      }
    }
  }

  float mean = 0.0f;
  if (m_Bin3000 > m_Bin500) {
    for (int k = m_Bin500; k < m_Bin3000; ++k) mean += measure[k];
    mean = mean / static_cast<float>(m_Bin3000 - m_Bin500);
  }
  float* q = m_P.Get();
  if (m_TransientThreshold >= mean) {
    for (int k = 0; k < m_K; ++k) q[k] = 1.0f;
  } else {
    for (int k = 0; k < m_K; ++k) {
      const float noise = ly[k] > 1e-5f ? ly[k] : 1e-5f;
      const float gs = power[k] / noise;
      const float shaped = (kGamma0 - gs) / (kGamma0 - 1.0f);
      const float fromMeasure = 1.0f - measure[k];
      if (gs <= 1.0f) {
        q[k] = 1.0f;
      } else if (!m_LocalTransient && gs > kGamma0) {
        q[k] = 0.0f;
      } else {
        q[k] = shaped > fromMeasure ? shaped : fromMeasure;
      }
    }
  }

  const float* xi = m_Xi.Get();
  const float* gamma = m_GammaPrev.Get();
  float* lambda = m_Lambda.Get();
  for (int k = 0; k < m_K; ++k) {
    const float v = xi[k] * gamma[k] / (xi[k] + 1.0f);
    float denominator = 1.0f - q[k] + q[k] * (1.0f + xi[k]) * std::exp(-v);
    if (denominator < 1e-5f) denominator = 1e-5f;
    const float p = (1.0f - q[k]) / denominator;
    q[k] = p;
    const float a = (1.0f - kAlphaD) * p + kAlphaD;
    lambda[k] = (1.0f - a) * kBias * power[k] + a * lambda[k];
  }
}

void CTwoChannelPostFilter::GetGains(float* out) {
  const float* g = m_G.Get();
  const float* p = m_P.Get();
  float* averaged = m_Averaged.Get();
  for (int k = 0; k < m_K; ++k) {
    const float gain = std::pow(g[k], p[k]) * std::pow(m_Gmin, 1.0f - p[k]);
    averaged[k] = (gain + averaged[k]) / 2.0f;
    out[k] = averaged[k];
  }
}

void CTwoChannelPostFilter::Reset() {
  m_OmegaLow = 0.3f;
  m_OmegaHigh = 1.2f;
  m_TransientThreshold = 0.03f;
  m_LocalTransient = 0;
  float* p = m_P.Get();
  for (int k = 0; k < m_K; ++k) p[k] = 1.0f;
  m_Beam.Reset();
  m_Reference.Reset();
  CSpectralGain::Reset();
}
