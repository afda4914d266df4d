// Effect module C, the capture voice module: a harmonic exciter for the
// first two channels (rectified 3.5..12.5 kHz band, kept above 12 kHz) plus a
// high-shelved copy of the signal, all zero phase and aligned. The engine's
// capture pass reaches it through the CCaptureVoiceModule interface.
#pragma once
#include "driver/engine/effect_modules.h"
#include "driver/voice/modules/effect_module.h"

class CCaptureVoiceEffect final : public CEffectModule, public CCaptureVoiceModule {
 public:
  static constexpr int kExciteMax = 29;
  static constexpr int kDefaultExcite = 5;
  // Samples every path is delayed by: band-pass and high-pass look-back.
  static constexpr int kLatency = 2 * CZeroPhaseFilter::kLookBack;

  CCaptureVoiceEffect(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale);
  ~CCaptureVoiceEffect() override;

  // Re-initialises at a new rate or channel count; false when the module
  // cannot be built (it then passes its input through).
  bool Configure(int rate, int inChannels, int outChannels, int requestedBlock);
  // Excite amount 0..10 (0 switches harmonics and shelf off); values outside
  // are clamped for the processing, the request itself is what GetExcite reports.
  void SetExcite(LONG v) override;
  LONG GetExcite() override { return m_Excite; }

  // CCaptureVoiceModule
  int Init(ULONG rate, ULONG inChannels, ULONG outChannels, ULONG requestedBlock) override {
    return InitModule(*this, rate, inChannels, outChannels, requestedBlock);
  }
  int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) override {
    return ProcessPlanes(out, outChannels, in, inChannels, frames);
  }
  void Destroy() override;

  float HarmonicGain() const { return m_HarmonicGain; }
  float ShelfGain() const { return m_ShelfGain; }

 protected:
  void ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) override;
  bool Reconfigure() override;

 private:
  struct Channel {
    float* harmonic = nullptr;
    float* shelf = nullptr;
    CZeroPhaseFilter* bandPass = nullptr;
    CZeroPhaseFilter* highPass = nullptr;
    CZeroPhaseFilter* shelfFilter = nullptr;
    CDelayLine* pathDelay = nullptr;
    CDelayLine* dryDelay = nullptr;
  };
  void FreeParts();
  void ExciteChannel(Channel& ch, float* y, const float* x, int n);
  void LoadShelf();

  float m_HarmonicGain = 0.0f;
  Channel m_Channels[kMaxChannels];
  float m_ShelfB0 = 1.0f;
  float m_ShelfB1 = 0.0f;
  float m_ShelfA1 = 0.0f;
  float m_ShelfGain = 1.0f;
  LONG m_Excite = kDefaultExcite;
  bool m_ExciteOn = true;
  bool m_Active = false;  // internal rate >= 32000 and every part built
};
