// CEndfireBeamformer: the beamformer for a microphone pair mounted along the
// talker direction. The noise reference is the back beam (microphone 1
// minus microphone 0 delayed by the acoustic travel time over the spacing,
// a null towards the talker); adaptation runs while the front beam does not
// clearly outweigh the back beam.
#pragma once
#include "driver/voice/beamformer.h"
#include "driver/voice/fractional_delay.h"

class CEndfireBeamformer : public CBeamformer {
 public:
  static constexpr float kSpeedOfSound = 342.0f;  // m/s

  CEndfireBeamformer(ULONG rate, float nlmsMs, float frameMs, float hopMs, BOOLEAN reducedRate, float spacingMm,
                     float fullScale);
  bool IsValid() const override { return CBeamformer::IsValid() && m_PostFilter.IsValid(); }

  void SetDetector(LONG flag) override;
  void SetCriteria(LONG criteria) override;
  const float* NoiseReferencePower() const override { return m_BackPower.Get(); }

  float DelaySamples() const { return m_B; }       // b
  int RoundedDelay() const { return m_C; }          // c
  bool IsFractional() const { return m_Fractional; }
  int PrimaryDelay() const { return m_D; }
  const CTwoChannelPostFilter& PostFilterEstimator() const { return m_PostFilter; }

 protected:
  void AlignPrimary(float* m0, float* m1, int h) override;
  void FormReference(float* m0, float* m1, int h) override;
  void DetectTarget(float* m0, float* m1, int h) override;
  void PostFilter(float* out, const float* y, const float* x, int h) override;

 private:
  static float DelayFor(ULONG internalRate, float spacingMm);

  float m_SpacingMm;
  int m_D;
  float m_B;
  int m_C;
  bool m_Fractional;
  CFractionalDelay m_Delay0;
  CFractionalDelay m_Delay1;
  int m_Lookback;  // history kept per microphone
  CPoolArray<float> m_PrimaryLine;
  CPoolArray<float> m_History0;
  CPoolArray<float> m_History1;
  CPoolArray<float> m_Front;
  // Detector.
  float m_Threshold;
  float m_BeamSmoothing;
  int m_Bins[4];  // 500, 1500, 2500, 3500 Hz
  CPoolArray<float> m_KeptBack;
  CPoolArray<float> m_KeptFront;
  CPoolArray<float> m_BackPower;
  CPoolArray<float> m_FrontPower;
  CPoolArray<float> m_SmoothedBack;
  CPoolArray<float> m_SmoothedFront;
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
