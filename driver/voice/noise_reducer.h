// CNoiseReducer: the single-microphone core of the voice processor (mode 3;
// mode 4 keeps one built but never runs it). A short-time spectral
// suppressor: 32 ms frames, 16 ms hops, square-root Hann overlap-add, MCRA
// noise estimate and the OM-LSA gain per bin.
#pragma once
#include "driver/voice/frame_processor.h"
#include "driver/voice/mcra_estimator.h"
#include "driver/voice/signal_primitives.h"

class CNoiseReducer : public CFrameProcessor {
 public:
  CNoiseReducer(ULONG rate, float frameMs, float hopMs, float fullScale);
  bool IsValid() const override { return CFrameProcessor::IsValid() && m_Estimator.IsValid(); }

  // block0 is the microphone; the other blocks are ignored.
  void ProcessFrame(float* out, float* block0, float* block1, float* block2) override;

 private:
  CMcraEstimator m_Estimator;
  WolaGeometry m_Geometry;
  CPoolArray<float> m_Window;
  CPoolArray<float> m_Re;
  CPoolArray<float> m_Im;
  CPoolArray<float> m_Power;
  CPoolArray<float> m_Gains;
  CPoolArray<float> m_KeptInput;
  CPoolArray<float> m_Tail;
};
