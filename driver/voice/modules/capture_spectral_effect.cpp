// Effect module A: voice clarity and spectral noise suppression.
#include "driver/voice/modules/capture_spectral_effect.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265358979f;

// Voice band-pass (bilinear, -3 dB at 700 and 4500 Hz) and 300 Hz first-order
// high-pass per internal rate; rates without a row use the first-order
// high-pass for both.
struct VoiceFilterRow {
  int rate;
  float bandB0;
  float bandA1;
  float bandA2;
  float highB0;
  float highA1;
};
const VoiceFilterRow kVoiceFilterRows[] = {
    {48000, 0.21723115f, -1.5144997f, 0.56553769f, 0.98074073f, -0.96148145f},
    {44100, 0.21723115f, -1.5144997f, 0.56553769f, 0.98074073f, -0.96148145f},
    {32000, 0.28129551f, -1.3467714f, 0.43740898f, 0.97138214f, -0.94276434f},
    {16000, 0.48035493f, -0.73949468f, 0.039290108f, 0.94431108f, -0.88862211f},
};
constexpr float kFallbackB0 = 0.8941682f;
constexpr float kFallbackA1 = -0.78833646f;

constexpr float kPeakCentre[2] = {1750.0f, 3250.0f};
constexpr float kPeakQ = 2.0f;

inline float DbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

}  // namespace

CCaptureSpectralEffect::CCaptureSpectralEffect(int rate, int requestedBlock, int inChannels, int outChannels,
                                               float fullScale)
    : CEffectModule(rate, requestedBlock, inChannels, outChannels, fullScale),
      m_Gms(DbToGain(-3.0f)),
      m_Gfold(DbToGain(-6.0f)),
      m_Gv(DbToGain(-6.0f)),
      m_Ge(DbToGain(-6.0f)),
      m_GHi(DbToGain(1.0f)),
      m_GLo(DbToGain(-4.0f)),
      m_G(m_GLo),
      m_PowerFloor(fullScale * fullScale * 1e-5f),
      m_Pm(m_PowerFloor),
      m_Pe(m_PowerFloor) {
  for (float*& w : m_Work) w = ModuleAllocFloats(kWorkLength);
  Configure(rate, inChannels, outChannels, requestedBlock);
}

CCaptureSpectralEffect::~CCaptureSpectralEffect() {
  FreeParts();
  for (float*& w : m_Work) ModuleFreeFloats(w);
}

bool CCaptureSpectralEffect::HandledChannelCount(int count) {
  // The channel arithmetic knows mono, stereo, quad, 5.1 and 7.1 only.
  return count == 1 || count == 2 || count == 4 || count == 6 || count == 8;
}

bool CCaptureSpectralEffect::Configure(int rate, int inChannels, int outChannels, int requestedBlock) {
  FreeParts();
  m_InChannels = inChannels;
  m_OutChannels = outChannels;
  m_RequestedBlock = requestedBlock;
  int internal = rate;
  m_BandSplit = false;
  m_BandSplitExtra = 0;
  if (rate == 8000 || rate == 16000) {
    m_Hop = static_cast<int>(rate * 0.008 + 0.5);
    m_Frame = 2 * m_Hop;
    m_Fft = 2 * m_Hop;
  } else {
    if (rate == 11025 || rate == 22050) internal = 44100;
    if (rate == 96000 || rate == 192000) {
      internal = 48000;
      m_BandSplit = true;
      m_BandSplitExtra = 2 * 256;  // two STFT hops, see AlignToTwoHops
    }
    m_Hop = 256;
    m_Frame = 512;
    m_Fft = 1024;
  }
  if (!SetUp(rate, internal, m_Hop)) {
    FreeFrame();
    return false;
  }
  if (!Reconfigure()) {
    FreeParts();
    MarkFailed();
    return false;
  }
  return true;
}

void CCaptureSpectralEffect::FreeParts() {
  ModuleDelete(m_Centre);
  ModuleDelete(m_Suppressor[0]);
  ModuleDelete(m_Suppressor[1]);
  for (auto& lines : m_Align) {
    ModuleDelete(lines[0]);
    ModuleDelete(lines[1]);
  }
  m_Active = false;
}

bool CCaptureSpectralEffect::Reconfigure() {
  FreeParts();
  for (float* w : m_Work) {
    if (w == nullptr) return false;
  }
  if (m_BandSplit) {
    for (int c = 0; c < m_OutChannels; ++c) {
      for (CDelayLine*& line : m_Align[c]) {
        line = ModuleNew<CDelayLine>();
        if (line == nullptr || !line->Create(m_Hop, m_Hop)) return false;
      }
    }
  }
  if (!HandledChannelCount(m_InChannels)) {
    // Other counts pass through, one block late like every module.
    ResetFrame();
    return true;
  }
  const int rate = m_InternalRate;
  for (CStftProcessor*& s : m_Suppressor) {
    s = ModuleNew<CStftProcessor>();
    if (s == nullptr || !s->Init(CStftProcessor::kOneInput, rate, m_Fft, m_Frame, m_Hop, m_FullScale)) return false;
  }
  SetSuppression(m_Suppression);

  const VoiceFilterRow* row = nullptr;
  for (const VoiceFilterRow& r : kVoiceFilterRows) {
    if (r.rate == rate) row = &r;
  }
  if (row != nullptr) {
    const float bandB[3] = {row->bandB0, 0.0f, -row->bandB0};
    const float bandA[3] = {1.0f, row->bandA1, row->bandA2};
    const float highB[2] = {row->highB0, -row->highB0};
    const float highA[2] = {1.0f, row->highA1};
    if (!m_VoiceBand.Create(bandB, 3, bandA, 3) || !m_HighPass.Create(highB, 2, highA, 2)) return false;
  } else {
    const float b[2] = {kFallbackB0, -kFallbackB0};
    const float a[2] = {1.0f, kFallbackA1};
    if (!m_VoiceBand.Create(b, 2, a, 2) || !m_HighPass.Create(b, 2, a, 2)) return false;
  }

  m_Centre = ModuleNew<CStftProcessor>();
  if (m_Centre == nullptr || !m_Centre->Init(CStftProcessor::kTwoInputs, rate, m_Fft, m_Frame, m_Hop, m_FullScale))
    return false;

  m_Rate = static_cast<float>(rate);
  for (int i = 0; i < 2; ++i) m_PeakW[i] = 2.0f * kPi * kPeakCentre[i] / m_Rate;
  m_Active = true;
  SetClarity(m_Clarity);  // loads the peaks and the gain factors for this rate
  ResetParts();
  return true;
}

void CCaptureSpectralEffect::ResetParts() {
  ResetFrame();
  m_Peak[0].Reset();
  m_Peak[1].Reset();
  m_VoiceBand.Reset();
  m_HighPass.Reset();
  if (m_Centre != nullptr) m_Centre->Reset();
  for (CStftProcessor* s : m_Suppressor) {
    if (s != nullptr) s->Reset();
  }
  for (auto& lines : m_Align) {
    for (CDelayLine* line : lines) {
      if (line != nullptr) line->Reset();
    }
  }
  m_Pm = m_PowerFloor;
  m_Pe = m_PowerFloor;
  m_Ratio = m_Threshold;
  for (float* w : m_Work) {
    if (w != nullptr) std::memset(w, 0, kWorkLength * sizeof(float));
  }
}

void CCaptureSpectralEffect::LoadPeaks(float gain) {
  m_PeakGain = gain;
  for (int i = 0; i < 2; ++i) {
    const float w = m_PeakW[i];
    const float t = std::tan(w / (2.0f * kPeakQ));
    const float alpha = (1.0f - t) / (1.0f + t);
    const float c = std::cos(w);
    const float b[3] = {((1.0f - alpha) * gain + (1.0f + alpha)) / 2.0f, -c * (1.0f + alpha),
                        ((1.0f + alpha) - (1.0f - alpha) * gain) / 2.0f};
    const float a[3] = {1.0f, -c * (1.0f + alpha), alpha};
    m_Peak[i].Create(b, 3, a, 3);
  }
}

void CCaptureSpectralEffect::UpdateGainFactors() {
  if (m_Rate <= 0.0f || m_Hop <= 0) return;
  const float hopsPerSecond = m_Rate / static_cast<float>(m_Hop);
  // From the upper to the lower limit in 16 s, back up in 1 s.
  m_FallFactor = std::pow(10.0f, std::log10(m_GLo / m_GHi) / (16.0f * hopsPerSecond));
  m_RiseFactor = std::pow(10.0f, std::log10(m_GHi / m_GLo) / hopsPerSecond);
}

void CCaptureSpectralEffect::SetClarity(LONG v) {
  m_Clarity = v;
  m_ClarityOn = v > 0;
  const float x = v < 0 ? 0.0f : (v > 10 ? kClarityMax : static_cast<float>(v));
  float peakDb;
  if (m_InChannels <= 2) {
    peakDb = 3.0f + 3.0f * ((x > 3.0f ? x : 3.0f) - 3.0f) / 7.0f;
    m_Gv = DbToGain(1.4f * x - 24.0f);
    m_Ge = DbToGain(2.0f * x - 20.0f);
  } else {
    peakDb = 0.6f * x;
    m_Gc = DbToGain(1.2f * x);
  }
  m_GHi = DbToGain(x - 4.0f);
  const float lowDb = x - 10.0f > -4.0f ? x - 10.0f : -4.0f;
  m_GLo = DbToGain(lowDb);
  UpdateGainFactors();
  if (m_Active) LoadPeaks(DbToGain(peakDb));
}

void CCaptureSpectralEffect::SetSuppression(LONG d) {
  m_Suppression = d;
  m_SuppressionOn = d > 0;
  m_Adaptive = !m_SuppressionOn;
  if (m_SuppressionOn) {
    const int depth = d > 1000 ? 1000 : static_cast<int>(d);
    for (CStftProcessor* s : m_Suppressor) {
      if (s != nullptr) s->SetAttenuation(depth);
    }
  }
}

void CCaptureSpectralEffect::AdaptGain(const float* m, const float* e, int n) {
  if (!m_Adaptive) {
    m_G = m_GHi;
    return;
  }
  float eM = 0.0f;
  float eE = 0.0f;
  for (int i = 0; i < n; ++i) {
    eM += m[i] * m[i];
    eE += e[i] * e[i];
  }
  m_Pm = 0.25f * m_Pm + 0.75f * eM;
  m_Pe = 0.75f * eE + 0.25f * m_Pe;
  const float rest = m_Pm - m_Pe;
  const float q = 10.0f * std::log10(m_Pe / (rest > m_PowerFloor ? rest : m_PowerFloor));
  // Falls slowly, rises at once: a weak centre is lifted only when it stays weak.
  m_Ratio = q <= m_Ratio ? 0.02f * q + 0.98f * m_Ratio : q;
  if (m_Ratio < m_Threshold - 1.0f) {
    m_G = m_G * m_RiseFactor < m_GHi ? m_G * m_RiseFactor : m_GHi;
  } else if (m_Ratio > m_Threshold + 1.0f) {
    m_G = m_G * m_FallFactor > m_GLo ? m_G * m_FallFactor : m_GLo;
  }
}

void CCaptureSpectralEffect::ClarityStep(float* const* out, int outCount, float* const* in, int inCount, int n) {
  const size_t bytes = n * sizeof(float);
  if (inCount == 1) {
    float* v = m_Work[kV];
    std::memcpy(v, in[0], bytes);
    m_Peak[0].Filter(nullptr, v, n);
    m_Peak[1].Filter(nullptr, v, n);
    for (int c = 0; c < outCount; ++c) std::memcpy(out[c], v, bytes);
    return;
  }
  if (inCount == 2 || inCount == 4) {
    float* m = m_Work[kM];
    float* s = m_Work[kS];
    float* v = m_Work[kV];
    float* e = m_Work[kE];
    const float* l = in[0];
    const float* r = in[1];
    for (int i = 0; i < n; ++i) {
      m[i] = m_Gms * (l[i] + r[i]);
      s[i] = m_Gms * (l[i] - r[i]);
    }
    m_VoiceBand.Filter(v, m, n);
    m_Peak[0].Filter(nullptr, v, n);
    m_Peak[1].Filter(nullptr, v, n);
    // The sums of this hop wait one hop for the centre extractor's output.
    float* leftSum = m_Work[kLeftSum];
    float* rightSum = m_Work[kRightSum];
    float* delayedLeft = m_Work[kDelayedLeft];
    float* delayedRight = m_Work[kDelayedRight];
    std::memcpy(delayedLeft, leftSum, bytes);
    std::memcpy(delayedRight, rightSum, bytes);
    for (int i = 0; i < n; ++i) {
      const float voice = m_Gv * v[i];
      leftSum[i] = l[i] + voice;
      rightSum[i] = r[i] + voice;
    }
    m_Centre->Process(e, m, s);
    m_HighPass.Filter(nullptr, e, n);
    AdaptGain(m, e, n);
    const float centreGain = m_G * m_Ge;
    for (int i = 0; i < n; ++i) {
      out[0][i] = m_Gdry * delayedLeft[i] + centreGain * e[i];
      out[1][i] = m_Gdry * delayedRight[i] + centreGain * e[i];
    }
    m_PathHops[0] = m_PathHops[1] = 1;
    for (int c = 2; c < inCount && c < outCount; ++c) {
      if (out[c] != in[c]) std::memcpy(out[c], in[c], bytes);
    }
    return;
  }
  // 6 or 8 channels: a boosted centre with the presence peaks.
  float* z = m_Work[kV];
  for (int i = 0; i < n; ++i) z[i] = m_Gc * in[2][i];
  m_Peak[0].Filter(nullptr, z, n);
  m_Peak[1].Filter(nullptr, z, n);
  if (outCount == 2) {
    const bool eight = inCount == 8;
    for (int i = 0; i < n; ++i) {
      float left = in[0][i] + in[3][i] + in[4][i] + m_Gms * z[i];
      float right = in[1][i] + in[3][i] + in[5][i] + m_Gms * z[i];
      if (eight) {
        left += in[6][i];
        right += in[7][i];
      }
      out[0][i] = m_Gfold * left;
      out[1][i] = m_Gfold * right;
    }
    return;
  }
  for (int c = 0; c < outCount; ++c) {
    if (c == 2) {
      std::memcpy(out[c], z, bytes);
    } else if (c < inCount) {
      if (out[c] != in[c]) std::memcpy(out[c], in[c], bytes);
    } else {
      std::memset(out[c], 0, bytes);
    }
  }
}

void CCaptureSpectralEffect::SuppressionStep(float* const* out, int outCount, float* const* in, int inCount, int n) {
  if (inCount == 1) {
    m_Suppressor[0]->Process(out[0], in[0], nullptr);
    ++m_PathHops[0];
    if (outCount == 2) {
      std::memcpy(out[1], out[0], n * sizeof(float));
      m_PathHops[1] = m_PathHops[0];
    }
    return;
  }
  if (inCount == 2) {
    m_Suppressor[0]->Process(out[0], in[0], nullptr);
    m_Suppressor[1]->Process(out[1], in[1], nullptr);
    ++m_PathHops[0];
    ++m_PathHops[1];
    return;
  }
  if (outCount == 2) {
    float* left = m_Work[kLeftOut];
    float* right = m_Work[kRightOut];
    DownmixToStereoPair(left, right, in, inCount, n, 2.0f);
    m_Suppressor[0]->Process(out[0], left, nullptr);
    m_Suppressor[1]->Process(out[1], right, nullptr);
    m_PathHops[0] = m_PathHops[1] = 1;
    return;
  }
  for (int c = 0; c < outCount && c < inCount; ++c) {
    if (out[c] != in[c]) std::memcpy(out[c], in[c], n * sizeof(float));
  }
}

void CCaptureSpectralEffect::ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) {
  for (int& hops : m_PathHops) hops = 0;
  if (!m_Active) {
    PassThroughOrDownmix(out, outCount, in, inCount, n, 2.0f);
  } else if (m_ClarityOn) {
    ClarityStep(out, outCount, in, inCount, n);
    if (m_SuppressionOn) SuppressionStep(out, outCount, out, outCount, n);
  } else if (m_SuppressionOn) {
    SuppressionStep(out, outCount, in, inCount, n);
  } else {
    PassThroughOrDownmix(out, outCount, in, inCount, n, 2.0f);
  }
  if (m_BandSplit) AlignToTwoHops(out, outCount, n);
}

void CCaptureSpectralEffect::AlignToTwoHops(float* const* out, int outCount, int n) {
  for (int c = 0; c < outCount; ++c) {
    for (int line = m_PathHops[c]; line < 2; ++line) {
      if (m_Align[c][line] == nullptr) continue;
      std::memcpy(out[c], m_Align[c][line]->Push(out[c], n), n * sizeof(float));
    }
  }
}

void CCaptureSpectralEffect::Destroy() {
  CCaptureSpectralEffect* self = this;
  ModuleDelete(self);
}
