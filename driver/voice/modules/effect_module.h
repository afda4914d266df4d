// The frame every effect module is built on: it turns the engine's blocks of
// any length at the device rate into fixed internal blocks at the module's
// internal rate, runs the module's block routine once per full block and
// returns the result with exactly one device block of delay.
#pragma once
#include <wdm.h>

#include "driver/voice/modules/module_dsp.h"

// Decimation or interpolation by an integer M (2 or 4) with zero-phase
// third-order Butterworth filters (64 samples of look-back each).
class CModuleResampler {
 public:
  static constexpr int kWorkLength = 4096;
  ~CModuleResampler() { Free(); }
  // Direction +1 decimates (device rate above internal rate), -1 interpolates.
  bool Create(int inputRate, int outputRate, int direction, int factor);
  // n inputs -> n / M outputs; n <= kWorkLength.
  void Decimate(float* out, const float* in, int n);
  // n inputs -> n x M outputs; n x M <= kWorkLength.
  void Interpolate(float* out, const float* in, int n);
  void Reset();
  void Free();
  int Delay() const { return CZeroPhaseFilter::kLookBack; }

 private:
  int m_Factor = 1;
  CZeroPhaseFilter m_DecimationFilter;
  CZeroPhaseFilter m_InterpolationFilter;
  float* m_Work = nullptr;
};

// Third-order Butterworth pairs for the ratios the modules use (2 and 4);
// false for any other ratio.
bool ModuleResamplingCoefficients(int factor, const float** lowPass, const float** highPass, const float** denominator);

class CEffectModule {
 public:
  static constexpr int kMaxChannels = 8;
  // Longest device block the frame handles: 4 x 256 with resampling, or a
  // 1024-sample internal block without.
  static constexpr int kMaxBlock = 1024;

  CEffectModule(int rate, int requestedBlock, int inChannels, int outChannels, float fullScale);
  virtual ~CEffectModule();
  CEffectModule(const CEffectModule&) = delete;
  CEffectModule& operator=(const CEffectModule&) = delete;

  // A rate and channel counts the frame can be built for. Rate 0 would make
  // the frame and the leveler's ring arithmetic divide by zero, and counts
  // beyond kMaxChannels would run past the per-channel arrays.
  static bool RequestFits(ULONG rate, ULONG inChannels, ULONG outChannels) {
    return rate >= 8000 && rate <= 192000 && inChannels >= 1 && inChannels <= kMaxChannels &&
           outChannels >= 1 && outChannels <= kMaxChannels;
  }

  // Planes are arrays of channel pointers; in and out may be the same planes.
  // Returns the number of internal blocks completed. Channel counts other
  // than the module's own, or a module whose set-up failed, pass the input
  // through unchanged and return 0.
  int Process(float* const* out, int outCount, float* const* in, int inCount, int frames);
  // The same for the engine's module interfaces, whose counts are unsigned.
  int ProcessPlanes(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames);

  int DeviceRate() const { return m_DeviceRate; }
  int InternalRate() const { return m_InternalRate; }
  int DeviceBlock() const { return m_L; }
  int InternalBlock() const { return m_Lint; }
  int Relation() const { return m_Relation; }
  int Factor() const { return m_M; }
  int InChannels() const { return m_InChannels; }
  int OutChannels() const { return m_OutChannels; }
  bool IsReady() const { return m_SetupOk; }
  // Device samples the frame adds besides one device block: the look-back of
  // both resampling filters when the module resamples (they run at the higher
  // rate, so an interpolating module adds 2 x 64 internal samples).
  int ResamplingDelay() const {
    if (m_Relation == 0) return 0;
    return m_Relation > 0 ? 2 * CZeroPhaseFilter::kLookBack : 2 * CZeroPhaseFilter::kLookBack / m_M;
  }

 protected:
  // One internal block: Lint samples from the internal input buffers to the
  // internal output buffers.
  virtual void ProcessBlock(float* const* out, int outCount, float* const* in, int inCount, int n) = 0;
  // The module's own rebuild after a set-up; false when a part is missing.
  virtual bool Reconfigure() { return true; }

  // Rates and block sizes chosen; builds the per-channel parts. False when the
  // counts are outside the frame or an allocation failed (the module then passes through).
  bool SetUp(int deviceRate, int internalRate, int internalBlock);
  void ResetFrame();
  // Extra delay (internal samples) of the module's block routine, for the
  // band-split high band; rebuilds the high-band delay lines when it changes.
  bool SetBandSplitDelay(int extraDelay);
  void FreeFrame();
  void MarkFailed() { m_SetupOk = false; }

  int m_DeviceRate = 0;
  int m_L = 0;
  int m_InternalRate = 0;
  int m_Lint = 0;
  int m_InChannels;
  int m_OutChannels;
  float m_FullScale;
  int m_Phase = 0;
  int m_Fill = 0;
  int m_RequestedBlock;
  int m_Relation = 0;
  int m_M = 1;
  bool m_BandSplit = false;
  int m_HighBandDelay = 0;
  int m_BandSplitExtra = 0;
  bool m_SetupOk = false;

  float* m_Gather[kMaxChannels] = {};
  float* m_Output[kMaxChannels] = {};
  float* m_InternalIn[kMaxChannels] = {};
  float* m_InternalOut[kMaxChannels] = {};
  float* m_BandSplitBuffer[kMaxChannels] = {};
  CZeroPhaseFilter* m_BandSplitFilter[kMaxChannels] = {};
  CModuleResampler* m_Resampler[kMaxChannels] = {};
  CDelayLine* m_HighBandDelayLine[kMaxChannels] = {};

 private:
  void InputStage();
  void OutputStage();
  bool BuildHighBand();
};

// The module interfaces' Init: the module's own set-up for the request; a
// request the frame cannot be built for leaves the module as it was.
template <typename Module>
int InitModule(Module& module, ULONG rate, ULONG inChannels, ULONG outChannels, ULONG requestedBlock) {
  if (CEffectModule::RequestFits(rate, inChannels, outChannels) && requestedBlock <= 0x7FFFFFFF) {
    module.Configure(static_cast<int>(rate), static_cast<int>(inChannels), static_cast<int>(outChannels),
                     static_cast<int>(requestedBlock));
  }
  return 1;
}
