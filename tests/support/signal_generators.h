// Test signals in double precision: tones, sweeps, seeded noise, impulses.
// Amplitudes are absolute, so a signal for the driver's float blocks is made
// at full scale kDriverFullScale (sample_formats.h); ToFloat turns it into floats.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktest {

using Signal = std::vector<double>;

// amplitude * sin(2 pi f n / rate + phase), n = 0..frames-1.
Signal Sine(double frequencyHz, double sampleRate, size_t frames, double amplitude = 1.0,
            double phaseRad = 0.0);

struct Tone {
  double frequencyHz;
  double amplitude;
  double phaseRad = 0.0;
};
// Sum of sines.
Signal MultiTone(const std::vector<Tone>& tones, double sampleRate, size_t frames);

// Sine sweeps from f0 to f1 over the whole length, starting at phase 0. The
// linear sweep's frequency grows by the same Hz per second, the logarithmic
// one by the same factor (equal time per octave).
Signal LinearSweep(double f0Hz, double f1Hz, double sampleRate, size_t frames, double amplitude = 1.0);
Signal LogSweep(double f0Hz, double f1Hz, double sampleRate, size_t frames, double amplitude = 1.0);

// Gaussian white noise of the given RMS (expected value; the realisation
// varies by a fraction of a dB). Deterministic: std::mt19937 with this seed and
// our own uniform/Box-Muller code, so no standard-library distribution decides the bits.
Signal WhiteNoise(size_t frames, double rms, uint32_t seed);
// Uniform white noise in [-peak, peak).
Signal UniformNoise(size_t frames, double peak, uint32_t seed);
// Pink noise (power density falling 3 dB/octave) from the first FFT bin to
// Nyquist, scaled to exactly this RMS. Made in the frequency domain (random
// complex Gaussian bins weighted 1/sqrt(f), no DC), so it is periodic over its
// length and its slope is exact in expectation at every frequency and rate.
Signal PinkNoise(size_t frames, double rms, uint32_t seed);

// One non-zero sample at `position`.
Signal Impulse(size_t frames, size_t position, double amplitude = 1.0);
Signal Dc(size_t frames, double value);
Signal Silence(size_t frames);

}  // namespace ktest
