// CEchoCanceller: the echo-canceller core on microphone 0 (voice processor
// mode 1, and once per microphone inside CArrayEchoCanceller). An NLMS model
// of the echo path from the render reference, gated per sample by far-end
// activity, with pre/de-emphasis and a divergence check in echo modes 0 and
// 1, and an MCRA post-filter that suppresses residual echo and noise.
#pragma once
#include "driver/voice/activity_detector.h"
#include "driver/voice/echo_mcra_estimator.h"
#include "driver/voice/frame_processor.h"
#include "driver/voice/nlms_filter.h"
#include "driver/voice/signal_primitives.h"

class CEchoCanceller : public CFrameProcessor {
 public:
  CEchoCanceller(LONG echoMode, ULONG rate, float frameMs, float hopMs, float nlmsMs, BOOLEAN reducedRate,
                 float fullScale);
  bool IsValid() const override {
    return CFrameProcessor::IsValid() && m_Nlms.IsValid() && m_Estimator.IsValid();
  }

  // block0 = echo reference, block1 = microphone.
  void ProcessFrame(float* out, float* block0, float* block1, float* block2) override;
  void ProcessFrame(float* out, float* reference, float* microphone);

  // Modes 0 and 1 gate adaptation by far-end activity and use the emphasis
  // filters and the divergence check; modes 0 and 2 adapt with (0.4, 5),
  // 1 and 3 with (0.7, 0.75). Other values are taken as mode 0.
  void SetEchoMode(LONG mode);
  LONG EchoMode() const { return m_EchoMode; }

  // The echo estimate of the last hop (de-emphasised in modes 0 and 1).
  const float* EchoEstimate() const { return m_EchoEstimate.Get(); }
  const CNlmsFilter& Nlms() const { return m_Nlms; }

 private:
  bool Gated() const { return m_EchoMode == 0 || m_EchoMode == 1; }

  LONG m_EchoMode;
  CNlmsFilter m_Nlms;
  CActivityDetector m_Detector;
  float m_LastReference;    // last reference sample before emphasis
  float m_LastMicrophone;   // last microphone sample before emphasis
  float m_LastOutput;       // last de-emphasised output
  float m_LastEstimate;     // last de-emphasised echo estimate
  LONG m_DivergenceThreshold;
  LONG m_DivergenceRestart;
  CPoolArray<float> m_EchoEstimate;
  // Post-filter.
  CEchoMcraEstimator m_Estimator;
  WolaGeometry m_Geometry;
  CPoolArray<float> m_Window;
  CPoolArray<float> m_KeptError;
  CPoolArray<float> m_KeptEcho;
  CPoolArray<float> m_Re;
  CPoolArray<float> m_Im;
  CPoolArray<float> m_ErrorPower;
  CPoolArray<float> m_EchoPower;
  CPoolArray<float> m_Gains;
  CPoolArray<float> m_Tail;
};
