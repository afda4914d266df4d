// Effect module A, the capture spectral module: voice clarity (presence
// peaks, a voice band and the spectrally extracted centre added back with an
// adaptive gain) and single-channel spectral noise suppression, on hops of
// 256 samples (8 ms at 8 and 16 kHz). The engine's capture pass reaches it
// through the CCaptureSpectralModule interface.
#pragma once
#include "driver/engine/effect_modules.h"
#include "driver/voice/modules/effect_module.h"
#include "driver/voice/modules/stft_processor.h"

class CCaptureSpectralEffect final : public CEffectModule, public CCaptureSpectralModule {
 public:
  static constexpr int kDefaultClarity = 5;
  static constexpr float kClarityMax = 10.0f;
  static constexpr int kWorkLength = 1024;

  CCaptureSpectralEffect(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale);
  ~CCaptureSpectralEffect() override;

  // Rate mapping, frame set-up and rebuild of every part; false when the
  // module cannot be built (it then passes its input through).
  bool Configure(int rate, int inChannels, int outChannels, int requestedBlock);
  // CCaptureSpectralModule
  // Clarity 0..10 (0 off); the stored value is what GetClarity reports.
  void SetClarity(LONG v) override;
  // Suppression depth in dB (0 off, at least 6 dB when on).
  void SetSuppression(LONG d) override;
  LONG GetClarity() override { return m_Clarity; }
  LONG GetSuppression() override { return m_Suppression; }
  int Init(ULONG rate, ULONG inChannels, ULONG outChannels, ULONG requestedBlock) override {
    return InitModule(*this, rate, inChannels, outChannels, requestedBlock);
  }
  int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) override {
    return ProcessPlanes(out, outChannels, in, inChannels, frames);
  }
  void Destroy() override;

  int Hop() const { return m_Hop; }
  int FftSize() const { return m_Fft; }
  float AdaptiveGain() const { return m_G; }
  float AdaptiveGainHigh() const { return m_GHi; }
  float AdaptiveGainLow() const { return m_GLo; }
  bool IsActive() const { return m_Active; }

 protected:
  void ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) override;
  bool Reconfigure() override;

 private:
  enum Work { kE, kM, kS, kLeftOut, kRightOut, kV, kDelayedLeft, kDelayedRight, kLeftSum, kRightSum, kWorkCount };
  void FreeParts();
  void ResetParts();
  void LoadPeaks(float gain);
  void UpdateGainFactors();
  void ClarityStep(float* const* out, int outCount, float* const* in, int inCount, int n);
  void SuppressionStep(float* const* out, int outCount, float* const* in, int inCount, int n);
  void AdaptGain(const float* m, const float* e, int n);
  static bool HandledChannelCount(int count);
  // With the band split every output is padded to two hops of delay, the
  // longest path (clarity then suppression), so the bypassed high band lines up.
  void AlignToTwoHops(float* const* out, int outCount, int n);

  int m_Hop = 256;
  int m_Frame = 512;
  int m_Fft = 1024;
  float* m_Work[kWorkCount] = {};

  float m_Gms;
  float m_Gfold;
  float m_Gv;
  float m_Gdry = 1.0f;
  float m_Ge;
  float m_Gc = 1.0f;
  float m_GHi;
  float m_GLo;
  float m_G;
  LONG m_Clarity = kDefaultClarity;
  bool m_ClarityOn = true;

  float m_PeakW[2] = {};
  float m_PeakGain = 1.0f;
  CIirFilter m_Peak[2];
  CIirFilter m_VoiceBand;
  CIirFilter m_HighPass;
  CStftProcessor* m_Centre = nullptr;
  CStftProcessor* m_Suppressor[2] = {};

  float m_Rate = 0.0f;
  float m_FallFactor = 1.0f;
  float m_RiseFactor = 1.0f;
  float m_Ratio = -10.0f;
  float m_Threshold = -10.0f;
  bool m_Adaptive = true;
  float m_PowerFloor;
  float m_Pm;
  float m_Pe;

  CDelayLine* m_Align[kMaxChannels][2] = {};
  int m_PathHops[kMaxChannels] = {};

  LONG m_Suppression = 0;
  bool m_SuppressionOn = false;
  bool m_Active = false;  // every part built
};
