// The render-effect objects that engine setters create on first enable (the
// 3D headphone and speaker virtualizers and the SFX root): how the engine
// makes, drives and frees them. The objects themselves belong to the render
// effects subsystem; the engine sees them only through this table.
#pragma once
#include <wdm.h>

class CWdmDriverContext;
class C3DHeadphoneVirtualizer;
class C3DSpeakerVirtualizer;
class CSfxRoot;
class CFftVirtualizer;
class CDolbyHeadphoneV2;
struct EngineWaveFormatExtensible;

struct EngineEffectObjects {
  // Allocate (AlignedPoolAlloc), construct with the engine and initialise;
  // null when that fails. The settings record owns what they return.
  C3DHeadphoneVirtualizer* (*CreateHeadphone3D)(CWdmDriverContext* engine);
  C3DSpeakerVirtualizer* (*CreateSpeaker3D)(CWdmDriverContext* engine);
  void (*DestroyHeadphone3D)(C3DHeadphoneVirtualizer* object);
  void (*DestroySpeaker3D)(C3DSpeakerVirtualizer* object);

  // Allocate and construct the SFX root; null when that fails.
  CSfxRoot* (*CreateSfxRoot)();
  // The root's deleting destructor.
  void (*DestroySfxRoot)(CSfxRoot* root);
  void (*SfxSetEnable)(CSfxRoot* root, LONG enable);
  void (*SfxSetSpeakerOutput)(CSfxRoot* root, LONG speakerOutput);
  void (*SfxConfigure)(CSfxRoot* root, const EngineWaveFormatExtensible* format);
  void (*SfxSetSpeakerMode)(CSfxRoot* root, LONG mode);
  void (*SfxSetHeadphoneRoom)(CSfxRoot* root, LONG room);

  // The render stream's virtualizers (null in a table made before them). The FFT virtualizer: allocate,
  // construct with the engine's coefficient table, make its transform, load
  // the filter sets and ask for `key` at processing rate `rate`; null when any
  // step fails (nothing is left allocated).
  CFftVirtualizer* (*CreateFftVirtualizer)(CWdmDriverContext* engine, LONG key, LONG rate) = nullptr;
  void (*DestroyFftVirtualizer)(CFftVirtualizer* object) = nullptr;
  // The delay-line headphone virtualizer: allocate, construct, Init and Set
  // (stream rate, source channels minus one); null when out of memory.
  CDolbyHeadphoneV2* (*CreateHeadphoneV2)(LONG rate, LONG channelCode) = nullptr;
  void (*DestroyHeadphoneV2)(CDolbyHeadphoneV2* object) = nullptr;

  // The SFX root as the render chain drives it (null in a table made before
  // them; the chain then leaves the SFX stage out). ProcessInPlace takes the
  // planes in the root's reading order L, R, C, LFE, Ls, Rs (as many as its
  // configured format has) at full scale 1.0, and answers the frames it
  // processed (0: the planes are left as they were).
  ULONG (*SfxProcessInPlace)(CSfxRoot* root, float* const* planes, ULONG frames) = nullptr;
  void (*SfxSetSpeakerParamA)(CSfxRoot* root, LONG value) = nullptr;
  void (*SfxSetSpeakerParamB)(CSfxRoot* root, LONG value) = nullptr;
  // The root's own values, which the chain compares with the settings before
  // it hands a value over (the SFX switch also sets some of them directly).
  LONG (*SfxIsSpeakerOutput)(const CSfxRoot* root) = nullptr;
  LONG (*SfxGetSpeakerMode)(const CSfxRoot* root) = nullptr;
  LONG (*SfxGetHeadphoneRoom)(const CSfxRoot* root) = nullptr;
  LONG (*SfxGetSpeakerParamA)(const CSfxRoot* root) = nullptr;
  LONG (*SfxGetSpeakerParamB)(const CSfxRoot* root) = nullptr;
};

// The table every engine starts with: the driver's render-effect objects.
// Tests give an engine a table of their own to watch the calls.
extern const EngineEffectObjects kEngineEffectObjects;
