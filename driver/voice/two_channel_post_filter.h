// CTwoChannelPostFilter: the beamformers' post-filter. It compares the
// transients (power above the noise floor) of the beam output with those of
// the noise reference: a transient in the beam alone is speech, one in both
// is noise, and the speech-absence probability per bin follows.
#pragma once
#include "driver/voice/mcra_estimator.h"

class CTwoChannelPostFilter : public CSpectralGain {
 public:
  CTwoChannelPostFilter(float frameMs, float hopMs, ULONG rate);
  bool IsValid() const override { return m_Valid && m_Beam.IsValid() && m_Reference.IsValid(); }

  // CMcraEstimator::SetParams on both inner estimators.
  void SetMcraParams(int m, float b, float alphaP);

  // `power` = beam power Y, `extra` = noise-reference power U.
  void UpdateNoise(const float* power, const float* extra) override;
  // The OM-LSA gain averaged with the previous frame's.
  void GetGains(float* out) override;
  void Reset() override;

  const float* TransientMeasure() const { return m_Measure.Get(); }

  // The owners' criteria write these directly.
  float m_OmegaLow;
  float m_OmegaHigh;
  float m_TransientThreshold;
  LONG m_LocalTransient;

 private:
  CMcraEstimator m_Beam;
  CMcraEstimator m_Reference;
  int m_Bin500;
  int m_Bin3000;
  CPoolArray<float> m_Measure;
  CPoolArray<float> m_P;  // speech-absence q, then presence p
  CPoolArray<float> m_Averaged;
};
