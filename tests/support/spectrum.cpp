// Double-precision FFT (radix-2 and Bluestein), windows and magnitude spectrum
// for the test tools. Clarity over speed: twiddles are computed one by one from
// their exact angle, so accuracy does not drift with the transform length.
#include "tests/support/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

namespace ktest {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

bool IsPowerOfTwo(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

void Radix2(std::vector<Complex>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  std::vector<Complex> twiddle(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    twiddle[k] = std::polar(1.0, -2.0 * kPi * static_cast<double>(k) / static_cast<double>(n));
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len / 2;
    const size_t step = n / len;
    for (size_t start = 0; start < n; start += len) {
      for (size_t k = 0; k < half; ++k) {
        const Complex t = a[start + k + half] * twiddle[k * step];
        a[start + k + half] = a[start + k] - t;
        a[start + k] += t;
      }
    }
  }
}

// Bluestein: X[k] = c[k] * sum_n (x[n] c[n]) conj(c[k-n]) with c[n] = e^(-j pi n^2 / N),
// the convolution done by power-of-two transforms.
void Bluestein(std::vector<Complex>& x) {
  const size_t n = x.size();
  const size_t m = NextPowerOfTwo(2 * n - 1);
  std::vector<Complex> chirp(n);
  for (size_t i = 0; i < n; ++i) {
    // n^2 mod 2N keeps the angle small, so it stays exact for long transforms.
    const uint64_t sq = (static_cast<uint64_t>(i) * i) % (2 * static_cast<uint64_t>(n));
    chirp[i] = std::polar(1.0, -kPi * static_cast<double>(sq) / static_cast<double>(n));
  }
  std::vector<Complex> a(m), b(m);
  for (size_t i = 0; i < n; ++i) a[i] = x[i] * chirp[i];
  b[0] = std::conj(chirp[0]);
  for (size_t i = 1; i < n; ++i) b[i] = b[m - i] = std::conj(chirp[i]);
  Radix2(a);
  Radix2(b);
  for (size_t i = 0; i < m; ++i) a[i] = std::conj(a[i] * b[i]);
  Radix2(a);  // inverse by conjugation; the 1/m goes in below
  const double scale = 1.0 / static_cast<double>(m);
  for (size_t k = 0; k < n; ++k) x[k] = chirp[k] * std::conj(a[k]) * scale;
}

}  // namespace

size_t NextPowerOfTwo(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

void Fft(std::vector<Complex>& data) {
  if (data.size() <= 1) return;
  if (IsPowerOfTwo(data.size())) {
    Radix2(data);
  } else {
    Bluestein(data);
  }
}

void InverseFft(std::vector<Complex>& data) {
  for (Complex& v : data) v = std::conj(v);
  Fft(data);
  const double scale = data.empty() ? 1.0 : 1.0 / static_cast<double>(data.size());
  for (Complex& v : data) v = std::conj(v) * scale;
}

std::vector<double> MakeWindow(Window window, size_t n) {
  std::vector<double> w(n, 1.0);
  const double dn = static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = 2.0 * kPi * static_cast<double>(i) / dn;
    switch (window) {
      case Window::kRectangular:
        break;
      case Window::kHann:
        w[i] = 0.5 - 0.5 * std::cos(x);
        break;
      case Window::kBlackmanHarris:
        w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) -
               0.01168 * std::cos(3 * x);
        break;
    }
  }
  return w;
}

size_t Spectrum::NearestBin(double hz) const {
  const double bin = std::round(hz / BinHz());
  if (!(bin > 0)) return 0;
  return std::min(static_cast<size_t>(bin), amplitude.empty() ? 0 : amplitude.size() - 1);
}

Spectrum MagnitudeSpectrum(std::span<const double> signal, double sampleRate, Window window) {
  if (signal.empty()) throw std::invalid_argument("MagnitudeSpectrum: empty signal");
  if (!(sampleRate > 0)) throw std::invalid_argument("MagnitudeSpectrum: sample rate must be > 0");
  const size_t n = signal.size();
  const std::vector<double> w = MakeWindow(window, n);
  double sum = 0, sumSquares = 0;
  std::vector<Complex> data(n);
  for (size_t i = 0; i < n; ++i) {
    data[i] = signal[i] * w[i];
    sum += w[i];
    sumSquares += w[i] * w[i];
  }
  if (!(sum > 0)) throw std::invalid_argument("MagnitudeSpectrum: signal too short for the window");
  Fft(data);

  Spectrum s;
  s.sampleRate = sampleRate;
  s.fftLength = n;
  s.enbwBins = static_cast<double>(n) * sumSquares / (sum * sum);
  s.amplitude.resize(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) {
    // DC and the Nyquist bin have no mirror image to fold in.
    const bool edge = k == 0 || 2 * k == n;
    s.amplitude[k] = std::abs(data[k]) * (edge ? 1.0 : 2.0) / sum;
  }
  return s;
}

SpectralPeak LargestPeak(const Spectrum& spectrum, double minHz, double maxHz) {
  const auto& a = spectrum.amplitude;
  SpectralPeak peak;
  bool found = false;
  for (size_t k = 0; k < a.size(); ++k) {
    const double hz = spectrum.FrequencyOf(static_cast<double>(k));
    if (hz < minHz || hz > maxHz) continue;
    if (!found || a[k] > peak.amplitude) {
      peak.bin = k;
      peak.amplitude = a[k];
      found = true;
    }
  }
  if (!found) throw std::invalid_argument("LargestPeak: no bin in the frequency range");
  double offset = 0;
  const size_t k = peak.bin;
  if (k > 0 && k + 1 < a.size() && a[k - 1] > 0 && a[k + 1] > 0 && a[k] > 0) {
    const double l = std::log(a[k - 1]), c = std::log(a[k]), r = std::log(a[k + 1]);
    const double denom = l - 2 * c + r;
    if (denom < 0) offset = std::clamp(0.5 * (l - r) / denom, -0.5, 0.5);
  }
  peak.frequencyHz = spectrum.FrequencyOf(static_cast<double>(k) + offset);
  return peak;
}

double BandPower(const Spectrum& spectrum, double loHz, double hiHz) {
  double sum = 0;
  for (size_t k = 0; k < spectrum.amplitude.size(); ++k) {
    const double hz = spectrum.FrequencyOf(static_cast<double>(k));
    if (hz < loHz || hz > hiHz) continue;
    const bool edge = k == 0 || 2 * k == spectrum.fftLength;
    const double a = spectrum.amplitude[k];
    // A one-sided bin of amplitude a carries a^2/2 (DC and Nyquist carry a^2).
    sum += edge ? a * a : a * a / 2;
  }
  return sum / spectrum.enbwBins;
}

}  // namespace ktest
