// C3DHeadphoneCore: renders six 512-sample planes (L, R, C, LFE, Ls, Rs) to a
// headphone pair. Five sources pass head-related filter pairs by partitioned
// 1024-point fast convolution; a small two-memory reverberator is added, and
// an optional leveler ends the block.
#pragma once
#include <ipps.h>
#include <wdm.h>

#include "driver/effects/virtualizer3d/virtualizer3d_kit.h"

// The core's two-memory reverberator: each ear's dry block is added to the
// output with the taps of both memories, then feeds its own memory through a
// low-pass (the dry block is filtered in place).
class C3DHeadphoneReverberator {
 public:
  static constexpr int kMemoryCells = 2048;
  static constexpr int kTailCells = 20;
  void Init();
  void Process(float* dryLeft, float* dryRight, float* outLeft, float* outRight);

 private:
  float memory[2][kMemoryCells + kTailCells];
  float feedState[2][4];
};

class C3DHeadphoneCore {
 public:
  static constexpr ULONG kReadyMarker = 0x10001000;
  enum Input { kL = 0, kR, kC, kLfe, kLs, kRs, kInputs };
  // Clears every history. formatFlag 1 selects the 24-bit leveler levels.
  // False when the shared transform cannot be made; the core then stays
  // uninitialised and renders silence.
  bool Init(LONG formatFlag, LONG levelerOn);
  // One block: input planes to output planes. A core that was never
  // initialised initialises itself (24-bit levels, leveler on).
  void Process();
  bool Ready() const { return readyMarker == kReadyMarker; }

  float input[kInputs][v3d::kBlock];
  float output[2][v3d::kBlock];

 private:
  void RunLeveler();

  ULONG readyMarker;
  LONG formatFlag;
  LONG levelerOn;
  Ipp32fc spectrum[5][v3d::kBins];
  Ipp32fc accumulator[2][v3d::kBins];
  float overlap[2][v3d::kFftPoints];
  C3DHeadphoneReverberator reverberator;
  float levelWindow[2][v3d::kBlock + v3d::kLevelerLookAhead];
  v3d::Level3DState leveler;
  Ipp32fc work[v3d::kFftPoints];
};
