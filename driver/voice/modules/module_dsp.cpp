// Small signal-processing objects of the effect modules.
#include "driver/voice/modules/module_dsp.h"

#include <cstring>

float* ModuleAllocFloats(SIZE_T count) {
  if (count == 0) return nullptr;
  auto* p = static_cast<float*>(AlignedPoolAlloc(count * sizeof(float)));
  if (p != nullptr) std::memset(p, 0, count * sizeof(float));
  return p;
}

void ModuleFreeFloats(float*& p) {
  AlignedPoolFree(p);
  p = nullptr;
}

// ---- CIirFilter ------------------------------------------------------------------------

bool CIirFilter::Create(const float* b, int nb, const float* a, int na) {
  m_Ok = false;
  if (nb < 0 || na < 0 || nb > kMaxTaps || na > kMaxTaps) return false;
  if ((nb > 0 && b == nullptr) || (na > 0 && a == nullptr)) return false;
  m_Nb = nb > 1 ? nb : 0;
  m_Na = na > 1 ? na : 0;
  for (int j = 0; j < kMaxTaps; ++j) {
    m_B[j] = j < m_Nb ? b[j] : 0.0f;
    m_A[j] = j < m_Na ? a[j] : 0.0f;
  }
  Reset();
  m_Ok = true;
  return true;
}

float* CIirFilter::Filter(float* out, const float* in, int count) {
  float* y = out != nullptr ? out : const_cast<float*>(in);
  for (int n = 0; n < count; ++n) {
    const float x = in[n];
    float acc;
    if (m_Nb > 0) {
      acc = m_B[0] * x;
      for (int j = 1; j < m_Nb; ++j) acc += m_B[j] * m_X[j - 1];
      for (int j = m_Nb - 1; j > 1; --j) m_X[j - 1] = m_X[j - 2];
      if (m_Nb > 1) m_X[0] = x;
    } else {
      acc = x;
    }
    for (int j = 1; j < m_Na; ++j) acc -= m_A[j] * m_Y[j - 1];
    for (int j = m_Na - 1; j > 1; --j) m_Y[j - 1] = m_Y[j - 2];
    if (m_Na > 1) m_Y[0] = acc;
    y[n] = acc;
  }
  return y;
}

void CIirFilter::SetCoefficients(const float* b, int nb, const float* a, int na) {
  const int wantB = nb > 1 ? nb : 0;
  const int wantA = na > 1 ? na : 0;
  if (wantB != m_Nb || wantA != m_Na) return;
  for (int j = 0; j < m_Nb; ++j) m_B[j] = b[j];
  for (int j = 0; j < m_Na; ++j) m_A[j] = a[j];
}

void CIirFilter::Reset() {
  for (int j = 0; j < kMaxTaps; ++j) {
    m_X[j] = 0.0f;
    m_Y[j] = 0.0f;
  }
}

// ---- CZeroPhaseFilter ------------------------------------------------------------------

bool CZeroPhaseFilter::Create() {
  Free();
  m_Forward = ModuleAllocFloats(kMaxBlock + kLookBack);
  m_Reversed = ModuleAllocFloats(kMaxBlock + kLookBack);
  m_Backward = ModuleAllocFloats(kMaxBlock + kLookBack);
  if (m_Forward == nullptr || m_Reversed == nullptr || m_Backward == nullptr) {
    Free();
    return false;
  }
  return true;
}

bool CZeroPhaseFilter::SetCoefficients(const float* b, int nb, const float* a, int na) {
  m_Ready = m_ForwardFilter.Create(b, nb, a, na) && m_BackwardFilter.Create(b, nb, a, na);
  return m_Ready;
}

bool CZeroPhaseFilter::Process(float* out, const float* in, int n) {
  if (!IsOk() || n < 0 || n > kMaxBlock) return false;
  const int p = kLookBack;
  m_ForwardFilter.Filter(m_Forward + p, in, n);
  for (int i = 0; i < n + p; ++i) m_Reversed[i] = m_Forward[n + p - 1 - i];
  m_BackwardFilter.Filter(m_Backward, m_Reversed, n + p);
  for (int i = 0; i < n; ++i) out[i] = m_Backward[p + n - 1 - i];
  std::memmove(m_Forward, m_Forward + n, p * sizeof(float));
  return true;
}

void CZeroPhaseFilter::Reset() {
  if (m_Forward != nullptr) {
    std::memset(m_Forward, 0, (kMaxBlock + kLookBack) * sizeof(float));
    std::memset(m_Reversed, 0, (kMaxBlock + kLookBack) * sizeof(float));
    std::memset(m_Backward, 0, (kMaxBlock + kLookBack) * sizeof(float));
  }
  m_ForwardFilter.Reset();
  m_BackwardFilter.Reset();
}

void CZeroPhaseFilter::Free() {
  ModuleFreeFloats(m_Forward);
  ModuleFreeFloats(m_Reversed);
  ModuleFreeFloats(m_Backward);
  m_Ready = false;
}

// ---- CDelayLine ------------------------------------------------------------------------

bool CDelayLine::Create(int delay, int block) {
  Free();
  if (delay < 0 || block <= 0) return false;
  m_Buffer = ModuleAllocFloats(static_cast<SIZE_T>(delay) + block);
  if (m_Buffer == nullptr) return false;
  m_Delay = delay;
  m_Block = block;
  return true;
}

const float* CDelayLine::Push(const float* in, int count) {
  if (count > m_Block) count = m_Block;
  std::memmove(m_Buffer, m_Buffer + count, m_Delay * sizeof(float));
  std::memcpy(m_Buffer + m_Delay, in, count * sizeof(float));
  return m_Buffer;
}

void CDelayLine::Reset() {
  if (m_Buffer != nullptr) std::memset(m_Buffer, 0, (static_cast<SIZE_T>(m_Delay) + m_Block) * sizeof(float));
}

void CDelayLine::Free() {
  ModuleFreeFloats(m_Buffer);
  m_Delay = 0;
  m_Block = 0;
}

// ---- Vector routines -------------------------------------------------------------------

void PowerSpectrum(const float* re, const float* im, float* out, int count) {
  for (int k = 0; k < count; ++k) out[k] = re[k] * re[k] + im[k] * im[k];
}

void DownmixToStereoPair(float* left, float* right, const float* const* in, int inCount, int n, float divisor) {
  const float inv = 1.0f / divisor;
  for (int i = 0; i < n; ++i) {
    const float c = 0.707f * in[2][i];
    float l = (c + in[0][i] + in[3][i] + in[4][i]) / divisor;
    float r = (c + in[1][i] + in[3][i] + in[5][i]) / divisor;
    if (inCount == 8) {
      l += in[6][i] * inv;
      r += in[7][i] * inv;
    }
    left[i] = l;
    right[i] = r;
  }
}

void DownmixToStereo(float* const* out, const float* const* in, int inCount, int n, float divisor) {
  DownmixToStereoPair(out[0], out[1], in, inCount, n, divisor);
}

void PassThroughOrDownmix(float* const* out, int outCount, const float* const* in, int inCount, int n, float divisor) {
  // The fold-down reads planes 0..5 (and 6, 7): with 3 to 5 planes it would
  // read planes that do not exist, so those counts are copied instead.
  if (inCount > 2 && outCount == 2 && (inCount == 6 || inCount == 8)) {
    DownmixToStereo(out, in, inCount, n, divisor);
    return;
  }
  for (int c = 0; c < outCount; ++c) {
    if (c < inCount) {
      if (out[c] != in[c]) std::memmove(out[c], in[c], n * sizeof(float));
    } else {
      std::memset(out[c], 0, n * sizeof(float));
    }
  }
}

void ScaleVector(float* y, const float* x, float g, int n) {
  for (int i = 0; i < n; ++i) y[i] = g * x[i];
}

void WeightedSum(float* y, const float* x, float a, const float* z, float b, int n) {
  for (int i = 0; i < n; ++i) y[i] = a * x[i] + b * z[i];
}

void ScaledAdd(float* y, const float* x, float a, const float* z, int n) {
  for (int i = 0; i < n; ++i) y[i] = a * x[i] + z[i];
}
