// Test rigs for the voice cores: a speech-like talker, a simulated room that
// gives the echo path from a loudspeaker to a microphone, and a plane-wave
// simulator for a two-microphone pair. Everything in double precision at
// 16-bit sample scale, seeded, and free of the code under test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/signal_generators.h"

namespace vlab {

using ktest::Signal;

// Voiced "vowels": a glottal pulse train (pitch gliding around f0) through
// three formant resonators, in syllables of 150..300 ms with short gaps,
// grouped in phrases separated by 300..700 ms pauses.
// Scaled to this RMS over the voiced parts.
Signal SpeechLike(size_t frames, double rate, double rms, uint32_t seed, double f0 = 120.0);
// 1 where SpeechLike's envelope is on (for measuring speech-only spans).
std::vector<bool> SpeechActivity(size_t frames, double rate, uint32_t seed);

// A room between a loudspeaker and a microphone: a bulk delay, then a
// decaying random impulse response, scaled so the echo path's energy gain
// is `gainDb`.
struct RoomOptions {
  double rate = 16000;
  size_t bulkDelay = 40;       // samples before the direct sound
  double lengthMs = 20;        // tail length after the bulk delay
  double decayMs = 5;          // 1/e time of the tail envelope
  double gainDb = -6;          // echo path energy gain
  uint32_t seed = 1;
};
Signal RoomImpulseResponse(const RoomOptions& options);
// Linear convolution, cut to the length of x.
Signal Convolve(std::span<const double> x, std::span<const double> h);

// x delayed by a fractional number of samples (positive = later), by a
// band-limited (frequency-domain) shift over the zero-padded signal.
Signal FractionalDelay(std::span<const double> x, double delaySamples);

// A plane wave on a microphone pair `spacingMm` apart: angle 0 arrives along
// the axis at microphone 0 first (endfire front), 90 degrees reaches both at
// once (broadside), 180 microphone 1 first. Returns {mic0, mic1}.
struct MicPair {
  Signal mic0;
  Signal mic1;
};
MicPair PlaneWave(std::span<const double> source, double rate, double spacingMm, double angleDegrees);
void AddInto(MicPair& pair, const MicPair& other);

// Sum of squares over [from, to).
double Energy(std::span<const double> x, size_t from, size_t to);
// 10 log10 of the energy ratio a / b over the span.
double EnergyRatioDb(std::span<const double> a, std::span<const double> b, size_t from, size_t to);

std::vector<float> ToFloats(std::span<const double> x);
std::vector<double> ToDoubles(std::span<const float> x);

}  // namespace vlab
