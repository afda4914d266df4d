// The two polyphase converters as phases of one Kaiser-windowed sinc, and the
// generator of the driver's table file.
#include "tools/resampler-tables/resampler_design.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

namespace resampler {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0 (power series; the
// terms fall fast for the betas used here).
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 100; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
    if (term < sum * 1e-18) break;
  }
  return sum;
}

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// The prototype's coefficient n (0..order): a sinc of unit DC gain per
// prototype sample under a Kaiser window spanning the whole prototype.
double PrototypeTap(const Prototype& q, size_t n) {
  const double half = 0.5 * static_cast<double>(q.order);
  const double r = (static_cast<double>(n) - half) / half;
  const double window = BesselI0(q.kaiserBeta * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / BesselI0(q.kaiserBeta);
  const double band = 2.0 * q.cutoffHz / q.rate;
  return band * Sinc(band * (static_cast<double>(n) - half)) * window;
}

std::string FloatLiteral(float value) {
  char text[48];
  std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
  std::string s = text;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s + "f";
}

std::string Format(const char* format, double a) {
  char text[160];
  std::snprintf(text, sizeof(text), format, a);
  return text;
}

}  // namespace

const Prototype& SharedPrototype() {
  // One low-pass at 7056000 Hz (160 x 44100 = 147 x 48000) serves both
  // directions, so the two converters have the same response and the same
  // delay (1600 prototype samples: 10 input samples at 44100 Hz, 10.88 at
  // 48000 Hz). 3201 taps fill the 20 taps of each 44100 Hz phase with an odd
  // length, so the centre falls on a sample, and need 22 taps at 48000 Hz.
  // Cutoff 1.03 x 22050 Hz, just above the 44100 Hz Nyquist frequency, so
  // the top octave keeps its level; Kaiser beta 10 keeps the side lobes
  // near -100 dB.
  static const Prototype prototype = {7056000.0, 3200, 1.03 * 22050.0, 10.0};
  return prototype;
}

const std::vector<PolyphaseDesign>& Designs() {
  // 44100 Hz input: 160 phases of 20 taps hold h[0..3199]; h[3200], the far
  // window edge (9e-6), has no slot and goes into row 0's DC trim. 48000 Hz
  // input: 147 phases of 22 taps, two zero taps fill the 24-tap rows.
  static const std::vector<PolyphaseDesign> designs = {
      {"Poly441To48", "44100 Hz to 48000 Hz", 160, 20, 20, 44100.0, 48000.0, 16000.0, 31000.0},
      {"Poly48To441", "48000 Hz to 44100 Hz", 147, 24, 22, 48000.0, 44100.0, 16000.0, 31000.0},
  };
  return designs;
}

std::vector<double> DesignTable(const PolyphaseDesign& d) {
  const Prototype& q = SharedPrototype();
  std::vector<double> table(d.phases * d.taps, 0.0);
  for (size_t p = 0; p < d.phases; ++p) {
    double* row = &table[p * d.taps];
    double sum = 0.0;
    size_t largest = 0;
    for (size_t j = 0; j < d.usedTaps; ++j) {
      const size_t n = d.phases * j + p;
      if (n > q.order) break;
      row[j] = static_cast<double>(d.phases) * PrototypeTap(q, n);
      sum += row[j];
      if (std::fabs(row[j]) > std::fabs(row[largest])) largest = j;
    }
    // The window leaves a phase's DC gain up to 2e-5 off unity; trimmed,
    // every phase passes DC at exactly unity, so a phase pattern cannot
    // modulate a steady level. The deficit goes onto the largest tap instead
    // of scaling the row, so every other tap keeps the prototype's value
    // (the rows 0 the converters are defined with are those values).
    row[largest] += 1.0 - sum;
  }
  return table;
}

double ResponseDb(const PolyphaseDesign& d, const std::vector<double>& table, double hz) {
  // Tap j of phase p is prototype coefficient L j + p (in 1/L input samples).
  const double L = static_cast<double>(d.phases);
  const double w = 2.0 * kPi * hz / (d.inputRate * L);
  std::complex<double> sum = 0.0;
  double dc = 0.0;
  for (size_t p = 0; p < d.phases; ++p) {
    for (size_t j = 0; j < d.usedTaps; ++j) {
      const double c = table[p * d.taps + j];
      const double n = L * static_cast<double>(j) + static_cast<double>(p);
      sum += c * std::polar(1.0, -w * n);
      dc += c;
    }
  }
  return 20.0 * std::log10(std::abs(sum) / dc);
}

DesignFigures MeasureDesign(const PolyphaseDesign& d, const std::vector<double>& table) {
  DesignFigures f{};
  const double step = 10.0;
  for (double hz = 0.0; hz <= d.passbandHz; hz += step) {
    f.passbandRippleDb = std::fmax(f.passbandRippleDb, std::fabs(ResponseDb(d, table, hz)));
  }
  for (double hz = 0.0; hz < d.inputRate; hz += step) {
    if (ResponseDb(d, table, hz) < -3.0) {
      f.minus3DbHz = hz;
      break;
    }
  }
  f.stopbandDb = -1000.0;
  const double top = d.inputRate * static_cast<double>(d.phases) / 2.0;
  for (double hz = d.stopbandHz; hz <= top; hz += 2.0 * step) {
    f.stopbandDb = std::fmax(f.stopbandDb, ResponseDb(d, table, hz));
  }
  f.imageFreeBelowHz = d.inputRate - d.stopbandHz;
  return f;
}

std::string GenerateTablesSource() {
  std::string out;
  out += "// Generated by tools/resampler-tables (kestrel-resampler-tables); do not edit.\n";
  const Prototype& q = SharedPrototype();
  out += "// The polyphase tables of the mix stage's rate converters: the phases of one\n";
  out += "// Kaiser-windowed sinc, one row per phase, each row summing to 1.0.\n";
  out += "//\n";
  out += "// Prototype: " + std::to_string(q.order + 1) + Format(" taps at %.0f Hz,", q.rate) +
         Format(" cutoff %.1f Hz,", q.cutoffHz) + Format(" Kaiser beta %.2f;", q.kaiserBeta) + "\n";
  out += "//   row p, tap j holds L h[L j + p], its largest tap trimmed so the row sums to 1.0.\n";
  for (const PolyphaseDesign& d : Designs()) {
    const std::vector<double> table = DesignTable(d);
    const DesignFigures f = MeasureDesign(d, table);
    out += "//\n";
    out += "// " + std::string(d.name) + " (" + d.direction + "): L = " + std::to_string(d.phases) + " phases x " +
           std::to_string(d.taps) + " taps (" + std::to_string(d.usedTaps) + " used), delay " +
           Format("%.2f input samples.\n", 0.5 * static_cast<double>(q.order) / static_cast<double>(d.phases));
    out += Format("//   passband 0-%.0f Hz:", d.passbandHz) + Format(" within +-%.3f dB;", f.passbandRippleDb) +
           Format(" -3 dB at %.0f Hz.\n", f.minus3DbHz);
    out += Format("//   stopband from %.0f Hz:", d.stopbandHz) + Format(" below %.1f dB, so tones up to", f.stopbandDb) +
           Format(" %.0f Hz leave no image above that.\n", f.imageFreeBelowHz);
  }
  out += "#include \"driver/engine/resampler_tables.h\"\n";
  for (const PolyphaseDesign& d : Designs()) {
    const std::vector<double> table = DesignTable(d);
    out += "\nalignas(16) const float " + std::string(d.name) + "[" + std::to_string(d.phases) + "][" +
           std::to_string(d.taps) + "] = {\n";
    for (size_t p = 0; p < d.phases; ++p) {
      out += "    {";
      for (size_t j = 0; j < d.taps; ++j) {
        if (j != 0) out += j % 5 == 0 ? ",\n     " : ", ";
        out += FloatLiteral(static_cast<float>(table[p * d.taps + j]));
      }
      out += "},\n";
    }
    out += "};\n";
  }
  return out;
}

}  // namespace resampler
