// CBassManager: settings pick-up, geometry (distance delays and gains,
// re-panning weights), the band split and the per-frame bass mix.
#include "driver/effects/bass/bass_manager.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/effects/bass/crossover_filter.h"
#include "driver/engine/aligned_pool.h"
#include "driver/engine/engine_settings.h"

namespace {

// Render-block plane of each internal speaker L, R, Ls, Rs, C, Lb, Rb.
constexpr ULONG kSpeakerPlane[CBassManager::kMaxSpeakers] = {0, 1, 2, 3, 4, 6, 7};

constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kSpeedOfSound = 343.0f;
// Largest spread of speaker distances the 20 ms delay lines can make up.
constexpr float kMaxDistanceSpread = 6.86f;
constexpr float kMinCrossoverHz = 40.0f;
constexpr float kMaxCrossoverHz = 1000.0f;
constexpr float kMaxBassGainDb = 12.0f;
constexpr float kBassToLargeGain = 0.5956621f;  // -4.5 dB
constexpr float kBassToLfeGain = 0.31622776f;   // -10 dB
constexpr float kSumGuard = 1.0e-12f;           // bass sums start here: no denormals
constexpr ULONG kBandBytes = CBassManager::kMaxFrames * sizeof(float);
// Rates the delay lines are sized for; anything else is refused by Init.
constexpr float kMaxSampleRate = 768000.0f;

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

CBassManager::CBassManager(CEngineSettings* settingsRecord, ULONG speakerCount, LONG lfe, float crossover,
                           float rate, LONG fullRange, LONG largeKeepsBass, LONG law)
    : settings(settingsRecord),
      initialised(0),
      enable(0),
      compensation(0),
      fullRangeMode(fullRange),
      largeKeepsBassMode(largeKeepsBass),
      speakers(speakerCount),
      defaultAngle{},
      angle{},
      distance{},
      crossover{},
      noLfe(lfe ? 0 : 1),
      large{},
      hasLfe(lfe ? 1 : 0),
      high{},
      low{},
      delayLine{},
      delayLength(0),
      writeIndex(0),
      readIndex{},
      compGain{},
      bassGain(1.0f),
      lfeGain(1.0f),
      leftSpeaker{},
      rightSpeaker{},
      leftWeight{},
      rightWeight{},
      crossoverHz(crossover),
      sampleRate(rate),
      standardGeometry(1),
      panLaw(law) {}

CBassManager::~CBassManager() { Free(); }

int CBassManager::Init() {
  if (initialised) return 1;
  static const float kAngles2[] = {-30, 30};
  static const float kAngles4[] = {-45, 45, -135, 135};
  static const float kAngles5[] = {-30, 30, -90, 90, 0};
  static const float kAngles7[] = {-30, 30, -90, 90, 0, -135, 135};
  const float* angles = nullptr;
  switch (speakers) {
    case 2: angles = kAngles2; break;
    case 4: angles = kAngles4; break;
    case 5: angles = kAngles5; break;
    case 7: angles = kAngles7; break;
    default: initialised = 0; return 0;
  }
  // The delay lines and crossovers are sized from the rate: refuse one that
  // would make them empty or absurdly long.
  if (!(sampleRate > 0.0f && sampleRate <= kMaxSampleRate) || !(crossoverHz > 0.0f && crossoverHz < sampleRate / 2)) {
    initialised = 0;
    return 0;
  }
  for (ULONG i = 0; i < speakers; ++i) defaultAngle[i] = angles[i];
  defaultAngle[kLfeGeometry] = 90.0f;

  const ULONG bands = speakers + (hasLfe ? 1 : 0);
  for (ULONG i = 0; i < bands; ++i) {
    high[i] = static_cast<float*>(AlignedPoolAlloc(kBandBytes));
    low[i] = static_cast<float*>(AlignedPoolAlloc(kBandBytes));
    void* filter = AlignedPoolAlloc(sizeof(CCrossoverFilter));
    if (filter != nullptr) {
      crossover[i] = new (filter) CCrossoverFilter();
      crossover[i]->Init(crossoverHz, sampleRate);
    }
    if (high[i] == nullptr || low[i] == nullptr || crossover[i] == nullptr) {
      Free();
      return 0;
    }
  }

  delayLength = static_cast<ULONG>(1.0 - std::trunc(static_cast<double>(sampleRate) * -0.02));
  for (ULONG i = 0; i < speakers; ++i) {
    delayLine[i] = static_cast<float*>(AlignedPoolAlloc(static_cast<SIZE_T>(delayLength) * sizeof(float)));
    if (delayLine[i] == nullptr) {
      Free();
      return 0;
    }
    std::memset(delayLine[i], 0, static_cast<size_t>(delayLength) * sizeof(float));
    readIndex[i] = 0;
  }
  writeIndex = 0;

  for (ULONG i = 0; i < speakers; ++i) {
    distance[i] = 1.0f;
    compGain[i] = 1.0f;
    angle[i] = defaultAngle[i];
  }
  distance[kLfeGeometry] = 1.0f;
  angle[kLfeGeometry] = 90.0f;
  lfeGain = 1.0f;
  standardGeometry = 1;

  // Everything but the positions, which nothing has set on a fresh record.
  ApplyChanges(kBassDirtyEnables | kBassDirtyCrossover | kBassDirtyGain | kBassDirtySizes | kBassDirtyCompensation |
               kBassDirtyDelays);
  initialised = 1;
  return 1;
}

void CBassManager::Free() {
  for (ULONG i = 0; i < kGeometrySlots; ++i) {
    if (crossover[i] != nullptr) {
      crossover[i]->~CCrossoverFilter();
      AlignedPoolFree(crossover[i]);
      crossover[i] = nullptr;
    }
    AlignedPoolFree(high[i]);
    AlignedPoolFree(low[i]);
    high[i] = low[i] = nullptr;
  }
  for (ULONG i = 0; i < kMaxSpeakers; ++i) {
    AlignedPoolFree(delayLine[i]);
    delayLine[i] = nullptr;
  }
  initialised = 0;
}

// ---- Settings -------------------------------------------------------------------

void CBassManager::ApplyChanges(ULONG bits) {
  if (settings == nullptr) return;
  if (bits & kBassDirtyEnables) {
    LONG on = 0, modeA = 0, modeB = 0;
    settings->TakeBassEnables(&on, &modeA, &modeB);
    enable = on;
    fullRangeMode = modeA;
    largeKeepsBassMode = modeB;
  }
  if (bits & kBassDirtyCrossover) {
    const LONG hz = settings->TakeCrossover();
    if (hz >= static_cast<LONG>(kMinCrossoverHz) && hz <= static_cast<LONG>(kMaxCrossoverHz)) {
      crossoverHz = static_cast<float>(hz);
      for (CCrossoverFilter* filter : crossover) {
        if (filter != nullptr) filter->SetFrequency(crossoverHz, sampleRate);
      }
    }
  }
  if (bits & kBassDirtyGain) {
    const float db = settings->TakeBassGain();
    if (db >= -kMaxBassGainDb && db <= kMaxBassGainDb) {
      bassGain = static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
    }
  }
  if (bits & kBassDirtySizes) {
    LONG sizes[kGeometrySlots];
    settings->TakeSpeakerSizes(sizes);
    SetSizes(sizes);
  }
  if (bits & kBassDirtyPositions) {
    float x[kGeometrySlots], y[kGeometrySlots];
    settings->TakeSpeakerPositions(x, y);
    SetPositions(x, y);
  }
  if (bits & kBassDirtyCompensation) {
    const LONG on = settings->TakeCompensation();
    // The lines stood still while compensation was off: start them silent
    // rather than replay what they held then.
    if (on != 0 && compensation == 0) ClearDelayLines();
    compensation = on;
  }
  if (bits & kBassDirtyDelays) {
    LONG centre = 0, side = 0, back = 0;
    settings->TakeChannelDelays(&centre, &side, &back);
    SetChannelDelays(centre, side, back);
  }
}

void CBassManager::SetSizes(const LONG sizes[kGeometrySlots]) {
  // Size words come as L, R, Ls, Rs, C, LFE, Lb, Rb; the LFE's word is not a speaker's.
  if (speakers == 7) {
    for (ULONG i = 0; i < 5; ++i) large[i] = sizes[i];
    large[5] = sizes[6];
    large[6] = sizes[7];
  } else {
    for (ULONG i = 0; i < speakers && i < kMaxSpeakers; ++i) large[i] = sizes[i];
  }
}

void CBassManager::SetPositions(const float x[kGeometrySlots], const float y[kGeometrySlots]) {
  float distances[kGeometrySlots] = {};
  float angles[kGeometrySlots] = {};
  for (ULONG i = 0; i < speakers; ++i) {
    // Positions come from user mode; a NaN or endless coordinate would give
    // NaN delays, gains and weights: the set is dropped like one at the origin.
    if (!Finite(x[i]) || !Finite(y[i])) return;
    distances[i] = std::sqrt(x[i] * x[i] + y[i] * y[i]);
    if (std::fabs(y[i]) <= kEpsilon) {
      // A speaker at the listening position has no direction: drop the whole set.
      if (std::fabs(x[i]) <= kEpsilon) return;
      angles[i] = x[i] > 0.0f ? 90.0f : -90.0f;
    } else {
      angles[i] = static_cast<float>(std::atan(x[i] / y[i])) * 57.295776f;
      if (y[i] < 0.0f) angles[i] += 180.0f;
    }
  }
  if (hasLfe) {
    distances[kLfeGeometry] = x[kLfeGeometry];
    angles[kLfeGeometry] = 90.0f;
  }
  SetGeometry(distances, angles);
}

int CBassManager::SetGeometry(const float distances[kGeometrySlots], const float angles[kGeometrySlots]) {
  float nearest = distances[0];
  float farthest = distances[0];
  for (ULONG i = 0; i < speakers; ++i) {
    if (!Finite(distances[i]) || !Finite(angles[i])) return 0;
    if (distances[i] < nearest) nearest = distances[i];
    if (distances[i] > farthest) farthest = distances[i];
  }
  if (farthest - nearest > kMaxDistanceSpread || nearest < kEpsilon) return 0;
  // The LFE's distance scales its gain: a negative or endless one is no distance.
  if (hasLfe && !(Finite(distances[kLfeGeometry]) && distances[kLfeGeometry] >= 0.0f)) return 0;

  for (ULONG i = 0; i < speakers; ++i) {
    double a = angles[i];
    while (a > 180.0) a -= 360.0;
    while (a < -180.0) a += 360.0;
    angle[i] = static_cast<float>(a);
    distance[i] = distances[i];
  }
  if (hasLfe) {
    distance[kLfeGeometry] = distances[kLfeGeometry];
    angle[kLfeGeometry] = angles[kLfeGeometry];
  }

  for (ULONG i = 0; i < speakers; ++i) {
    const float travel = (farthest - distance[i]) * sampleRate;
    SetDelay(i, static_cast<float>(std::trunc(static_cast<double>(travel) / static_cast<double>(kSpeedOfSound))));
    compGain[i] = distance[i] / farthest;
  }
  if (hasLfe) lfeGain = distance[kLfeGeometry] / farthest;

  standardGeometry = 1;
  for (ULONG i = 0; i < speakers; ++i) {
    if (std::fabs(angle[i] - defaultAngle[i]) >= kEpsilon) standardGeometry = 0;
  }
  if (standardGeometry) return 1;

  // Re-pan every channel between the two real speakers around its standard angle.
  for (ULONG j = 0; j < speakers; ++j) {
    const float t = defaultAngle[j];
    float bestLeft = 1.0e30f, bestRight = 1.0e30f;
    for (ULONG k = 0; k < speakers; ++k) {
      float toLeft = t - angle[k];
      if (toLeft < 0.0f) toLeft += 360.0f;
      float toRight = angle[k] - t;
      if (toRight < 0.0f) toRight += 360.0f;
      if (toLeft < bestLeft) {
        bestLeft = toLeft;
        leftSpeaker[j] = k;
      }
      if (toRight < bestRight) {
        bestRight = toRight;
        rightSpeaker[j] = k;
      }
    }
    float l = t - angle[leftSpeaker[j]];
    if (l < 0.0f) l += 360.0f;
    float m = std::fmod(l + angle[rightSpeaker[j]] - t, 360.0f);
    if (m < 0.0f) m += 360.0f;
    if (m <= kEpsilon) {
      leftWeight[j] = 1.0f;
      rightWeight[j] = 0.0f;
    } else if (panLaw == 1) {
      // Rounding can put l a hair outside 0..m; acos must not see it.
      float c = 2.0f * l / m - 1.0f;
      if (c > 1.0f) c = 1.0f;
      if (c < -1.0f) c = -1.0f;
      leftWeight[j] = static_cast<float>(std::acos(c)) / 3.1415927f;
      rightWeight[j] = 1.0f - leftWeight[j];
    } else if (panLaw == 0) {
      const float r = l / m;
      leftWeight[j] = 1.0f - r;
      rightWeight[j] = r;
    }
  }
  return 1;
}

void CBassManager::SetChannelDelays(LONG centreMs, LONG sideMs, LONG backMs) {
  const auto samples = [this](LONG ms) { return static_cast<float>(ms) * sampleRate / 1000.0f; };
  if (speakers >= 4) {
    SetDelay(0, 0.0f);
    SetDelay(1, 0.0f);
    SetDelay(2, samples(sideMs));
    SetDelay(3, samples(sideMs));
  }
  if (speakers >= 5) SetDelay(4, samples(centreMs));
  if (speakers == 7) {
    SetDelay(5, samples(backMs));
    SetDelay(6, samples(backMs));
  }
  for (ULONG i = 0; i < speakers; ++i) compGain[i] = 1.0f;
  lfeGain = 1.0f;
  standardGeometry = 1;
}

void CBassManager::SetDelay(ULONG speaker, float samples) {
  // The line holds delayLength samples: a longer (or negative) request is
  // held at its end rather than read outside it.
  const float longest = static_cast<float>(delayLength - 1);
  if (!(samples > 0.0f)) samples = 0.0f;
  if (samples > longest) samples = longest;
  const ULONG delay = static_cast<ULONG>(samples);
  readIndex[speaker] = writeIndex >= delay ? writeIndex - delay : writeIndex + delayLength - delay;
}

void CBassManager::ClearDelayLines() {
  for (ULONG i = 0; i < speakers; ++i) {
    if (delayLine[i] != nullptr) std::memset(delayLine[i], 0, static_cast<size_t>(delayLength) * sizeof(float));
  }
}

// ---- Processing -------------------------------------------------------------------

int CBassManager::Process(float* const* planes, ULONG frames) {
  if (!initialised || planes == nullptr) return 0;
  if (settings != nullptr) {
    const ULONG dirty = settings->BassDirty.load(std::memory_order_acquire);
    if (dirty != 0) ApplyChanges(dirty);
  }
  if (!enable && !compensation) return 1;
  if (frames > kMaxFrames) return 0;
  // A missing plane would be dereferenced by Split and Mix: refuse the block.
  for (ULONG i = 0; i < speakers; ++i) {
    if (planes[kSpeakerPlane[i]] == nullptr) return 0;
  }
  if (hasLfe && planes[kLfePlane] == nullptr) return 0;
  Split(planes, frames);
  Mix(planes, frames);
  return 1;
}

void CBassManager::Split(float* const* planes, ULONG frames) {
  const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
  for (ULONG i = 0; i < speakers; ++i) {
    const float* in = planes[kSpeakerPlane[i]];
    if (!enable || (large[i] && standardGeometry && !fullRangeMode && !largeKeepsBassMode)) {
      std::memcpy(high[i], in, bytes);
      std::memset(low[i], 0, bytes);
      continue;
    }
    crossover[i]->Process(in, high[i], low[i], frames);
    if (fullRangeMode) {
      // The speaker keeps its bass and the bass is redirected as well.
      std::memcpy(high[i], in, bytes);
    } else if (largeKeepsBassMode && standardGeometry && large[i]) {
      for (ULONG n = 0; n < frames; ++n) {
        high[i][n] += low[i][n] * bassGain;
        low[i][n] = 0.0f;
      }
    }
  }
  if (hasLfe) {
    const float* in = planes[kLfePlane];
    if (enable) {
      crossover[speakers]->Process(in, high[speakers], low[speakers], frames);
    } else {
      std::memcpy(low[speakers], in, bytes);
    }
  }
}

float CBassManager::DelayStep(ULONG speaker, float value, float gain) {
  float* line = delayLine[speaker];
  line[writeIndex] = value;
  const float out = line[readIndex[speaker]] * gain;
  if (++readIndex[speaker] == delayLength) readIndex[speaker] = 0;
  return out;
}

void CBassManager::Mix(float* const* planes, ULONG frames) {
  const ULONG n = speakers;
  const float lfeOwnBass = fullRangeMode ? 2.0f : 1.0f;
  float* out[kMaxSpeakers];
  for (ULONG i = 0; i < n; ++i) out[i] = planes[kSpeakerPlane[i]];
  float* lfe = hasLfe ? planes[kLfePlane] : nullptr;
  const float* lfeLow = hasLfe ? low[n] : nullptr;

  for (ULONG f = 0; f < frames; ++f) {
    float sum = kSumGuard;
    for (ULONG i = 0; i < n; ++i) sum += low[i][f];

    if (!compensation) {
      if (!hasLfe) {
        const float bass = fullRangeMode ? sum : sum * bassGain * kBassToLargeGain;
        for (ULONG i = 0; i < n; ++i) out[i][f] = large[i] ? high[i][f] + bass : high[i][f];
      } else {
        for (ULONG i = 0; i < n; ++i) out[i][f] = high[i][f];
        lfe[f] = (kBassToLfeGain * sum + lfeOwnBass * lfeLow[f]) * bassGain;
      }
    } else if (standardGeometry) {
      if (!hasLfe) {
        const float bass = fullRangeMode ? sum : sum * bassGain * kBassToLargeGain;
        for (ULONG i = 0; i < n; ++i) {
          out[i][f] = DelayStep(i, large[i] ? high[i][f] + bass : high[i][f], compGain[i]);
        }
      } else {
        for (ULONG i = 0; i < n; ++i) out[i][f] = DelayStep(i, high[i][f], compGain[i]);
        lfe[f] = (kBassToLfeGain * sum + lfeOwnBass * lfeLow[f]) * lfeGain * bassGain;
      }
      if (++writeIndex == delayLength) writeIndex = 0;
    } else {
      float row[kMaxSpeakers];
      for (ULONG i = 0; i < n; ++i) row[i] = kSumGuard;
      for (ULONG j = 0; j < n; ++j) {
        row[leftSpeaker[j]] += high[j][f] * leftWeight[j];
        row[rightSpeaker[j]] += high[j][f] * rightWeight[j];
      }
      if (!hasLfe) {
        const float bass = sum * bassGain * kBassToLargeGain;
        for (ULONG i = 0; i < n; ++i) {
          if (large[i]) row[i] += bass;
        }
      } else {
        lfe[f] = (kBassToLfeGain * sum + lfeOwnBass * lfeLow[f]) * lfeGain * bassGain;
      }
      for (ULONG i = 0; i < n; ++i) out[i][f] = DelayStep(i, row[i], compGain[i]);
      if (++writeIndex == delayLength) writeIndex = 0;
    }
  }
}
