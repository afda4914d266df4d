// CDolbyHeadphoneV2: the delay-line headphone virtualizer of the render
// chain. A 5.1 or 7.1 block becomes two headphone channels through a
// time-domain network (early reflections, four diffusion sections, seven
// sparse FIR filters, two output mixers, a feedback reverberator) whose every
// delay line lives in one circular memory that advances a cell per sample.
#pragma once
#include <wdm.h>

#include <atomic>

// One rate's network constants, in the layout of the built-in records.
struct HeadphoneV2Record {
  static constexpr int kMaxTapsPerGroup = 4;
  static constexpr int kFirSections = 7;
  static constexpr int kMaxFirTaps = 42;
  LONG tapsPerGroup;
  LONG earlyDelay[4];
  float earlyTaps[4][kMaxTapsPerGroup];
  float p[36];
  LONG firLength[kFirSections];
  float fir[kFirSections][kMaxFirTaps];
  float m[63];
};

class CDolbyHeadphoneV2 {
 public:
  static constexpr LONG kMaxMemoryCells = 7155;
  static constexpr LONG kRecordCount = 5;

  CDolbyHeadphoneV2();
  // The render stream's creation: AlignedPoolAlloc, construct, Init, Set;
  // null when out of memory.
  static CDolbyHeadphoneV2* Create(LONG rate, LONG channelCode);
  static void Destroy(CDolbyHeadphoneV2* object);
  void Init();
  // rate: the stream's output rate; channelCode: the source's channel count minus one.
  void Set(LONG rate, LONG channelCode);
  // Applies a pending Set, then renders `frames` samples from the engine's
  // planes (L, R, Ls, Rs, C, LFE, Lb, Rb) into output planes 0 and 1.
  void UpdateParams(float* const* inPlanes, float* const* outPlanes, ULONG frames);

  LONG ActiveRateIndex() const { return activeRateIndex; }
  LONG ActiveChannelCode() const { return activeChannelCode; }
  LONG MemoryLength() const { return memoryLength; }

  // The rate index for a rate (1, the 44100 record, for any rate not listed).
  static LONG RateIndex(LONG rate);
  // The record of a rate index and its memory length; null for no record.
  static const HeadphoneV2Record* Record(LONG rateIndex);
  static LONG MemoryCells(LONG rateIndex);
  // The 48000 Hz record as its 244 single-precision bit patterns.
  static const ULONG* Record48000Bits();

 private:
  float& Cell(LONG offset) {
    LONG i = (base + offset) % memoryLength;
    if (i < 0) i += memoryLength;
    return memory[i];
  }
  void RenderSample(const HeadphoneV2Record& rec, const float in[8], float* left, float* right);

  LONG activeRateIndex;
  LONG activeChannelCode;
  std::atomic<LONG> requestedRateIndex;
  std::atomic<LONG> requestedChannelCode;
  LONG memoryLength;
  LONG base;      // the current base cell
  LONG position;  // the next base cell
  float memory[kMaxMemoryCells];
};
