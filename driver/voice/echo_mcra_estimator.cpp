// CEchoMcraEstimator: MCRA noise plus a share of the echo estimate.
#include "driver/voice/echo_mcra_estimator.h"

void CEchoMcraEstimator::UpdateNoise(const float* power, const float* extra) {
  CMcraEstimator::UpdateNoise(power, nullptr);
  if (extra == nullptr) return;
  float* lambda = m_Lambda.Get();
  for (int k = 0; k < m_K; ++k) lambda[k] += m_EchoShare * extra[k];
}
