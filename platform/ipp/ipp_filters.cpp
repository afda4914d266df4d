// FIR and biquad-cascade IIR filters of the signal-processing stand-in.
// Plain loops; the state is allocated once at creation, so filtering never
// allocates.
#include <ipps.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "kit_object.h"

using ipp_kit::CheckObject;

// ---- Biquad cascade, transposed direct form II per section:
//   y = b0 x + z1;  z1 = b1 x - a1 y + z2;  z2 = b2 x - a2 y
// which is y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 with two state words per
// section. Delay line layout: (z1, z2) of section 0, then of section 1, ...
struct IppsIIRState_64f_ {
  struct Section {
    double b0, b1, b2, a1, a2;
  };
  uint32_t id;
  int numBq;
  Section* sections;
  double* delay;  // 2 * numBq
};

namespace {

void DestroyIir(IppsIIRState_64f* state) {
  state->id = 0;
  delete[] state->sections;
  delete[] state->delay;
  delete state;
}

// One section over a whole block: the state stays in registers, and the
// result does not depend on where blocks are split.
void RunSection(const IppsIIRState_64f_::Section& s, double* z, const double* src, double* dst, int len) {
  double z1 = z[0];
  double z2 = z[1];
  for (int i = 0; i < len; ++i) {
    double x = src[i];
    double y = s.b0 * x + z1;
    z1 = s.b1 * x - s.a1 * y + z2;
    z2 = s.b2 * x - s.a2 * y;
    dst[i] = y;
  }
  z[0] = z1;
  z[1] = z2;
}

// Up to four sections sample by sample: each section's arithmetic is the
// same as RunSection's, but a section's next sample no longer waits for the
// previous section to finish the block, so the sections' chains overlap.
template <int N>
void RunCascade(const IppsIIRState_64f_::Section* sections, double* z, const double* src, double* dst, int len) {
  double z1[N], z2[N];
  for (int s = 0; s < N; ++s) {
    z1[s] = z[2 * s];
    z2[s] = z[2 * s + 1];
  }
  for (int i = 0; i < len; ++i) {
    double x = src[i];
    for (int s = 0; s < N; ++s) {
      const IppsIIRState_64f_::Section& q = sections[s];
      const double y = q.b0 * x + z1[s];
      z1[s] = q.b1 * x - q.a1 * y + z2[s];
      z2[s] = q.b2 * x - q.a2 * y;
      x = y;
    }
    dst[i] = x;
  }
  for (int s = 0; s < N; ++s) {
    z[2 * s] = z1[s];
    z[2 * s + 1] = z2[s];
  }
}

}  // namespace

// ---- FIR. The state keeps the last tapsLen inputs (oldest first, widened
// to double, which is exact) followed by room for one chunk of new input, so
// every output is a dot product over contiguous memory. Sums are formed in
// double, taps from the oldest to the newest sample, and rounded to float
// once.
struct IppsFIRState_32f_ {
  static constexpr int kChunk = 256;
  uint32_t id;
  int tapsLen;
  float* taps;      // as the caller gave them
  double* reversed;  // taps[tapsLen - 1 - j], widened once
  double* line;     // tapsLen history + kChunk
};

namespace {

void DestroyFir(IppsFIRState_32f* state) {
  state->id = 0;
  delete[] state->taps;
  delete[] state->reversed;
  delete[] state->line;
  delete state;
}

// Output i of a chunk reads line[i + 1 .. i + n]. Sixteen outputs at a time
// keep their sums in registers while the taps go by; every sum still runs
// over the taps in order from 0.0, so the bits do not depend on the vector
// width the processor offers, and the widest one it has is used.
using Double4 = double __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default")))
void FirChunk(const double* rt, int n, const double* line, int m, float* out) {
  constexpr int kVectors = 4;  // independent sums, so the adds overlap
  constexpr int kOutputs = 4 * kVectors;
  int i = 0;
  for (; i + kOutputs <= m; i += kOutputs) {
    Double4 acc[kVectors] = {};
    const double* x = line + 1 + i;
    for (int j = 0; j < n; ++j) {
      const Double4 t = {rt[j], rt[j], rt[j], rt[j]};
      for (int v = 0; v < kVectors; ++v) {
        Double4 samples;
        std::memcpy(&samples, x + j + 4 * v, sizeof(samples));
        acc[v] += t * samples;
      }
    }
    for (int v = 0; v < kVectors; ++v) {
      for (int q = 0; q < 4; ++q) out[i + 4 * v + q] = static_cast<float>(acc[v][q]);
    }
  }
  for (; i < m; ++i) {
    double acc = 0.0;
    for (int j = 0; j < n; ++j) acc += rt[j] * line[1 + j + i];
    out[i] = static_cast<float>(acc);
  }
}

// Delay line in the caller's order (most recent first) into the history.
void LoadFirHistory(IppsFIRState_32f* state, const float* dly) {
  const int n = state->tapsLen;
  for (int k = 0; k < n; ++k) state->line[n - 1 - k] = dly != nullptr ? dly[k] : 0.0f;
}

}  // namespace

extern "C" {

IppStatus ippsIIRInitAlloc_BiQuad_64f(IppsIIRState_64f** ppState, const Ipp64f* pTaps, int numBq,
                                      const Ipp64f* pDlyLine) {
  if (ppState == nullptr || pTaps == nullptr) return ippStsNullPtrErr;
  *ppState = nullptr;
  // A bound far above any real cascade keeps 6 * numBq from overflowing.
  if (numBq <= 0 || numBq > (1 << 20)) return ippStsIIROrderErr;
  for (int s = 0; s < numBq; ++s) {
    if (pTaps[6 * s + 3] == 0.0) return ippStsDivByZeroErr;
  }
  auto* state = new (std::nothrow) IppsIIRState_64f;
  if (state == nullptr) return ippStsMemAllocErr;
  state->id = ipp_kit::kIdIir64f;
  state->numBq = numBq;
  state->sections = new (std::nothrow) IppsIIRState_64f_::Section[numBq];
  state->delay = new (std::nothrow) double[2 * static_cast<size_t>(numBq)];
  if (state->sections == nullptr || state->delay == nullptr) {
    DestroyIir(state);
    return ippStsMemAllocErr;
  }
  for (int s = 0; s < numBq; ++s) {
    const double* t = pTaps + 6 * s;
    // Sections are normalised by their a0; with a0 = 1 the taps are used as given.
    const double a0 = t[3];
    state->sections[s] = {t[0] / a0, t[1] / a0, t[2] / a0, t[4] / a0, t[5] / a0};
    state->delay[2 * s] = pDlyLine != nullptr ? pDlyLine[2 * s] : 0.0;
    state->delay[2 * s + 1] = pDlyLine != nullptr ? pDlyLine[2 * s + 1] : 0.0;
  }
  *ppState = state;
  return ippStsNoErr;
}

IppStatus ippsIIRFree_64f(IppsIIRState_64f* pState) {
  IppStatus status = CheckObject(pState, ipp_kit::kIdIir64f);
  if (status != ippStsNoErr) return status;
  DestroyIir(pState);
  return ippStsNoErr;
}

IppStatus ippsIIR_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len, IppsIIRState_64f* pState) {
  if (pSrc == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  IppStatus status = CheckObject(pState, ipp_kit::kIdIir64f);
  if (status != ippStsNoErr) return status;
  if (len <= 0) return ippStsSizeErr;
  // The first section reads the source; later ones work in place on the
  // destination. A source that partly overlaps the destination is staged.
  const size_t bytes = static_cast<size_t>(len) * sizeof(double);
  if (pSrc != pDst && ipp_kit::Overlaps(pSrc, bytes, pDst, bytes)) {
    std::memmove(pDst, pSrc, bytes);
    pSrc = pDst;
  }
  switch (pState->numBq) {
    case 1:
      RunCascade<1>(pState->sections, pState->delay, pSrc, pDst, len);
      break;
    case 2:
      RunCascade<2>(pState->sections, pState->delay, pSrc, pDst, len);
      break;
    case 3:
      RunCascade<3>(pState->sections, pState->delay, pSrc, pDst, len);
      break;
    case 4:
      RunCascade<4>(pState->sections, pState->delay, pSrc, pDst, len);
      break;
    default:
      for (int s = 0; s < pState->numBq; ++s) {
        RunSection(pState->sections[s], pState->delay + 2 * s, s == 0 ? pSrc : pDst, pDst, len);
      }
  }
  return ippStsNoErr;
}

IppStatus ippsIIR_64f_I(Ipp64f* pSrcDst, int len, IppsIIRState_64f* pState) {
  return ippsIIR_64f(pSrcDst, pSrcDst, len, pState);
}

IppStatus ippsIIRGetDlyLine_64f(const IppsIIRState_64f* pState, Ipp64f* pDlyLine) {
  if (pDlyLine == nullptr) return ippStsNullPtrErr;
  IppStatus status = CheckObject(pState, ipp_kit::kIdIir64f);
  if (status != ippStsNoErr) return status;
  std::copy(pState->delay, pState->delay + 2 * pState->numBq, pDlyLine);
  return ippStsNoErr;
}

IppStatus ippsIIRSetDlyLine_64f(IppsIIRState_64f* pState, const Ipp64f* pDlyLine) {
  IppStatus status = CheckObject(pState, ipp_kit::kIdIir64f);
  if (status != ippStsNoErr) return status;
  for (int i = 0; i < 2 * pState->numBq; ++i) pState->delay[i] = pDlyLine != nullptr ? pDlyLine[i] : 0.0;
  return ippStsNoErr;
}

IppStatus ippsFIRInitAlloc_32f(IppsFIRState_32f** ppState, const Ipp32f* pTaps, int tapsLen, const Ipp32f* pDlyLine) {
  if (ppState == nullptr || pTaps == nullptr) return ippStsNullPtrErr;
  *ppState = nullptr;
  if (tapsLen <= 0 || tapsLen > (1 << 24)) return ippStsFIRLenErr;
  auto* state = new (std::nothrow) IppsFIRState_32f;
  if (state == nullptr) return ippStsMemAllocErr;
  const size_t n = static_cast<size_t>(tapsLen);
  state->id = ipp_kit::kIdFir32f;
  state->tapsLen = tapsLen;
  state->taps = new (std::nothrow) float[n];
  state->reversed = new (std::nothrow) double[n];
  state->line = new (std::nothrow) double[n + IppsFIRState_32f::kChunk];
  if (state->taps == nullptr || state->reversed == nullptr || state->line == nullptr) {
    DestroyFir(state);
    return ippStsMemAllocErr;
  }
  for (size_t k = 0; k < n; ++k) {
    state->taps[k] = pTaps[k];
    state->reversed[n - 1 - k] = pTaps[k];
  }
  LoadFirHistory(state, pDlyLine);
  *ppState = state;
  return ippStsNoErr;
}

IppStatus ippsFIRFree_32f(IppsFIRState_32f* pState) {
  IppStatus status = CheckObject(pState, ipp_kit::kIdFir32f);
  if (status != ippStsNoErr) return status;
  DestroyFir(pState);
  return ippStsNoErr;
}

IppStatus ippsFIR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int numIters, IppsFIRState_32f* pState) {
  if (pSrc == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  IppStatus status = CheckObject(pState, ipp_kit::kIdFir32f);
  if (status != ippStsNoErr) return status;
  if (numIters <= 0) return ippStsSizeErr;

  // A source that partly overlaps the destination is moved there first.
  const size_t bytes = static_cast<size_t>(numIters) * sizeof(float);
  if (pSrc != pDst && ipp_kit::Overlaps(pSrc, bytes, pDst, bytes)) {
    std::memmove(pDst, pSrc, bytes);
    pSrc = pDst;
  }
  const int n = pState->tapsLen;
  double* line = pState->line;
  for (int done = 0; done < numIters;) {
    const int m = std::min(numIters - done, IppsFIRState_32f::kChunk);
    // Input is taken into the state before any output is written, so the
    // source may be the destination.
    std::copy(pSrc + done, pSrc + done + m, line + n);
    FirChunk(pState->reversed, n, line, m, pDst + done);
    std::memmove(line, line + m, static_cast<size_t>(n) * sizeof(double));
    done += m;
  }
  return ippStsNoErr;
}

IppStatus ippsFIR_32f_I(Ipp32f* pSrcDst, int numIters, IppsFIRState_32f* pState) {
  return ippsFIR_32f(pSrcDst, pSrcDst, numIters, pState);
}

IppStatus ippsFIRGetDlyLine_32f(const IppsFIRState_32f* pState, Ipp32f* pDlyLine) {
  if (pDlyLine == nullptr) return ippStsNullPtrErr;
  IppStatus status = CheckObject(pState, ipp_kit::kIdFir32f);
  if (status != ippStsNoErr) return status;
  const int n = pState->tapsLen;
  for (int k = 0; k < n; ++k) pDlyLine[k] = static_cast<float>(pState->line[n - 1 - k]);
  return ippStsNoErr;
}

IppStatus ippsFIRSetDlyLine_32f(IppsFIRState_32f* pState, const Ipp32f* pDlyLine) {
  IppStatus status = CheckObject(pState, ipp_kit::kIdFir32f);
  if (status != ippStsNoErr) return status;
  LoadFirHistory(pState, pDlyLine);
  return ippStsNoErr;
}

}  // extern "C"
