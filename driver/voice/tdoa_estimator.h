// CTdoaEstimator: the broadside beamformer's time-difference-of-arrival
// estimate between the two microphones: a smoothed, magnitude-normalised
// cross spectrum over 500..3000 Hz (GCC-PHAT style), back to the time domain,
// peak picked with parabolic refinement.
#pragma once
#include <wdm.h>

#include "driver/voice/pool_array.h"
#include "driver/voice/signal_primitives.h"
#include "driver/voice/voice_object.h"

class CTdoaEstimator : public CVoiceObject {
 public:
  CTdoaEstimator(ULONG internalRate, float fullScale);
  bool IsValid() const { return m_Valid; }

  // Takes the next hop of both microphones (h <= frame / 2) and returns the
  // delay of microphone 1 behind microphone 0 in samples at the internal rate.
  float Estimate(const float* m0, const float* m1, int h);

  int FrameLength() const { return m_N; }
  int BinCount() const { return m_K; }
  int Bin500() const { return m_Bin500; }
  int Bin3000() const { return m_Bin3000; }
  // Spectra of the current frames.
  const float* Re0() const { return m_Re0.Get(); }
  const float* Im0() const { return m_Im0.Get(); }
  const float* Re1() const { return m_Re1.Get(); }
  const float* Im1() const { return m_Im1.Get(); }
  // Real part of the normalised cross spectrum (0 outside the band).
  const float* CoherenceReal() const { return m_RealCopy.Get(); }

 private:
  int m_N;
  int m_K;
  int m_Bin500;
  int m_Bin3000;
  float m_Floor;
  float m_Smoothing;
  BOOLEAN m_Smooth;
  bool m_Valid;
  CPoolArray<float> m_Frame0;
  CPoolArray<float> m_Frame1;
  CPoolArray<float> m_Window;
  CPoolArray<float> m_Re0;
  CPoolArray<float> m_Im0;
  CPoolArray<float> m_Re1;
  CPoolArray<float> m_Im1;
  CPoolArray<float> m_S00;
  CPoolArray<float> m_S11;
  CPoolArray<float> m_SCr;
  CPoolArray<float> m_SCi;
  CPoolArray<float> m_RealCopy;
  CPoolArray<float> m_WorkRe;
  CPoolArray<float> m_WorkIm;
};
