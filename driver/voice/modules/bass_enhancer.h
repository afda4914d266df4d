// Effect module D, the bass enhancer of the render chain: harmonics of the
// low bass added to the signal, so small speakers suggest bass they cannot
// play. Two alternative stages behind one CBassEnhancer interface: a
// time-domain generator at 1/8 of the rate (selector 0) and a spectral one
// (selector 1); every setting goes to both.
#pragma once
#include "driver/engine/effect_modules.h"
#include "driver/voice/modules/bass_harmonic_generator.h"
#include "driver/voice/modules/bass_spectral_generator.h"
#include "driver/voice/modules/effect_module.h"

// A delay whose length may change without allocating (up to its maximum).
class CBassDryDelay {
 public:
  ~CBassDryDelay() { ModuleFreeFloats(m_Buffer); }
  bool Create(int maxDelay, int block);
  // Changes the delay and clears the line.
  void SetDelay(int delay);
  const float* Push(const float* in, int count);
  void Reset();
  int Delay() const { return m_Delay; }

 private:
  float* m_Buffer = nullptr;
  int m_Max = 0;
  int m_Block = 0;
  int m_Delay = 0;
};

class CBassHarmonicStage final : public CEffectModule {
 public:
  CBassHarmonicStage(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale);
  ~CBassHarmonicStage() override;
  bool Init(int rate, int inChannels, int outChannels, int requestedBlock);
  void SetLevel(float level);
  bool SetFrequency(int frequency);
  void SetStageGain(float gain) { m_StageGain = gain; }
  int Frequency() const { return m_Generator != nullptr ? m_Generator->Frequency() : 0; }
  // Internal samples from input to output besides the frame's block.
  int Latency() const { return m_Generator != nullptr ? m_Generator->Latency() : 0; }

 protected:
  void ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) override;
  bool Reconfigure() override;

 private:
  void FreeParts();
  float m_StageGain = 2.0f;
  float m_Level = 5.0f;
  int m_Frequency = 200;
  float* m_Work = nullptr;  // mono and harmonics, Lint each
  CBassDryDelay* m_Dry[kMaxChannels] = {};
  CBassHarmonicGenerator* m_Generator = nullptr;
  bool m_Active = false;
};

class CBassSpectralStage final : public CEffectModule {
 public:
  CBassSpectralStage(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale);
  ~CBassSpectralStage() override;
  bool Init(int rate, int inChannels, int outChannels, int requestedBlock);
  void SetLevel(float level);
  bool SetFrequency(int frequency);
  void SetStageGain(float gain) { m_StageGain = gain; }
  int Frequency() const { return m_Generator != nullptr ? m_Generator->Frequency() : 0; }
  int Hop() const { return m_Lint; }

 protected:
  void ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) override;
  bool Reconfigure() override;

 private:
  void FreeParts();
  float m_StageGain = 2.0f;
  float m_Level = 0.5f;
  int m_Frequency = 100;
  int m_Frame = 512;
  int m_Fft = 1024;
  float* m_Work = nullptr;
  CDelayLine* m_Dry[kMaxChannels] = {};
  CBassSpectralGenerator* m_Generator = nullptr;
  bool m_Active = false;
};

class CBassEnhancerEffect final : public CBassEnhancer {
 public:
  CBassEnhancerEffect(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale);
  ~CBassEnhancerEffect();
  CBassEnhancerEffect(const CBassEnhancerEffect&) = delete;
  CBassEnhancerEffect& operator=(const CBassEnhancerEffect&) = delete;

  bool Configure(int rate, int inChannels, int outChannels, int requestedBlock);
  bool IsReady() const;

  // CBassEnhancer
  int Init(ULONG rate, ULONG inChannels, ULONG outChannels, ULONG requestedBlock) override {
    return InitModule(*this, rate, inChannels, outChannels, requestedBlock);
  }
  void SetStage(LONG stage) override { m_Stage = stage; }
  void SetLevel(LONG level) override;
  void SetFrequency(LONG frequency) override;
  void SetLevelF(float level) override;
  void SetStageGain(float gain) override;
  LONG GetStage() override { return m_Stage; }
  LONG GetLevel() override { return m_Level; }
  LONG GetFrequency() override { return m_Frequency; }
  float GetLevelF() override { return m_LevelF; }
  int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) override;
  void Destroy() override;

  CBassHarmonicStage* TimeStage() { return m_TimeStage; }
  CBassSpectralStage* SpectralStage() { return m_SpectralStage; }

 private:
  LONG m_Stage = 0;
  LONG m_Level = 5;
  LONG m_Frequency = 150;
  float m_LevelF = 5.0f;
  CBassHarmonicStage* m_TimeStage = nullptr;
  CBassSpectralStage* m_SpectralStage = nullptr;
};
