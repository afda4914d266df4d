// Meters for tests, in double precision: level, tone level and phase, THD+N,
// delay between a reference and a processed signal, and SNR after delay and
// gain fit. Float signals go through ToDouble (sample_formats.h) first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "tests/support/spectrum.h"

namespace ktest {

double Rms(std::span<const double> signal);   // 0 for an empty signal
double Peak(std::span<const double> signal);  // largest |x|

// 20 log10(ratio); 0 gives -infinity.
double AmplitudeToDb(double ratio);
double DbToAmplitude(double db);
double PowerToDb(double ratio);  // 10 log10
// Level in dB relative to full scale (e.g. Peak(x) against kDriverFullScale).
inline double DbFs(double level, double fullScale = 1.0) { return AmplitudeToDb(level / fullScale); }

// Amplitude and phase of the tone at one frequency, in the convention of
// Sine(): x[n] = amplitude * sin(2 pi f n / rate + phase), n counted from the
// span's first sample. A single-frequency DFT of the windowed signal (what
// Goertzel computes, here with exact phasors so it stays precise at low
// frequencies), corrected for the tone's own negative-frequency image: a pure
// tone reads exactly, whatever the number of cycles. The window sets how well
// other content is rejected: a tone 10.5 bins away leaks in at about -80 dB
// with Hann and below -110 dB with Blackman-Harris (which needs > 4 bins).
// Needs a few cycles in the span; throws for a frequency at 0 or Nyquist.
struct ToneReading {
  double amplitude = 0;
  double phaseRad = 0;     // in (-pi, pi]
  double frequencyHz = 0;  // where it was read
};
ToneReading MeasureTone(std::span<const double> signal, double frequencyHz, double sampleRate,
                        Window window = Window::kHann);
// The tone read where it really is: MeasureTone at the frequency within
// +-`tolerance` (relative; 300e-6 is +-300 ppm) of `frequencyHz` where it
// reads strongest. A tone played a little off its pitch (a resampler whose
// step is rounded plays it a few hundred ppm flat) reads its own level and
// phase, not the window's loss at the nominal frequency. The strongest
// reading is the tone's own when nothing as strong lies within the range and
// a bin of it; tolerance 0 is MeasureTone.
ToneReading MeasureToneNear(std::span<const double> signal, double frequencyHz, double sampleRate,
                            double tolerance, Window window = Window::kHann);
// How far off its pitch the engine may play a stream: a voice's step keeps
// 12 fraction bits, so it plays up to 1/4096 of the step flat, 336 ppm at
// the smallest step (8000 Hz mixed at 11025 Hz); 51.9 ppm for 48 kHz mixed
// at 44.1 kHz.
inline constexpr double kVoicePitchTolerance = 400e-6;
// 20 log10(tone amplitude / reference): a sine of amplitude `reference` reads 0 dB.
double ToneLevelDb(std::span<const double> signal, double frequencyHz, double sampleRate,
                   double reference = 1.0, Window window = Window::kHann);

// Everything except the tone: the tone at the given frequency (exact, or the
// one within +-`tolerance` that leaves the least) is fitted by least squares
// over the whole span and subtracted; what remains (harmonics, noise, DC, hum,
// a gap's phase jump) is the residual. Give the span a settled, steady part.
struct ToneResidual {
  double toneAmplitude = 0;
  double residualRms = 0;
  double ratioDb = 0;  // 20 log10(residual RMS / tone RMS): THD+N in dB
};
ToneResidual ThdPlusNoise(std::span<const double> signal, double frequencyHz, double sampleRate,
                          double tolerance = 0);

// Delay of `processed` against `reference`: processed[n] ~ g * reference[n - delay].
// Found as the largest |cross-correlation| over lags -maxLag..maxLag (through
// the FFT, so long signals are cheap). Sub-sample refinement:
//  kParabolic   - vertex of a parabola through the peak and its neighbours;
//                 good for band-limited signals, biased up to ~0.15 sample for
//                 full-band white noise;
//  kBandLimited - maximum of the correlation interpolated from its spectrum
//                 (sinc interpolation); accurate to ~0.01 sample in noise.
enum class DelayRefinement { kNone, kParabolic, kBandLimited };
struct DelayEstimate {
  int64_t lag = 0;           // integer lag of the peak
  double delay = 0;          // refined delay in samples (= lag with kNone)
  double correlation = 0;    // normalised at the peak, -1..1; negative: polarity inverted
};
DelayEstimate EstimateDelay(std::span<const double> reference, std::span<const double> processed,
                            int64_t maxLag, DelayRefinement refinement = DelayRefinement::kParabolic);

// SNR of `processed` against `reference` after fitting: at the lag, over the
// overlap, the gain g = <p, r> / <r, r> (least squares), residual e = p - g r,
// snrDb = 10 log10(sum (g r)^2 / sum e^2). A sub-sample delay left in the
// signals limits the SNR; measure whole-sample paths or band-limited signals.
struct SnrFit {
  int64_t lag = 0;
  double gain = 0;
  double snrDb = 0;
  size_t overlap = 0;  // samples compared
};
SnrFit SnrAtLag(std::span<const double> reference, std::span<const double> processed, int64_t lag);
// Finds the integer lag with EstimateDelay first.
SnrFit SnrAfterFit(std::span<const double> reference, std::span<const double> processed, int64_t maxLag);

}  // namespace ktest
