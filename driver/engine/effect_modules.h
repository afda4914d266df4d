// Effect modules A and C of the voice and loudness processing subsystem as
// the mix buses use them: their module interfaces and their factories. The
// engine reaches the factories through a table, so the subsystem that builds
// the modules plugs them in without the buses knowing where they come from.
#pragma once
#include <wdm.h>

// Module A: a spectral capture module, 256-sample internal blocks, as many
// outputs as inputs, float planes at 16-bit full scale (32768.0).
class CCaptureSpectralModule {
 public:
  virtual void SetParamA(LONG value) = 0;
  virtual void SetParamB(LONG value) = 0;
  virtual LONG GetParamA() = 0;
  virtual LONG GetParamB() = 0;
  // In place when the caller passes the same plane array and count twice.
  virtual void Process(float* const* in, ULONG inChannels, float* const* out, ULONG outChannels, ULONG frames) = 0;
  // Frees the module.
  virtual void Destroy() = 0;

 protected:
  ~CCaptureSpectralModule() = default;
};

// Module C: a capture voice module with one parameter; otherwise as module A.
class CCaptureVoiceModule {
 public:
  virtual void SetParam(LONG value) = 0;
  virtual LONG GetParam() = 0;
  virtual void Process(float* const* in, ULONG inChannels, float* const* out, ULONG outChannels, ULONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~CCaptureVoiceModule() = default;
};

// The factories (sample rate in Hz, channel count, result): they always
// return 1 and store the module, or null when it cannot be built; a null
// module means "no module for this block", and the caller asks again later.
struct EngineEffectModules {
  int (*CreateCaptureSpectralModule)(ULONG sampleRate, ULONG channels, CCaptureSpectralModule** module);
  int (*CreateCaptureVoiceModule)(ULONG sampleRate, ULONG channels, CCaptureVoiceModule** module);
};

// The table every engine starts with. The modules arrive with their own
// subsystem; until then the factories answer null and the buses play dry.
extern const EngineEffectModules kEngineEffectModules;
