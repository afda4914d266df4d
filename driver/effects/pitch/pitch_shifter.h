// CPitchShifter: the karaoke key shift of the render chain and the pitch part
// of the voice changers. Shifts a multichannel block by whole semitones
// (-12..+12) without changing its length: a linear-interpolation resampler
// changes pitch and length, then a splicer cuts out or repeats whole periods
// found by an overlap search, crossfading at every splice. 16-bit integer
// work, one pool block per object, no lock.
#pragma once
#include <wdm.h>

#include <atomic>

class CWdmDriverContext;

class CPitchShifter {
 public:
  static constexpr ULONG kMaxChannels = 8;
  static constexpr LONG kMaxShift = 12;

  // The render stream passes the engine, whose settings give the first
  // shift; the voice-effect components pass null.
  explicit CPitchShifter(CWdmDriverContext* owner);
  ~CPitchShifter();
  CPitchShifter(const CPitchShifter&) = delete;
  CPitchShifter& operator=(const CPitchShifter&) = delete;

  // channels 2, 4, 6 or 8; blockFrames: the largest block a call passes per
  // piece; mode 1 searches lags 500..750, any other mode 300..450. 1 on
  // success (also when already initialised, sizes kept), 0 otherwise.
  int Init(ULONG channels, ULONG blockFrames, ULONG mode);
  // Clamped to -12..+12; applies at the start of the next Process call.
  void SetShift(LONG semitones);
  // Shift planes of float samples at 16-bit scale in place. Returns frames;
  // 0 (planes untouched) without a successful Init. Longer blocks than
  // blockFrames are processed in pieces of blockFrames.
  ULONG ProcessFloat(float* const* planes, ULONG frames);
  // The same for planes of signed 16-bit samples.
  ULONG Process16(SHORT* const* planes, ULONG frames);
  // Releases the buffer; the object is uninitialised again.
  void Free();

  // Frames between input and output: the silence the output ring starts with,
  // 2 x (2 x maxLag + blockFrames): 3280 for the render chain's set-up, 2312
  // for the voice components'.
  ULONG LatencyFrames() const { return outputCapacity / 2; }
  bool IsInitialised() const { return initialised != 0; }
  LONG AppliedShift() const { return appliedShift; }
  ULONG LastLag() const { return lag; }
  // Overlap searches run so far (they come in bursts; benchmarks time them apart).
  ULONG SearchCount() const { return searches; }

 private:
  void ProcessPiece(ULONG frames);
  void UpdateShift();
  void Resample();
  void Splice();
  void SpliceShift0();
  ULONG FindLag(ULONG p) const;
  void AppendCrossfade(ULONG p, ULONG length, ULONG count, bool intoSecond);
  void AppendCopy(ULONG p, ULONG count);
  ULONG FreeOutput() const { return outputCapacity - static_cast<ULONG>(outputFill); }

  SHORT* buffer;
  SHORT* input[kMaxChannels];
  SHORT* work[kMaxChannels];
  SHORT* output[kMaxChannels];
  // Per channel: the last sample given out, held when the ring runs short.
  SHORT lastOutput[kMaxChannels];
  ULONG channels;
  ULONG blockFrames;
  ULONG workCapacity;
  ULONG outputCapacity;
  ULONG totalSamples;
  LONG initialised;
  ULONG phase;
  LONG inputFrames;
  LONG workFill;
  LONG outputFill;
  LONG appliedShift;
  // Written by SetShift on the property path, read once per Process call.
  std::atomic<LONG> requestedShift;
  ULONG ratio;
  ULONG inverseRatio;
  ULONG minLag;
  ULONG maxLag;
  ULONG spliceLength;
  ULONG lag;
  ULONG remaining;
  CWdmDriverContext* owner;
  ULONG searches;
};
