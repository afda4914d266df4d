// COutputLimiter: the last gain stage of the render chain (after the rate
// step, before dither). Each output channel's gain moves every block towards
// its target (the user's channel volume) limited so that the recent peaks
// stay at the reference level `DrcLimit`. In smart-volume mode the gain also
// follows the loudness measured through a 101-tap weighting filter (quiet
// material up to x8, loud material down). After each block it publishes every
// channel's gain and output peak in the settings record. The gain ramp of
// the block in which a loud onset arrives starts from the old gain, so that
// block's first samples can still go over full scale; dither and the output
// writers clamp them.
#pragma once
#include <wdm.h>
#include <ipps.h>

#include <atomic>

#include "driver/effects/limiter/output_limiter_tables.h"

class CEngineSettings;

class COutputLimiter {
 public:
  static constexpr ULONG kMaxChannels = 8;
  static constexpr ULONG kHistoryBlocks = 200;
  static constexpr ULONG kRecentBlocks = 20;
  // Smart mode never asks for more gain than this.
  static constexpr float kMaxSmartGain = 8.0f;
  // Targets are kept within 0..kMaxTarget: 2^48, so that t x t and
  // t x DrcLimit x t (below 2^127) stay finite in float.
  static constexpr float kMaxTarget = 281474976710656.0f;

  // channelCount 1..8; blockCapacity: the most frames a block brings (128,
  // 256 or 512); grouped non-zero: peaks and gain ramps work in groups of
  // four samples (the planes then hold the block rounded up to four).
  COutputLimiter(ULONG channelCount, ULONG blockCapacity, CEngineSettings* settings, LONG grouped);
  // Releases what Init allocated.
  ~COutputLimiter();
  COutputLimiter(const COutputLimiter&) = delete;
  COutputLimiter& operator=(const COutputLimiter&) = delete;

  // Targets of the first channelCount channels (linear, 1.0 = unity).
  void SetChannelGains(const float* gains);
  // Allocates the work buffers and the weighting filters for the device's
  // output rate. 1 on success (at once when already initialised); 0 when an
  // allocation or a filter fails, with what was made kept for Free. A
  // limiter whose Init failed passes blocks through untouched.
  int Init(ULONG rate);
  // 0 plain mode, any other value smart mode; restarts the warm-up.
  void SetSmartMode(LONG mode);
  // One block of `frames` samples per channel, in place (at most the block capacity).
  void Process(float* const* planes, ULONG frames);
  // Destroys the filters and frees the buffers; the limiter is uninitialised again.
  void Free();

  bool IsInitialised() const { return initialised != 0; }
  float CurrentGain(ULONG channel) const { return channel < kMaxChannels ? currentGain[channel] : 0.0f; }
  float RequestedGain(ULONG channel) const { return channel < kMaxChannels ? newGain[channel] : 0.0f; }

  // Largest |x| over the first 4 x floor(n / 4) samples; 0 below 4 samples.
  static float PeakAbs(const float* buffer, ULONG n);

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

 private:
  float BlockPeak(const float* buffer, ULONG frames) const;
  float RecentMaximum(ULONG channel, float peak) const;
  void AnalyzePlain(ULONG frames);
  void AnalyzeSmart(ULONG frames);
  float ApplyRamp(ULONG channel, ULONG frames, bool smart);

  CEngineSettings* settings;
  ULONG channelCount;
  ULONG blockCapacity;
  float* planes[kMaxChannels];
  float* workBuffers[kMaxChannels];
  // Written by SetChannelGains, read by the render pass.
  std::atomic<float> target[kMaxChannels];
  float previousTarget[kMaxChannels];
  float currentGain[kMaxChannels];
  float newGain[kMaxChannels];
  float previousNewGain[kMaxChannels];
  float rawMaximum200[kMaxChannels];
  float filteredMaximum200[kMaxChannels];
  float rawMaximum20[kMaxChannels];
  float rawHistory[kMaxChannels][kHistoryBlocks];
  float filteredHistory[kMaxChannels][kHistoryBlocks];
  float* delayLines[kMaxChannels];
  IppsFIRState_32f* filters[kMaxChannels];
  ULONG historySlot;
  // The mode, the warm-up and the flags are also written by the setters on
  // the property path; a word changed during a block is seen by the next one.
  std::atomic<LONG> warmUp;
  std::atomic<LONG> smartMode;
  std::atomic<LONG> recompute[kMaxChannels];
  std::atomic<LONG> targetChanged;
  LONG initialised;
  LONG grouped;
  float weightingTaps[kLimiterWeightingTaps];
};
