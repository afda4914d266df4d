// Effect module B: loudness measurement, onset and quiet tracking, gain law.
#include "driver/voice/modules/loudness_leveler.h"

#include <cmath>
#include <cstring>

#include "driver/core/dsp_pool.h"

namespace {

constexpr float kEps = 2.220446e-16f;
constexpr float kSqrt2 = 1.41421356f;
constexpr int kMomentaryFrames = 40;
constexpr int kShortTermFrames = 300;
constexpr int kLerFrames = 100;
constexpr float kDecay = 0.12f;  // peak-hold and slope-peak fall per frame

// 48 kHz sections {a1, a2, b0, b1, b2}: the BS.1770 K-weighting pre-filter
// and RLB high-pass, and the Butterworth crossovers of the LER bands.
constexpr float kKStage1[5] = {-1.69065929318241f, 0.73248077421585f, 1.53512485958697f, -2.69169618940638f,
                               1.19839281085285f};
constexpr float kKStage2[5] = {-1.99004745483398f, 0.99007225036621f, 1.0f, -2.0f, 1.0f};
constexpr float kLow1000[5] = {-1.8153411f, 0.83100557f, 0.0039161267f, 0.0078322534f, 0.0039161267f};
constexpr float kHigh1000[5] = {-1.8153411f, 0.83100557f, 0.91158664f, -1.8231733f, 0.91158664f};
constexpr float kLow2000[5] = {-1.6329932f, 0.69059891f, 0.014401441f, 0.028802881f, 0.014401441f};
constexpr float kHigh2000[5] = {-1.6329932f, 0.69059891f, 0.83089805f, -1.6617961f, 0.83089805f};
constexpr float kLow4000[5] = {-1.2796325f, 0.47759226f, 0.049489956f, 0.098979913f, 0.049489956f};
constexpr float kHigh4000[5] = {-1.2796325f, 0.47759226f, 0.68930614f, -1.3786123f, 0.68930614f};

float* DspFloats(int count) {
  auto* p = static_cast<float*>(DspPoolAllocateArray(static_cast<SIZE_T>(count), sizeof(float)));
  if (p != nullptr) std::memset(p, 0, static_cast<size_t>(count) * sizeof(float));
  return p;
}
void DspFree(float*& p) {
  DspPoolFree(p);
  p = nullptr;
}
inline float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
inline float PowerDb(float x) { return 10.0f * std::log10(x + kEps); }

}  // namespace

// ---- CLevelerBiquad --------------------------------------------------------------------

CLevelerBiquad CLevelerBiquad::Design(const float (&c)[5], int rate) {
  CLevelerBiquad q;
  q.a1 = c[0];
  q.a2 = c[1];
  q.b0 = c[2];
  q.b1 = c[3];
  q.b2 = c[4];
  if (rate == 48000 || rate <= 0) return q;
  // Back through the bilinear transform: s = (1/K)(1 - z^-1)/(1 + z^-1) gives
  // a0 = 1 + K/Q + K^2, a1 = 2(K^2 - 1)/a0, a2 = (1 - K/Q + K^2)/a0 and the
  // low-, band- and high-pass weights from b0 + b1 + b2, b0 - b2, b0 - b1 + b2.
  const double a1 = c[0], a2 = c[1], b0 = c[2], b1 = c[3], b2 = c[4];
  const double k = std::sqrt((1.0 + a1 + a2) / (1.0 - a1 + a2));
  const double a0 = 4.0 / (1.0 - a1 + a2);
  const double kOverQ = a0 * (1.0 - a2) / 2.0;
  const double q0 = k / kOverQ;
  const double low = (b0 + b1 + b2) * a0 / (4.0 * k * k);
  const double band = (b0 - b2) * a0 / (2.0 * kOverQ);
  const double high = (b0 - b1 + b2) * a0 / 4.0;
  const double kr = std::tan(std::atan(k) * 48000.0 / rate);
  const double kq = kr / q0;
  const double n0 = 1.0 + kq + kr * kr;
  q.a1 = static_cast<float>(2.0 * (kr * kr - 1.0) / n0);
  q.a2 = static_cast<float>((1.0 - kq + kr * kr) / n0);
  q.b0 = static_cast<float>((high + band * kq + low * kr * kr) / n0);
  q.b1 = static_cast<float>(2.0 * (low * kr * kr - high) / n0);
  q.b2 = static_cast<float>((high - band * kq + low * kr * kr) / n0);
  return q;
}

CLevelerBiquad CLevelerBiquad::KWeighting(int stage, int rate) { return Design(stage == 1 ? kKStage1 : kKStage2, rate); }

void CLevelerBiquad::Process(float* x, int n) {
  for (int i = 0; i < n; ++i) {
    const float in = x[i];
    const float y = b0 * in + z1;
    z1 = b1 * in - a1 * y + z2;
    z2 = b2 * in - a2 * y;
    x[i] = y;
  }
}

// ---- CLoudnessLevelerEffect ------------------------------------------------------------

CLoudnessLevelerEffect::CLoudnessLevelerEffect(int rate, int requestedBlock, int inChannels, int outChannels,
                                               float fullScale)
    : CEffectModule(rate, requestedBlock, inChannels, outChannels, fullScale) {
  Configure(rate, inChannels, outChannels, requestedBlock);
}

CLoudnessLevelerEffect::~CLoudnessLevelerEffect() { FreeLeveler(); }

bool CLoudnessLevelerEffect::Configure(int rate, int inChannels, int outChannels, int requestedBlock) {
  FreeLeveler();
  m_InChannels = inChannels;
  m_OutChannels = outChannels;
  m_RequestedBlock = requestedBlock;
  if (!SetUp(rate, rate, 256)) {
    FreeFrame();
    return false;
  }
  if (!SetUpLeveler()) {
    FreeLeveler();
    MarkFailed();
    return false;
  }
  return true;
}

void CLoudnessLevelerEffect::FreeLeveler() {
  DspFree(m_DelayRing);
  for (float*& p : m_Mono) DspFree(p);
  for (float*& p : m_Hist) DspFree(p);
  for (float*& p : m_Ramp) DspFree(p);
  m_Ready = false;
}

bool CLoudnessLevelerEffect::SetUpLeveler() {
  const int rate = m_InternalRate;
  m_KStage1 = CLevelerBiquad::KWeighting(1, rate);
  m_KStage2 = CLevelerBiquad::KWeighting(2, rate);
  m_Low1000 = CLevelerBiquad::Design(kLow1000, rate);
  m_Low2000 = CLevelerBiquad::Design(kLow2000, rate);
  m_Low4000 = CLevelerBiquad::Design(kLow4000, rate);
  m_High1000 = CLevelerBiquad::Design(kHigh1000, rate);
  m_High2000 = CLevelerBiquad::Design(kHigh2000, rate);
  m_High4000 = CLevelerBiquad::Design(kHigh4000, rate);
  m_F = static_cast<int>(std::floor(rate / 100.0 + 0.5));
  m_RingLength = 4 * m_F;
  if ((m_DelayRing = DspFloats(m_RingLength * kMaxChannels)) == nullptr) return false;
  for (float*& p : m_Mono) {
    if ((p = DspFloats(m_RingLength)) == nullptr) return false;
  }
  for (float*& p : m_Hist) {
    if ((p = DspFloats(kHistory)) == nullptr) return false;
  }
  const float steps[4] = {6.0f, -6.0f, 3.0f, -3.0f};
  for (int t = 0; t < 4; ++t) {
    if ((m_Ramp[t] = DspFloats(m_F)) == nullptr) return false;
    for (int k = 0; k < m_F; ++k) {
      m_Ramp[t][k] = static_cast<float>(std::pow(10.0, steps[t] * (k + 1) / (20.0 * rate)));
    }
  }
  m_Ready = true;
  ResetLeveler();
  return true;
}

void CLoudnessLevelerEffect::ResetLeveler() {
  CLevelerBiquad* filters[] = {&m_KStage1, &m_KStage2, &m_Low1000, &m_Low2000, &m_Low4000,
                               &m_High1000, &m_High2000, &m_High4000};
  for (CLevelerBiquad* f : filters) f->Reset();
  m_FrameCounter = 0;
  m_FallCount = 0;
  m_OnsetCount = 0;
  m_QuietCount = 0;
  m_QuietSum = 0.0f;
  m_QuietMinFrame = -1;
  m_QuietMinLevel = 0.0f;
  m_Gain = 1.0f;
  m_GainDb = 0.0f;
  m_LowLerCount = 0;
  m_OnsetReference = 0.0f;
  m_SignReset = false;
  std::memset(m_DelayRing, 0, sizeof(float) * m_RingLength * kMaxChannels);
  for (float* p : m_Mono) std::memset(p, 0, sizeof(float) * m_RingLength);
  m_WriteIndex = 0;
  m_ReadIndex = m_F;
  m_GainIndex = 2 * m_F;
  m_AnalysisIndex = 0;
  m_SampleCount = 0;
  for (int i = 0; i < kHistory; ++i) {
    m_Hist[kE][i] = 0.0f;
    m_Hist[kEDb][i] = kNoLevel;
    m_Hist[kPeak][i] = kNoLevel;
    m_Hist[kMomMean][i] = 0.0f;
    m_Hist[kMomDb][i] = kNoLevel;
    m_Hist[kMomSlope][i] = kNoLevel;
    m_Hist[kSlopePeak][i] = kNoLevel;
    m_Hist[kShortDb][i] = kNoLevel;
    m_Hist[kShortSlope][i] = kNoLevel;
    m_Hist[kGated][i] = kNoLevel;
    m_Hist[kLer][i] = 0.0f;
    for (int b = 0; b < 4; ++b) m_Hist[kBand1 + b][i] = 0.0f;
  }
  m_Newest = 0;
  m_GateStart = Wrap(-kLookAheadFrames);
  m_WindowStartFrame = -kLookAheadFrames;
  m_FloorFrame = -kLookAheadFrames;
  m_LastPeakFrame = -kLookAheadFrames;
}

void CLoudnessLevelerEffect::SetLevel(float level) {
  // A NaN target would poison every later gain: it reads as the default level.
  const float v = level != level ? 70.0f : Clamp(level, 0.0f, 100.0f);
  m_TargetDb = 0.2f * v - 37.0f;
}

float CLoudnessLevelerEffect::CurveGainDb(float x) const {
  float y;
  if (m_Mode == 0) {
    if (x < -70.0f) {
      y = x + 20.0f;
    } else if (x < -46.0f) {
      y = 0.625f * (x + 70.0f) - 50.0f;
    } else if (x < -23.0f) {
      y = (12.0f / 23.0f) * (x + 46.0f) - 35.0f;
    } else if (x < 0.0f) {
      y = (12.0f / 23.0f) * (x + 23.0f) - 23.0f;
    } else {
      y = x - 11.0f;
    }
  } else {
    if (x < -46.0f) {
      y = x + 20.0f;
    } else if (x < -23.0f) {
      y = (3.0f / 23.0f) * (x + 46.0f) - 26.0f;
    } else if (x < 0.0f) {
      y = (3.0f / 23.0f) * (x + 23.0f) - 23.0f;
    } else {
      y = x - 20.0f;
    }
  }
  return Clamp(y + (m_TargetDb + 23.0f) - x, -23.0f, 30.0f);
}

float CLoudnessLevelerEffect::Downmix(const float* const* p, int i, int channels) const {
  // Render planes are L, R, Ls, Rs, C, LFE, Lb, Rb: the downmix's roles go to
  // the planes that carry them (the centre at sqrt(2), the other speakers at
  // 1), so the LFE stays out rather than the right surround.
  switch (channels) {
    case 2:
      return (p[0][i] + p[1][i]) / 2.0f;
    case 6:
      return (p[0][i] + p[1][i] + kSqrt2 * p[4][i] + p[2][i] + p[3][i]) / 2.0f;
    case 8:
      return (p[0][i] + p[1][i] + kSqrt2 * p[4][i] + p[2][i] + p[3][i] + p[6][i] + p[7][i]) / 2.0f;
    default:
      return p[0][i];
  }
}

float CLoudnessLevelerEffect::MaxOf(int which, int from, int to) {
  float m = H(which, from);
  for (int i = from + 1; i <= to; ++i) m = H(which, i) > m ? H(which, i) : m;
  return m;
}

void CLoudnessLevelerEffect::Run(float* const* planes, int n, int channels) {
  for (int i = 0; i < n; ++i) {
    float* slot = m_DelayRing + m_WriteIndex * kMaxChannels;
    for (int c = 0; c < channels; ++c) slot[c] = planes[c][i];
    m_Mono[0][m_WriteIndex] = Downmix(planes, i, channels);
    const float* out = m_DelayRing + m_ReadIndex * kMaxChannels;
    for (int c = 0; c < channels; ++c) planes[c][i] = out[c];
    m_WriteIndex = (m_WriteIndex + 1) % m_RingLength;
    m_ReadIndex = (m_ReadIndex + 1) % m_RingLength;
    if (++m_SampleCount == m_F) {
      m_SampleCount = 0;
      FrameStep();
      m_AnalysisIndex = (m_AnalysisIndex + m_F) % m_RingLength;
      m_GainIndex = (m_GainIndex + m_F) % m_RingLength;
    }
  }
}

// 1-4: the frame's K-weighted energy, its band energies and low-energy
// ratio, the energy peak-hold, momentary and short-term loudness.
void CLoudnessLevelerEffect::MeasureFrame(int n, int d) {
  const int F = m_F;
  // 1. K-weighting and the four LER bands.
  float* k = m_Mono[0] + m_AnalysisIndex;
  m_KStage1.Process(k, F);
  m_KStage2.Process(k, F);
  float* b1 = m_Mono[1] + m_AnalysisIndex;
  float* b2 = m_Mono[2] + m_AnalysisIndex;
  float* b3 = m_Mono[3] + m_AnalysisIndex;
  float* b4 = m_Mono[4] + m_AnalysisIndex;
  std::memcpy(b1, k, F * sizeof(float));
  m_Low1000.Process(b1, F);
  std::memcpy(b2, k, F * sizeof(float));
  m_High1000.Process(b2, F);
  m_Low2000.Process(b2, F);
  std::memcpy(b3, k, F * sizeof(float));
  m_High2000.Process(b3, F);
  m_Low4000.Process(b3, F);
  std::memcpy(b4, k, F * sizeof(float));
  m_High4000.Process(b4, F);
  float e = 0.0f;
  float be[4] = {};
  for (int i = 0; i < F; ++i) {
    e += k[i] * k[i];
    be[0] += b1[i] * b1[i];
    be[1] += b2[i] * b2[i];
    be[2] += b3[i] * b3[i];
    be[3] += b4[i] * b4[i];
  }
  for (int b = 0; b < 4; ++b) H(kBand1 + b, n) = be[b] / F;

  // 2. Low-energy ratio over the 100 frames ending at d.
  float weighted = 0.0f;
  float total = 0.0f;
  for (int b = 0; b < 4; ++b) {
    float mean = 0.0f;
    for (int j = 0; j < kLerFrames; ++j) mean += H(kBand1 + b, d - j);
    mean /= kLerFrames;
    int low = 0;
    for (int j = 0; j < kLerFrames; ++j) {
      const float v = H(kBand1 + b, d - j);
      if ((v > 3.1622777e-8f ? v : 3.1622777e-8f) < 0.5f * mean) ++low;
    }
    weighted += mean * static_cast<float>(low) / kLerFrames;
    total += mean;
  }
  // Only exact silence leaves the ratio undefined (0 / 0); it counts as all
  // low-energy frames. Faint steady programme takes its ratio like any other.
  H(kLer, d) = total > 0.0f ? weighted / total : 1.0f;

  // 3. Frame energy and its peak-hold.
  e /= F;
  H(kE, n) = e;
  const float eDb = PowerDb(e);
  H(kEDb, n) = eDb;
  const float held = H(kPeak, n - 1) - kDecay;
  if (eDb >= held) {
    H(kPeak, n) = eDb;
    m_LastPeakFrame = m_FrameCounter;
  } else {
    H(kPeak, n) = held;
  }

  // 4. Momentary and short-term loudness.
  float sum = 0.0f;
  for (int j = 0; j < kShortTermFrames; ++j) {
    sum += H(kE, n - j);
    if (j == kMomentaryFrames - 1) {
      H(kMomMean, n) = sum / kMomentaryFrames;
      H(kMomDb, n) = PowerDb(sum / kMomentaryFrames);
    }
  }
  H(kShortDb, n) = PowerDb(sum / kShortTermFrames);

}

// 6, 7: loudness slopes at d over five frames, and the slope peak-hold.
void CLoudnessLevelerEffect::UpdateSlopes(int d) {
  float ms = 0.0f, ss = 0.0f;
  for (int j = -2; j <= 2; ++j) {
    ms += j * H(kMomDb, d + j);
    ss += j * H(kShortDb, d + j);
  }
  H(kMomSlope, d) = 2.0f * ms / 10.0f;
  H(kShortSlope, d) = 2.0f * ss / 10.0f;
  const float slopeHeld = H(kSlopePeak, d - 1) - kDecay;
  H(kSlopePeak, d) = H(kMomSlope, d) > slopeHeld ? H(kMomSlope, d) : slopeHeld;

}

// 8: gated loudness over the window (absolute gate -70, relative gate -8
// dB); *length is the window's length in frames.
float CLoudnessLevelerEffect::GatedLoudness(int d, int* windowLength) {
  const int length = Wrap(d - m_GateStart) + 1;
  *windowLength = length;
  float plain = 0.0f, absSum = 0.0f;
  int absCount = 0;
  for (int j = 0; j < length; ++j) {
    const float mean = H(kMomMean, m_GateStart + j);
    plain += mean;
    if (H(kMomDb, m_GateStart + j) > -70.0f) {
      absSum += mean;
      ++absCount;
    }
  }
  float gated;
  if (absCount == 0) {
    gated = PowerDb(plain / length);
  } else {
    const float relativeGate = PowerDb(absSum / absCount) - 8.0f;
    float relSum = 0.0f;
    int relCount = 0;
    for (int j = 0; j < length; ++j) {
      if (H(kMomDb, m_GateStart + j) > relativeGate) {
        relSum += H(kMomMean, m_GateStart + j);
        ++relCount;
      }
    }
    gated = relCount > 0 ? PowerDb(relSum / relCount) : PowerDb(plain / length);
  }
  H(kGated, d) = gated;
  return gated;

}

// 9, 10: steady programme and falling loudness.
void CLoudnessLevelerEffect::TrackProgramme(int n, int d) {
  const int W = kLookAheadFrames;
  // 9. Programme with few low-energy frames (steady music, tones).
  m_LowLerCount = H(kLer, d) < 0.1f ? m_LowLerCount + 1 : 0;

  // 10. Frames of falling loudness; the look-back stays inside the history.
  m_FallCount = H(kShortSlope, d) > 0.0f ? 0 : m_FallCount + 1;
  if (H(kMomSlope, d) > 6.0f || H(kMomDb, d) < -70.0f) m_FallCount = 0;
  if (m_FallCount > 0) {
    const int back = m_FallCount < kHistory - W - 1 ? m_FallCount : kHistory - W - 1;
    float lowest = H(kMomDb, d - back);
    for (int i = d - back + 1; i <= n; ++i) lowest = H(kMomDb, i) < lowest ? H(kMomDb, i) : lowest;
    if (H(kMomDb, n) > lowest + 3.0f) m_FallCount = 0;
  }

}

// 11, 12: onsets end and begin; returns how far the look-ahead peak jumps
// above the gated level.
float CLoudnessLevelerEffect::TrackOnsets(int d, float gated) {
  const int W = kLookAheadFrames;
  // 11. An onset ends when the look-ahead falls below the gated level.
  if (m_OnsetCount > 0 && MaxOf(kMomDb, d, d + W) < gated) {
    m_OnsetCount = 0;
    m_OnsetReference = 0.0f;
    m_SignReset = false;
  }
  // 12. Onset detection.
  const float jump = MaxOf(kPeak, d, d + W) - gated;
  if (jump > 15.0f || (jump > 12.0f && MaxOf(kMomSlope, d - 8, d) > 3.0f)) {
    if (++m_OnsetCount == 1) {
      float ref = 0.0f;
      for (int j = -8; j <= 0; ++j) ref += H(kGated, d + j);
      m_OnsetReference = ref / 9.0f;
      m_SignReset = false;
    }
  }
  return jump;
}

// 13: a jump or a long onset shortens the gating window.
void CLoudnessLevelerEffect::ShortenWindow(int d, int dFrame, int length, float jump) {
  const float a = Clamp((jump - 9.0f > 0.0f ? jump - 9.0f : 0.0f) / 11.0f, 0.0f, 1.0f);
  const float b = Clamp(m_OnsetCount / 20.0f, 0.0f, 1.0f);
  int maxLength = static_cast<int>(std::floor((1.0f - b) * (1.0f - a) * kMaxWindow + 0.5f));
  if (maxLength < m_OnsetCount) maxLength = m_OnsetCount;
  if (maxLength < 1) maxLength = 1;
  if (length > maxLength) {
    m_GateStart = Wrap(d - maxLength + 1);
    m_WindowStartFrame = dFrame - maxLength + 1;
  }
}

// 14: quiet passages pull the window start forward.
void CLoudnessLevelerEffect::FollowQuietPassages(int d, int dFrame, float gated) {
  float q = H(kMomDb, d) - gated;
  if (q < -70.0f) q = -70.0f;
  if (q <= -1.0f) {
    ++m_QuietCount;
    m_QuietSum += q;
    if (m_QuietMinFrame < 0 || H(kMomDb, d) < m_QuietMinLevel) {
      m_QuietMinFrame = dFrame;
      m_QuietMinLevel = H(kMomDb, d);
    }
  } else {
    m_QuietCount = 0;
    m_QuietSum = 0.0f;
    m_QuietMinFrame = -1;
  }
  if (m_QuietCount > 0) {
    const float average = m_QuietSum / m_QuietCount;
    const float divisor = average < -40.0f ? -1000.0f : (average < -30.0f ? -1500.0f : -2000.0f);
    const float r = Clamp(m_QuietSum / divisor, 0.0f, 1.0f);
    int quietLength = static_cast<int>(std::floor((1.0f - r) * kMaxWindow + 0.5f));
    if (m_QuietMinFrame >= 0 && quietLength < dFrame - m_QuietMinFrame + 1) quietLength = dFrame - m_QuietMinFrame + 1;
    if (dFrame - m_WindowStartFrame + 1 > quietLength) {
      const int floorFrame = dFrame - quietLength + 1;
      if (floorFrame > m_FloorFrame) m_FloorFrame = floorFrame;
      if (m_FallCount == 0 && m_WindowStartFrame < m_FloorFrame) {
        m_GateStart = Wrap(d - (dFrame - m_FloorFrame));
        m_WindowStartFrame = m_FloorFrame;
      }
    }
  }
}

// 15: a peak older than the window no longer counts.
void CLoudnessLevelerEffect::ExpireOldPeak(int n, int d, int dFrame) {
  if (m_LastPeakFrame < m_WindowStartFrame) {
    const int from = d - (dFrame - m_WindowStartFrame);
    H(kPeak, from) = H(kEDb, from);
    m_LastPeakFrame = m_WindowStartFrame;
    for (int i = from + 1, frame = m_WindowStartFrame + 1; i <= n; ++i, ++frame) {
      const float h = H(kPeak, i - 1) - kDecay;
      if (H(kEDb, i) >= h) {
        H(kPeak, i) = H(kEDb, i);
        m_LastPeakFrame = frame;
      } else {
        H(kPeak, i) = h;
      }
    }
  }
}

// 20: on to the next frame.
void CLoudnessLevelerEffect::NextFrame(int n) {
  m_Newest = Wrap(n + 1);
  if (m_Newest == m_GateStart) {
    m_GateStart = Wrap(m_GateStart + 1);
    ++m_WindowStartFrame;
  }
  ++m_FrameCounter;
}

void CLoudnessLevelerEffect::FrameStep() {
  const int W = kLookAheadFrames;
  const int n = m_Newest;
  const int d = n - W;  // wrapped by H()
  const int dFrame = m_FrameCounter - W;

  MeasureFrame(n, d);
  // 5. Warm-up: the first W frames only fill the histories.
  if (m_FrameCounter < W) {
    NextFrame(n);
    return;
  }
  if (m_FrameCounter == W) {
    for (int j = 1; j <= W; ++j) {
      H(kMomDb, d - j) = H(kMomDb, d);
      H(kMomMean, d - j) = H(kMomMean, d);
      H(kShortDb, d - j) = H(kShortDb, d);
    }
  }
  UpdateSlopes(d);
  int length = 0;
  const float gated = GatedLoudness(d, &length);
  TrackProgramme(n, d);
  const float jump = TrackOnsets(d, gated);
  ShortenWindow(d, dFrame, length, jump);
  FollowQuietPassages(d, dFrame, gated);
  ExpireOldPeak(n, d, dFrame);
  // 16, 17. Target gain from the curve, for onsets from the look-ahead peak.
  const float aheadPeak = MaxOf(kPeak, d + 1, d + W);
  const float boost = 21.0f - Clamp(aheadPeak - m_OnsetReference, 12.0f, 21.0f);
  const float gL = CurveGainDb(gated);
  const float gP = CurveGainDb(aheadPeak) + boost;
  float target = (m_OnsetCount > 0 && gP <= gL) ? gP : gL;
  target = Clamp(target, -23.0f, 30.0f);
  // 18, 19.
  ApplyGain(target);
  m_GainDb = 20.0f * std::log10(m_Gain + kEps);

  NextFrame(n);
}

void CLoudnessLevelerEffect::Ramp(float g0, float g1, const float* table) {
  float* frame = m_DelayRing + m_GainIndex * kMaxChannels;
  const int F = m_F;
  const int count = F * kMaxChannels;
  if (table != nullptr) {
    for (int k = 0; k < F; ++k) {
      const float g = g0 * table[k];
      for (int c = 0; c < kMaxChannels; ++c) frame[k * kMaxChannels + c] *= g;
    }
    m_Gain = g0 * table[F - 1];
    return;
  }
  if (g0 == g1) {
    for (int i = 0; i < count; ++i) frame[i] *= g0;
    m_Gain = g0;
    return;
  }
  const double step = std::pow(10.0, (20.0 * std::log10(g1 / g0)) / (20.0 * F));
  double g = g0;
  for (int k = 0; k < F; ++k) {
    g *= step;
    const float gf = static_cast<float>(g);
    for (int c = 0; c < kMaxChannels; ++c) frame[k * kMaxChannels + c] *= gf;
  }
  m_Gain = g1;
}

void CLoudnessLevelerEffect::ApplyGain(float target) {
  const float current = m_GainDb;
  const float g0 = m_Gain;
  if (m_OnsetCount == 0) {
    if (m_LowLerCount < 1 || target <= 0.0f) {
      if (std::fabs(target - current) < 1.0f) target = current;
      const float g1 = std::pow(10.0f, target / 20.0f);
      // Limited to 6 dB per second either way.
      const float* table = g1 > g0 ? m_Ramp[0] : m_Ramp[1];
      const float limit = table[m_F - 1];
      const bool limited = g1 > g0 ? g1 / g0 > limit : g1 / g0 < limit;
      Ramp(g0, limited ? g0 : g1, limited ? table : nullptr);
    } else if (m_LowLerCount < 200) {
      Ramp(g0, g0, nullptr);
    } else {
      // Steady programme for 2 s: back towards 0 dB at 3 dB per second.
      const float* table = g0 < 1.0f ? m_Ramp[2] : m_Ramp[3];
      const float limit = table[m_F - 1];
      const bool limited = g0 < 1.0f ? 1.0f / g0 > limit : 1.0f / g0 < limit;
      Ramp(g0, limited ? g0 : 1.0f, limited ? table : nullptr);
    }
    return;
  }
  float cur = current;
  float start = g0;
  if (std::fabs(target - cur) < 1.0f) target = cur;
  if (!m_SignReset && ((cur > 0.0f && target < 0.0f) || (cur < 0.0f && target > 0.0f))) {
    cur = 0.0f;
    start = 1.0f;
    m_SignReset = true;
  }
  float step = target - cur;
  const float downLimit = -1.0f - (Clamp(H(kSlopePeak, m_Newest - kLookAheadFrames), 3.0f, 10.0f) - 3.0f) * 0.71428573f;
  if (step < downLimit) step = downLimit;
  if (step > 0.25f) step = 0.25f;
  Ramp(start, std::pow(10.0f, (cur + step) / 20.0f), nullptr);
}

void CLoudnessLevelerEffect::ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) {
  const float toUnit = 1.0f / m_FullScale;
  for (int c = 0; c < outCount; ++c) {
    for (int i = 0; i < n; ++i) out[c][i] = c < inCount ? in[c][i] * toUnit : 0.0f;
  }
  if (m_Ready) Run(out, n, outCount);
  for (int c = 0; c < outCount; ++c) {
    for (int i = 0; i < n; ++i) out[c][i] *= m_FullScale;
  }
}

void CLoudnessLevelerEffect::Destroy() {
  CLoudnessLevelerEffect* self = this;
  ModuleDelete(self);
}
