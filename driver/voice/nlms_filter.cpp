// CNlmsFilter: normalised LMS with weighted updates and a divergence reset.
#include "driver/voice/nlms_filter.h"

#include <cmath>

namespace {

// The filter's dot products keep this many partial sums: lane j takes taps
// j, j + 16, j + 32, ... in order, and the lanes are combined in a fixed
// pairwise order, so the sum is the same on every run and for any vector
// width the compiler picks, while the adds no longer wait on each other.
constexpr int kLanes = 16;

float CombineLanes(float* acc) {
  for (int width = kLanes / 2; width > 0; width /= 2) {
    for (int j = 0; j < width; ++j) acc[j] += acc[j + width];
  }
  return acc[0];
}

// sum of w[k] x[k] over k < n.
float LaneDot(const float* __restrict w, const float* __restrict x, int n) {
  float acc[kLanes] = {};
  const int whole = n - n % kLanes;
  for (int k = 0; k < whole; k += kLanes) {
    for (int j = 0; j < kLanes; ++j) acc[j] += w[k + j] * x[k + j];
  }
  for (int k = whole; k < n; ++k) acc[k - whole] += w[k] * x[k];
  return CombineLanes(acc);
}

// w[k] += g x[k], and the sum of the new w[k] x[k] in one pass: each lane
// adds the same products in the same order as LaneDot would.
float LaneAdaptDot(float* __restrict w, const float* __restrict x, int n, float g) {
  float acc[kLanes] = {};
  const int whole = n - n % kLanes;
  for (int k = 0; k < whole; k += kLanes) {
    for (int j = 0; j < kLanes; ++j) {
      const float updated = w[k + j] + g * x[k + j];
      w[k + j] = updated;
      acc[j] += updated * x[k + j];
    }
  }
  for (int k = whole; k < n; ++k) {
    w[k] += g * x[k];
    acc[k - whole] += w[k] * x[k];
  }
  return CombineLanes(acc);
}

float LambdaFor(int taps, ULONG rate) {
  // A time constant equal to the filter length, kept within 20..64 ms.
  float t = static_cast<float>(taps) * 1000.0f / static_cast<float>(rate);
  if (t < 20.0f) t = 20.0f;
  if (t > 64.0f) t = 64.0f;
  return std::exp(-1000.0f / (static_cast<float>(rate) * t));
}

}  // namespace

CNlmsFilter::CNlmsFilter(ULONG rate, float lengthMs, float blockMs, float fullScale)
    : m_Rate(rate == 0 ? 16000 : rate), m_FullScale(fullScale), m_Pos(0), m_Valid(true) {
  m_L = static_cast<int>(static_cast<float>(m_Rate) * lengthMs / 1000.0f + 0.5f);
  if (m_L > kMaxTaps) m_L = kMaxTaps;
  if (m_L < 1) m_L = 1;
  m_Period = 2;
  m_Floor = fullScale * fullScale * 1e-5f;
  m_B = static_cast<int>(static_cast<float>(m_Rate) * blockMs / 1000.0f + 0.5f);
  if (m_B < 1) m_B = 1;
  m_Mu = 0.58f / static_cast<float>(m_L);
  if (m_Mu > 0.01f) m_Mu = 0.01f;
  m_Lambda = LambdaFor(m_L, m_Rate);
  m_Beta = 0.1f;
  m_Normaliser = m_Floor;
  m_Valid = m_History.Allocate(2 * static_cast<size_t>(m_L)) && m_W.Allocate(static_cast<size_t>(m_L)) &&
            m_Weights.Allocate(static_cast<size_t>(m_B));
  if (m_Valid) Reset();
}

void CNlmsFilter::ClearHistory() {
  float* h = m_History.Get();
  for (int i = 0; i < 2 * m_L; ++i) h[i] = 0.0f;
  float* w = m_W.Get();
  for (int i = 0; i < m_L; ++i) w[i] = 0.0f;
  m_Pos = 0;
}

void CNlmsFilter::Reset() {
  if (!m_Valid) return;
  ClearHistory();
  m_Counter = 0;
  m_Px = m_Floor;
  m_Pe = m_Floor;
  float* weights = m_Weights.Get();
  for (int i = 0; i < m_B; ++i) weights[i] = 1.0f;
}

void CNlmsFilter::SetStep(float a, float beta) {
  m_Mu = a / static_cast<float>(m_L);
  if (m_Mu > 0.01f) m_Mu = 0.01f;
  m_Lambda = LambdaFor(m_L, m_Rate);
  m_Beta = beta;
  m_Period = 1;
}

float CNlmsFilter::FirOutput() const { return LaneDot(m_W.Get(), m_History.Get() + m_Pos, m_L); }

float CNlmsFilter::AdaptAndFilter(float g) { return LaneAdaptDot(m_W.Get(), m_History.Get() + m_Pos, m_L, g); }

void CNlmsFilter::Process(const float* x, const float* d, float* e, float* y, int n) {
  if (!m_Valid) return;
  // More than a block would read the adaptation-weight array past its end.
  if (n > m_B) n = m_B;
  float* history = m_History.Get();
  const float* weights = m_Weights.Get();
  for (int i = 0; i < n; ++i) {
    m_Pos = m_Pos == 0 ? m_L - 1 : m_Pos - 1;
    history[m_Pos] = x[i];
    history[m_Pos + m_L] = x[i];

    float yi = FirOutput();
    float ei = d[i] - yi;
    const float x2 = x[i] * x[i];
    m_Px = (m_Px - x2) * m_Lambda + x2;
    const float e2 = ei * ei;
    m_Pe = (m_Pe - e2) * m_Lambda + e2;

    if (weights[i] > 1e-5f && i % m_Period == 0) {
      m_Normaliser = m_Beta * m_Pe + m_Px;
      if (m_Normaliser < m_Floor) m_Normaliser = m_Floor;
      const float g = m_Mu * weights[i] * ei / m_Normaliser;
      m_Counter += 1;
      yi = AdaptAndFilter(g);
      ei = d[i] - yi;
      m_Counter += 1;
    }
    y[i] = yi;
    e[i] = ei;
  }
}

void CNlmsFilter::CheckDivergence(LONG threshold, LONG restart) {
  if (!m_Valid || m_Counter < threshold) return;
  const float* w = m_W.Get();
  float early = 0.0f;
  float late = 0.0f;
  const int half = m_L / 2;
  for (int k = 0; k < half; ++k) early += std::fabs(w[k]);
  for (int k = half; k < m_L; ++k) late += std::fabs(w[k]);
  if (late > 0.5f * early) {
    ClearHistory();
    m_Counter = 0;
  } else {
    m_Counter = restart;
  }
}
