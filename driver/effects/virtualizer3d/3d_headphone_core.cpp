// C3DHeadphoneCore: fast convolution with the head-related pairs, the
// reverberator and the leveler.
#include "driver/effects/virtualizer3d/3d_headphone_core.h"

#include <cstring>

namespace {

using v3d::kBins;
using v3d::kBlock;

constexpr int kSubBlock = 128;
constexpr int kSections = 5;

struct ReverbSection {
  int start;
  int delay;
  float g1;
  float g2;
};
constexpr ReverbSection kReverbSections[2][kSections] = {
    {{0, 173, 0.8f, 1.0f}, {173, 223, 0.7f, 0.95f}, {396, 311, 0.6f, 0.9f}, {707, 382, 0.5f, 0.85f},
     {1089, 443, 0.4f, 0.8f}},
    {{0, 163, 0.8f, 1.0f}, {163, 191, 0.7f, 0.95f}, {354, 337, 0.6f, 0.9f}, {691, 439, 0.5f, 0.85f},
     {1130, 701, 0.4f, 0.8f}},
};
// Second-order low-pass feeding the reverberator: b0..b2, a0, a1, a2.
constexpr float kFeedLowPass[6] = {0.12531781f, 0.25063562f, 0.12531781f, 1.0f, -0.77997065f, 0.28124186f};

// Input plane of each source, in the order L, R, Ls, Rs, C.
constexpr int kSourceInput[5] = {C3DHeadphoneCore::kL, C3DHeadphoneCore::kR, C3DHeadphoneCore::kLs,
                                 C3DHeadphoneCore::kRs, C3DHeadphoneCore::kC};

void MultiplyAdd(const Ipp32fc* a, const Ipp32fc* b, Ipp32fc* acc) {
  for (int k = 0; k < kBins; ++k) {
    acc[k].re += a[k].re * b[k].re - a[k].im * b[k].im;
    acc[k].im += a[k].re * b[k].im + a[k].im * b[k].re;
  }
}

}  // namespace

bool C3DHeadphoneCore::Init(LONG format, LONG leveler_) {
  readyMarker = 0;
  formatFlag = format;
  levelerOn = leveler_;
  std::memset(spectrum, 0, sizeof(spectrum));
  std::memset(accumulator, 0, sizeof(accumulator));
  std::memset(overlap, 0, sizeof(overlap));
  reverberator.Init();
  std::memset(levelWindow, 0, sizeof(levelWindow));
  std::memset(output, 0, sizeof(output));
  v3d::Init3DLeveler(leveler, format);
  if (!v3d::Init3DFftTables()) return false;
  readyMarker = kReadyMarker;
  return true;
}

void C3DHeadphoneCore::Process() {
  if (readyMarker != kReadyMarker && !Init(1, 1)) {
    std::memset(output, 0, sizeof(output));
    return;
  }
  for (int n = 0; n < kBlock; ++n) {
    input[kL][n] += input[kLfe][n];
    input[kR][n] += input[kLfe][n];
  }
  std::memset(accumulator, 0, sizeof(accumulator));
  for (int ear = 0; ear < 2; ++ear) {
    std::memcpy(overlap[ear], overlap[ear] + kBlock, kBlock * sizeof(float));
    std::memset(overlap[ear] + kBlock, 0, kBlock * sizeof(float));
  }
  // The previous block through the second partition, then the new block
  // through the first.
  for (int j = 0; j < 5; ++j) {
    for (int ear = 0; ear < 2; ++ear) {
      MultiplyAdd(spectrum[j], v3d::Headphone3DFilterSpectrum(j, ear, 1), accumulator[ear]);
    }
  }
  for (int j = 0; j < 5; ++j) v3d::RealBlockToHalfSpectrum(input[kSourceInput[j]], spectrum[j], work);
  for (int j = 0; j < 5; ++j) {
    for (int ear = 0; ear < 2; ++ear) {
      MultiplyAdd(spectrum[j], v3d::Headphone3DFilterSpectrum(j, ear, 0), accumulator[ear]);
    }
  }
  for (int ear = 0; ear < 2; ++ear) v3d::HalfSpectrumAddToReal(accumulator[ear], overlap[ear], work);
  reverberator.Process(overlap[0], overlap[1], output[0], output[1]);
  if (levelerOn != 0) RunLeveler();
}

void C3DHeadphoneReverberator::Init() {
  std::memset(memory, 0, sizeof(memory));
  std::memset(feedState, 0, sizeof(feedState));
}

void C3DHeadphoneReverberator::Process(float* dryLeft, float* dryRight, float* outLeft, float* outRight) {
  float* const dryPlane[2] = {dryLeft, dryRight};
  float* const outPlane[2] = {outLeft, outRight};
  for (int i = 0; i < kBlock / kSubBlock; ++i) {
    for (int m = 0; m < 2; ++m) {
      float* cell = memory[m];
      for (const ReverbSection& s : kReverbSections[m]) {
        for (int c = s.start; c < s.start + kSubBlock; ++c) {
          const float d = cell[c + s.delay] * s.g1 + cell[c];
          cell[c] = d;
          cell[c + s.delay] = cell[c + s.delay] - d * s.g2;
        }
      }
    }
    for (int ear = 0; ear < 2; ++ear) {
      const float* own = memory[ear];
      const float* other = memory[1 - ear];
      const float* dry = dryPlane[ear] + kSubBlock * i;
      float* out = outPlane[ear] + kSubBlock * i;
      for (int n = 0; n < kSubBlock; ++n) {
        out[n] = dry[n] + 0.707f * other[C3DHeadphoneReverberator::kMemoryCells - 1 - n] + own[C3DHeadphoneReverberator::kMemoryCells + C3DHeadphoneReverberator::kTailCells - 1 - n];
      }
    }
    for (int m = 0; m < 2; ++m) {
      float* cell = memory[m];
      std::memcpy(cell + C3DHeadphoneReverberator::kMemoryCells, cell + C3DHeadphoneReverberator::kMemoryCells - kSubBlock, C3DHeadphoneReverberator::kTailCells * sizeof(float));
      std::memmove(cell + kSubBlock, cell, (C3DHeadphoneReverberator::kMemoryCells - kSubBlock) * sizeof(float));
    }
    for (int ear = 0; ear < 2; ++ear) {
      float* dry = dryPlane[ear] + kSubBlock * i;
      v3d::Run3DIirUnit({dry, kFeedLowPass, feedState[ear], dry, 2, kSubBlock});
      for (int j = 0; j < kSubBlock; ++j) memory[ear][j] = 0.2f * dry[kSubBlock - 1 - j];
    }
  }
}

void C3DHeadphoneCore::RunLeveler() {
  constexpr int kLook = v3d::kLevelerLookAhead;
  for (int ear = 0; ear < 2; ++ear) {
    std::memcpy(levelWindow[ear], levelWindow[ear] + kBlock, kLook * sizeof(float));
    std::memcpy(levelWindow[ear] + kLook, output[ear], kBlock * sizeof(float));
  }
  v3d::Level3DOutput(leveler, levelWindow[0], levelWindow[1], output[0], output[1]);
}
