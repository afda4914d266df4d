// Test signal generators.
#include "tests/support/signal_generators.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>

#include "tests/support/spectrum.h"

namespace ktest {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Our own distributions over the engine's raw 32-bit outputs, which the
// standard fixes exactly; std::*_distribution output differs between libraries.
class NoiseSource {
 public:
  explicit NoiseSource(uint32_t seed) : engine_(seed) {}

  // 53-bit uniform in [0, 1).
  double Uniform() {
    const uint64_t a = engine_() >> 5;  // 27 bits
    const uint64_t b = engine_() >> 6;  // 26 bits
    return static_cast<double>((a << 26) | b) * 0x1p-53;
  }

  // Standard normal by Box-Muller, using both outputs of each pair.
  double Gaussian() {
    if (hasSpare_) {
      hasSpare_ = false;
      return spare_;
    }
    const double u1 = 1.0 - Uniform();  // (0, 1]: log stays finite
    const double u2 = Uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(kTwoPi * u2);
    hasSpare_ = true;
    return r * std::cos(kTwoPi * u2);
  }

 private:
  std::mt19937 engine_;
  bool hasSpare_ = false;
  double spare_ = 0;
};

void CheckRate(double sampleRate) {
  if (!(sampleRate > 0)) throw std::invalid_argument("sample rate must be > 0");
}

}  // namespace

Signal Sine(double frequencyHz, double sampleRate, size_t frames, double amplitude, double phaseRad) {
  CheckRate(sampleRate);
  Signal s(frames);
  const double step = kTwoPi * frequencyHz / sampleRate;
  for (size_t n = 0; n < frames; ++n) s[n] = amplitude * std::sin(step * static_cast<double>(n) + phaseRad);
  return s;
}

Signal MultiTone(const std::vector<Tone>& tones, double sampleRate, size_t frames) {
  Signal sum(frames, 0.0);
  for (const Tone& t : tones) {
    const Signal s = Sine(t.frequencyHz, sampleRate, frames, t.amplitude, t.phaseRad);
    for (size_t n = 0; n < frames; ++n) sum[n] += s[n];
  }
  return sum;
}

Signal LinearSweep(double f0Hz, double f1Hz, double sampleRate, size_t frames, double amplitude) {
  CheckRate(sampleRate);
  Signal s(frames);
  const double duration = static_cast<double>(frames) / sampleRate;
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / sampleRate;
    s[n] = amplitude * std::sin(kTwoPi * (f0Hz * t + (f1Hz - f0Hz) * t * t / (2.0 * duration)));
  }
  return s;
}

Signal LogSweep(double f0Hz, double f1Hz, double sampleRate, size_t frames, double amplitude) {
  CheckRate(sampleRate);
  if (!(f0Hz > 0) || !(f1Hz > 0)) throw std::invalid_argument("LogSweep: frequencies must be > 0");
  if (f0Hz == f1Hz) return Sine(f0Hz, sampleRate, frames, amplitude);
  Signal s(frames);
  const double duration = static_cast<double>(frames) / sampleRate;
  const double k = std::log(f1Hz / f0Hz) / duration;
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / sampleRate;
    s[n] = amplitude * std::sin(kTwoPi * f0Hz * std::expm1(k * t) / k);
  }
  return s;
}

Signal WhiteNoise(size_t frames, double rms, uint32_t seed) {
  NoiseSource source(seed);
  Signal s(frames);
  for (double& v : s) v = rms * source.Gaussian();
  return s;
}

Signal UniformNoise(size_t frames, double peak, uint32_t seed) {
  NoiseSource source(seed);
  Signal s(frames);
  for (double& v : s) v = peak * (2.0 * source.Uniform() - 1.0);
  return s;
}

Signal PinkNoise(size_t frames, double rms, uint32_t seed) {
  NoiseSource source(seed);
  std::vector<std::complex<double>> bins(frames);
  for (size_t k = 1; 2 * k <= frames; ++k) {
    const double weight = 1.0 / std::sqrt(static_cast<double>(k));
    if (2 * k == frames) {
      bins[k] = source.Gaussian() * weight;  // Nyquist bin is real
    } else {
      bins[k] = std::complex<double>(source.Gaussian(), source.Gaussian()) * weight;
      bins[frames - k] = std::conj(bins[k]);
    }
  }
  InverseFft(bins);
  Signal s(frames);
  double sumSquares = 0;
  for (size_t n = 0; n < frames; ++n) {
    s[n] = bins[n].real();
    sumSquares += s[n] * s[n];
  }
  if (sumSquares > 0) {
    const double scale = rms / std::sqrt(sumSquares / static_cast<double>(frames));
    for (double& v : s) v *= scale;
  }
  return s;
}

Signal Impulse(size_t frames, size_t position, double amplitude) {
  if (position >= frames) throw std::invalid_argument("Impulse: position outside the signal");
  Signal s(frames, 0.0);
  s[position] = amplitude;
  return s;
}

Signal Dc(size_t frames, double value) { return Signal(frames, value); }

Signal Silence(size_t frames) { return Signal(frames, 0.0); }

}  // namespace ktest
