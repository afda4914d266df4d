// Effect modules A to D of the voice and loudness processing subsystem as
// the mix buses and the render chain use them: their interfaces and factories. The
// engine reaches the factories through a table, so the subsystem that builds
// the modules plugs them in without the buses knowing where they come from.
#pragma once
#include <wdm.h>

// Module A: a spectral capture module, 256-sample internal blocks, as many
// outputs as inputs, float planes at 16-bit full scale (32768.0).
class CCaptureSpectralModule {
 public:
  // Module rate, channel counts and requested block; runs the set-up again
  // and answers 1.
  virtual int Init(ULONG rate, ULONG inChannels, ULONG outChannels, ULONG requestedBlock) = 0;
  // Clarity 0..10 (0 off) and suppression depth in dB (0 off).
  virtual void SetClarity(LONG value) = 0;
  virtual void SetSuppression(LONG value) = 0;
  virtual LONG GetClarity() = 0;
  virtual LONG GetSuppression() = 0;
  // In place when the caller passes the same plane array and count twice;
  // returns the internal blocks completed.
  virtual int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) = 0;
  // Frees the module.
  virtual void Destroy() = 0;

 protected:
  ~CCaptureSpectralModule() = default;
};

// Module C: a capture voice module with one parameter; otherwise as module A.
class CCaptureVoiceModule {
 public:
  virtual int Init(ULONG rate, ULONG inChannels, ULONG outChannels, ULONG requestedBlock) = 0;
  // Excite amount 0..10 (0 off).
  virtual void SetExcite(LONG value) = 0;
  virtual LONG GetExcite() = 0;
  virtual int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~CCaptureVoiceModule() = default;
};

// Module B: the render chain's loudness leveler, run at the output rate in
// place of the output limiter.
class CLoudnessLeveler {
 public:
  virtual int Init(ULONG rate, ULONG inChannels, ULONG outChannels, ULONG requestedBlock) = 0;
  // Target level 0..100 (clamped); 70 stands for -23 dB.
  virtual void SetLevel(float level) = 0;
  // 0 gentle curve, anything else strong.
  virtual void SetMode(LONG mode) = 0;
  virtual float GetLevel() = 0;
  virtual LONG GetMode() = 0;
  virtual int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~CLoudnessLeveler() = default;
};

// Module D: the render chain's bass enhancer, two stages behind one interface,
// run at the processing rate. Parameters 1..3 are stage selector (0 time
// domain, 1 spectral), level 0..10 and cut-off frequency (100, 150, 200, 300
// or 400 Hz; with other values the stages keep the previous one).
class CBassEnhancer {
 public:
  virtual int Init(ULONG rate, ULONG inChannels, ULONG outChannels, ULONG requestedBlock) = 0;
  virtual void SetStage(LONG stage) = 0;
  virtual void SetLevel(LONG level) = 0;
  virtual void SetFrequency(LONG frequency) = 0;
  virtual void SetLevelF(float level) = 0;
  virtual void SetStageGain(float gain) = 0;
  virtual LONG GetStage() = 0;
  virtual LONG GetLevel() = 0;
  virtual LONG GetFrequency() = 0;
  virtual float GetLevelF() = 0;
  // Returns the internal blocks completed; with a selector other than 0 or 1
  // it returns the selector and leaves the planes as they are.
  virtual int Process(float* const* out, ULONG outChannels, float* const* in, ULONG inChannels, ULONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~CBassEnhancer() = default;
};

// The factories (sample rate in Hz, channel count, result): they always
// return 1 and store the module, or null when it cannot be built; a null
// module means "no module for this block", and the caller asks again later.
struct EngineEffectModules {
  int (*CreateCaptureSpectralModule)(ULONG sampleRate, ULONG channels, CCaptureSpectralModule** module);
  int (*CreateCaptureVoiceModule)(ULONG sampleRate, ULONG channels, CCaptureVoiceModule** module);
  // Render-chain modules; a table without them (null) means "no module".
  int (*CreateLoudnessLeveler)(ULONG sampleRate, ULONG channels, CLoudnessLeveler** module) = nullptr;
  int (*CreateBassEnhancer)(ULONG sampleRate, ULONG channels, CBassEnhancer** module) = nullptr;
};

// The table every engine starts with: the modules of the voice and loudness
// subsystem.
extern const EngineEffectModules kEngineEffectModules;
