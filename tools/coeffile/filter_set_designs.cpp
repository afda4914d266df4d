// Our own filter sets for the FFT virtualizer, computed from documented
// models so the coefficient file can be rebuilt at any time (README.md):
//
// - Ear responses: the spherical-head model of Brown and Duda (head radius
//   8.75 cm, sound speed 343 m/s): an arrival delay per ear (Woodworth's
//   formula, plus 24 samples so every delay is positive) realised with a
//   32-tap Hann-windowed sinc, followed by the one-pole, one-zero head-shadow
//   filter (alpha_min 0.1, theta_min 150 degrees) made digital by the
//   bilinear transform.
// - Virtual loudspeakers for headphones: L and R at -/+30 degrees, C at 0,
//   Ls and Rs at -/+110, centre and surrounds at -3 dB; three early
//   reflections per channel inside the 1024-tap channel filters.
// - Room tail (the shared filter, which hears the channel mix two blocks
//   late): uniform noise from the LCG x = 1664525 x + 1013904223 (seeds
//   below), one-pole smoothed, decaying by 60 dB over the room's RT60, faded
//   out over its last partition, with the higher partitions confined to
//   fewer bins.
// - Plain matrix sets (keys 0 and 4): the ITU stereo downmix.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tools/coeffile/coefficient_file_writer.h"

namespace coeffile {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHeadRadius = 0.0875;  // m
constexpr double kSoundSpeed = 343.0;   // m/s
constexpr double kAlphaMin = 0.1;
constexpr double kThetaMinDeg = 150.0;
constexpr double kBaseDelay = 24.0;  // samples
constexpr int kChannelTaps = kPartitionTaps * kChannelPartitions;
constexpr int kSharedTaps = kPartitionTaps * kSharedPartitions;
constexpr float kMinus3dB = 0.70710678f;

// Channel azimuths in degrees (positive to the right), order L, C, R, Ls, Rs.
constexpr double kAzimuth[kSetChannels] = {-30.0, 0.0, 30.0, -110.0, 110.0};
constexpr float kChannelGain[kSetChannels] = {1.0f, kMinus3dB, 1.0f, kMinus3dB, kMinus3dB};

// Adds the response of one ear to a source at azimuthDeg, delayed by extra samples and scaled.
void AddEarResponse(std::vector<float>* taps, double azimuthDeg, int ear, double rate, double extraDelay,
                    double gain) {
  const double earAzimuth = ear == 0 ? -90.0 : 90.0;
  double theta = std::fabs(azimuthDeg - earAzimuth);
  if (theta > 180.0) theta = 360.0 - theta;
  const double thetaRad = theta * kPi / 180.0;

  // Arrival time relative to the head centre.
  const double tau = thetaRad < kPi / 2 ? -(kHeadRadius / kSoundSpeed) * std::cos(thetaRad)
                                        : (kHeadRadius / kSoundSpeed) * (thetaRad - kPi / 2);
  const double delay = kBaseDelay + extraDelay + tau * rate;

  std::vector<double> impulse(taps->size(), 0.0);
  for (int n = 0; n < static_cast<int>(impulse.size()); ++n) {
    const double x = n - delay;
    if (std::fabs(x) >= 16.0) continue;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double window = 0.5 + 0.5 * std::cos(kPi * x / 16.0);
    impulse[n] = sinc * window;
  }

  // Head shadow: H(s) = (alpha s / (2 w0) + 1) / (s / (2 w0) + 1), bilinear transform.
  const double alpha = (1.0 + kAlphaMin / 2) + (1.0 - kAlphaMin / 2) * std::cos(theta / kThetaMinDeg * kPi);
  const double k = rate / (kSoundSpeed / kHeadRadius);  // 2 fs / (2 w0)
  const double b0 = (1.0 + alpha * k) / (1.0 + k);
  const double b1 = (1.0 - alpha * k) / (1.0 + k);
  const double a1 = (1.0 - k) / (1.0 + k);
  double x1 = 0.0, y1 = 0.0;
  for (size_t n = 0; n < impulse.size(); ++n) {
    const double y = b0 * impulse[n] + b1 * x1 - a1 * y1;
    x1 = impulse[n];
    y1 = y;
    (*taps)[n] += static_cast<float>(gain * y);
  }
}

// Uniform noise in [-1, 1) from the documented LCG.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  double Next() {
    state_ = 1664525u * state_ + 1013904223u;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  uint32_t state_;
};

std::vector<float> RoomTail(double rate, double rt60, uint32_t seed, double level) {
  std::vector<float> taps(kSharedTaps, 0.0f);
  Lcg noise(seed);
  double smoothed = 0.0;
  for (int n = 0; n < kSharedTaps; ++n) {
    smoothed = 0.75 * noise.Next() + 0.25 * smoothed;
    // The shared input is two blocks late: tap 0 sounds 1024 samples after the direct sound.
    const double t = (n + 2.0 * kPartitionTaps) / rate;
    double envelope = level * std::pow(10.0, -3.0 * t / rt60);
    const int fadeStart = kSharedTaps - kPartitionTaps;
    if (n >= fadeStart) envelope *= 0.5 + 0.5 * std::cos(kPi * (n - fadeStart) / kPartitionTaps);
    taps[n] = static_cast<float>(envelope * smoothed);
  }
  return taps;
}

constexpr std::array<int16_t, kSharedPartitions> kTailBands = {256, 256, 256, 256, 224, 192,
                                                                160, 128, 112, 96,  80,  64};

FilterSet Headphones(int8_t key, int8_t rateCode, double rate, double rt60) {
  FilterSet set;
  set.key = key;
  set.rateCode = rateCode;
  set.mask = kMaskShared | kMaskFront | kMaskCentre | kMaskLeftSurround | kMaskRightSurround;
  set.sharedGains.fill(0.35f);
  set.bandLimits = kTailBands;
  // Early reflections: delay (ms) and level, a little stronger in bigger rooms.
  const double reflectionMs[3] = {7.0, 11.0, 15.0};
  const double reflectionLevel[3] = {0.30, 0.20, 0.15};
  const double roomScale = rt60 / 0.6;
  for (int c = 0; c < kSetChannels; ++c) {
    for (int ear = 0; ear < 2; ++ear) {
      std::vector<float>& taps = set.channel[c][ear];
      taps.assign(kChannelTaps, 0.0f);
      AddEarResponse(&taps, kAzimuth[c], ear, rate, 0.0, kChannelGain[c]);
      for (int r = 0; r < 3; ++r) {
        // Reflections arrive from the mirrored side of the source.
        AddEarResponse(&taps, -kAzimuth[c] * 0.5, ear, rate, reflectionMs[r] * rate / 1000.0,
                       kChannelGain[c] * reflectionLevel[r] * std::min(roomScale, 1.5));
      }
    }
  }
  for (int ear = 0; ear < 2; ++ear) {
    set.shared[ear] = RoomTail(rate, rt60, 0x4B455354u + 977u * static_cast<uint32_t>(key) + 31u * ear, 0.08);
  }
  return set;
}

FilterSet Speakers(int8_t key, int8_t rateCode, double rate, bool room) {
  FilterSet set;
  set.key = key;
  set.rateCode = rateCode;
  set.mask = kMaskFront | kMaskCentre | kMaskLeftSurround | kMaskRightSurround;
  // Front channels pass straight to their own speaker; the surrounds get the
  // ear cues of their -/+110 degree positions.
  for (int c = 0; c < kSetChannels; ++c) {
    for (int ear = 0; ear < 2; ++ear) set.channel[c][ear].assign(kChannelTaps, 0.0f);
  }
  set.channel[0][0][static_cast<int>(kBaseDelay)] = 1.0f;
  set.channel[2][1][static_cast<int>(kBaseDelay)] = 1.0f;
  set.channel[1][0][static_cast<int>(kBaseDelay)] = kMinus3dB;
  set.channel[1][1][static_cast<int>(kBaseDelay)] = kMinus3dB;
  for (int c = 3; c < kSetChannels; ++c) {
    for (int ear = 0; ear < 2; ++ear) AddEarResponse(&set.channel[c][ear], kAzimuth[c], ear, rate, 0.0, kMinus3dB);
  }
  if (room) {
    set.mask |= kMaskShared;
    set.sharedGains.fill(0.25f);
    set.bandLimits = kTailBands;
    for (int ear = 0; ear < 2; ++ear) {
      set.shared[ear] = RoomTail(rate, 0.25, 0x53504B52u + 31u * ear, 0.05);
    }
  }
  return set;
}

FilterSet Matrix(int8_t key) {
  FilterSet set;
  set.key = key;
  set.rateCode = kRateAny;
  set.mask = 0;
  set.matrix = {{{1.0f, 0.0f}, {kMinus3dB, kMinus3dB}, {0.0f, 1.0f}, {kMinus3dB, 0.0f}, {0.0f, kMinus3dB}}};
  return set;
}

}  // namespace

std::vector<FilterSet> DesignFilterSets() {
  // The virtualizer takes the first set whose key matches and whose rate
  // matches or is "any", so the rate-specific sets come first.
  struct Room {
    int8_t key;
    double rt60;
  };
  const Room rooms[] = {{1, 0.3}, {2, 0.6}, {3, 1.2}};
  std::vector<FilterSet> sets;
  for (const Room& room : rooms) {
    sets.push_back(Headphones(room.key, kRate48000, 48000.0, room.rt60));
    sets.push_back(Headphones(room.key, kRate44100, 44100.0, room.rt60));
  }
  sets.push_back(Speakers(5, kRate48000, 48000.0, false));
  sets.push_back(Speakers(5, kRate44100, 44100.0, false));
  sets.push_back(Speakers(6, kRate48000, 48000.0, true));
  sets.push_back(Speakers(6, kRate44100, 44100.0, true));
  sets.push_back(Matrix(0));
  sets.push_back(Matrix(4));
  // Room 1 for every other rate, designed at 48000 Hz.
  sets.push_back(Headphones(1, kRateAny, 48000.0, 0.3));
  return sets;
}

}  // namespace coeffile
