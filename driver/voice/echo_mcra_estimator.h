// CEchoMcraEstimator: the MCRA noise estimate of the echo cancellers' post-
// filters, with a share of the echo estimate's power added to the noise so
// that residual echo is suppressed like noise.
#pragma once
#include "driver/voice/mcra_estimator.h"

class CEchoMcraEstimator : public CMcraEstimator {
 public:
  CEchoMcraEstimator(float frameMs, float hopMs, ULONG rate)
      : CMcraEstimator(frameMs, hopMs, rate, FALSE), m_EchoShare(0.001f) {}

  // The MCRA update, then lambda += 0.001 x echo power (`extra`).
  void UpdateNoise(const float* power, const float* extra) override;

 private:
  float m_EchoShare;
};
