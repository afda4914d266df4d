// CBeamformer: GSC frame steps, adaptation weights and microphone gain matching.
#include "driver/voice/beamformer.h"

namespace {

// Fifth-order calibration band: flat to 500 Hz, about -7 dB at 1 kHz, 20 dB down from 1.5 kHz.
const float kBand8kB[] = {0.107391164f, -0.0768406764f, 0.0939584896f, 0.0939584896f, -0.0768406764f, 0.107391164f};
const float kBand8kA[] = {1.0f, -2.19377255f, 2.41255164f, -1.35770655f, 0.430424094f, -0.0424788408f};
const float kBand16kB[] = {0.0653128847f, -0.150787085f, 0.0919322073f, 0.0919322073f, -0.150787085f, 0.0653128847f};
const float kBand16kA[] = {1.0f, -3.60410094f, 5.35062265f, -4.04851103f, 1.55433595f, -0.239430755f};

float SumOfSquares(const float* x, int n) {
  float acc = 0.0f;
  for (int i = 0; i < n; ++i) acc += x[i] * x[i];
  return acc;
}

}  // namespace

void DelayBlock(float* line, int delay, const float* in, float* out, int h) {
  for (int n = 0; n < h; ++n) line[delay + n] = in[n];
  for (int n = 0; n < h; ++n) out[n] = line[n];
  for (int n = 0; n < delay; ++n) line[n] = line[h + n];
}

float CBeamformer::NlmsLengthMs(ULONG internalRate, float nlmsMs) {
  return internalRate == 8000 && nlmsMs < 8.0f ? 8.0f : nlmsMs;
}

CBeamformer::CBeamformer(ULONG rate, float nlmsMs, float frameMs, float hopMs, BOOLEAN reducedRate, float fullScale)
    : CFrameProcessor(rate, 2, frameMs, hopMs, reducedRate, fullScale),
      m_CalibrationOn(1),
      m_Nlms(m_InternalRate, NlmsLengthMs(m_InternalRate, nlmsMs), hopMs, fullScale),
      m_EnergyFloor(fullScale * fullScale * 1e-5f),
      m_E0(0.0f),
      m_E1(0.0f),
      m_Count(0),
      m_Side(0),
      m_CalibrationGain(1.0f) {
  if (m_InternalRate == 8000) {
    m_BandFilter0.Init(kBand8kB, 6, kBand8kA, 6);
    m_BandFilter1.Init(kBand8kB, 6, kBand8kA, 6);
  } else {
    m_BandFilter0.Init(kBand16kB, 6, kBand16kA, 6);
    m_BandFilter1.Init(kBand16kB, 6, kBand16kA, 6);
  }
  if (!m_Valid) return;
  const size_t h = static_cast<size_t>(m_Hop);
  Track(m_Beam.Allocate(h));
  Track(m_Estimate.Allocate(h));
  Track(m_Reference.Allocate(h));
  Track(m_Weights.Allocate(h));
  Track(m_Filtered0.Allocate(h));
  Track(m_Filtered1.Allocate(h));
  if (!m_Valid) return;
  float* weights = m_Weights.Get();
  for (int n = 0; n < m_Hop; ++n) weights[n] = 1.0f;
}

void CBeamformer::ProcessFrame(float* out, float* block0, float* block1, float*) { ProcessFrame(out, block0, block1); }

void CBeamformer::ProcessFrame(float* out, float* m0, float* m1) {
  const int h = m_Hop;
  AlignPrimary(m0, m1, h);
  FormReference(m0, m1, h);
  DetectTarget(m0, m1, h);
  float* nlmsWeights = m_Nlms.Weights();
  const float* weights = m_Weights.Get();
  const int b = m_Nlms.BlockLength() < h ? m_Nlms.BlockLength() : h;
  for (int n = 0; n < b; ++n) nlmsWeights[n] = weights[n];
  m_Nlms.Process(m_Reference, m_Beam, out, m_Estimate, h);
  if (m_PostFilterOn) PostFilter(out, m_Estimate, m_Reference, h);
  m_Fill = 0;
}

void CBeamformer::Calibrate(float* m0, float* m1, int h, bool filtered) {
  if (!m_CalibrationOn) return;
  if (m_Side != 0) {
    float* weaker = m_Side == 1 ? m0 : m1;
    for (int n = 0; n < h; ++n) weaker[n] = weaker[n] * m_CalibrationGain;
    return;
  }
  const float* x0 = m0;
  const float* x1 = m1;
  if (filtered) {
    m_BandFilter0.Process(m0, h, m_Filtered0);
    m_BandFilter1.Process(m1, h, m_Filtered1);
    x0 = m_Filtered0;
    x1 = m_Filtered1;
  }
  const float e0 = SumOfSquares(x0, h);
  if (e0 > static_cast<float>(h) * m_EnergyFloor) {
    m_E0 += e0;
    m_E1 += SumOfSquares(x1, h);
    m_Count += h;
  }
  if (m_Count >= static_cast<LONG>(5 * m_InternalRate)) {
    const float r = SqrtFloat(m_E0 / m_E1);
    if (!(r <= 1.6f && r >= 0.63f)) {
      // Too far apart to be a gain mismatch: measure again.
      m_E0 = 0.0f;
      m_E1 = 0.0f;
      m_Count = 0;
    } else if (m_E1 > m_E0) {
      m_Side = 1;
      m_CalibrationGain = 1.0f / r;
    } else {
      m_Side = 2;
      m_CalibrationGain = r;
    }
  }
}
