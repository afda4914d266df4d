// CFilterBankUpmixer: stereo to 5.1 or 7.1 in the sub-band domain. A 32-band
// cosine-modulated filter bank splits L and R; per band group the balance of
// left against right and of sum against difference steers a bilinear gain
// grid; every output is rebuilt by the synthesis bank and a preset moves
// energy between front and back. The second upmixer of the upmix node; owns
// no memory (everything lives in the object).
#pragma once
#include <wdm.h>

#include "driver/effects/upmix/dct_iv32.h"

class CWdmDriverContext;

class CFilterBankUpmixer {
 public:
  static constexpr ULONG kBands = 32;
  static constexpr ULONG kTaps = 512;
  static constexpr ULONG kGroups = 13;
  static constexpr ULONG kSubBlock = 32;
  static constexpr ULONG kFoldLength = 64;
  static constexpr ULONG kDominanceHistory = 80;
  static constexpr ULONG kGains = 12;
  static constexpr ULONG kMaxOutputs = 7;
  static constexpr LONG kMaxPreset = 14;
  // Synthesis delay of the analysis/synthesis pair, in samples.
  static constexpr ULONG kLatency = kTaps - kSubBlock;

  CFilterBankUpmixer(CWdmDriverContext* owner, ULONG outputs, ULONG sampleRate);

  void SetGain(float gain);
  void SetPreset(LONG index);
  // Re-initialises (all histories cleared) when the mode changes.
  void SetMode(LONG mode);
  void Init(LONG mode, float gain);
  // planes: the node's list in engine order L, R, Ls, Rs, C, LFE[, Lb, Rb]
  // (eight with 7 outputs); input L and R are its first two. Whole 32-frame
  // sub-blocks of `frames` are processed; unchanged before the first Init.
  void Process(float* const* input, float* const* output, ULONG frames);

  // The filter bank alone, for the owner's checks and tests: 32 samples in,
  // 32 band values out; and 32 band values in, 32 samples out (480 later).
  void Analyze(double history[kTaps], const double* in, double bands[kBands]) const;
  void Synthesize(double history[kTaps], const double bands[kBands], double* out) const;

  LONG Mode() const { return mode; }
  LONG PresetIndex() const { return presetIndex; }
  float ActiveGain() const { return activeGain; }
  bool Initialised() const { return initialised != 0; }

 private:
  enum Out { kOutL = 0, kOutC, kOutR, kOutLs, kOutV, kOutRs };
  struct Group {
    double smoothNew, smoothKeep;
    double stage1[4];  // |L|, |R|, |L+R|, |L-R|
    double stage2[4];
    double lr, cs;            // raw, from the second stage
    double smoothLr, smoothCs;  // steering after the speed-switched smoother
    double gains[kGains];
  };

  void ProcessSubBlock(float* const* input, float* const* output, ULONG offset);
  void Remix(float* const* output, ULONG offset);
  void BuildCosineTables();
  void BuildPrototype();
  void ClearHistories();
  void MixGroup(Group& g, ULONG firstBand, ULONG width);

  CWdmDriverContext* owner;
  LONG initialised;
  ULONG sampleRate;
  ULONG outputs;
  LONG mode;
  LONG presetIndex;
  float activeGain;
  float gain;
  float frontScale;
  float backScale;
  float centreBackScale;

  Group groups[kGroups];
  ULONG groupWidth[kGroups];
  double threshold[kGroups][3];
  double speedNew[4];
  double wideLevel[4];
  double wideLr, wideCs;
  UCHAR dominance[2][kDominanceHistory];
  ULONG dominanceIndex;
  LONG forced;
  double groupNewInit[kGroups];

  double window[kTaps];
  CDctIv32 dct;
  double analysisScale;
  double synthesisScale;
  double inputHistory[2][kTaps];
  double outputHistory[kMaxOutputs][kTaps];
  const double (*grid)[3][kGains];  // [cs + 1][lr + 1]
  double gridStore[3][3][kGains];
};
