// CMcraEstimator: minima-controlled recursive averaging of the noise power
// with a speech-presence probability per bin, and the OM-LSA gain that
// weights the LSA gain by that probability. In estimator-only mode it tracks
// the smoothed power and the noise only (the two-channel post-filter's use).
#pragma once
#include "driver/voice/spectral_gain.h"

class CMcraEstimator : public CSpectralGain {
 public:
  static constexpr int kSubWindows = 8;       // U
  static constexpr int kMaxHalfWidth = 16;    // longest frequency smoothing accepted

  CMcraEstimator(float frameMs, float hopMs, ULONG rate, BOOLEAN estimatorOnly);

  // Frequency smoothing over 2M+1 bins, time smoothing 1 - hop / b (at least
  // 0.2), presence smoothing alpha_p. M is kept within 0..kMaxHalfWidth.
  void SetParams(int m, float b, float alphaP);

  void InitNoise(const float* power, const float* extra) override;
  void UpdateSnr(const float* power, const float* extra) override;
  void ComputeGain() override;
  void UpdateNoise(const float* power, const float* extra) override;
  // out[k] = G^p * Gmin^(1-p).
  void GetGains(float* out) override;
  void Reset() override;

  const float* Smoothed() const { return m_S.Get(); }
  const float* Presence() const { return m_P.Get(); }
  const float* Minimum() const { return m_Smin.Get(); }

 protected:
  void BuildWindow();
  float SmoothedAt(const float* power, int k) const;

  BOOLEAN m_EstimatorOnly;
  int m_M;
  float m_HopMs;
  int m_Bin1000;
  int m_Bin3000;
  float m_AlphaS;
  float m_AlphaD;
  float m_AlphaP;
  int m_FramesPerSub;  // V
  int m_SubIndex;
  LONG m_FrameCount;
  float m_Window[2 * kMaxHalfWidth + 1];
  CPoolArray<float> m_S;
  CPoolArray<float> m_Smin;
  CPoolArray<float> m_P;
  CPoolArray<float> m_Delta;
  CPoolArray<float> m_Sub;  // U sub-windows of K minima
};
