// CFilterBankUpmixer: the 32-band analysis and synthesis banks, per-group
// steering with speed-switched smoothing and dominance handling, the
// bilinear gain grid and the front/back preset remix.
#include "driver/effects/upmix/filter_bank_upmixer.h"

#include <cmath>
#include <cstring>

#include "driver/effects/dts/dts_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInputScale = 2965820.799975424;  // 2^21.5
constexpr double kOutputScale = 1.0 / 65536.0;      // 2^-16
constexpr double kRoot2 = 1.414213562;
constexpr double kHalfRoot2 = 0.707106781;
constexpr double kDominance = 32.0;

// Preset rows (front, back).
constexpr float kPresetRows[8][2] = {{0, 1},           {0.378f, 0.9258f}, {0.5345f, 0.8452f}, {0.6547f, 0.7559f},
                                     {0.7559f, 0.6547f}, {0.8452f, 0.5345f}, {0.9258f, 0.378f}, {1, 0}};

constexpr ULONG kWidthsLow[CFilterBankUpmixer::kGroups] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 9};
constexpr ULONG kWidthsHigh[CFilterBankUpmixer::kGroups] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 16};
constexpr double kGroupNew[CFilterBankUpmixer::kGroups] = {0.05, 0.15, 0.25, 0.3, 0.35, 0.4, 0.4,
                                                           0.4,  0.4,  0.4,  0.4, 0.5, 0.5};
constexpr double kT1[CFilterBankUpmixer::kGroups] = {0.95, 0.9, 0.8, 0.8, 0.8, 0.8, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7};
constexpr double kT2[CFilterBankUpmixer::kGroups] = {0.9,  0.7,  0.6,  0.5,  0.45, 0.45, 0.45,
                                                     0.45, 0.45, 0.45, 0.45, 0.4,  0.4};
constexpr double kT3[CFilterBankUpmixer::kGroups] = {0.6,  0.4,  0.3,  0.25, 0.25, 0.25, 0.25,
                                                     0.25, 0.25, 0.25, 0.25, 0.2,  0.2};

// Gain grid for 7.1 outside mode 3, [cs + 1][lr + 1]; gains L<-L, L<-R, C<-L,
// C<-R, R<-L, R<-R, Ls<-L, Ls<-R, V<-L, V<-R, Rs<-L, Rs<-R.
constexpr double kGrid[3][3][CFilterBankUpmixer::kGains] = {
    {{0.308, 0.154, 0.154, 0.077, 0.154, 0.077, 0, 0, 0, 0, 0.414, -1},
     {0.154, 0.154, 0.25, 0.25, 0.154, 0.154, 0, 0, 0.707, -0.707, 0, 0},
     {0.077, 0.154, 0.077, 0.154, 0.154, 0.308, 1, -0.414, 0, 0, 0, 0}},
    {{0.707, 0, 0.5, 0, 0, 1, 0.354, 0, 0, 0, 0, 0},
     {0.707, 0, 0.5, 0.5, 0, 0.707, 0.354, -0.354, 0.5, -0.5, 0.354, -0.354},
     {1, 0, 0, 0.5, 0, 0.707, 0, 0, 0, 0, 0, -0.354}},
    {{0.254, -0.254, 0.354, 0.354, -0.254, 0.86, 0, 0, 0, 0, 0.5, -0.5},
     {0.354, -0.354, 0.707, 0.707, -0.354, 0.354, 0.25, -0.25, 0.354, -0.354, 0.25, -0.25},
     {0.86, -0.254, 0.354, 0.354, -0.254, 0.254, 0.5, -0.5, 0, 0, 0, 0}},
};
// Mode 3: the first six gains of the cs = +1 corners (lr -1, 0, +1).
constexpr double kGridMode3[3][6] = {{0.6, -0.1, 0.254, 0.254, -0.1, 0.95},
                                     {0.86, -0.254, 0.354, 0.354, -0.254, 0.86},
                                     {0.95, -0.1, 0.254, 0.254, -0.1, 0.6}};

// Balance of two levels as -1..1 (see ProcessSubBlock step 3).
double Balance(double a, double b) { return a >= b ? 1 - (b + 4) / (a + 4) : (a + 4) / (b + 4) - 1; }

void Steer(double l, double r, double s, double d, double* lrOut, double* csOut) {
  double lr = Balance(l, r);
  double cs = Balance(s, d);
  if (cs < 0) {
    if (d > 35355) {
      cs = (2 * cs * cs + 0.6111) * cs;
      lr = (7 * lr * lr + 0.25) * lr;
    } else {
      const double e = 8e-10 * d * d;
      cs = ((2 * cs * cs - 0.3889) * e + 1) * cs;
      lr = ((7 * lr * lr - 0.75) * e + 1) * lr;
    }
  }
  *lrOut = lr < -1 ? -1 : (lr > 1 ? 1 : lr);
  *csOut = cs < -1 ? -1 : cs;
}

}  // namespace

CFilterBankUpmixer::CFilterBankUpmixer(CWdmDriverContext* engine, ULONG outputCount, ULONG rate)
    : owner(engine),
      initialised(0),
      sampleRate(rate),
      outputs(outputCount),
      mode(0),
      // Cleared preset fields would be remix 0 with zero scales, muting L, R
      // and C on a Process before the first SetPreset: start with no remix.
      presetIndex(7),
      activeGain(1.0f),
      gain(1.0f),
      frontScale(0),
      backScale(0),
      centreBackScale(0),
      groups{},
      groupWidth{},
      threshold{},
      speedNew{},
      wideLevel{},
      wideLr(0),
      wideCs(0),
      dominance{},
      dominanceIndex(0),
      forced(0),
      groupNewInit{},
      window{},
      dct(),
      analysisScale(0),
      synthesisScale(0),
      inputHistory{},
      outputHistory{},
      grid(nullptr),
      gridStore{} {
  BuildPrototype();
}

void CFilterBankUpmixer::SetGain(float value) {
  gain = value;
  if (mode == 2) activeGain = outputs == 4 ? 0.0f : value;
}

void CFilterBankUpmixer::SetPreset(LONG index) {
  // The index comes unchecked from the user's parameter record; a negative
  // one would read before the preset table.
  if (index < 0) index = 0;
  presetIndex = index > kMaxPreset ? kMaxPreset : index;
  if (presetIndex < 7) {
    frontScale = kPresetRows[presetIndex][0];
    backScale = kPresetRows[presetIndex][1];
    centreBackScale = 0.7071f * kPresetRows[presetIndex][1];
  } else if (presetIndex > 7) {
    frontScale = kPresetRows[presetIndex - 7][0];
    backScale = kPresetRows[presetIndex - 7][1];
    centreBackScale = kPresetRows[presetIndex - 7][1];
  }
}

void CFilterBankUpmixer::SetMode(LONG value) {
  if (value != mode) Init(value, gain);
}

void CFilterBankUpmixer::Init(LONG newMode, float newGain) {
  gain = newGain;
  mode = newMode;
  ClearHistories();
  const bool high = sampleRate >= 64000;
  for (ULONG g = 0; g < kGroups; ++g) {
    groupWidth[g] = high ? kWidthsHigh[g] : kWidthsLow[g];
    groupNewInit[g] = kGroupNew[g];
    groups[g].smoothNew = kGroupNew[g];
    groups[g].smoothKeep = 1 - kGroupNew[g];
    ULONG source = g;
    if (sampleRate == 88200 || sampleRate == 96000) source = 2 * g;
    if (sampleRate == 176400 || sampleRate == 192000) source = 4 * g;
    if (source > kGroups - 1) source = kGroups - 1;
    threshold[g][0] = kT1[source];
    threshold[g][1] = kT2[source];
    threshold[g][2] = kT3[source];
  }
  activeGain = 1.0f;
  double speeds[4] = {0.001, 0.004, 0.0125, mode == 2 ? 0.0125 : 0.05};
  double factor = 1;
  switch (sampleRate) {
    case 32000: factor = 1.5; break;
    case 44100: factor = 1.088; break;
    case 64000: factor = 1 / 1.3333; break;
    case 88200: factor = 1 / 1.8375; break;
    case 96000: factor = 0.5; break;
    case 176400:
    case 192000: factor = 0.25; break;
    default: break;
  }
  for (ULONG i = 0; i < 4; ++i) speedNew[i] = speeds[i] * factor;
  if (mode == 2) activeGain = outputs == 4 ? 0.0f : gain;

  std::memcpy(gridStore, kGrid, sizeof(gridStore));
  if (mode == 3) {
    for (ULONG l = 0; l < 3; ++l) std::memcpy(gridStore[2][l], kGridMode3[l], sizeof(kGridMode3[l]));
  }
  if (outputs < 6) {
    for (auto& row : gridStore)
      for (auto& corner : row) corner[8] = corner[9] = 0;
    const double fiveOne[3][2] = {{0.5, -0.5}, {0.5, -0.5}, {0.354, -0.354}};  // cs -1, 0, +1 at lr 0
    for (ULONG c = 0; c < 3; ++c) {
      gridStore[c][1][6] = gridStore[c][1][10] = fiveOne[c][0];
      gridStore[c][1][7] = gridStore[c][1][11] = fiveOne[c][1];
    }
  }
  grid = gridStore;
  BuildCosineTables();
  initialised = 1;
}

void CFilterBankUpmixer::ClearHistories() {
  for (Group& g : groups) {
    std::memset(g.stage1, 0, sizeof(g.stage1));
    std::memset(g.stage2, 0, sizeof(g.stage2));
    g.lr = g.cs = g.smoothLr = g.smoothCs = 0;
    std::memset(g.gains, 0, sizeof(g.gains));
  }
  std::memset(wideLevel, 0, sizeof(wideLevel));
  wideLr = wideCs = 0;
  std::memset(dominance, 0, sizeof(dominance));
  dominanceIndex = 0;
  forced = 0;
  std::memset(inputHistory, 0, sizeof(inputHistory));
  std::memset(outputHistory, 0, sizeof(outputHistory));
}

void CFilterBankUpmixer::BuildPrototype() {
  // The 32-band interpolation prototype (512 taps, antisymmetric about the
  // middle, the bank's sign pattern built in): the bank the DTS encoder
  // analyses with, widened to double.
  static_assert(kDtsPrototypeTaps == kTaps, "one prototype for both banks");
  for (ULONG n = 0; n < kTaps; ++n) window[n] = kDtsFir32BandsNonPerfect[n];
}

void CFilterBankUpmixer::BuildCosineTables() {
  dct.BuildTables();
  // Scale the pair so analysis then synthesis is unity through the fixed
  // input (2^21.5) and output (2^-16) factors; band values come out near the
  // level of the time signal.
  double windowPower[kFoldLength] = {};
  for (ULONG n = 0; n < kTaps; ++n) windowPower[n % kFoldLength] += window[n] * window[n];
  double mean = 0;
  for (ULONG m = 0; m < kBands; ++m) {
    double kernel[kBands];
    for (ULONG k = 0; k < kBands; ++k) kernel[k] = std::cos(kPi * (2 * k + 1) * (2 * m + 1) / 128.0);
    double norm = 0;
    for (ULONG i = 0; i < kFoldLength; ++i) {
      const double k = i < 32 ? kernel[i] - kernel[31 - i] : -kernel[i - 32] - kernel[63 - i];
      norm += windowPower[i] * k * k;
    }
    mean += norm / kBands;
  }
  const double unit = 1 / std::sqrt(mean);
  analysisScale = unit * std::ldexp(1.0, -2) / kRoot2;  // 2^-2.5
  synthesisScale = unit * std::ldexp(1.0, -3);
}

void CFilterBankUpmixer::Analyze(double history[kTaps], const double* in, double bands[kBands]) const {
  std::memmove(history, history + kSubBlock, (kTaps - kSubBlock) * sizeof(double));
  std::memcpy(history + kTaps - kSubBlock, in, kSubBlock * sizeof(double));
  double y[kFoldLength] = {};
  for (ULONG n = 0; n < kTaps; ++n) y[n % kFoldLength] += history[n] * window[n];
  double x[kBands];
  for (ULONG k = 0; k < kBands; ++k) x[k] = y[k] - y[31 - k] - y[32 + k] - y[63 - k];
  dct.Transform(x, bands);
  for (ULONG m = 0; m < kBands; ++m) bands[m] *= analysisScale;
}

void CFilterBankUpmixer::Synthesize(double history[kTaps], const double bands[kBands], double* out) const {
  // The transpose of Analyze, overlap-added at the same time positions.
  double x[kBands];
  dct.Transform(bands, x);
  for (ULONG k = 0; k < kBands; ++k) x[k] *= synthesisScale;
  double y[kFoldLength];
  for (ULONG k = 0; k < kBands; ++k) {
    y[k] = x[k];
    y[32 + k] = -x[k];
  }
  for (ULONG k = 0; k < kBands; ++k) {
    y[31 - k] -= x[k];
    y[63 - k] -= x[k];
  }
  for (ULONG n = 0; n < kTaps; ++n) history[n] += y[n % kFoldLength] * window[n];
  std::memcpy(out, history, kSubBlock * sizeof(double));
  std::memmove(history, history + kSubBlock, (kTaps - kSubBlock) * sizeof(double));
  std::memset(history + kTaps - kSubBlock, 0, kSubBlock * sizeof(double));
}

void CFilterBankUpmixer::Process(float* const* input, float* const* output, ULONG frames) {
  if (!initialised || input == nullptr || output == nullptr) return;  // no tables yet: pass through
  // Above 48000 Hz the node's blocks are longer than 128 frames: every whole
  // sub-block of the call is upmixed.
  for (ULONG offset = 0; offset + kSubBlock <= frames; offset += kSubBlock) {
    ProcessSubBlock(input, output, offset);
    if (presetIndex != 7) Remix(output, offset);
  }
}

void CFilterBankUpmixer::ProcessSubBlock(float* const* input, float* const* output, ULONG offset) {
  double l[kSubBlock], r[kSubBlock];
  double sums[4] = {};
  for (ULONG i = 0; i < kSubBlock; ++i) {
    l[i] = input[0][offset + i] * kInputScale;
    r[i] = input[1][offset + i] * kInputScale;
    sums[0] += std::fabs(l[i]);
    sums[1] += std::fabs(r[i]);
    sums[2] += std::fabs(l[i] + r[i]);
    sums[3] += std::fabs(l[i] - r[i]);
  }
  wideLevel[0] = 0.9 * wideLevel[0] + 0.1 * (sums[0] / 32);
  wideLevel[1] = 0.9 * wideLevel[1] + 0.1 * (sums[1] / 32);
  wideLevel[2] = 0.9 * wideLevel[2] + 0.1 * (sums[2] / 45.254833984);
  wideLevel[3] = 0.9 * wideLevel[3] + 0.1 * (sums[3] / 45.254833984);
  Steer(wideLevel[0], wideLevel[1], wideLevel[2], wideLevel[3], &wideLr, &wideCs);

  double bandL[kBands], bandR[kBands];
  Analyze(inputHistory[0], l, bandL);
  Analyze(inputHistory[1], r, bandR);

  // Band-group levels and raw steering.
  ULONG first = 0;
  for (ULONG g = 0; g < kGroups; ++g) {
    Group& grp = groups[g];
    double m[4] = {};
    for (ULONG b = first; b < first + groupWidth[g]; ++b) {
      m[0] += std::fabs(bandL[b]);
      m[1] += std::fabs(bandR[b]);
      m[2] += std::fabs(bandL[b] + bandR[b]);
      m[3] += std::fabs(bandL[b] - bandR[b]);
    }
    const double w = groupWidth[g];
    m[0] /= w;
    m[1] /= w;
    m[2] /= w * kRoot2;
    m[3] /= w * kRoot2;
    for (ULONG i = 0; i < 4; ++i) {
      grp.stage1[i] = 0.75 * grp.stage1[i] + 0.25 * m[i];
      grp.stage2[i] = grp.smoothKeep * grp.stage2[i] + grp.smoothNew * grp.stage1[i];
    }
    Steer(grp.stage2[0], grp.stage2[1], grp.stage2[2], grp.stage2[3], &grp.lr, &grp.cs);
    first += groupWidth[g];
  }

  // Dominance: one band group carrying nearly all of a channel (a steady tone).
  ULONG top[2][2] = {};  // [channel][largest, second]
  for (ULONG c = 0; c < 2; ++c) {
    ULONG a = 0, b = 1;
    if (groups[1].stage1[c] > groups[0].stage1[c]) a = 1, b = 0;
    for (ULONG g = 2; g < kGroups; ++g) {
      const double v = groups[g].stage1[c];
      if (v > groups[a].stage1[c]) {
        b = a;
        a = g;
      } else if (v > groups[b].stage1[c]) {
        b = g;
      }
    }
    top[c][0] = a;
    top[c][1] = b;
  }
  bool condition[2];
  for (ULONG c = 0; c < 2; ++c) {
    const double largest = groups[top[c][0]].stage1[c];
    const double other = groups[top[1 - c][0]].stage1[1 - c];
    condition[c] = largest > kDominance * groups[top[c][1]].stage1[c] && !(other > kDominance * largest);
    dominance[c][dominanceIndex] = condition[c] ? 1 : 0;
  }
  dominanceIndex = (dominanceIndex + 1) % kDominanceHistory;
  const bool groupZeroDominant = (top[0][0] == 0 && condition[0]) || (top[1][0] == 0 && condition[1]);
  if (!groupZeroDominant && sampleRate <= 96000) {
    groups[0].lr = groups[1].lr;
    groups[0].cs = groups[1].cs;
    groups[0].smoothLr = groups[1].smoothLr;
    groups[0].smoothCs = groups[1].smoothCs;
  }
  bool all = true;
  for (ULONG c = 0; c < 2 && all; ++c)
    for (ULONG i = 0; i < kDominanceHistory; ++i)
      if (!dominance[c][i]) {
        all = false;
        break;
      }
  if (all) {
    for (ULONG g = 0; g < kGroups; ++g) {
      groups[g].smoothNew = g == 7 ? 0.001 : 0.005;
      groups[g].smoothKeep = 1 - groups[g].smoothNew;
    }
    const bool low = (top[0][0] <= 2 && top[0][1] <= 2) || (top[1][0] <= 2 && top[1][1] <= 2);
    if (low) {
      for (ULONG i = 0; i < 2; ++i) {
        groups[top[0][i]].lr = wideLr;
        groups[top[0][i]].cs = wideCs;
      }
    }
    forced = low ? 1 : 0;
  } else {
    for (ULONG g = 0; g < kGroups; ++g) {
      groups[g].smoothNew = groupNewInit[g];
      groups[g].smoothKeep = 1 - groupNewInit[g];
    }
    forced = 0;
  }

  // Speed-switched steering smoothing and the band mix.
  double out[kMaxOutputs][kBands] = {};  // L, C, R, Ls, Rs, Lb, Rb
  first = 0;
  for (ULONG g = 0; g < kGroups; ++g) {
    Group& grp = groups[g];
    const double mag = std::fabs(grp.lr) > std::fabs(grp.cs) ? std::fabs(grp.lr) : std::fabs(grp.cs);
    ULONG speed = 0;
    if (forced || mag >= threshold[g][0]) speed = 3;
    else if (mag >= threshold[g][1]) speed = 2;
    else if (mag >= threshold[g][2]) speed = 1;
    grp.smoothLr = (1 - speedNew[speed]) * grp.smoothLr + speedNew[speed] * grp.lr;
    grp.smoothCs = (1 - speedNew[speed]) * grp.smoothCs + speedNew[speed] * grp.cs;
    if (outputs == 3 && grp.smoothCs < 0) grp.smoothCs = 0;
    MixGroup(grp, first, groupWidth[g]);
    for (ULONG b = first; b < first + groupWidth[g]; ++b) {
      const double* k = grp.gains;
      const double lb = bandL[b], rb = bandR[b];
      out[0][b] = mode == 2 ? lb : k[0] * lb + k[1] * rb;
      out[1][b] = k[2] * lb + k[3] * rb;
      out[2][b] = mode == 2 ? rb : k[4] * lb + k[5] * rb;
      out[3][b] = k[6] * lb + k[7] * rb;
      out[4][b] = k[10] * lb + k[11] * rb;
      if (outputs == 7) {
        const double v = kHalfRoot2 * (k[8] * lb + k[9] * rb);
        const double s = grp.smoothLr;
        if (s >= 0) {
          out[5][b] = v * (1 + std::sqrt(s));
          out[6][b] = v * std::sqrt(1 - s);
        } else {
          out[6][b] = v * (1 + std::sqrt(-s));
          out[5][b] = v * std::sqrt(1 + s);
        }
      }
    }
    first += groupWidth[g];
  }

  // Synthesis. Output planes: L 0, R 1, Ls 2, Rs 3, C 4, Lb 6, Rb 7.
  double centre[kSubBlock], samples[kSubBlock];
  Synthesize(outputHistory[1], out[1], centre);
  const double centreScale = activeGain * kOutputScale;
  for (ULONG i = 0; i < kSubBlock; ++i) output[4][offset + i] = static_cast<float>(centre[i] * centreScale);
  double centreMix = 0;
  if (mode == 1 && outputs == 4) centreMix = 0.7071 * kOutputScale;
  if (mode == 2 && outputs != 4) centreMix = -static_cast<double>(gain) * 0.7071 * kOutputScale;
  static constexpr ULONG kPlane[kMaxOutputs] = {0, 4, 1, 2, 3, 6, 7};
  for (ULONG o = 0; o < kMaxOutputs; ++o) {
    if (o == 1) continue;
    if ((o == 3 || o == 4) && outputs == 3) continue;
    if (o == 5 && outputs <= 5) continue;
    if (o == 6 && outputs != 7) continue;
    Synthesize(outputHistory[o], out[o], samples);
    float* plane = output[kPlane[o]] + offset;
    for (ULONG i = 0; i < kSubBlock; ++i) {
      double v = samples[i] * kOutputScale;
      if (o == 0 || o == 2) v += centreMix * centre[i];
      plane[i] = static_cast<float>(v);
    }
  }
}

void CFilterBankUpmixer::MixGroup(Group& grp, ULONG, ULONG) {
  const double lr = grp.smoothLr, cs = grp.smoothCs;
  double rows[3][kGains];
  for (ULONG c = 0; c < 3; ++c) {
    for (ULONG i = 0; i < kGains; ++i) {
      rows[c][i] = lr >= 0 ? (1 - lr) * grid[c][1][i] + lr * grid[c][2][i]
                           : (1 - (lr + 1)) * grid[c][0][i] + (lr + 1) * grid[c][1][i];
    }
  }
  for (ULONG i = 0; i < kGains; ++i) {
    grp.gains[i] = cs >= 0 ? (1 - cs) * rows[1][i] + cs * rows[2][i]
                           : (1 - (cs + 1)) * rows[0][i] + (cs + 1) * rows[1][i];
  }
}

void CFilterBankUpmixer::Remix(float* const* output, ULONG offset) {
  const float f = frontScale, b = backScale, c = centreBackScale;
  const bool seven = outputs == 7;
  float* L = output[0] + offset;
  float* R = output[1] + offset;
  float* Ls = output[2] + offset;
  float* Rs = output[3] + offset;
  float* C = output[4] + offset;
  float* Lb = seven ? output[6] + offset : nullptr;
  float* Rb = seven ? output[7] + offset : nullptr;
  for (ULONG i = 0; i < kSubBlock; ++i) {
    if (presetIndex < 7) {
      Ls[i] += b * L[i];
      Rs[i] += b * R[i];
      if (seven) {
        Lb[i] += c * C[i];
        Rb[i] += c * C[i];
      }
      L[i] *= f;
      R[i] *= f;
      C[i] *= f;
    } else {
      L[i] += f * Ls[i];
      R[i] += f * Rs[i];
      if (seven) C[i] += f * (Lb[i] + Rb[i]);
      Ls[i] *= b;
      Rs[i] *= b;
      if (seven) {
        Lb[i] *= c;
        Rb[i] *= c;
      }
    }
  }
}
