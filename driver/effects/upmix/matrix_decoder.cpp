// CMatrixDecoder: control words and set-up, the 8-sample decode step, the
// steering update between steps and the delayed output write.
#include "driver/effects/upmix/matrix_decoder.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/effects/bass/crossover_filter.h"
#include "driver/engine/aligned_pool.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// Input planes are floats at 16-bit scale; multiplying by 1/32768 brings full scale to 1.0 for the
// double-precision decode, and kOutputScale undoes it when the planes are written back.
constexpr double kInputScale = 1.0 / 32768.0;
constexpr double kOutputScale = 32768.0;
constexpr double kBoostedScale = 46286.0;  // +3 dB
constexpr double kHalfRoot2 = 0.707106781;
// Starting value of the four detector steering gains after a reset; each detector level is
// multiplied by one minus its gain.
constexpr double kDetectorRest = 0.0707106781;
constexpr double kSteerRest = 0.06961370028;  // E(-0.24)
// Upper clamp that LevelToLog, Exp16, Shape and the width and dimension tables use as their value
// of one.
constexpr double kTop = 0.999969;
constexpr float kCrossoverHz = 80.0f;
constexpr ULONG kMaxDelayMs = 20;
constexpr ULONG kBassScratchBytes = 512;

// Centre-width table.
constexpr double kWidth[8] = {0, 0.35511, 0.46947, 0.58779, 0.80902, 0.88295, 0.93483, 0.999969};
// Dimension matrix, index 3 = no change.
constexpr double kDimB[7] = {0.8125, 0.875, 0.9375, 0.999969, 0.9375, 0.875, 0.8125};
// Paired with kDimB: DecodeStep forms l' = B·l + A·r and r' = A·l + B·r, so index 0 gives l' =
// 0.8125 l - 0.1875 r; index 3 is skipped entirely.
constexpr double kDimA[7] = {-0.1875, -0.125, -0.0625, 0, 0.0625, 0.125, 0.1875};

// Channels written per layout code; bit 15 = L down to bit 8 = Rb.
constexpr ULONG kLayoutMask[10] = {0xA000, 0x4000, 0xA000, 0xE000, 0xB000, 0xF000, 0xB800, 0xF800, 0xFA00, 0xFB00};
// The C plane's bit (0x8000 >> kC); when a layout's mask lacks it, SteerStep folds the centre row
// into L and R.
constexpr ULONG kCentreBit = 0x4000;

// Matrix sets: base, then V0..V5; entries L<-L, L<-R, C<-L, C<-R, R<-L, R<-R,
// Ls<-L, Ls<-R, Rs<-L, Rs<-R.
constexpr double kMatrixSets[4][7][10] = {
    {{0.37, 0, 0.262, 0.262, 0, 0.37, 0.2685, -0.2685, 0.2685, -0.2685},
     {0.16, 0, -0.27, 0, 0, 0, -0.273, 0, -0.273, 0},
     {0, 0, 0, -0.27, 0, 0.16, 0, 0.273, 0, 0.273},
     {-0.19055, -0.19055, 0.1125, 0.1125, -0.19055, -0.19055, 0, 0, 0, 0},
     {-0.19055, 0.19055, 0, 0, 0.19055, -0.19055, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {{0.37, 0, 0.262, 0.262, 0, 0.37, 0.38, -0.085, -0.085, 0.38},
     {0.16, 0, -0.27, 0, 0, 0, -0.386, 0, 0.096, 0},
     {0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, -0.386},
     {-0.19065, -0.19065, 0.1120, 0.1120, -0.19065, -0.19065, -0.1465, -0.1465, -0.1465, -0.1465},
     {-0.19245, 0.19245, 0, 0, 0.19245, -0.19245, 0.03485, -0.03485, -0.03485, 0.03485},
     {-0.1425, 0.1425, 0, 0, 0, 0, 0.1755, -0.1755, 0.185, -0.185},
     {0, 0, 0, 0, 0.1425, -0.1425, -0.185, 0.185, -0.1755, 0.1755}},
    {{0.37, 0, 0.262, 0.262, 0, 0.37, 0.38, -0.085, -0.085, 0.38},
     {0.16, 0, -0.27, 0, 0, 0, 0.127, 0, 0.096, 0},
     {0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, 0.127},
     {-0.19065, -0.19065, 0.1120, 0.1120, -0.19065, -0.19065, -0.1465, -0.1465, -0.1465, -0.1465},
     {-0.19245, 0.19245, 0, 0, 0.19245, -0.19245, 0.03485, -0.03485, -0.03485, 0.03485},
     {-0.1425, 0.1425, 0, 0, 0, 0, 0.1755, -0.1755, 0.185, -0.185},
     {0, 0, 0, 0, 0.1425, -0.1425, -0.185, 0.185, -0.1755, 0.1755}},
    {{0.37, 0, 0.262, -0.262, 0, 0.37, 0.38, 0.085, 0.085, 0.38},
     {0.16, 0, -0.27, 0, 0, 0, -0.386, 0, -0.096, 0},
     {0, 0, 0, 0.27, 0, 0.16, 0, -0.096, 0, -0.386},
     {-0.19245, -0.19245, 0, 0, -0.19245, -0.19245, 0.03485, 0.03485, 0.03485, 0.03485},
     {-0.19065, 0.19065, 0.1120, -0.1120, 0.19065, -0.19065, -0.1465, 0.1465, 0.1465, -0.1465},
     {-0.1425, -0.1425, 0, 0, 0, 0, 0.1755, 0.1755, -0.185, -0.185},
     {0, 0, 0, 0, -0.1425, -0.1425, -0.185, -0.185, 0.1755, 0.1755}},
};

// Rate sets: index 0 for 44100 Hz, 1 for every other rate (no other sets exist).
struct RateTable {
  // det1 and det2 are two cascaded detector biquads and lowPass is the mono-surround biquad, all
  // in RunBiquad order; firstOrder is (a1, b0, b1) for RunFirstOrder.
  double det1[5], det2[5], lowPass[5], firstOrder[3];
  // attack weights the per-sample envelopes and smoothing the per-step lr and cs averages;
  // balanceStep is the input-gain change per 8-sample step.
  double attack, smoothing, balanceStep;
  // balanceHold counts samples; lookAhead counts ring entries, two per frame, so 440 and 480
  // entries are 220 and 240 frames, about 5 ms at 44100 and 48000 Hz.
  ULONG balanceHold, lookAhead;
};
constexpr RateTable kRateSets[2] = {
    {{0.411880695, 0.208514226, 0.202549365, 0.40509873, 0.202549365},
     {-1.752862449, 0.755497064, 0.917156803, -1.754179756, 0.837022953},
     {-0.680740702, 0.254714569, 0.143493467, 0.286986934, 0.143493467},
     {-0.594419751, 0.662874807, -0.257294558},
     2.8344e-05, 0.069992249, 2.9121072834467128e-06, 330750, 440},
    {{0.226534312, 0.187758256, 0.176786571, 0.353573142, 0.176786571},
     {-1.770839276, 0.773085703, 0.923165903, -1.771962489, 0.848796586},
     {-0.779970626, 0.28124186, 0.125317809, 0.250635617, 0.125317809},
     {-0.622688391, 0.656897666, -0.279586058},
     2.6041e-05, 0.064493015, 2.6754985666666676e-06, 360000, 480},
};

// y = -a1 y1 - a2 y2 + b0 x + b1 x1 + b2 x2; coefficients (a1, a2, b0, b1, b2).
template <class S>
double RunBiquad(S& s, const double (&c)[5], double x) {
  // Direct form I: the state keeps the last two inputs and outputs and is shifted after the output
  // is formed, so each instance must see its samples one at a time and in order.
  const double y = -c[0] * s.y1 - c[1] * s.y2 + c[2] * x + c[3] * s.x1 + c[4] * s.x2;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

// One-pole, one-zero counterpart of RunBiquad; the state keeps one input and one output.
template <class S>
double RunFirstOrder(S& s, const double (&c)[3], double x) {
  const double y = -c[0] * s.y1 + c[1] * x + c[2] * s.x1;
  s.x1 = x;
  s.y1 = y;
  return y;
}

// log2(x)/16 for a level in (2^-16, 1), by halving count and a parabola on [0.5, 1).
double LevelToLog(double x) {
  // Results lie in about [-1, 0]; levels at or above kTop count as 0.
  if (x >= kTop) return 0;
  if (x <= 1.0 / 65536.0) return -1;
  // Example: x = 0.25 doubles once to 0.5, so n = 1; the parabola at 0.5 is -0.25, times 0.25
  // gives -0.0625, minus 0.0625 gives -0.125, which is log2(0.25)/16.
  int n = 0;
  while (x < 0.5) {
    x *= 2;
    ++n;
  }
  return (-0.6654749 + 0.99642469 * x - 0.3309498 * x * x) * 0.25 - n * 0.0625;
}

// 2^(16 a) for -1 < a < 0, by a parabola on the fraction, halved per whole step.
double Exp16(double a) {
  if (a <= -1) return 1.0 / 65536.0;
  if (a >= 0) return kTop;
  // f is the exponent in octaves; each pass removes one whole octave, and ldexp applies them.
  // Example: a = -0.125 gives f = -2, one pass leaves f = -1 and n = 1, and the parabola at -1 is
  // 0.499969, halved to about 0.25.
  double f = 16 * a;
  int n = 0;
  while (f < -1) {
    f += 1;
    ++n;
  }
  return std::ldexp(0.999969 + 0.6715729 * f + 0.1715729 * f * f, -n);
}

// Callers pass a drive that is zero or negative; the result is Exp16 of a scaled drive, less a
// fixed offset, then scaled, and gives the surround weights s and p.
double SurroundShape(double v) { return (Exp16(v * -0.15415 * 2 - 0.15415) - 0.1798371156511683) * 1.21927; }

// Clamps to [-1, kTop]. Inside |v| < 0.240714 the slope is 2.871432; beyond that a line of slope
// 0.406707 takes over. Both meet at about 0.6912, so the curve is continuous and ends near ±1.
double Shape(double v) {
  if (v > kTop) v = kTop;
  if (v < -1) v = -1;
  if (std::fabs(v) < 0.240714) return v * 2.871432;
  return v < 0 ? v * 0.406707 - 0.593293 : v * 0.406707 + 0.593293;
}

// Keeps control values inside the ranges of the tables they index.
LONG Clamp(LONG v, LONG lo, LONG hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Preset words in order are the swapped matrix (bit 0), the surround filter, Rs inversion and
// auto-balance on; Music turns on the surround filter and the inversion and leaves auto-balance
// off.
const CMatrixDecoder::Preset CMatrixDecoder::kPresetMusic = {0, 1, 1, 0};
const CMatrixDecoder::Preset CMatrixDecoder::kPresetMusicExtender = {1, 0, 0, 0};
const CMatrixDecoder::Preset CMatrixDecoder::kPresetMovie = {0, 0, 0, 1};
const CMatrixDecoder::Preset CMatrixDecoder::kPresetMovieExtender = {1, 0, 0, 0};
const CMatrixDecoder::Preset CMatrixDecoder::kPresetSpeakers = {1, 0, 1, 0};
const CMatrixDecoder::Preset CMatrixDecoder::kPresetHeadphones = {1, 0, 0, 0};

// With no engine, settings stay null (no boost, four crossovers) and the channel count is taken as
// 2; nothing is allocated until Init.
CMatrixDecoder::CMatrixDecoder(CWdmDriverContext* engine)
    : owner(engine),
      settings(engine != nullptr ? engine->Settings : nullptr),
      ownerChannels(engine != nullptr ? engine->OutputChannels : 2),
      crossover{},
      bassScratch(nullptr),
      channelBuffer{},
      layout(7),
      extender(0),
      rateCode(2),
      sampleRate(48000),
      enable(0),
      mode(3),
      dimension(7),
      centreWidth(3),
      panorama(0),
      swapMatrix(0),
      invertRs(0),
      surroundFilterBit(0),
      autoBalanceOff(0),
      outputGain(1.0),
      cfgLayout(7),
      cfgMode(3),
      cfgSwap(0),
      cfgInvertRs(0),
      cfgPanorama(0),
      cfgAutoBalanceOff(0),
      cfgSurroundFilter(0),
      cfgMatrixSet(1),
      cfgDimension(7),
      cfgDimensionIndex(3),
      cfgBackKind(6),
      cfgMask(0),
      cfgFade(1.0),
      cfgWf(0),
      cfgWc(kTop),
      cfgGain(1.0),
      rate{},
      envelope{},
      lr(0),
      cs(0),
      steerGain{},
      backSteer(0),
      backGain1(1),
      backGain2(1),
      gainL(kHalfRoot2),
      gainR(kHalfRoot2),
      balanceHold(0),
      matrix{},
      matrixStep{},
      detector{},
      lowPass{},
      firstOrder{},
      lookAhead{},
      lookAheadWrite(0),
      steeringReady(0),
      delayLine{},
      delayLength(0),
      delayWrite{} {}

CMatrixDecoder::~CMatrixDecoder() { Free(); }

int CMatrixDecoder::Init(LONG layoutCode, LONG extenderMode, ULONG rateHz) {
  // Releasing first lets Init run again, for example on a rate change, without keeping the
  // previous delay lines and filters.
  Free();
  // Codes 10..15 fit the 4-bit field but would read past the 10-entry mask table.
  layout = Clamp(layoutCode, 0, 9);
  extender = extenderMode ? 1 : 0;
  sampleRate = rateHz;
  // Configure picks rate set 0 only for code 1, so every rate other than 44100 Hz uses the second
  // set.
  rateCode = rateHz == 44100 ? 1 : 2;
  mode = 3;
  dimension = 7;
  centreWidth = 3;
  panorama = 0;
  swapMatrix = invertRs = surroundFilterBit = autoBalanceOff = 0;
  outputGain = 1.0;
  enable = 0;
  // Makes the next Configure reset the steering, detector and filter state before the first step.
  steeringReady = 0;
  ClearPlanes();
  // Extender mode allocates nothing: delayLength stays 0 and bassScratch null, so WriteOutputs and
  // the crossovers do nothing.
  if (extender) return 1;

  // Surround and back delay lines: the longest per-mode delay at this rate
  // plus one slice, so no rate can run a read past the line.
  const ULONGLONG maxDelay = static_cast<ULONGLONG>(rateHz) * kMaxDelayMs / 1000;
  // Refuses rates at which 20 ms would exceed 2^20 samples; nothing is held, since Free already
  // ran.
  if (maxDelay > 0x100000) return 0;
  // At 48000 Hz: 48000 × 20 / 1000 = 960, plus one 128-frame slice, gives 1088 samples per line.
  delayLength = static_cast<ULONG>(maxDelay) + kPlaneFrames;
  for (float*& line : delayLine) {
    line = static_cast<float*>(AlignedPoolAlloc(delayLength * sizeof(float)));
    if (line == nullptr) {
      // Free nulls every pointer it releases, so a later Free or Init does not release the same
      // line again.
      Free();
      return 0;
    }
  }
  ClearDelayLines();

  bassScratch = static_cast<float*>(AlignedPoolAlloc(kBassScratchBytes));
  if (bassScratch == nullptr) {
    Free();
    return 0;
  }
  // Two crossovers (Ls and Rs planes) when the decoder feeds the virtualizer, otherwise four,
  // adding Lb and Rb; unused slots stay null and are skipped.
  const ULONG filters = (settings != nullptr && settings->DecoderFeedsVirtualizer()) ? 2 : 4;
  for (ULONG i = 0; i < filters; ++i) {
    void* memory = AlignedPoolAlloc(sizeof(CCrossoverFilter));
    if (memory == nullptr) {
      Free();
      return 0;
    }
    // Built in place in pool memory, so Free must call the destructor itself before returning the
    // memory.
    crossover[i] = new (memory) CCrossoverFilter();
    crossover[i]->Init(kCrossoverHz, static_cast<float>(rateHz));
  }
  return 1;
}

void CMatrixDecoder::Free() {
  for (CCrossoverFilter*& filter : crossover) {
    if (filter != nullptr) {
      filter->~CCrossoverFilter();
      AlignedPoolFree(filter);
      filter = nullptr;
    }
  }
  AlignedPoolFree(bassScratch);
  bassScratch = nullptr;
  for (float*& line : delayLine) {
    AlignedPoolFree(line);
    line = nullptr;
  }
  delayLength = 0;
}

void CMatrixDecoder::SetEnable(LONG on) {
  if (!enable && on) {
    ClearPlanes();
    ClearDelayLines();
  }
  enable = on;
}

void CMatrixDecoder::SetMode(LONG value) { mode = Clamp(value, 0, kMaxMode); }

void CMatrixDecoder::SetDimension(LONG value) {
  dimension = Clamp(value, 0, kMaxDimension);
  if (dimension == kMaxDimension) {
    std::memset(lookAhead, 0, sizeof(lookAhead));
    ClearFirstOrder();
  }
}

void CMatrixDecoder::SetCenterWidth(LONG value) { centreWidth = Clamp(value, 0, kMaxCentreWidth); }

void CMatrixDecoder::SetPanorama(LONG on) { panorama = on ? 1 : 0; }

void CMatrixDecoder::SetPreset(const Preset* record) {
  if (record == nullptr) return;
  swapMatrix = record->Word0 & 1;
  surroundFilterBit = record->Word1 ? 1 : 0;
  invertRs = record->Word2 ? 1 : 0;
  autoBalanceOff = record->Word3 ? 0 : 1;
}

void CMatrixDecoder::ClearPlanes() { std::memset(channelBuffer, 0, sizeof(channelBuffer)); }

void CMatrixDecoder::ClearDelayLines() {
  for (ULONG i = 0; i < 4; ++i) {
    if (delayLine[i] != nullptr) std::memset(delayLine[i], 0, delayLength * sizeof(float));
    delayWrite[i] = 0;
  }
}

void CMatrixDecoder::ClearFirstOrder() { std::memset(firstOrder, 0, sizeof(firstOrder)); }

int CMatrixDecoder::Process(float* const* input, float* const* output, ULONG frames, LONG extenderMode) {
  if (input == nullptr || output == nullptr) return 1;  // nothing to read or write through
  // The channel planes hold one slice; longer blocks (above 48000 Hz) go
  // through in slices so every sample of the block is decoded.
  const ULONG whole = frames - frames % kStep;
  // Example: frames = 300 gives whole = 296, decoded in slices of 128, 128 and 40, and the last 4
  // frames are not written; each slice is a multiple of 8 because whole and kPlaneFrames both are.
  for (ULONG done = 0; done < whole; done += kPlaneFrames) {
    const ULONG n = whole - done < kPlaneFrames ? whole - done : kPlaneFrames;
    float* in[2] = {input[0] + done, input[1] + done};
    float* out[8];
    // Six engine planes unless the owner has eight channels or extender mode is on; the missing
    // pointers are passed as null.
    const ULONG planes = (extenderMode || ownerChannels >= 8) ? 8 : 6;
    for (ULONG p = 0; p < 8; ++p) out[p] = p < planes ? output[p] + done : nullptr;
    DecodeSlice(in, out, n, extenderMode);
  }
  return 1;
}

void CMatrixDecoder::DecodeSlice(float* const* input, float* const* output, ULONG frames, LONG extenderMode) {
  for (ULONG i = 0; i < frames; ++i) {
    channelBuffer[kL][i] = static_cast<double>(input[0][i]) * kInputScale;
    channelBuffer[kR][i] = static_cast<double>(input[1][i]) * kInputScale;
  }
  // word1 holds the rate code at bit 12, the mode in bits 5-8 and the layout in bits 0-3, so code
  // 2, mode 3 and layout 7 give 0x2067.
  const ULONG word1 = static_cast<ULONG>(rateCode) << 12 | static_cast<ULONG>(mode) << 5 | static_cast<ULONG>(layout);
  // word2 holds swap at bit 12, the dimension in bits 8-11 and the centre width in bits 4-6, then
  // panorama, Rs inversion, surround filter and auto-balance off in bits 3 down to 0.
  const ULONG word2 = static_cast<ULONG>(swapMatrix) << 12 | static_cast<ULONG>(dimension) << 8 |
                      static_cast<ULONG>(centreWidth) << 4 | static_cast<ULONG>(panorama) << 3 |
                      static_cast<ULONG>(invertRs) << 2 | static_cast<ULONG>(surroundFilterBit) << 1 |
                      static_cast<ULONG>(autoBalanceOff);
  // Runs once per slice, so control changes reach the audio only at slice boundaries.
  Configure(word1 & 0xFFFF, word2 & 0xFFFF);
  for (ULONG offset = 0; offset < frames; offset += kStep) {
    // DecodeStep ramps the matrix toward the targets the previous SteerStep set; SteerStep then
    // sets new targets from the envelopes this step updated.
    DecodeStep(offset);
    SteerStep();
  }

  // x restores 16-bit scale: 46286 instead of 32768 when the boost word is set.
  const double x = (settings != nullptr && LoadWord(settings->DecoderBoost) != 0) ? kBoostedScale : kOutputScale;
  // Extender mode writes decoded L and R into engine planes 2 and 3 and adds decoded Ls and Rs
  // onto planes 6 and 7, with no delays or crossovers.
  if (extenderMode) {
    for (ULONG i = 0; i < frames; ++i) {
      output[2][i] = static_cast<float>(x * channelBuffer[kL][i]);
      output[3][i] = static_cast<float>(x * channelBuffer[kR][i]);
      output[6][i] += static_cast<float>(x * channelBuffer[kLs][i]);
      output[7][i] += static_cast<float>(x * channelBuffer[kRs][i]);
    }
    return;
  }
  // Uses cfgMode, which Configure may have changed; the two numbers are the surround and back
  // delays in ms.
  switch (cfgMode) {
    case 2: WriteOutputs(output, frames, x, 0, 10); break;
    case 3: WriteOutputs(output, frames, x, 10, 20); break;
    case 7: WriteOutputs(output, frames, x, 10, 0); break;
    default: break;  // the other modes write nothing; only the crossovers act
  }
  if (bassScratch == nullptr) return;
  // Engine-order planes of Ls, Rs, Lb and Rb; each crossover filters its plane in place.
  static constexpr ULONG kCrossoverPlane[4] = {2, 3, 6, 7};
  for (ULONG f = 0; f < 4; ++f) {
    float* plane = output[kCrossoverPlane[f]];
    if (crossover[f] != nullptr && plane != nullptr) crossover[f]->Process(plane, plane, bassScratch, frames);
  }
}

void CMatrixDecoder::Configure(ULONG word1, ULONG word2) {
  // Rest values: equal input gains, detector gains at rest, and a zero matrix, so the first step
  // ramps up from silence; filters and look-ahead are cleared.
  if (!steeringReady) {
    gainL = gainR = kHalfRoot2;
    for (ULONG i = 0; i < 4; ++i) steerGain[i] = kDetectorRest;
    steerGain[4] = steerGain[5] = 0;
    std::memset(envelope, 0, sizeof(envelope));
    lr = cs = 0;
    backSteer = 0;
    backGain1 = backGain2 = 1;
    balanceHold = 0;
    std::memset(matrix, 0, sizeof(matrix));
    std::memset(matrixStep, 0, sizeof(matrixStep));
    std::memset(detector, 0, sizeof(detector));
    lowPass = Biquad{};
    ClearFirstOrder();
    std::memset(lookAhead, 0, sizeof(lookAhead));
    lookAheadWrite = 0;
    steeringReady = 1;
  }
  // Each field is read back with the same mask DecodeSlice used to pack it.
  cfgLayout = static_cast<LONG>(word1 & 0xF);
  cfgMode = static_cast<LONG>((word1 >> 5) & 0xF);
  const LONG code = static_cast<LONG>((word1 >> 12) & 7);
  cfgGain = outputGain;
  cfgInvertRs = 0;
  cfgPanorama = 0;
  LONG width = 0;
  cfgSwap = 0;
  cfgDimension = 7;
  cfgDimensionIndex = 3;
  const ULONG b = word2;
  // The music modes 2 and 7 take panorama, centre width, dimension, swap and Rs inversion from
  // word2; the other modes keep the defaults set above.
  auto takeMusicFields = [&] {
    cfgPanorama = (b >> 3) & 1;
    width = static_cast<LONG>((b >> 4) & 7);
    cfgDimension = static_cast<LONG>((b >> 8) & 0xF);
    cfgSwap = (b >> 12) & 1;
    cfgInvertRs = (b >> 2) & 1;
  };
  switch (cfgMode) {
    // Modes 0, 1, 4, 5 and 9 fix auto-balance, surround filter and matrix set themselves; modes 2,
    // 3 and 7 read some of them from word2.
    case 0: cfgAutoBalanceOff = 0; cfgSurroundFilter = 2; cfgMatrixSet = 0; break;
    case 1: cfgAutoBalanceOff = 0; cfgSurroundFilter = 0; cfgMatrixSet = 1; break;
    case 2:
      cfgAutoBalanceOff = 1;
      cfgSurroundFilter = (b >> 1) & 1;
      cfgMatrixSet = 1;
      takeMusicFields();
      break;
    case 3:
      cfgAutoBalanceOff = b & 1;
      cfgSurroundFilter = 0;
      cfgMatrixSet = 1;
      cfgSwap = (b >> 12) & 1;
      cfgInvertRs = (b >> 2) & 1;
      break;
    case 4: cfgAutoBalanceOff = 1; cfgSurroundFilter = 1; cfgMatrixSet = 1; cfgGain *= 0.79; break;
    case 5: cfgAutoBalanceOff = 1; cfgSurroundFilter = 0; cfgMatrixSet = 1; cfgLayout = 3; break;
    case 7:
      cfgAutoBalanceOff = b & 1;
      cfgSurroundFilter = (b >> 1) & 1;
      cfgMatrixSet = 1;
      takeMusicFields();
      break;
    // Modes 6, 8 and 10 keep auto-balance, surround filter and matrix set as the previous call
    // left them (0, 0 and 1 after construction).
    case 8: cfgLayout = 3; cfgSwap = 1; break;
    case 9: cfgAutoBalanceOff = 1; cfgSurroundFilter = 0; cfgMatrixSet = 1; cfgLayout = 6; break;
    case 10: cfgLayout = 7; cfgSwap = 1; break;
    default: break;  // 6: unchanged
  }
  if (cfgLayout > 9) cfgLayout = 9;  // the mask table has 10 entries
  // The swapped set 3 overrides panorama and dimension, so the panorama set 2 below applies only
  // without swap.
  if (cfgSwap) {
    cfgMatrixSet = 3;
    cfgPanorama = 0;
    cfgDimension = 7;
  }
  // Clamped to 14. Values 0-3 use fade = d/4, dimension index 3 - d and no surround filter; 4-10
  // use index d - 4, with 7 meaning no change; 11-14 use index 17 - d and fade = (d - 10)/4. For d
  // = 12: index 5, fade 0.5.
  const LONG d = cfgDimension > kMaxDimension ? kMaxDimension : cfgDimension;
  cfgFade = 1.0;
  if (d <= 3) {
    cfgDimensionIndex = 3 - d;
    cfgFade = d * 0.25;
    cfgSurroundFilter = 0;
  } else if (d <= 10) {
    cfgDimensionIndex = d - 4;
  } else {
    cfgDimensionIndex = 17 - d;
    cfgFade = (d - 10) * 0.25;
  }
  cfgDimension = d;
  // Width entries come from opposite ends of the table: width 3 gives Wf = 0.58779 and Wc =
  // 0.80902, while width 0, the value outside modes 2 and 7, gives Wf = 0 and Wc = kTop.
  cfgWf = kWidth[width];
  cfgWc = kWidth[7 - width];
  // Layout 9 (Lb and Rb) uses back kind 8 and layout 8 (Lb only) kind 7; all others use kind 6,
  // which has no back channels.
  cfgBackKind = cfgLayout == 9 ? 8 : (cfgLayout == 8 ? 7 : 6);
  cfgMask = kLayoutMask[cfgLayout];
  // With auto-balance off, both input gains return at once to 0.7071.
  if (cfgAutoBalanceOff) gainL = gainR = kHalfRoot2;
  // Clears the state of any surround filter not selected, so switching to it later starts from
  // silence.
  if (cfgSurroundFilter != 1) ClearFirstOrder();
  if (cfgSurroundFilter != 2) lowPass = Biquad{};
  if (cfgPanorama) cfgMatrixSet = 2;
  // Code 1 (44100 Hz) picks set 0; the copy is made again on every call.
  const RateTable& t = kRateSets[code == 1 ? 0 : 1];
  std::memcpy(rate.det1, t.det1, sizeof(rate.det1));
  std::memcpy(rate.det2, t.det2, sizeof(rate.det2));
  std::memcpy(rate.lowPass, t.lowPass, sizeof(rate.lowPass));
  std::memcpy(rate.firstOrder, t.firstOrder, sizeof(rate.firstOrder));
  rate.attack = t.attack;
  rate.smoothing = t.smoothing;
  rate.balanceStep = t.balanceStep;
  rate.balanceHold = t.balanceHold;
  rate.lookAhead = t.lookAhead;
}

void CMatrixDecoder::DecodeStep(ULONG offset) {
  // One-pole weight: each sample an envelope keeps 1 - attack of its value and adds attack times
  // the new magnitude.
  const double keep = 1.0 - rate.attack;
  // m aliases matrix, which the loop steps every sample, so each sample reads the coefficients
  // after the previous sample's increment.
  const double* m = matrix;
  for (ULONG k = offset; k < offset + kStep; ++k) {
    // 1. Input gains and the dimension matrix.
    double l = channelBuffer[kL][k] * gainL;
    double r = channelBuffer[kR][k] * gainR;
    if (cfgDimensionIndex != 3) {
      const double bb = kDimB[cfgDimensionIndex], aa = kDimA[cfgDimensionIndex];
      const double nl = bb * l + aa * r;
      r = aa * l + bb * r;
      l = nl;
    }
    // 2. Detector copy.
    const double dl = RunBiquad(detector[0][1], rate.det2, RunBiquad(detector[0][0], rate.det1, l));
    const double dr = RunBiquad(detector[1][1], rate.det2, RunBiquad(detector[1][0], rate.det1, r));
    // Left, right, sum and difference levels, each reduced by its steering gain from the last
    // SteerStep, so steering feeds back into detection.
    const double level[4] = {dl * (1 - steerGain[0]), dr * (1 - steerGain[1]), (dl + dr) / 2 * (1 - steerGain[2]),
                             (dr - dl) / 2 * (1 - steerGain[3])};
    for (ULONG e = 0; e < 4; ++e) envelope[e] = keep * envelope[e] + rate.attack * std::fabs(level[e]);
    // 3. Look-ahead: the audio runs the detector's 5 ms behind.
    lookAhead[lookAheadWrite] = l;
    lookAhead[(lookAheadWrite + 1) % kLookAheadEntries] = r;
    // rate.lookAhead is even and writes advance by 2, so reads always land on an L entry; at 48000
    // Hz with write = 0, read = (0 + 2048 - 480) % 2048 = 1568, 240 frames back.
    const ULONG read = (lookAheadWrite + kLookAheadEntries - rate.lookAhead) % kLookAheadEntries;
    l = lookAhead[read];
    r = lookAhead[(read + 1) % kLookAheadEntries];
    lookAheadWrite = (lookAheadWrite + 2) % kLookAheadEntries;
    // 4. Matrix.
    double out[kChannels] = {};
    out[kL] = 2 * (m[0] * l + m[1] * r);
    out[kC] = 2 * (m[2] * l + m[3] * r);
    out[kR] = 2 * (m[4] * l + m[5] * r);
    double ls = m[6] * l + m[7] * r;
    double rs = m[8] * l + m[9] * r;
    if (cfgBackKind == 6) {
      out[kLs] = 2 * ls;
      out[kRs] = cfgInvertRs ? -2 * rs : 2 * rs;
    } else if (cfgBackKind == 7) {
      // Kind 7 takes the single Lb from the surround difference before Rs is inverted, so
      // inversion leaves Lb unchanged.
      out[kLb] = 2 * 0.5158221651 * (ls - rs);
      if (cfgInvertRs) rs = -rs;
      out[kLs] = 2 * ls;
      out[kRs] = 2 * rs;
    } else {
      // Kind 8 feeds four channels from the two surround sums at fixed scales, 0.7499 for the
      // backs and 0.8175 for the sides.
      if (cfgInvertRs) rs = -rs;
      out[kLb] = 2 * 0.74989420933246 * ls;
      out[kRb] = 2 * 0.74989420933246 * rs;
      out[kLs] = 2 * 0.81752303794365 * ls;
      out[kRs] = 2 * 0.81752303794365 * rs;
    }
    // The back gains are recomputed every step but take effect only while back steering is
    // positive.
    if (backSteer > 0) {
      out[kLs] *= backGain1;
      out[kRs] *= backGain1;
      out[kLb] *= backGain2;
      out[kRb] *= backGain2;
    }
    out[kLfe] = 0;
    // Each increment is one eighth of the distance to the target, so the matrix reaches the
    // SteerStep target after the 8 samples of a step.
    for (ULONG i = 0; i < 10; ++i) matrix[i] += matrixStep[i];
    // 5. Surround filters.
    if (cfgSurroundFilter == 2) {
      out[kLs] = RunBiquad(lowPass, rate.lowPass, out[kLs]);
      out[kRs] = out[kLs];
      if (cfgBackKind != 6) out[kLb] = out[kRb] = 0;
    } else if (cfgSurroundFilter == 1 && !cfgPanorama) {
      out[kLs] = RunFirstOrder(firstOrder[0], rate.firstOrder, out[kLs]);
      out[kRs] = RunFirstOrder(firstOrder[1], rate.firstOrder, out[kRs]);
      out[kLb] = RunFirstOrder(firstOrder[2], rate.firstOrder, out[kLb]);
      out[kRb] = RunFirstOrder(firstOrder[3], rate.firstOrder, out[kRb]);
    }
    // 6. Channels of the layout.
    for (ULONG c = 0; c < kChannels; ++c) {
      // Bit 0x8000 >> c selects channel c; for layout 7, 0xF800 selects L, C, R, Ls and Rs. Planes
      // whose bit is clear keep their earlier contents, which for L and R is the scaled input.
      if (cfgMask & (0x8000u >> c)) channelBuffer[c][k] = out[c] * cfgGain;
    }
  }
}

void CMatrixDecoder::SteerStep() {
  // 1-3. Balance of the detector levels, shaped and smoothed.
  double e[4];
  // The offset keeps a silent envelope just above LevelToLog's floor of 2^-16.
  for (ULONG i = 0; i < 4; ++i) e[i] = LevelToLog(envelope[i] + 1.5556349182e-5);
  // The scaled log difference of left and right, and below of sum and difference, goes through
  // Shape, giving steering values in [-1, about 1].
  const double t = Shape((e[0] - e[1]) * 0.795683 * 128);
  const double u = Shape((e[2] - e[3]) * 0.795683 * 128);
  const double keep = 1.0 - rate.smoothing;
  // lr and cs are one-pole averages over steps, with weight rate.smoothing.
  lr = keep * lr + rate.smoothing * t;
  cs = keep * cs + rate.smoothing * u;

  // 4. Steering gains.
  double g[4] = {Exp16(-0.24 + 0.2375 * lr), Exp16(-0.24 - 0.2375 * lr), Exp16(-0.24 + 0.2375 * cs),
                 Exp16(-0.24 - 0.2375 * cs)};
  // 5. Back steering.
  backSteer = 0;
  // Back steering is positive only when difference outweighs sum (cs negative) by more than 0.75
  // of |lr|; mode 0 never steers the backs.
  if (cs < 0 && cfgMode != 0) {
    const double b = -cs - std::fabs(0.75 * lr);
    backSteer = b > 0 ? b : 0;
  }
  const double b = backSteer;
  // At b = 0 both gains are 1; at b = 1, backGain1 ≈ 0.398 lowers Ls and Rs, while backGain2 ≈
  // 1.259 raises Lb and Rb.
  backGain1 = 0.27321725755621 * b * b - 0.87511008700272 * b + 1;
  backGain2 = 0.02977700638048 * b * b + 0.22914840541369 * b + 1;
  // 6. Surround steering.
  const double c = cfgSwap ? -0.79 * cs : 0.79 * cs;
  auto minZero = [](double v) { return v < 0 ? v : 0.0; };
  double s = SurroundShape(minZero(0.7255 * (c > -lr ? c : -lr)));
  double p = SurroundShape(minZero(0.7255 * (c > lr ? c : lr)));
  // Panorama drops the surround weights; mode 4 drops them and also zeroes the four steering
  // gains.
  if (cfgPanorama) s = p = 0;
  if (cfgMode == 4) {
    for (double& v : g) v = 0;
    s = p = 0;
  }
  // steerGain keeps the unscaled gains for the detector; only the copies in tg, s and p are scaled
  // below.
  for (ULONG i = 0; i < 4; ++i) steerGain[i] = g[i];
  steerGain[4] = s;
  steerGain[5] = p;

  // 7-8. Target-only scaling by the dimension and the three-front limit.
  const LONG d = cfgDimension;
  const double f = cfgFade;
  double tg[4] = {g[0], g[1], g[2], g[3]};
  // Dimensions 0-3 scale the sum and difference gains by fade² and the surround weights by fade;
  // 11-14 scale the difference gain and surround weights by 1 - fade, so d = 14 removes them.
  if (d < 4) {
    tg[2] *= f * f;
    tg[3] *= f * f;
    s *= f;
    p *= f;
  } else if (d >= 11) {
    tg[3] *= 1 - f;
    s *= 1 - f;
    p *= 1 - f;
  }
  // Measured before the limit below, so for layout 3 the clipped amount can go back into L<-L and
  // R<-R.
  const double frontExcess = (cfgSwap ? tg[2] : tg[3]) - 0.20884110084;
  // Layout 3 caps the difference gain (the sum gain with swap) at kSteerRest and drops the
  // surround weights.
  if (cfgLayout == 3) {
    double& limited = cfgSwap ? tg[2] : tg[3];
    if (limited > kSteerRest) limited = kSteerRest;
    s = p = 0;
  }

  // 9. Targets.
  const double(&set)[7][10] = kMatrixSets[cfgMatrixSet];
  const double w[6] = {tg[0], tg[1], tg[2], tg[3], s, p};
  double T[10];
  // Each target is the base row plus the six weights times rows V0-V5 of the chosen set, in
  // kMatrixSets entry order.
  for (ULONG i = 0; i < 10; ++i) {
    T[i] = set[0][i];
    for (ULONG v = 0; v < 6; ++v) T[i] += w[v] * set[v + 1][i];
  }
  if (cfgLayout == 3 && frontExcess > 0) {
    T[0] += 0.185 * frontExcess;
    T[5] += 0.185 * frontExcess;
  }
  // 10. No centre speaker: the centre goes into the fronts.
  if (!(cfgMask & kCentreBit)) {
    // Each centre coefficient goes at 0.7071 into the matching L and R coefficients; with swap, R
    // takes it with the opposite sign.
    const double a = kHalfRoot2 * T[2], bb = kHalfRoot2 * T[3];
    T[0] += a;
    T[1] += bb;
    if (cfgSwap) {
      T[4] -= a;
      T[5] -= bb;
    } else {
      T[4] += a;
      T[5] += bb;
    }
    T[2] = T[3] = 0;
  }
  // 11. Centre width and dimension folds.
  if (cfgWf != 0 || d < 4 || d >= 11) {
    // Swap with layout 6 folds the surround rows into the fronts by Wf and scales the surrounds by
    // Wc.
    if (cfgSwap && cfgLayout == 6) {
      T[0] += cfgWf * T[6];
      T[1] += cfgWf * T[7];
      T[4] += cfgWf * T[8];
      T[5] += cfgWf * T[9];
      for (ULONG i = 6; i < 10; ++i) T[i] *= cfgWc;
    } else {
      // Low dimensions pour the front and centre rows into Ls<-L and Rs<-R and fade the surround
      // cross terms.
      if (d < 4) {
        T[6] += 0.941559724 * T[0] - 0.871668312 * T[2];
        T[9] += 0.941559724 * T[5] - 0.871668312 * T[3];
        T[7] *= f;
        T[8] *= f;
      }
      // At rest g[2] equals kSteerRest, so j is 0; it grows with sum steering and centre width and
      // is added to the four front coefficients.
      const double j = (g[2] - kSteerRest) * 0.271240572 * cfgWf;
      T[0] += j;
      T[1] += j;
      T[4] += j;
      T[5] += j;
      T[2] *= cfgWc;
      T[3] *= cfgWc;
      // At d = 2, f = 0.5: L<-L and R<-R fall to 0.25 of their value, the cross terms to 0.5, and
      // the centre rows to 0.75.
      if (d < 4) {
        T[0] *= f * f;
        T[5] *= f * f;
        T[1] *= f;
        T[4] *= f;
        T[2] *= (2 - f) * f;
        T[3] *= (2 - f) * f;
      } else if (d >= 11) {
        // High dimensions move a third of fade times each surround coefficient into the matching
        // front one and scale the surrounds by 1 - fade².
        const double third = f / 3;
        T[0] += third * T[6];
        T[1] += third * T[7];
        T[4] += third * T[8];
        T[5] += third * T[9];
        for (ULONG i = 6; i < 10; ++i) T[i] *= 1 - f * f;
      }
    }
  }
  // 12-13.
  if (cfgLayout == 3) T[6] = T[7] = T[8] = T[9] = 0;
  // DecodeStep adds this 8 times, so the matrix lands on T at the end of the next step; a change
  // from 0.37 to 0.53 moves 0.02 per sample.
  for (ULONG i = 0; i < 10; ++i) matrixStep[i] = (T[i] - matrix[i]) * 0.125;

  // 15. Auto-balance of the input gains.
  if (cfgAutoBalanceOff) return;
  constexpr double kFloor = 0.546576867;
  // With strong sum steering, gain moves from the louder input to the other by one balanceStep per
  // step, no longer once the louder side is at or below 0.5466; each such step restarts the hold.
  if (cs >= 0.87515) {
    if (lr > 0.00084 && gainL > kFloor) {
      gainL -= rate.balanceStep;
      gainR += rate.balanceStep;
    } else if (lr < -0.00084 && gainR > kFloor) {
      gainR -= rate.balanceStep;
      gainL += rate.balanceStep;
    }
    // Every adjustment moves both gains by equal and opposite amounts, so gainL + gainR stays at
    // its rest value of 1.4142.
    balanceHold = rate.balanceHold;
  } else if (balanceHold > 0) {
    // The hold is a count of samples (7.5 s at either rate); a step covers 8.
    balanceHold = balanceHold > kStep ? balanceHold - kStep : 0;
  } else if (gainL > gainR + rate.balanceStep / 2) {
    // Once the hold runs out, the gains drift back toward equal and stop within half a step of
    // each other.
    gainL -= rate.balanceStep;
    gainR += rate.balanceStep;
  } else if (gainR > gainL + rate.balanceStep / 2) {
    gainR -= rate.balanceStep;
    gainL += rate.balanceStep;
  }
}

// The write comes before the read, so a delay of 0 returns the value just written; delay must be
// below delayLength.
float CMatrixDecoder::DelayLineStep(ULONG line, double value, ULONG delay) {
  float* buffer = delayLine[line];
  ULONG& w = delayWrite[line];
  buffer[w] = static_cast<float>(value);
  // Adding delayLength before the modulo keeps the unsigned index from going below zero.
  const ULONG r = (w + delayLength - delay) % delayLength;
  const float out = buffer[r];
  w = (w + 1) % delayLength;
  return out;
}

void CMatrixDecoder::WriteOutputs(float* const* output, ULONG frames, double x, ULONG surroundMs, ULONG backMs) {
  // Nothing is written when no lines exist: in extender mode or after a failed Init.
  if (delayLength == 0) return;
  // The lines hold the longest delay at the rate plus a slice; keep inside them.
  auto samples = [&](ULONG ms) {
    // At 48000 Hz, 10 ms is 480 samples and 20 ms is 960, both inside the 1088-sample line; larger
    // requests are clamped to delayLength - 1.
    ULONG n = static_cast<ULONG>(static_cast<ULONGLONG>(ms) * sampleRate / 1000);
    return n < delayLength ? n : delayLength - 1;
  };
  const ULONG surroundDelay = samples(surroundMs);
  const ULONG backDelay = samples(backMs);
  // Uses the layout given to Init, not cfgLayout, and needs an 8-channel owner; otherwise the back
  // lines do not advance and planes 6 and 7 are left as they were.
  const bool backs = ownerChannels == 8 && layout == 9 && output[6] != nullptr && output[7] != nullptr;
  for (ULONG i = 0; i < frames; ++i) {
    output[0][i] = static_cast<float>(x * channelBuffer[kL][i]);
    output[1][i] = static_cast<float>(x * channelBuffer[kR][i]);
    output[4][i] = static_cast<float>(x * channelBuffer[kC][i]);
    // LFE is always silenced; L, R and C go out undelayed, while Ls and Rs pass through their
    // lines.
    output[5][i] = 0.0f;
    output[2][i] = DelayLineStep(0, x * channelBuffer[kLs][i], surroundDelay);
    output[3][i] = DelayLineStep(1, x * channelBuffer[kRs][i], surroundDelay);
    if (backs) {
      output[6][i] = DelayLineStep(2, x * channelBuffer[kLb][i], backDelay);
      output[7][i] = DelayLineStep(3, x * channelBuffer[kRb][i], backDelay);
    }
  }
}
