// Meters for the test tools.
#include "tests/support/signal_meters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace ktest {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Phasors e^(-j w n) by rotation, re-anchored on the exact angle every 256
// samples so rounding cannot build up over long spans.
class Phasor {
 public:
  explicit Phasor(double omega) : omega_(omega), step_(std::polar(1.0, -omega)) {}
  Complex At(size_t n) {
    if (n % 256 == 0) {
      current_ = std::polar(1.0, -omega_ * static_cast<double>(n));
    } else {
      current_ *= step_;
    }
    return current_;
  }

 private:
  double omega_;
  Complex step_;
  Complex current_{1.0, 0.0};
};

// The x in [lo, hi] where `score` is largest, to within `enough`: the best
// point of a grid no coarser than `grid` first, so that only the slopes of
// the peak it lies on are searched (golden-section search).
template <class Score>
double PeakOf(double lo, double hi, double grid, double enough, Score score) {
  const int steps = std::max(1, static_cast<int>(std::ceil((hi - lo) / grid)));
  const double step = (hi - lo) / steps;
  double best = lo, bestScore = score(lo);
  for (int i = 1; i <= steps; ++i) {
    const double x = lo + step * i;
    const double s = score(x);
    if (s > bestScore) best = x, bestScore = s;
  }
  lo = std::max(lo, best - step);
  hi = std::min(hi, best + step);
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
  double sa = score(a), sb = score(b);
  while (hi - lo > enough) {
    if (sa >= sb) {
      hi = b;
      b = a;
      sb = sa;
      a = hi - ratio * (hi - lo);
      sa = score(a);
    } else {
      lo = a;
      a = b;
      sa = sb;
      b = lo + ratio * (hi - lo);
      sb = score(b);
    }
  }
  return sa >= sb ? a : b;
}

double WrapPhase(double phase) {
  phase = std::remainder(phase, 2 * kPi);
  return phase <= -kPi ? phase + 2 * kPi : phase;
}

}  // namespace

double Rms(std::span<const double> signal) {
  if (signal.empty()) return 0;
  double sum = 0;
  for (double v : signal) sum += v * v;
  return std::sqrt(sum / static_cast<double>(signal.size()));
}

double Peak(std::span<const double> signal) {
  double peak = 0;
  for (double v : signal) peak = std::max(peak, std::fabs(v));
  return peak;
}

double AmplitudeToDb(double ratio) { return 20.0 * std::log10(ratio); }
double DbToAmplitude(double db) { return std::pow(10.0, db / 20.0); }
double PowerToDb(double ratio) { return 10.0 * std::log10(ratio); }

ToneReading MeasureTone(std::span<const double> signal, double frequencyHz, double sampleRate, Window window) {
  if (!(sampleRate > 0)) throw std::invalid_argument("MeasureTone: sample rate must be > 0");
  if (signal.empty()) throw std::invalid_argument("MeasureTone: empty signal");
  const double omega = 2 * kPi * frequencyHz / sampleRate;
  const std::vector<double> w = MakeWindow(window, signal.size());
  // x = Re(c e^(jwn)) makes the windowed DFT X = (c W0 + conj(c) V) / 2, with
  // W0 = sum w and V = sum w e^(-j2wn) the window at twice the frequency; solve for c.
  Complex x{}, v{};
  double w0 = 0;
  Phasor phasor(omega);
  for (size_t n = 0; n < signal.size(); ++n) {
    const Complex p = phasor.At(n);
    x += w[n] * signal[n] * p;
    v += w[n] * p * p;
    w0 += w[n];
  }
  const double denom = w0 * w0 - std::norm(v);
  if (!(denom > 1e-9 * w0 * w0)) {
    throw std::invalid_argument("MeasureTone: frequency at 0 Hz or Nyquist, or too few cycles in the span");
  }
  const Complex c = 2.0 * (x * w0 - std::conj(x) * v) / denom;
  // sin(a + phase) = cos(a + phase - pi/2).
  return ToneReading{std::abs(c), WrapPhase(std::arg(c) + kPi / 2), frequencyHz};
}

ToneReading MeasureToneNear(std::span<const double> signal, double frequencyHz, double sampleRate, double tolerance,
                            Window window) {
  if (!(tolerance > 0)) return MeasureTone(signal, frequencyHz, sampleRate, window);
  // From a half-bin grid (well inside the main lobe) to a ten-thousandth of a
  // bin, where the reading changes by less than 1e-8.
  const double bin = sampleRate / static_cast<double>(signal.size());
  const double hz = PeakOf(frequencyHz * (1 - tolerance), frequencyHz * (1 + tolerance), bin / 2, 1e-4 * bin,
                           [&](double f) { return MeasureTone(signal, f, sampleRate, window).amplitude; });
  return MeasureTone(signal, hz, sampleRate, window);
}

double ToneLevelDb(std::span<const double> signal, double frequencyHz, double sampleRate, double reference,
                   Window window) {
  return AmplitudeToDb(MeasureTone(signal, frequencyHz, sampleRate, window).amplitude / reference);
}

ToneResidual ThdPlusNoise(std::span<const double> signal, double frequencyHz, double sampleRate, double tolerance) {
  auto fit = [&](double hz) {
    // With a rectangular window the image-corrected DFT is exactly the least-squares sine fit.
    const ToneReading tone = MeasureTone(signal, hz, sampleRate, Window::kRectangular);
    const double omega = 2 * kPi * hz / sampleRate;
    double sum = 0;
    for (size_t n = 0; n < signal.size(); ++n) {
      const double e = signal[n] - tone.amplitude * std::sin(omega * static_cast<double>(n) + tone.phaseRad);
      sum += e * e;
    }
    ToneResidual r;
    r.toneAmplitude = tone.amplitude;
    r.residualRms = std::sqrt(sum / static_cast<double>(signal.size()));
    r.ratioDb = AmplitudeToDb(r.residualRms / (tone.amplitude / std::numbers::sqrt2));
    return r;
  };
  if (!(tolerance > 0)) return fit(frequencyHz);
  // The frequency of the smallest residual (not of the largest amplitude,
  // which the image correction moves a little), to a millionth of a bin: a
  // fit that far off its tone leaves a residual below -100 dB.
  const double bin = sampleRate / static_cast<double>(signal.size());
  const double hz = PeakOf(frequencyHz * (1 - tolerance), frequencyHz * (1 + tolerance), bin / 2, 1e-6 * bin,
                           [&](double f) { return -fit(f).residualRms; });
  return fit(hz);
}

DelayEstimate EstimateDelay(std::span<const double> reference, std::span<const double> processed, int64_t maxLag,
                            DelayRefinement refinement) {
  if (reference.empty() || processed.empty()) throw std::invalid_argument("EstimateDelay: empty signal");
  if (maxLag < 0) throw std::invalid_argument("EstimateDelay: maxLag must be >= 0");
  const int64_t nr = static_cast<int64_t>(reference.size());
  const int64_t np = static_cast<int64_t>(processed.size());
  const size_t m = NextPowerOfTwo(reference.size() + processed.size());

  // r[l] = sum_n ref[n] proc[n + l]; the padding keeps the circular product linear.
  std::vector<Complex> a(m), b(m);
  std::copy(reference.begin(), reference.end(), a.begin());
  std::copy(processed.begin(), processed.end(), b.begin());
  Fft(a);
  Fft(b);
  std::vector<Complex> cross(m);
  for (size_t k = 0; k < m; ++k) cross[k] = std::conj(a[k]) * b[k];
  std::vector<Complex> r = cross;
  InverseFft(r);
  auto corrAt = [&](int64_t lag) -> double {
    if (lag <= -nr || lag >= np) return 0.0;
    return r[static_cast<size_t>(lag < 0 ? static_cast<int64_t>(m) + lag : lag)].real();
  };

  const int64_t lo = std::max(-maxLag, -(nr - 1));
  const int64_t hi = std::min(maxLag, np - 1);
  DelayEstimate est;
  double best = -1;
  for (int64_t lag = lo; lag <= hi; ++lag) {
    const double c = std::fabs(corrAt(lag));
    if (c > best) {
      best = c;
      est.lag = lag;
    }
  }
  est.delay = static_cast<double>(est.lag);
  double energyRef = 0, energyProc = 0;
  for (double v : reference) energyRef += v * v;
  for (double v : processed) energyProc += v * v;
  const double peak = corrAt(est.lag);
  if (energyRef == 0 || energyProc == 0 || peak == 0) return est;
  est.correlation = peak / std::sqrt(energyRef * energyProc);
  const double sign = peak < 0 ? -1.0 : 1.0;

  if (refinement == DelayRefinement::kParabolic) {
    const double y0 = sign * peak, ym = sign * corrAt(est.lag - 1), yp = sign * corrAt(est.lag + 1);
    const double denom = ym - 2 * y0 + yp;
    if (denom < 0) est.delay += std::clamp(0.5 * (ym - yp) / denom, -0.5, 0.5);
  } else if (refinement == DelayRefinement::kBandLimited) {
    // The correlation between the lags, from its spectrum (real signal: fold the
    // negative frequencies onto the positive ones).
    auto interpolated = [&](double tau) {
      const double omega = -2 * kPi * tau / static_cast<double>(m);  // Phasor turns by -omega
      Phasor phasor(omega);
      double sum = cross[0].real();
      for (size_t k = 1; k < m / 2; ++k) sum += 2 * (cross[k] * phasor.At(k)).real();
      sum += cross[m / 2].real() * std::cos(kPi * tau);
      return sign * sum / static_cast<double>(m);
    };
    // Golden-section search for the maximum within a sample either side.
    const double g = (std::sqrt(5.0) - 1) / 2;
    double left = est.delay - 1, right = est.delay + 1;
    double x1 = right - g * (right - left), x2 = left + g * (right - left);
    double f1 = interpolated(x1), f2 = interpolated(x2);
    while (right - left > 1e-6) {
      if (f1 < f2) {
        left = x1;
        x1 = x2;
        f1 = f2;
        x2 = left + g * (right - left);
        f2 = interpolated(x2);
      } else {
        right = x2;
        x2 = x1;
        f2 = f1;
        x1 = right - g * (right - left);
        f1 = interpolated(x1);
      }
    }
    est.delay = (left + right) / 2;
  }
  return est;
}

SnrFit SnrAtLag(std::span<const double> reference, std::span<const double> processed, int64_t lag) {
  const int64_t nr = static_cast<int64_t>(reference.size());
  const int64_t np = static_cast<int64_t>(processed.size());
  const int64_t begin = std::max<int64_t>(0, -lag);
  const int64_t end = std::min(nr, np - lag);
  if (end <= begin) throw std::invalid_argument("SnrAtLag: the signals do not overlap at this lag");
  double pr = 0, rr = 0;
  for (int64_t n = begin; n < end; ++n) {
    const double ref = reference[static_cast<size_t>(n)];
    pr += processed[static_cast<size_t>(n + lag)] * ref;
    rr += ref * ref;
  }
  SnrFit fit;
  fit.lag = lag;
  fit.overlap = static_cast<size_t>(end - begin);
  fit.gain = rr > 0 ? pr / rr : 0.0;
  double signal = 0, residual = 0;
  for (int64_t n = begin; n < end; ++n) {
    const double s = fit.gain * reference[static_cast<size_t>(n)];
    const double e = processed[static_cast<size_t>(n + lag)] - s;
    signal += s * s;
    residual += e * e;
  }
  if (signal == 0) {
    fit.snrDb = -std::numeric_limits<double>::infinity();
  } else if (residual == 0) {
    fit.snrDb = std::numeric_limits<double>::infinity();
  } else {
    fit.snrDb = PowerToDb(signal / residual);
  }
  return fit;
}

SnrFit SnrAfterFit(std::span<const double> reference, std::span<const double> processed, int64_t maxLag) {
  return SnrAtLag(reference, processed, EstimateDelay(reference, processed, maxLag, DelayRefinement::kNone).lag);
}

}  // namespace ktest
