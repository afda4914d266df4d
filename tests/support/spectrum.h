// Spectral analysis for tests: a small double-precision FFT of our own (so the
// tools never depend on the signal-processing stand-in they help to test),
// analysis windows, and a one-sided magnitude spectrum with peak and band power.
#pragma once
#include <complex>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace ktest {

// Forward: X[k] = sum x[n] e^(-j 2 pi k n / N). Inverse: x[n] = (1/N) sum X[k] e^(+j 2 pi k n / N).
// Any length: radix-2 for powers of two, Bluestein's chirp transform otherwise.
void Fft(std::vector<std::complex<double>>& data);
void InverseFft(std::vector<std::complex<double>>& data);

// Smallest power of two >= n (n >= 1).
size_t NextPowerOfTwo(size_t n);

enum class Window {
  kRectangular,
  kHann,            // sidelobes fall 18 dB/octave: best far from the tone
  kBlackmanHarris,  // 4-term, sidelobes below -92 dB, main lobe +-4 bins
};

// Periodic (DFT-even) window of length n, as spectral analysis wants it.
std::vector<double> MakeWindow(Window window, size_t n);

// One-sided spectrum, bins 0..N/2. Scaled so a sine of amplitude A centred on a
// bin reads A in that bin (window coherent gain removed).
struct Spectrum {
  double sampleRate = 0;
  size_t fftLength = 0;
  double enbwBins = 1;  // equivalent noise bandwidth of the window, in bins
  std::vector<double> amplitude;

  double BinHz() const { return sampleRate / static_cast<double>(fftLength); }
  double FrequencyOf(double bin) const { return bin * BinHz(); }
  size_t NearestBin(double hz) const;
};

// Spectrum of the whole signal (FFT length = signal length).
Spectrum MagnitudeSpectrum(std::span<const double> signal, double sampleRate,
                           Window window = Window::kHann);

struct SpectralPeak {
  size_t bin = 0;
  double frequencyHz = 0;  // refined between bins by a parabola through the log magnitudes
  double amplitude = 0;    // the bin's reading; up to the window's scalloping loss low
};
// Largest bin within [minHz, maxHz].
SpectralPeak LargestPeak(const Spectrum& spectrum, double minHz = 0,
                         double maxHz = std::numeric_limits<double>::infinity());

// Mean-square power of the content between loHz and hiHz (bins whose centre
// lies in the range), corrected for the window's noise bandwidth, so white
// noise of variance s^2 over the whole band reads s^2.
double BandPower(const Spectrum& spectrum, double loHz, double hiHz);

}  // namespace ktest
