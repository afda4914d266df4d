// CArrayEchoCanceller: the voice processor's mode 0 core. One echo canceller
// per microphone, the two echo-free signals into a beamformer, and one post-
// filter whose gain per bin is the smaller of the residual-echo gain and the
// beam/reference transient gain.
#pragma once
#include "driver/voice/broadside_beamformer.h"
#include "driver/voice/echo_canceller.h"
#include "driver/voice/endfire_beamformer.h"

class CArrayEchoCanceller : public CFrameProcessor {
 public:
  CArrayEchoCanceller(BOOLEAN endfire, LONG echoMode, ULONG rate, float frameMs, float hopMs, float nlmsMs,
                      float spacingMm, BOOLEAN reducedRate, float fullScale);
  ~CArrayEchoCanceller() override;
  bool IsValid() const override;

  // block0 = reference, block1 = microphone 0, block2 = microphone 1.
  void ProcessFrame(float* out, float* reference, float* m0, float* m1) override;

  void SetCriteria(LONG criteria);
  // Both inner cancellers.
  void SetEchoMode(LONG mode);

  CEchoCanceller* Canceller(int index) const { return m_pCancellers[index]; }
  CBeamformer* Beamformer() const { return m_pBeamformer; }
  BOOLEAN IsEndfire() const { return m_Endfire; }
  const CTwoChannelPostFilter& TwoChannelPostFilter() const { return m_TwoChannel; }

 private:
  BOOLEAN m_Endfire;
  CEchoCanceller* m_pCancellers[2];
  CBeamformer* m_pBeamformer;
  CPoolArray<float> m_ReferenceCopy;
  CPoolArray<float> m_E0;
  CPoolArray<float> m_E1;
  // Post-filter.
  CEchoMcraEstimator m_EchoEstimator;
  CTwoChannelPostFilter m_TwoChannel;
  WolaGeometry m_Geometry;
  CPoolArray<float> m_Window;
  CPoolArray<float> m_KeptEcho;
  CPoolArray<float> m_KeptE0;
  CPoolArray<float> m_KeptBeam;
  CPoolArray<float> m_Re;
  CPoolArray<float> m_Im;
  CPoolArray<float> m_EchoPower;
  CPoolArray<float> m_E0Power;
  CPoolArray<float> m_BeamPower;
  CPoolArray<float> m_EchoGains;
  CPoolArray<float> m_BeamGains;
  CPoolArray<float> m_Tail;
};
