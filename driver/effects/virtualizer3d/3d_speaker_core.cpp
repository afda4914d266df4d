// C3DSpeakerCore: spread, source filter pairs, crosstalk network, centre
// delay and leveler.
#include "driver/effects/virtualizer3d/3d_speaker_core.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

using v3d::kBlock;

constexpr float F(uint32_t bits) { return std::bit_cast<float>(bits); }

// Paths of each source (L', R', Ls', Rs'): filter index and buffer offset to
// the left and to the right accumulator.
struct Path {
  int filter;
  int offset;
};
constexpr Path kPaths[4][2] = {
    {{0, 21}, {1, 10}},
    {{1, 10}, {0, 21}},
    {{2, 21}, {3, 0}},
    {{3, 0}, {2, 21}},
};

// Truncates towards zero, saturating where the value does not fit.
int32_t TruncateSample(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// y[n] = sum X[t] x[n - t]; `past` holds the last 31 inputs, newest first.
void Fir32(const float* taps, const float* x, float* past, float* y) {
  constexpr int kTaps = C3DSpeakerCore::kTaps;
  for (int n = 0; n < kBlock; ++n) {
    float acc = 0.0f;
    for (int t = 0; t < kTaps; ++t) acc += taps[t] * (n - t >= 0 ? x[n - t] : past[t - n - 1]);
    y[n] = acc;
  }
  for (int k = 0; k < kTaps - 1; ++k) past[k] = x[kBlock - 1 - k];
}

}  // namespace

const float C3DSpeakerCore::kSourceFilters[4][kTaps] = {
    {F(0x3E66B3EA), F(0x3E9C7138), F(0xBEC5C557), F(0xBD40B79B), F(0xBE68FB58), F(0x3E9CFEF9), F(0x3EE42085),
     F(0x3E03454A), F(0x3E36F043), F(0x3EB5C34F), F(0x3DE53488), F(0xBD799AEC), F(0x3DA49C54), F(0x3D36F184),
     F(0xBE0C2D06), F(0xBD767547), F(0x3BE11697), F(0xBD23FB14), F(0xBDF156FD), F(0x3D8E99BE), F(0xBC0E2476),
     F(0xBD2ACAFF), F(0xBCA6AA84), F(0x3DADB337), F(0xBB08A305), F(0xBC30FB8B), F(0x3A16F94F), F(0xBB29ACB7),
     F(0xBAB22012), F(0x3D06F2D6), F(0x3BE8FAB6), F(0xBC2877C3)},
    {F(0x3D48AF59), F(0x3DC9AD1C), F(0xBCBD234C), F(0xBC9B1D37), F(0xBC91F510), F(0xBBABDCC6), F(0x3DAB7811),
     F(0x3DE5E212), F(0x3DD07464), F(0x3E1EDCA0), F(0x3E246B05), F(0x3D1F1E66), F(0x3D2DD589), F(0x3D947FB4),
     F(0x3C61C1D1), F(0x3B63AD4F), F(0x3CF84D4E), F(0xBCD0A376), F(0xBC6456ED), F(0x3B7842DD), F(0xBBC2D0DE),
     F(0xBC33AB73), F(0x3CC86C1A), F(0x3C47FFD4), F(0x3B9683D0), F(0x3C4FAF15), F(0x3C68A9F8), F(0x3C2519AA),
     F(0xBC16DD60), F(0xBCCF074A), F(0xBCDCADAB), F(0xBD01990D)},
    {F(0x3DFF2496), F(0x3F0022D0), F(0xBEC86B6A), F(0xBE871E5C), F(0x3DBD8905), F(0x3D251858), F(0x3EA6B697),
     F(0x3E972E09), F(0x3EBB7103), F(0x3DF4058B), F(0x3E1AF761), F(0x3D762167), F(0x3E0338C9), F(0xBD7EB753),
     F(0xBD6A9009), F(0xBDE4DC30), F(0x3D00F754), F(0xBCDAE777), F(0xBD46813C), F(0xBDECC492), F(0x3D4383FB),
     F(0x3D364F58), F(0x3C07F948), F(0xBDC9E4F7), F(0x3D5CC012), F(0x3D96B5EF), F(0x3D0CE792), F(0xBD7A282D),
     F(0xBD39F0A4), F(0x3CBB0A17), F(0x3D33B67E), F(0xBABAED15)},
    {F(0x3C65F53D), F(0x3D3E8625), F(0x3CA195C2), F(0x3B2773E7), F(0x3B9CEDCC), F(0x3B03C7CF), F(0x3CB9B7E7),
     F(0x3D16C61D), F(0x3D8010CF), F(0x3DDF285C), F(0x3DFDE7DD), F(0x3DA51B22), F(0x3BFF9E26), F(0xBB23BD30),
     F(0xBB7CAAA9), F(0xBBBB11DA), F(0xBBFAA4CC), F(0xBC2BDA19), F(0xBB540634), F(0x3C35C2FB), F(0x3CA552C0),
     F(0x3CAFEA23), F(0x3CA556B7), F(0x3CB4E92B), F(0x3C775F73), F(0xBA06AD73), F(0xBC124E42), F(0x3B43A042),
     F(0x3CB19A3C), F(0x3CE7255E), F(0x3CDD1EFA), F(0x3CF2AB99)},
};

const float C3DSpeakerCore::kCrosstalkDirect[kTaps] = {
    F(0x3F44B3BC), F(0x3B8349A5), F(0xBCDC2D9E), F(0xBE14DF9F), F(0xBDBC308C), F(0x3E0ECC60), F(0x3E8090F0),
    F(0x3E009BB7), F(0xBD2FD880), F(0xBD94589D), F(0xBCBB5526), F(0xBC99471E), F(0x3E70D3A1), F(0x3B4EC779),
    F(0x3C1CF44D), F(0xBCD8B0C6), F(0xBC870E7D), F(0x3D435F48), F(0x3D9FEC2B), F(0x3D295640), F(0xBC294C8A),
    F(0xBCB10658), F(0xBB4D873F), F(0x3BD9D520), F(0x3DBBF243), F(0x3BCF1E67), F(0x3ACEB233), F(0xBC19B7E8),
    F(0xBBA3635F), F(0x3C7ABA46), F(0x3CD4C386), F(0x3C9301DB)};

const float C3DSpeakerCore::kCrosstalkCross[kTaps] = {
    F(0xBDDD650E), F(0xBD82042C), F(0x3D42103B), F(0x3D980DB4), F(0x3C10A9A5), F(0xBBD07B98), F(0xBEE2789E),
    F(0xBB11438E), F(0x3C7A80DA), F(0x3DAB847E), F(0x3D57DCA3), F(0xBDA42973), F(0xBE1424E6), F(0xBD93D4B9),
    F(0x3CC8F120), F(0x3D2B1770), F(0x3C54BC25), F(0x3C31DAC4), F(0xBE0AC27A), F(0xBAE2636B), F(0xBBBA53B0),
    F(0x3C7AD4F3), F(0x3C1898B5), F(0xBCE02087), F(0xBD38C244), F(0xBCC22A11), F(0x3BBD339D), F(0x3C4D2D5A),
    F(0x3AD60A97), F(0xBB74EEF3), F(0xBD59012E), F(0xBB689BE9)};

void C3DSpeakerCore::Init(LONG lfeToCentre_, LONG crosstalk_, LONG levelerOn_, LONG formatFlag) {
  spread = 0.0f;
  lfeToCentre = lfeToCentre_;
  crosstalk = crosstalk_;
  levelerOn = levelerOn_;
  std::memset(history, 0, sizeof(history));
  std::memset(accumulator, 0, sizeof(accumulator));
  std::memset(crosstalkHistory, 0, sizeof(crosstalkHistory));
  std::memset(centreDelay, 0, sizeof(centreDelay));
  std::memset(levelerSaved, 0, sizeof(levelerSaved));
  std::memset(output, 0, sizeof(output));
  v3d::Init3DLeveler(leveler, formatFlag);
  readyMarker = kReadyMarker;
}

void C3DSpeakerCore::SetSpread(float setting) {
  // The settings hold 0..10; anything beyond would invert the fronts.
  if (!(setting > 0.0f)) setting = 0.0f;
  if (setting > 10.0f) setting = 10.0f;
  spread = setting / 10.0f;
}

void C3DSpeakerCore::Process() {
  if (readyMarker != kReadyMarker) {
    const float keep = spread;
    Init(0, 1, 1, 1);
    spread = keep == keep && keep >= 0.0f && keep <= 1.0f ? keep : 0.0f;
  }
  const float s = spread;
  const float front = 1.0f - s;
  for (int n = 0; n < kBlock; ++n) {
    const float l = input[kL][n];
    const float r = input[kR][n];
    input[kL][n] = l * front;
    input[kLs][n] = input[kLs][n] + l * s;
    input[kR][n] = r * front;
    input[kRs][n] = input[kRs][n] + r * s;
    float c = 0.707f * input[kC][n];
    if (lfeToCentre != 0) c = c + 0.707f * input[kLfe][n];
    centre[n] = c;
  }
  std::memset(accumulator, 0, sizeof(accumulator));
  static constexpr int kSourceInput[4] = {kL, kR, kLs, kRs};
  for (int j = 0; j < 4; ++j) {
    for (int n = 0; n < kBlock; ++n) buffer[n] = static_cast<float>(history[j][n]);
    std::memcpy(buffer + kBlock, input[kSourceInput[j]], kBlock * sizeof(float));
    for (int side = 0; side < 2; ++side) {
      const float* h = kSourceFilters[kPaths[j][side].filter];
      const float* x = buffer + kPaths[j][side].offset;
      float* acc = accumulator[side];
      for (int i = 0; i < kBlock + kTaps; ++i) {
        for (int t = 0; t < kTaps; ++t) acc[i + t] += h[t] * x[i];
      }
    }
  }
  if (crosstalk != 0) {
    const float* xL = accumulator[0] + kTaps - 1;
    const float* xR = accumulator[1] + kTaps - 1;
    // A1, B1, B2, A2; all four read the cells before any is written.
    Fir32(kCrosstalkDirect, xL, crosstalkHistory[0], crossed[0]);
    Fir32(kCrosstalkCross, xR, crosstalkHistory[1], crossed[1]);
    Fir32(kCrosstalkDirect, xR, crosstalkHistory[2], crossed[2]);
    Fir32(kCrosstalkCross, xL, crosstalkHistory[3], crossed[3]);
    for (int n = 0; n < kBlock; ++n) {
      accumulator[0][kTaps + n] = crossed[0][n] + crossed[1][n];
      accumulator[1][kTaps + n] = crossed[2][n] + crossed[3][n];
    }
  }
  for (int side = 0; side < 2; ++side) {
    float* cell = accumulator[side] + kTaps;
    for (int n = 0; n < kBlock; ++n) cell[n] += n < kCentreDelay ? centreDelay[n] : centre[n - kCentreDelay];
  }
  std::memcpy(centreDelay, centre + (kBlock - kCentreDelay), kCentreDelay * sizeof(float));
  for (int j = 0; j < 4; ++j) {
    for (int n = 0; n < kBlock; ++n) history[j][n] = TruncateSample(input[kSourceInput[j]][n]);
  }
  if (levelerOn == 0) {
    for (int side = 0; side < 2; ++side) std::memcpy(output[side], accumulator[side] + kTaps, kBlock * sizeof(float));
    return;
  }
  for (int side = 0; side < 2; ++side) {
    std::memcpy(accumulator[side], levelerSaved[side], kTaps * sizeof(float));
    std::memcpy(levelerSaved[side], accumulator[side] + kBlock, kTaps * sizeof(float));
    std::memset(accumulator[side] + kBlock + kTaps, 0, (kAccumulatorCells - kBlock - kTaps) * sizeof(float));
  }
  v3d::Level3DOutput(leveler, accumulator[0], accumulator[1], output[0], output[1]);
}
