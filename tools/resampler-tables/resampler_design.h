// The designs of the mix stage's two polyphase rate converters (44100 to
// 48000 Hz and 48000 to 44100 Hz): the polyphase decompositions of one
// Kaiser-windowed sinc prototype at the rate common to both sides, each row
// trimmed to pass DC at exactly 1.0, and the response figures that document
// them. The generator writes the tables; the engine tests compare the
// committed tables with a fresh design.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace resampler {

// The low-pass both converters share, at the rate where the two input rates
// meet (160 x 44100 = 147 x 48000 Hz): coefficients h[0..order], symmetric
// about order / 2.
struct Prototype {
  double rate;      // Hz
  size_t order;     // taps - 1
  double cutoffHz;  // the sinc's band edge
  double kaiserBeta;
};

struct PolyphaseDesign {
  const char* name;       // the table's name in the driver
  const char* direction;  // "44100 Hz to 48000 Hz"
  size_t phases;          // L = prototype rate / input rate; row p, tap j holds L h[L j + p]
  size_t taps;            // row length in the table
  size_t usedTaps;        // taps that reach into the prototype; the rest are 0
  double inputRate;
  double outputRate;
  double passbandHz;  // documented band edges, on the input's frequency axis
  double stopbandHz;
};

const Prototype& SharedPrototype();

// The two designs, in the order the generator writes them.
const std::vector<PolyphaseDesign>& Designs();

// Row-major table of phases x taps coefficients, in double precision.
std::vector<double> DesignTable(const PolyphaseDesign& design);

// The response of a table taken as one filter at L times the input rate
// (the rows interleaved back into the prototype), in dB relative to DC, at
// `hz` on the input's frequency axis.
double ResponseDb(const PolyphaseDesign& design, const std::vector<double>& table, double hz);

// Figures that document a design, measured on the table.
struct DesignFigures {
  double passbandRippleDb;  // largest |gain| deviation from 0 dB from DC to passbandHz
  double minus3DbHz;        // first frequency at which the gain falls below -3 dB
  double stopbandDb;        // highest gain from stopbandHz up to L times the input Nyquist frequency
  double imageFreeBelowHz;  // tones up to this leave images (and their aliases) below stopbandDb
};
DesignFigures MeasureDesign(const PolyphaseDesign& design, const std::vector<double>& table);

// The C++ source of driver/engine/resampler_tables.cpp.
std::string GenerateTablesSource();

}  // namespace resampler
