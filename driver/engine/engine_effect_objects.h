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
};

// The table every engine starts with. Until the render effects subsystem
// provides the objects, creation answers null, so the setters report
// E_OUTOFMEMORY and leave their feature off.
extern const EngineEffectObjects kEngineEffectObjects;
