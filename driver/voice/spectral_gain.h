// CSpectralGain: the base of the cores' frequency-domain post-filters. Per
// bin it tracks the a-posteriori and a-priori SNR (decision-directed) and
// the log-spectral-amplitude gain; derived estimators supply the noise.
#pragma once
#include <wdm.h>

#include "driver/voice/pool_array.h"

class CSpectralGain {
 public:
  CSpectralGain(float frameMs, ULONG rate);
  virtual ~CSpectralGain() = default;
  CSpectralGain(const CSpectralGain&) = delete;
  CSpectralGain& operator=(const CSpectralGain&) = delete;

  virtual bool IsValid() const { return m_Valid; }

  // The first frame after a reset only initialises the noise; later frames
  // update SNR, gain and noise. `extra` is the estimator's second input
  // (echo power, reference power) or null.
  void Feed(const float* power, const float* extra);

  virtual void InitNoise(const float* power, const float* extra);
  virtual void UpdateSnr(const float* power, const float* extra);
  virtual void ComputeGain();
  virtual void UpdateNoise(const float* power, const float* extra);
  // out[k] = max(G[k], Gmin).
  virtual void GetGains(float* out);
  virtual void Reset();

  int FrameLength() const { return m_N; }
  int BinCount() const { return m_K; }
  const float* Noise() const { return m_Lambda.Get(); }

 protected:
  bool Track(bool allocated) {
    if (!allocated) m_Valid = false;
    return allocated;
  }

  ULONG m_Rate;
  float m_FrameMs;
  int m_N;
  int m_K;
  float m_Gmin;
  float m_Alpha;
  LONG m_Countdown;
  CPoolArray<float> m_GammaPrev;
  CPoolArray<float> m_Xi;
  CPoolArray<float> m_Lambda;
  CPoolArray<float> m_G;
  bool m_Valid;
};
