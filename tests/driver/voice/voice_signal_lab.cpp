// Test rigs for the voice cores: talker, room echo path, microphone pair.
#include "tests/driver/voice/voice_signal_lab.h"

#include <cmath>
#include <complex>
#include <random>

#include "tests/support/spectrum.h"

namespace vlab {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Second-order resonator at f with bandwidth bw, unity gain at the peak (roughly).
struct Resonator {
  double a1 = 0, a2 = 0, g = 1, y1 = 0, y2 = 0;
  Resonator(double f, double bw, double rate) {
    const double r = std::exp(-kPi * bw / rate);
    a1 = -2.0 * r * std::cos(2.0 * kPi * f / rate);
    a2 = r * r;
    g = 1.0 - r;
  }
  double Step(double x) {
    const double y = g * x - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Syllable envelope: syllables of 150..300 ms with 50..150 ms gaps, in
// phrases of two to four syllables separated by 300..700 ms pauses; smooth
// 20 ms edges.
std::vector<double> Envelope(size_t frames, double rate, uint32_t seed) {
  std::mt19937 random(seed * 7919u + 17u);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(random() % 1000) / 1000.0; };
  std::vector<double> env(frames, 0.0);
  size_t n = static_cast<size_t>(0.05 * rate);
  const size_t edge = static_cast<size_t>(0.02 * rate);
  int left = 2 + static_cast<int>(random() % 3);
  while (n < frames) {
    const size_t on = static_cast<size_t>(uniform(0.15, 0.3) * rate);
    for (size_t i = 0; i < on && n + i < frames; ++i) {
      double e = 1.0;
      if (i < edge) e = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(edge));
      if (on - i <= edge) e = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(on - i) / static_cast<double>(edge));
      env[n + i] = e;
    }
    double off = uniform(0.05, 0.15);
    if (--left == 0) {
      off = uniform(0.3, 0.7);
      left = 2 + static_cast<int>(random() % 3);
    }
    n += on + static_cast<size_t>(off * rate);
  }
  return env;
}

}  // namespace

Signal SpeechLike(size_t frames, double rate, double rms, uint32_t seed, double f0) {
  const std::vector<double> env = Envelope(frames, rate, seed);
  std::mt19937 random(seed);
  const double formantSets[3][3] = {{700, 1200, 2600}, {400, 2000, 2800}, {500, 900, 2400}};
  Signal out(frames, 0.0);
  double phase = 0.0;
  int vowel = 0;
  bool wasOn = false;
  Resonator r1(700, 90, rate), r2(1200, 110, rate), r3(2600, 160, rate);
  for (size_t n = 0; n < frames; ++n) {
    const bool on = env[n] > 0.0;
    if (on && !wasOn) {
      vowel = static_cast<int>(random() % 3);
      r1 = Resonator(formantSets[vowel][0], 90, rate);
      r2 = Resonator(formantSets[vowel][1], 110, rate);
      r3 = Resonator(formantSets[vowel][2], 160, rate);
    }
    wasOn = on;
    const double pitch = f0 * (1.0 + 0.08 * std::sin(2.0 * kPi * 3.0 * static_cast<double>(n) / rate));
    phase += pitch / rate;
    double pulse = 0.0;
    if (phase >= 1.0) {
      phase -= 1.0;
      pulse = 1.0;
    }
    const double x = pulse * env[n];
    out[n] = r1.Step(x) + 0.6 * r2.Step(x) + 0.3 * r3.Step(x);
  }
  double energy = 0.0;
  size_t voiced = 0;
  for (size_t n = 0; n < frames; ++n) {
    if (env[n] > 0.5) {
      energy += out[n] * out[n];
      ++voiced;
    }
  }
  const double scale = voiced > 0 && energy > 0 ? rms / std::sqrt(energy / static_cast<double>(voiced)) : 0.0;
  for (double& v : out) v *= scale;
  return out;
}

std::vector<bool> SpeechActivity(size_t frames, double rate, uint32_t seed) {
  const std::vector<double> env = Envelope(frames, rate, seed);
  std::vector<bool> active(frames);
  for (size_t n = 0; n < frames; ++n) active[n] = env[n] > 0.5;
  return active;
}

Signal RoomImpulseResponse(const RoomOptions& options) {
  const size_t tail = static_cast<size_t>(options.lengthMs * options.rate / 1000.0);
  const Signal taps = ktest::WhiteNoise(tail, 1.0, options.seed);
  Signal h(options.bulkDelay + tail, 0.0);
  for (size_t i = 0; i < tail; ++i) {
    const double t = static_cast<double>(i) / options.rate * 1000.0;
    h[options.bulkDelay + i] = taps[i] * std::exp(-t / options.decayMs);
  }
  // The direct sound first, clearly.
  h[options.bulkDelay] = 3.0;
  double energy = 0.0;
  for (double v : h) energy += v * v;
  const double scale = std::pow(10.0, options.gainDb / 20.0) / std::sqrt(energy);
  for (double& v : h) v *= scale;
  return h;
}

Signal Convolve(std::span<const double> x, std::span<const double> h) {
  // Through the FFT: long signals with 400-tap responses.
  const size_t n = ktest::NextPowerOfTwo(x.size() + h.size());
  std::vector<std::complex<double>> a(n), b(n);
  for (size_t i = 0; i < x.size(); ++i) a[i] = x[i];
  for (size_t i = 0; i < h.size(); ++i) b[i] = h[i];
  ktest::Fft(a);
  ktest::Fft(b);
  for (size_t i = 0; i < n; ++i) a[i] *= b[i];
  ktest::InverseFft(a);
  Signal y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = a[i].real();
  return y;
}

Signal FractionalDelay(std::span<const double> x, double delaySamples) {
  const size_t pad = static_cast<size_t>(std::fabs(delaySamples)) + 64;
  const size_t n = ktest::NextPowerOfTwo(x.size() + 2 * pad);
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < x.size(); ++i) a[i + pad] = x[i];
  ktest::Fft(a);
  for (size_t k = 0; k < n; ++k) {
    double f = static_cast<double>(k) / static_cast<double>(n);
    if (k > n / 2) f -= 1.0;
    if (k == n / 2) {
      a[k] = std::complex<double>(a[k].real() * std::cos(kPi * delaySamples), 0.0);
      continue;
    }
    a[k] *= std::polar(1.0, -2.0 * kPi * f * delaySamples);
  }
  ktest::InverseFft(a);
  Signal y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = a[i + pad].real();
  return y;
}

MicPair PlaneWave(std::span<const double> source, double rate, double spacingMm, double angleDegrees) {
  const double delay = spacingMm / 1000.0 / 342.0 * rate * std::cos(angleDegrees * kPi / 180.0);
  MicPair pair;
  // Centred on the pair: each microphone gets half the travel time.
  pair.mic0 = FractionalDelay(source, -delay / 2.0 + 2.0);
  pair.mic1 = FractionalDelay(source, delay / 2.0 + 2.0);
  return pair;
}

void AddInto(MicPair& pair, const MicPair& other) {
  for (size_t i = 0; i < pair.mic0.size() && i < other.mic0.size(); ++i) {
    pair.mic0[i] += other.mic0[i];
    pair.mic1[i] += other.mic1[i];
  }
}

double Energy(std::span<const double> x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i) e += x[i] * x[i];
  return e;
}

double EnergyRatioDb(std::span<const double> a, std::span<const double> b, size_t from, size_t to) {
  return 10.0 * std::log10(Energy(a, from, to) / Energy(b, from, to));
}

std::vector<float> ToFloats(std::span<const double> x) {
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = static_cast<float>(x[i]);
  return y;
}

std::vector<double> ToDoubles(std::span<const float> x) {
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = x[i];
  return y;
}

}  // namespace vlab
