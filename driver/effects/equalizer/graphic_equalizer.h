// CGraphicEqualizer: the render chain's 10-band graphic equalizer. Per channel
// ten band-pass resonators run in parallel on the dry signal and each band's
// output is added back with a per-channel, per-band gain. It also meters the
// bands and publishes each band's 20-block maximum level to the settings
// record, from where the engine answers the equalizer-level query. Gains and
// switches come from the settings record; the equalizer has no setters.
#pragma once
#include <wdm.h>

#include "driver/effects/equalizer/graphic_equalizer_tables.h"

class CWdmDriverContext;
class CEngineSettings;

class CGraphicEqualizer {
 public:
  static constexpr ULONG kMaxChannels = 8;
  static constexpr ULONG kBands = kGraphicEqBands;
  // Plane 5 (LFE, in the order L, R, Ls, Rs, C, LFE, Lb, Rb) is never filtered or metered.
  static constexpr ULONG kLfeChannel = 5;
  static constexpr ULONG kHistoryBlocks = 20;
  // Effective band gains are limited to this range (16.16 dB) before use:
  // the gain words come from property requests unchecked, and a word near
  // 2^31 (+32768 dB) makes an infinite factor that turns the block into
  // infinities and NaN. At +96 dB a full-scale band and its square (the
  // meter's) stay finite in float.
  static constexpr LONG kMinGainDb16 = -96 * 65536;
  static constexpr LONG kMaxGainDb16 = 96 * 65536;

  // An equalizer that has not been initialised does nothing.
  CGraphicEqualizer();

  // planes: the render stream's eight processing planes (copied);
  // channelCount: channels processed (at most 8). Picks the band design from
  // the engine's processing rate, clears the resonators and marks the
  // processed channels' gains for recomputation at the next block. The level
  // history is left alone (ResetLevels clears it).
  void Init(float* const planes[kMaxChannels], ULONG channelCount, CWdmDriverContext* engine);
  // History and band maxima to -96 dB; the render stream calls it before a run.
  void ResetLevels();
  // One block of `frames` samples on every processed plane, in place.
  void Process(ULONG frames);

  LONG BandMaximum(ULONG band) const { return band < kBands ? bandMaxima[band] : 0; }
  ULONG ChannelCount() const { return channelCount; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

 private:
  template <bool kApplyGains>
  void FilterChannel(ULONG channel, ULONG frames, float peak[kBands], ULONG peakChannel[kBands]);
  void RefreshGains();
  void Meter(bool enabled, float peak[kBands], const ULONG peakChannel[kBands]);

  ULONG channelCount;
  float gainFactors[kMaxChannels][kBands];
  float firstState[kMaxChannels][kBands];
  float secondState[kMaxChannels][kBands];
  float* planes[kMaxChannels];
  LONG levelHistory[kBands][kHistoryBlocks];
  LONG bandMaxima[kBands];
  ULONG historyIndex;
  const GraphicEqCoefficientSet* coefficients;
  CWdmDriverContext* engine;
  CEngineSettings* settings;
  // The engine's equalizer option word; only option 0 exists.
  ULONG optionWord;
};
