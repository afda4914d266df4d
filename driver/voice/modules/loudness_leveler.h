// Effect module B, the loudness leveler of the render chain: it measures the
// programme loudness with the BS.1770 K-weighting and gating over an
// adaptive window, watches for onsets, classifies the programme by its
// low-energy ratio and moves one gain for all channels towards a static
// compression curve, with 30 ms of look-ahead. Reached through the engine's
// CLoudnessLeveler interface.
#pragma once
#include "driver/engine/effect_modules.h"
#include "driver/voice/modules/effect_module.h"

// Second-order section in transposed direct form II, designed at 48 kHz and
// re-warped to other rates through its analog prototype.
struct CLevelerBiquad {
  float a1 = 0.0f, a2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
  float z1 = 0.0f, z2 = 0.0f;

  // The 48 kHz section {a1, a2, b0, b1, b2} moved to `rate`: its corner keeps
  // its analog frequency, gains and quality stay.
  static CLevelerBiquad Design(const float (&c48)[5], int rate);
  // K-weighting stage 1 (high shelf) or 2 (RLB high-pass) for the rate.
  static CLevelerBiquad KWeighting(int stage, int rate);
  void Process(float* x, int n);
  void Reset() { z1 = z2 = 0.0f; }
};

class CLoudnessLevelerEffect final : public CEffectModule, public CLoudnessLeveler {
 public:
  static constexpr int kLookAheadFrames = 2;               // W
  static constexpr int kHistory = kLookAheadFrames + 1000;  // S
  static constexpr int kMaxWindow = 1000;
  static constexpr float kNoLevel = -313.0712f;  // 20 log10(2.220446e-16)

  CLoudnessLevelerEffect(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale);
  ~CLoudnessLevelerEffect() override;

  // Frame set-up and leveler set-up; false when a buffer is missing (the
  // module then passes its input through).
  bool Configure(int rate, int inChannels, int outChannels, int requestedBlock);

  // CLoudnessLeveler
  void SetLevel(float level) override;
  void SetMode(LONG mode) override { m_Mode = mode; }
  // Reported from the target, so a set of 33 may read back as 32.99999.
  float GetLevel() override { return (m_TargetDb + 37.0f) * 100.0f / 20.0f; }
  LONG GetMode() override { return m_Mode; }
  int Init(ULONG rate, ULONG inChannels, ULONG outChannels, ULONG requestedBlock) override {
    return InitModule(*this, rate, inChannels, outChannels, requestedBlock);
  }
  int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) override {
    return ProcessPlanes(out, outChannels, in, inChannels, frames);
  }
  void Destroy() override;

  float TargetLevelDb() const { return m_TargetDb; }
  float CurrentGainDb() const { return m_GainDb; }
  int FrameLength() const { return m_F; }
  // Samples the leveler itself delays (3 frames); the frame adds one block.
  int Latency() const { return 3 * m_F; }
  bool OnsetActive() const { return m_OnsetCount > 0; }
  // The static curve: gain in dB for a measured level x in dB.
  float CurveGainDb(float x) const;

 protected:
  void ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) override;

 private:
  enum History {
    kE, kEDb, kPeak, kMomMean, kMomDb, kMomSlope, kSlopePeak, kShortDb, kShortSlope, kGated, kLer,
    kBand1, kBand2, kBand3, kBand4, kHistoryCount
  };
  bool SetUpLeveler();
  void FreeLeveler();
  void ResetLeveler();
  void Run(float* const* planes, int n, int channels);
  void FrameStep();
  // FrameStep's stages, in the order it runs them.
  void MeasureFrame(int n, int d);
  void UpdateSlopes(int d);
  float GatedLoudness(int d, int* windowLength);
  void TrackProgramme(int n, int d);
  float TrackOnsets(int d, float gated);
  void ShortenWindow(int d, int dFrame, int length, float jump);
  void FollowQuietPassages(int d, int dFrame, float gated);
  void ExpireOldPeak(int n, int d, int dFrame);
  void NextFrame(int n);
  void ApplyGain(float targetDb);
  void Ramp(float g0, float g1, const float* table);
  float Downmix(const float* const* planes, int i, int channels) const;

  int Wrap(int i) const { return ((i % kHistory) + kHistory) % kHistory; }
  float& H(int which, int i) { return m_Hist[which][Wrap(i)]; }
  float MaxOf(int which, int from, int to);  // inclusive frame indices

  CLevelerBiquad m_KStage1, m_KStage2;
  CLevelerBiquad m_Low1000, m_Low2000, m_Low4000, m_High1000, m_High2000, m_High4000;
  int m_F = 480;
  int m_RingLength = 0;  // 4F
  float* m_DelayRing = nullptr;  // 4F slots of 8 floats
  float* m_Mono[5] = {};         // downmix and bands 1..4, 4F each
  int m_GainIndex = 0, m_AnalysisIndex = 0, m_WriteIndex = 0, m_ReadIndex = 0, m_SampleCount = 0;
  float* m_Hist[kHistoryCount] = {};
  float* m_Ramp[4] = {};  // up 6, down 6, up 3, down 3 dB per second

  int m_Newest = 0;
  int m_GateStart = 0;
  int m_WindowStartFrame = 0;
  int m_FloorFrame = 0;
  int m_LastPeakFrame = 0;
  int m_FrameCounter = 0;
  int m_FallCount = 0;
  int m_OnsetCount = 0;
  int m_QuietCount = 0;
  float m_QuietSum = 0.0f;
  int m_QuietMinFrame = -1;
  float m_QuietMinLevel = 0.0f;
  float m_Gain = 1.0f;
  float m_GainDb = 0.0f;
  int m_LowLerCount = 0;
  float m_OnsetReference = 0.0f;
  bool m_SignReset = false;
  LONG m_Mode = 0;
  float m_TargetDb = -23.0f;
  bool m_Ready = false;
};
