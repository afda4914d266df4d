// CMatrixDecoder: active 2-to-7 matrix decoder of the render chain's upmix
// node. Steers a 2x5 matrix from the balance of left against right and of sum
// against difference, derives back channels from the surround pair and writes
// the result with per-mode surround and back delays. Double precision inside,
// 1.0 = full scale; the node's planes are floats at 16-bit scale.
#pragma once
#include <wdm.h>

class CCrossoverFilter;
class CEngineSettings;
class CWdmDriverContext;

class CMatrixDecoder {
 public:
  // One slice of the decoder's channel planes; longer blocks are decoded in slices.
  static constexpr ULONG kPlaneFrames = 128;
  static constexpr ULONG kStep = 8;
  static constexpr ULONG kLookAheadEntries = 2048;
  static constexpr LONG kMaxMode = 10;
  static constexpr LONG kMaxDimension = 14;
  static constexpr LONG kMaxCentreWidth = 7;
  // Decoder channel order.
  enum Channel { kL = 0, kC, kR, kLs, kRs, kLfe, kLb, kRb, kChannels };

  struct Preset {
    LONG Word0;  // bit 0: the alternative (swapped) matrix
    LONG Word1;  // surround-filter bit
    LONG Word2;  // invert-Rs bit
    LONG Word3;  // auto-balance on
  };
  // The upmix node's six presets.
  static const Preset kPresetMusic;
  static const Preset kPresetMusicExtender;
  static const Preset kPresetMovie;
  static const Preset kPresetMovieExtender;
  static const Preset kPresetSpeakers;
  static const Preset kPresetHeadphones;

  // The owner gives the settings record (3 dB boost, virtualizer feed) and
  // the output channel count.
  explicit CMatrixDecoder(CWdmDriverContext* owner);
  ~CMatrixDecoder();
  CMatrixDecoder(const CMatrixDecoder&) = delete;
  CMatrixDecoder& operator=(const CMatrixDecoder&) = delete;

  // layout: 6 = L, R, Ls, Rs; 7 = L, C, R, Ls, Rs; 9 = L, C, R, Ls, Rs, Lb, Rb.
  // 1 or 0 (allocation failed; the caller frees and drops the decoder).
  int Init(LONG layout, LONG extender, ULONG sampleRate);
  void SetEnable(LONG on);
  void SetMode(LONG mode);
  void SetDimension(LONG value);
  void SetCenterWidth(LONG value);
  void SetPanorama(LONG on);
  void SetPreset(const Preset* record);
  // input: planes L, R; output: the node's planes in engine order L, R, Ls,
  // Rs, C, LFE[, Lb, Rb] (eight with an 8-channel owner or with `extender`).
  // Whole steps of 8 frames are decoded; always 1.
  int Process(float* const* input, float* const* output, ULONG frames, LONG extender);
  void Free();

  // Read back for the owner and tests.
  LONG Mode() const { return mode; }
  LONG Dimension() const { return dimension; }
  LONG CenterWidth() const { return centreWidth; }
  double SteeringLr() const { return lr; }
  double SteeringCs() const { return cs; }
  double DetectorGain(ULONG i) const { return i < 4 ? steerGain[i] : 0; }
  // The auto-balance gains on the input pair.
  double BalanceGainL() const { return gainL; }
  double BalanceGainR() const { return gainR; }
  ULONG DelayLineLength() const { return delayLength; }

 private:
  struct Biquad {
    double x1, x2, y1, y2;
  };
  struct FirstOrder {
    double x1, y1;
  };
  struct RateSet {
    double det1[5];
    double det2[5];
    double lowPass[5];
    double firstOrder[3];
    double attack;
    double smoothing;
    double balanceStep;
    ULONG balanceHold;
    ULONG lookAhead;
  };

  void Configure(ULONG word1, ULONG word2);
  void DecodeStep(ULONG offset);
  void SteerStep();
  void WriteOutputs(float* const* output, ULONG frames, double x, ULONG surroundMs, ULONG backMs);
  void ClearPlanes();
  void ClearDelayLines();
  void ClearFirstOrder();
  void DecodeSlice(float* const* input, float* const* output, ULONG frames, LONG extender);
  float DelayLineStep(ULONG line, double value, ULONG delay);

  CWdmDriverContext* owner;
  CEngineSettings* settings;
  ULONG ownerChannels;
  CCrossoverFilter* crossover[4];
  float* bassScratch;
  double channelBuffer[kChannels][kPlaneFrames];

  // Controls.
  LONG layout;
  LONG extender;
  LONG rateCode;
  ULONG sampleRate;
  LONG enable;
  LONG mode;
  LONG dimension;
  LONG centreWidth;
  LONG panorama;
  LONG swapMatrix;
  LONG invertRs;
  LONG surroundFilterBit;
  LONG autoBalanceOff;
  double outputGain;

  // Set-up values derived by Configure.
  LONG cfgLayout;
  LONG cfgMode;
  LONG cfgSwap;
  LONG cfgInvertRs;
  LONG cfgPanorama;
  LONG cfgAutoBalanceOff;
  LONG cfgSurroundFilter;
  LONG cfgMatrixSet;
  LONG cfgDimension;
  LONG cfgDimensionIndex;
  LONG cfgBackKind;
  ULONG cfgMask;
  double cfgFade;
  double cfgWf;
  double cfgWc;
  double cfgGain;
  RateSet rate;

  // Steering state.
  double envelope[4];
  double lr;
  double cs;
  double steerGain[6];
  double backSteer;
  double backGain1;
  double backGain2;
  double gainL;
  double gainR;
  ULONG balanceHold;
  double matrix[10];
  double matrixStep[10];
  Biquad detector[2][2];  // [input][stage]
  Biquad lowPass;
  FirstOrder firstOrder[4];  // Ls, Rs, Lb, Rb
  double lookAhead[kLookAheadEntries];
  ULONG lookAheadWrite;
  USHORT steeringReady;

  // Output delay lines Ls, Rs, Lb, Rb, sized for 20 ms at the rate plus a slice.
  float* delayLine[4];
  ULONG delayLength;
  ULONG delayWrite[4];
};
