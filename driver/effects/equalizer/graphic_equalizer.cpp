// The graphic equalizer's block work: gain refresh from the settings' dirty
// mask, the resonator bank, and the band meter.
#include "driver/effects/equalizer/graphic_equalizer.h"

#include <cmath>
#include <cstring>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// A band peak is turned into a level relative to this value.
constexpr double kMeterReference = 18360.0;
// The top band's peak is read 1.6 times lower than the others.
constexpr float kTopBandMeterDivisor = 1.6f;

}  // namespace

void* CGraphicEqualizer::operator new(size_t size) noexcept { return AlignedNew(size); }
void CGraphicEqualizer::operator delete(void* p) { AlignedPoolFree(p); }

CGraphicEqualizer::CGraphicEqualizer()
    : channelCount(0),
      gainFactors{},
      firstState{},
      secondState{},
      planes{},
      historyIndex(0),
      coefficients(&kGraphicEq48000),
      engine(nullptr),
      settings(nullptr),
      optionWord(0) {
  ResetLevels();
}

void CGraphicEqualizer::Init(float* const newPlanes[kMaxChannels], ULONG count, CWdmDriverContext* owner) {
  channelCount = count < kMaxChannels ? count : kMaxChannels;
  engine = owner;
  settings = owner != nullptr ? owner->Settings : nullptr;
  optionWord = owner != nullptr ? owner->EqOptionWord : 0;
  coefficients = &GraphicEqCoefficientsForRate(owner != nullptr ? owner->EngineRate : 0);
  if (settings != nullptr) {
    // Every processed channel's factors are computed at the first block;
    // bits of other channels are dropped.
    StoreWord(settings->EqDirtyChannels, (1u << channelCount) - 1u);
  }
  for (ULONG i = 0; i < kMaxChannels; ++i) planes[i] = newPlanes != nullptr ? newPlanes[i] : nullptr;
  std::memset(firstState, 0, sizeof(firstState));
  std::memset(secondState, 0, sizeof(secondState));
}

void CGraphicEqualizer::ResetLevels() {
  historyIndex = 0;
  for (ULONG band = 0; band < kBands; ++band) {
    for (ULONG slot = 0; slot < kHistoryBlocks; ++slot) levelHistory[band][slot] = kEqLevelSilent;
    bandMaxima[band] = kEqLevelSilent;
  }
}

void CGraphicEqualizer::RefreshGains() {
  ULONG dirty = LoadWord(settings->EqDirtyChannels);
  if (dirty == 0) return;
  for (ULONG channel = 0; channel < channelCount; ++channel) {
    const ULONG bit = 1u << channel;
    if ((dirty & bit) == 0) continue;
    // Cleared before the gains are read: a setter that stores new gains and
    // marks the channel after this point is picked up at the next block.
    settings->EqDirtyChannels.fetch_and(~bit, std::memory_order_acq_rel);
    for (ULONG band = 0; band < kBands; ++band) {
      LONG g = LoadWord(settings->EqBandGainsNormalized[channel][band]);
      if (g < kMinGainDb16) g = kMinGainDb16;
      if (g > kMaxGainDb16) g = kMaxGainDb16;
      double linearLessOne = std::pow(10.0, static_cast<double>(g) / 65536.0 / 20.0) - 1.0;
      gainFactors[channel][band] = static_cast<float>(linearLessOne) * coefficients->scale[band];
    }
  }
}

template <bool kApplyGains>
void CGraphicEqualizer::FilterChannel(ULONG channel, ULONG frames, float peak[kBands], ULONG peakChannel[kBands]) {
  float* plane = planes[channel];
  const float* a1 = coefficients->a1;
  const float* a2 = coefficients->a2;
  const float* factor = gainFactors[channel];
  float w1[kBands];
  float w2[kBands];
  std::memcpy(w1, firstState[channel], sizeof(w1));
  std::memcpy(w2, secondState[channel], sizeof(w2));
  for (ULONG n = 0; n < frames; ++n) {
    const float x = plane[n];
    float y = x;
    for (ULONG j = 0; j < kBands; ++j) {
      const float w = (x - a1[j] * w1[j]) + (0.0f - a2[j] * w2[j]);
      const float b = w - w2[j];
      if (kApplyGains) y = y + b * factor[j];
      if (b > peak[j]) {
        peak[j] = b;
        peakChannel[j] = channel;
      }
      w2[j] = w1[j];
      w1[j] = w;
    }
    if (kApplyGains) plane[n] = y;
  }
  std::memcpy(firstState[channel], w1, sizeof(w1));
  std::memcpy(secondState[channel], w2, sizeof(w2));
}

void CGraphicEqualizer::Meter(bool enabled, float peak[kBands], const ULONG peakChannel[kBands]) {
  peak[kBands - 1] = peak[kBands - 1] / kTopBandMeterDivisor;
  for (ULONG band = 0; band < kBands; ++band) {
    const ULONG channel = peakChannel[band];
    // The band's level after its gain on the channel that carried the peak;
    // channel 0's factor would misread a peak on a channel with other gains
    // by the difference between the two.
    float s = coefficients->scale[band];
    if (enabled) s += gainFactors[channel][band];
    const double outputGain = LoadWord(settings->OutputGains[channel]);
    const double v = static_cast<double>(peak[band] * s) / kMeterReference * outputGain;
    LONG level;
    if (!(v > 0.0)) {
      level = kEqLevelSilent;  // silence, and any value that is not a positive number
    } else if (v >= 1.0) {
      level = 0;
    } else {
      const float db = static_cast<float>(20.0 * std::log10(v));
      level = db < -96.0f ? kEqLevelSilent : static_cast<LONG>(db * 65536.0f);
    }
    levelHistory[band][historyIndex] = level;
    LONG maximum = kEqLevelSilent;
    for (ULONG slot = 0; slot < kHistoryBlocks; ++slot) {
      if (levelHistory[band][slot] > maximum) maximum = levelHistory[band][slot];
    }
    bandMaxima[band] = maximum;
  }
  historyIndex = historyIndex + 1 == kHistoryBlocks ? 0 : historyIndex + 1;
  settings->StoreEqLevels(bandMaxima);
}

void CGraphicEqualizer::Process(ULONG frames) {
  if (settings == nullptr) return;
  const bool enabled = LoadWord(settings->EqEnable) != 0;
  const bool metering = LoadWord(settings->EqMetering) != 0;
  if (!enabled && !metering) return;

  RefreshGains();

  float peak[kBands] = {};
  ULONG peakChannel[kBands] = {};
  if (frames != 0) {
    for (ULONG channel = 0; channel < channelCount; ++channel) {
      // A null plane in the table would be dereferenced: skip it.
      if (channel == kLfeChannel || planes[channel] == nullptr) continue;
      if (enabled) {
        FilterChannel<true>(channel, frames, peak, peakChannel);
      } else {
        FilterChannel<false>(channel, frames, peak, peakChannel);
      }
    }
  }
  Meter(enabled, peak, peakChannel);
}
