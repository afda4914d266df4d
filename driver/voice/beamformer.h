// CBeamformer: the common base of the two-microphone beamformers, a
// generalised sidelobe canceller: a fixed beam (microphone 0 delayed), a
// noise reference that blocks the talker, an NLMS filter that removes from
// the beam what it can predict from the reference while no talker is
// detected, an automatic gain match of the microphones, and a post-filter.
#pragma once
#include "driver/voice/frame_processor.h"
#include "driver/voice/nlms_filter.h"
#include "driver/voice/signal_primitives.h"
#include "driver/voice/two_channel_post_filter.h"

// Shifts a block through a delay line: out[n] = in[n - delay], with `line`
// holding delay + h floats (the previous `delay` samples first).
void DelayBlock(float* line, int delay, const float* in, float* out, int h);

class CBeamformer : public CFrameProcessor {
 public:
  CBeamformer(ULONG rate, float nlmsMs, float frameMs, float hopMs, BOOLEAN reducedRate, float fullScale);
  bool IsValid() const override { return CFrameProcessor::IsValid() && m_Nlms.IsValid(); }

  // block0 = microphone 0, block1 = microphone 1.
  void ProcessFrame(float* out, float* block0, float* block1, float* block2) override;
  void ProcessFrame(float* out, float* m0, float* m1);

  virtual void SetDetector(LONG flag) { (void)flag; }
  virtual void SetCriteria(LONG criteria) { (void)criteria; }
  // The power spectrum of the noise reference (K bins) the array echo
  // canceller's post-filter compares the beam with.
  virtual const float* NoiseReferencePower() const { return nullptr; }

  // Gain matching of the microphones: after five seconds of voice-level
  // input the weaker one is scaled for the core's life. `filtered` measures
  // through the 500 Hz band filters.
  void Calibrate(float* m0, float* m1, int h, bool filtered);
  LONG CalibratedSide() const { return m_Side; }
  float CalibrationGain() const { return m_CalibrationGain; }
  const CNlmsFilter& Nlms() const { return m_Nlms; }

  // Owners write these switches directly.
  LONG m_CalibrationOn;

 protected:
  virtual void AlignPrimary(float* m0, float* m1, int h) { (void)m0, (void)m1, (void)h; }
  virtual void FormReference(float* m0, float* m1, int h) { (void)m0, (void)m1, (void)h; }
  virtual void DetectTarget(float* m0, float* m1, int h) { (void)m0, (void)m1, (void)h; }
  virtual void PostFilter(float* out, const float* y, const float* x, int h) { (void)out, (void)y, (void)x, (void)h; }

  static float NlmsLengthMs(ULONG internalRate, float nlmsMs);

  CNlmsFilter m_Nlms;
  float m_EnergyFloor;
  CPoolArray<float> m_Beam;       // d: fixed beam
  CPoolArray<float> m_Estimate;   // y
  CPoolArray<float> m_Reference;  // x: noise reference
  CPoolArray<float> m_Weights;
  // Calibration.
  CVoiceIirFilter m_BandFilter0;
  CVoiceIirFilter m_BandFilter1;
  CPoolArray<float> m_Filtered0;
  CPoolArray<float> m_Filtered1;
  float m_E0;
  float m_E1;
  LONG m_Count;
  LONG m_Side;
  float m_CalibrationGain;
};
