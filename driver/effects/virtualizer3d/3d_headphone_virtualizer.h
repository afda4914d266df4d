// C3DHeadphoneVirtualizer: renders the eight render planes to headphones
// through the 3D headphone core, in 512-frame blocks (384 frames late with
// the chain's 128-frame calls).
#pragma once
#include <wdm.h>

#include "driver/effects/virtualizer3d/3d_headphone_core.h"
#include "driver/effects/virtualizer3d/3d_virtualizer_chain.h"

class CWdmDriverContext;
class CEngineSettings;

class C3DHeadphoneVirtualizer : public C3DVirtualizerChain {
 public:
  explicit C3DHeadphoneVirtualizer(CWdmDriverContext* engine);
  // AlignedPoolAlloc, construct, Init; null when memory or the transform is
  // missing (nothing stays allocated).
  static C3DHeadphoneVirtualizer* Create(CWdmDriverContext* engine);
  static void Destroy(C3DHeadphoneVirtualizer* object);
  // Resets everything; false when the core's transform cannot be made.
  bool Init();
  // One render call: planes L, R, Ls, Rs, C, LFE, Lb, Rb in, left and right out.
  void Process(float* const* inPlanes, float* const* outPlanes, ULONG frames);

  C3DHeadphoneCore core;

 private:
  void RunBlock();

  CWdmDriverContext* engine;
  CEngineSettings* settings;
};
