// The output limiter's analysis (plain and smart), gain ramps and published
// levels. All sample arithmetic is single precision.
#include "driver/effects/limiter/output_limiter.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/engine_settings.h"

namespace {

// Ramp lengths in samples for a gain change that is not due within the block.
constexpr float kSmartRiseSamples = 204800.0f;
constexpr float kSmartFallSamples = 1024.0f;
constexpr float kPlainRiseSamples = 10240.0f;
// The smallest ramp step is this fraction of the current gain, so a ramp always moves.
constexpr float kMinStepFraction = 1.1920928955078125e-07f;  // 2^-23
// A smart-mode channel is re-aimed within the block when the loudness gain
// falls below the last request by more than this factor.
constexpr float kSmartDropFactor = 1.5f;
// Filtered peaks at or below this count as silence.
constexpr float kSilentFilteredPeak = 1.0f;

constexpr LONG kWarmUpBlocks = 2;

float Max(float a, float b) { return a > b ? a : b; }
float Min(float a, float b) { return a < b ? a : b; }

// A target from the caller: negative values, NaN and +inf mute, and a
// finite one is capped where its square would overflow. Smart mode's gain in
// silence is t x t and its loudness gain takes t x DrcLimit x t, both
// unbounded; an infinite gain there (or inf x 0 over a silent plain-mode
// window) turns the output into NaN.
float SaneTarget(float gain) {
  if (!(gain > 0.0f) || gain == std::numeric_limits<float>::infinity()) return 0.0f;
  return gain > COutputLimiter::kMaxTarget ? COutputLimiter::kMaxTarget : gain;
}

SHORT ToLevel(float value) {
  if (value >= 32767.0f) return 32767;
  if (value <= -32768.0f) return -32768;
  if (!(value == value)) return 0;
  return static_cast<SHORT>(static_cast<LONG>(value));
}

}  // namespace

void* COutputLimiter::operator new(size_t size) noexcept { return AlignedNew(size); }
void COutputLimiter::operator delete(void* p) { AlignedPoolFree(p); }

COutputLimiter::COutputLimiter(ULONG count, ULONG capacity, CEngineSettings* settingsRecord, LONG groupedWork)
    : settings(settingsRecord),
      channelCount(count < kMaxChannels ? count : kMaxChannels),
      blockCapacity(capacity),
      planes{},
      workBuffers{},
      rawMaximum200{},
      filteredMaximum200{},
      rawMaximum20{},
      rawHistory{},
      filteredHistory{},
      delayLines{},
      filters{},
      historySlot(0),
      warmUp(0),
      smartMode(0),
      targetChanged(1),
      initialised(0),
      grouped(groupedWork),
      weightingTaps{} {
  for (ULONG ch = 0; ch < kMaxChannels; ++ch) {
    target[ch].store(1.0f, std::memory_order_relaxed);
    previousTarget[ch] = 1.0f;
    currentGain[ch] = 1.0f;
    newGain[ch] = 1.0f;
    previousNewGain[ch] = 1.0f;
    recompute[ch].store(1, std::memory_order_relaxed);
  }
}

COutputLimiter::~COutputLimiter() { Free(); }

void COutputLimiter::SetChannelGains(const float* gains) {
  if (gains == nullptr) return;
  for (ULONG ch = 0; ch < channelCount; ++ch) target[ch].store(SaneTarget(gains[ch]), std::memory_order_relaxed);
  if (smartMode.load(std::memory_order_relaxed) != 0) {
    targetChanged.store(1, std::memory_order_release);
  } else {
    for (ULONG ch = 0; ch < channelCount; ++ch) recompute[ch].store(1, std::memory_order_release);
  }
}

int COutputLimiter::Init(ULONG rate) {
  if (initialised != 0) return 1;
  BuildLimiterWeightingTaps(rate, weightingTaps);
  for (ULONG ch = 0; ch < channelCount; ++ch) {
    workBuffers[ch] = static_cast<float*>(AlignedPoolAlloc(static_cast<SIZE_T>(blockCapacity) * sizeof(float)));
    if (workBuffers[ch] == nullptr) return 0;
    delayLines[ch] = static_cast<float*>(AlignedPoolAlloc(kLimiterWeightingTaps * sizeof(float)));
    if (delayLines[ch] == nullptr) return 0;
    std::memset(delayLines[ch], 0, kLimiterWeightingTaps * sizeof(float));
    if (ippsFIRInitAlloc_32f(&filters[ch], weightingTaps, static_cast<int>(kLimiterWeightingTaps), delayLines[ch]) !=
        ippStsNoErr) {
      filters[ch] = nullptr;
      return 0;
    }
  }
  initialised = 1;
  for (ULONG ch = 0; ch < channelCount; ++ch) {
    recompute[ch].store(1, std::memory_order_relaxed);
    rawMaximum200[ch] = 0.0f;
    filteredMaximum200[ch] = 0.0f;
    rawMaximum20[ch] = 0.0f;
    std::memset(rawHistory[ch], 0, sizeof(rawHistory[ch]));
    std::memset(filteredHistory[ch], 0, sizeof(filteredHistory[ch]));
    previousNewGain[ch] = kMaxSmartGain;
    previousTarget[ch] = target[ch].load(std::memory_order_relaxed);
  }
  historySlot = 0;
  warmUp.store(kWarmUpBlocks, std::memory_order_relaxed);
  return 1;
}

void COutputLimiter::SetSmartMode(LONG mode) {
  smartMode.store(mode, std::memory_order_relaxed);
  warmUp.store(kWarmUpBlocks, std::memory_order_relaxed);
  for (ULONG ch = 0; ch < channelCount; ++ch) recompute[ch].store(1, std::memory_order_release);
}

void COutputLimiter::Free() {
  for (ULONG ch = 0; ch < kMaxChannels; ++ch) {
    if (filters[ch] != nullptr) ippsFIRFree_32f(filters[ch]);
    filters[ch] = nullptr;
    AlignedPoolFree(workBuffers[ch]);
    workBuffers[ch] = nullptr;
    AlignedPoolFree(delayLines[ch]);
    delayLines[ch] = nullptr;
  }
  initialised = 0;
}

float COutputLimiter::PeakAbs(const float* buffer, ULONG n) {
  const ULONG whole = n & ~3u;
  float peak = 0.0f;
  for (ULONG i = 0; i < whole; ++i) {
    const float a = std::fabs(buffer[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

float COutputLimiter::BlockPeak(const float* buffer, ULONG frames) const {
  if (grouped != 0) return PeakAbs(buffer, frames);
  float peak = 0.0f;
  for (ULONG i = 0; i < frames; ++i) {
    const float a = std::fabs(buffer[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

// This block's peak and the 19 blocks before it. The entry at the current
// slot is 200 blocks old and about to be replaced, so it stays out: a burst
// must not pull the gain down a second time 200 blocks later.
float COutputLimiter::RecentMaximum(ULONG channel, float peak) const {
  float m = peak;
  for (ULONG back = 1; back < kRecentBlocks; ++back) {
    m = Max(m, rawHistory[channel][(historySlot + kHistoryBlocks - back) % kHistoryBlocks]);
  }
  return m;
}

void COutputLimiter::AnalyzePlain(ULONG frames) {
  const LONG drc = settings != nullptr ? LoadWord(settings->DrcLimit) : 0x8000;
  const float limit = static_cast<float>(drc > 0 ? drc : 0);
  for (ULONG ch = 0; ch < channelCount; ++ch) {
    const float p = BlockPeak(planes[ch], frames);
    const float m = RecentMaximum(ch, p);
    rawMaximum20[ch] = m;
    rawMaximum200[ch] = m;
    rawHistory[ch][historySlot] = p;
    const float t = target[ch].load(std::memory_order_relaxed);
    // limit < t * m implies m > 0, so the division is safe.
    float g = limit >= t * m ? t : limit / m;
    if (g < 0.0f) g = 0.0f;
    newGain[ch] = g;
    previousNewGain[ch] = g;
  }
  historySlot = (historySlot + 1) % kHistoryBlocks;
}

void COutputLimiter::AnalyzeSmart(ULONG frames) {
  const LONG drc = settings != nullptr ? LoadWord(settings->DrcLimit) : 0x8000;
  // A negative limit would put a negative value under the loudness gain's
  // square root, and NaN gains on every channel.
  const float limit = static_cast<float>(drc > 0 ? drc : 0);
  const LONG warm = warmUp.load(std::memory_order_relaxed);
  const bool changed = targetChanged.exchange(0, std::memory_order_acq_rel) != 0;

  for (ULONG ch = 0; ch < channelCount; ++ch) {
    const float t = target[ch].load(std::memory_order_relaxed);
    bool flag = false;
    float ratio = 1.0f;
    if (changed) {
      if (previousTarget[ch] > 0.0f) {
        ratio = t / previousTarget[ch];
        if (ratio < 0.0f) ratio = 1.0f;
      } else if (t != previousTarget[ch]) {
        // Coming back from a muted target: no ratio to limit by, but the new
        // gain is due within the block.
        flag = true;
      }
      previousTarget[ch] = t;
    }

    ippsFIR_32f(planes[ch], workBuffers[ch], static_cast<int>(frames), filters[ch]);
    const float p = BlockPeak(planes[ch], frames);
    // The filter's history is still filling during the first warm-up block.
    const float q = warm == kWarmUpBlocks ? 0.0f : BlockPeak(workBuffers[ch], frames);

    float raw200 = p;
    float filtered200 = q;
    for (ULONG k = 0; k < kHistoryBlocks; ++k) {
      raw200 = Max(raw200, rawHistory[ch][k]);
      filtered200 = Max(filtered200, filteredHistory[ch][k]);
    }
    rawMaximum200[ch] = raw200;
    rawMaximum20[ch] = RecentMaximum(ch, p);
    rawHistory[ch][historySlot] = p;
    filteredMaximum200[ch] = filtered200;
    filteredHistory[ch][historySlot] = q;

    float g;
    if (filtered200 > kSilentFilteredPeak) {
      const float loudnessGain =
          static_cast<float>(std::sqrt(static_cast<double>(t * limit * t) / static_cast<double>(filtered200)));
      // With no raw peak the peak gain is unbounded and the loudness gain rules.
      if (!(raw200 > 0.0f) || limit / raw200 >= loudnessGain) {
        g = loudnessGain;
        if (previousNewGain[ch] / kSmartDropFactor > loudnessGain) flag = true;
      } else {
        const float peakGain = limit / raw200;
        g = peakGain;
        if (currentGain[ch] > peakGain) flag = true;
      }
      if (g > kMaxSmartGain) g = kMaxSmartGain;
      if (ratio != 1.0f) {
        g = Min(g, ratio * currentGain[ch]);
        flag = true;
      }
    } else {
      g = t * t;
    }
    if (warm > 0) flag = true;
    if (flag) recompute[ch].store(1, std::memory_order_relaxed);
    newGain[ch] = g;
    previousNewGain[ch] = g;
  }

  historySlot = (historySlot + 1) % kHistoryBlocks;
  // A setter that restarted the warm-up during this block keeps its count.
  LONG expected = warm;
  if (warm > 0) warmUp.compare_exchange_strong(expected, warm - 1, std::memory_order_relaxed);
}

float COutputLimiter::ApplyRamp(ULONG channel, ULONG frames, bool smart) {
  const bool flagged = recompute[channel].exchange(0, std::memory_order_acq_rel) != 0;
  float* p = planes[channel];
  const float c = currentGain[channel];
  const float g = newGain[channel];
  const ULONG span = grouped != 0 ? (frames + 3) & ~3u : frames;
  const float n = static_cast<float>(frames);

  if (c == 1.0f && g == 1.0f) return 1.0f;
  if (g == c) {
    for (ULONG i = 0; i < span; ++i) p[i] *= c;
    return c;
  }

  const bool rising = g > c;
  float step;
  if (rising) {
    step = flagged ? (g - c) / n : (smart ? (g - c) / kSmartRiseSamples : (g - c) / kPlainRiseSamples);
  } else {
    step = (smart && !flagged) ? (c - g) / kSmartFallSamples : (c - g) / n;
  }
  step = Max(step, c * kMinStepFraction);
  auto limited = [rising, g](float v) { return rising ? Min(v, g) : Max(v, g); };
  const float signedStep = rising ? step : -step;

  if (grouped == 0) {
    float gain = c;
    for (ULONG i = 0; i < span; ++i) {
      gain = limited(gain + signedStep);
      p[i] *= gain;
    }
    return gain;
  }

  float gains[4];
  for (ULONG q = 0; q < 4; ++q) gains[q] = limited(c + static_cast<float>(q + 1) * signedStep);
  const float groupStep = 4.0f * signedStep;
  float end = c;
  for (ULONG i = 0; i < span; i += 4) {
    for (ULONG q = 0; q < 4; ++q) p[i + q] *= gains[q];
    end = gains[3];
    for (ULONG q = 0; q < 4; ++q) gains[q] = limited(gains[q] + groupStep);
  }
  return end;
}

void COutputLimiter::Process(float* const* blockPlanes, ULONG frames) {
  // A limiter whose Init failed has no filters or buffers to run. An empty
  // block would make the ramp step (g - c) / 0 and leave the gain NaN for good.
  if (initialised == 0 || blockPlanes == nullptr || frames == 0) return;
  for (ULONG ch = 0; ch < channelCount; ++ch) {
    if (blockPlanes[ch] == nullptr) return;
    planes[ch] = blockPlanes[ch];
  }
  // The work buffers hold blockCapacity samples; the weighting filter would write past them.
  if (frames > blockCapacity) frames = blockCapacity;

  const bool smart = smartMode.load(std::memory_order_relaxed) != 0;
  if (smart) {
    AnalyzeSmart(frames);
  } else {
    AnalyzePlain(frames);
  }

  for (ULONG ch = 0; ch < channelCount; ++ch) {
    const float end = ApplyRamp(ch, frames, smart);
    currentGain[ch] = end;
    if (settings != nullptr) {
      StoreWord(settings->OutputGains[ch], end);
      StoreWord(settings->OutputLevels[ch], ToLevel(rawMaximum20[ch] * end));
    }
  }
}
