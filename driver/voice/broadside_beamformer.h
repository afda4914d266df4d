// CBroadsideBeamformer: the beamformer for a microphone pair mounted across
// the talker direction. The talker reaches both microphones together, so the
// difference of the microphones is the noise reference; the time difference
// of arrival tells whether the current sound comes from the look direction,
// and the coherence above that of diffuse noise slows adaptation. An output
// gain stage follows the beam's level against the microphone's.
#pragma once
#include "driver/voice/beamformer.h"
#include "driver/voice/tdoa_estimator.h"

class CBroadsideBeamformer : public CBeamformer {
 public:
  CBroadsideBeamformer(ULONG rate, float nlmsMs, float frameMs, float hopMs, BOOLEAN reducedRate, float fullScale);
  bool IsValid() const override {
    return CBeamformer::IsValid() && m_PostFilter.IsValid() && m_Tdoa.IsValid();
  }

  void SetDetector(LONG flag) override;
  void SetCriteria(LONG criteria) override;
  const float* NoiseReferencePower() const override { return m_DifferencePower.Get(); }

  // The output gain stage on n samples with the output's power spectrum P.
  void ApplyOutputGain(float* out, const float* power, int n);

  float LastTdoa() const { return m_Tau; }
  float LookWindow() const { return m_W; }
  float CoherenceExcess() const { return m_S; }
  float OutputGain() const { return m_G; }
  int PrimaryDelay() const { return m_D; }
  const CTwoChannelPostFilter& PostFilterEstimator() const { return m_PostFilter; }

  // Written by CArrayEchoCanceller::SetCriteria.
  LONG m_OutputGainOn;

 protected:
  void AlignPrimary(float* m0, float* m1, int h) override;
  void FormReference(float* m0, float* m1, int h) override;
  void DetectTarget(float* m0, float* m1, int h) override;
  void PostFilter(float* out, const float* y, const float* x, int h) override;

 private:
  int m_D;
  float m_LastDifference;
  float m_W;
  float m_Tau;
  float m_S;
  int m_Bin500;
  int m_Bin700;
  int m_Bin1000;
  int m_Bin3000;
  float m_EnergyThreshold;
  // Output gain stage.
  float m_G;
  float m_Multiplier;
  float m_Smoothing;
  float m_RatioThreshold;
  float m_CoherenceLimit;
  CTdoaEstimator m_Tdoa;
  CPoolArray<float> m_PrimaryLine;
  CPoolArray<float> m_CosRef;
  CPoolArray<float> m_DifferencePower;  // R = |X0 - X1|^2
  CPoolArray<float> m_MicPower;         // M = power of the uncalibrated microphone
  // Post-filter.
  CTwoChannelPostFilter m_PostFilter;
  WolaGeometry m_Geometry;
  CPoolArray<float> m_Window;
  CPoolArray<float> m_Re;
  CPoolArray<float> m_Im;
  CPoolArray<float> m_KeptOut;
  CPoolArray<float> m_Tail;
  CPoolArray<float> m_OutPower;
  CPoolArray<float> m_Gains;
};
