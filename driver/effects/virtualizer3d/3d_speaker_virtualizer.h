// C3DSpeakerVirtualizer: renders the eight render planes to a stereo speaker
// pair through the 3D speaker core, in 512-frame blocks (384 frames late with
// the chain's 128-frame calls).
#pragma once
#include <wdm.h>

#include "driver/effects/virtualizer3d/3d_speaker_core.h"
#include "driver/effects/virtualizer3d/3d_virtualizer_chain.h"

class CWdmDriverContext;
class CEngineSettings;

class C3DSpeakerVirtualizer : public C3DVirtualizerChain {
 public:
  explicit C3DSpeakerVirtualizer(CWdmDriverContext* engine);
  // AlignedPoolAlloc, construct, Init; null when out of memory.
  static C3DSpeakerVirtualizer* Create(CWdmDriverContext* engine);
  static void Destroy(C3DSpeakerVirtualizer* object);
  bool Init();
  // One render call: planes L, R, Ls, Rs, C, LFE, Lb, Rb in, left and right out.
  void Process(float* const* inPlanes, float* const* outPlanes, ULONG frames);

  C3DSpeakerCore core;

 private:
  void RunBlock();

  CWdmDriverContext* engine;
  CEngineSettings* settings;
};
