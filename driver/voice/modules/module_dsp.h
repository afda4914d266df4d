// Small signal-processing objects of the effect modules: a direct-form IIR
// filter, a block-wise forward-backward (zero-phase) IIR filter with a fixed
// look-back, a block delay line, the power spectrum and the channel fold-downs.
// Everything lives in aligned engine pool; nothing here allocates while it processes.
#pragma once
#include <wdm.h>

#include <new>

#include "driver/engine/aligned_pool.h"

// Zeroed float array from the engine's aligned pool; null when the pool is short.
float* ModuleAllocFloats(SIZE_T count);
void ModuleFreeFloats(float*& p);

// Objects of the effect modules live in the engine's aligned pool.
template <typename T, typename... Args>
T* ModuleNew(Args&&... args) {
  void* p = AlignedPoolAlloc(sizeof(T));
  if (p == nullptr) return nullptr;
  return new (p) T(static_cast<Args&&>(args)...);
}
template <typename T>
void ModuleDelete(T*& p) {
  if (p == nullptr) return;
  p->~T();
  AlignedPoolFree(p);
  p = nullptr;
}

// y[n] = sum b[j] x[n-j] - sum a[j] y[n-j]; a[0] is taken as 1 and not read.
class CIirFilter {
 public:
  static constexpr int kMaxTaps = 8;
  // A numerator is used only when nb > 1 and a denominator only when na > 1;
  // with neither the filter passes its input through. False for counts above kMaxTaps.
  bool Create(const float* b, int nb, const float* a, int na);
  // Writes to out, or in place when out is null; returns the output pointer.
  float* Filter(float* out, const float* in, int count);
  // Replaces the taps only when both counts match; the histories stay.
  void SetCoefficients(const float* b, int nb, const float* a, int na);
  void Reset();
  bool IsOk() const { return m_Ok; }

 private:
  bool m_Ok = false;
  int m_Nb = 0;
  int m_Na = 0;
  float m_B[kMaxTaps] = {};
  float m_A[kMaxTaps] = {};
  float m_X[kMaxTaps] = {};  // past inputs, newest first
  float m_Y[kMaxTaps] = {};  // past outputs, newest first
};

// Forward-backward IIR filtering block by block: every output sample has seen
// P samples of look-ahead in the backward pass, so the output is P samples late.
class CZeroPhaseFilter {
 public:
  static constexpr int kMaxBlock = 1024;
  static constexpr int kLookBack = 64;
  ~CZeroPhaseFilter() { Free(); }
  bool Create();
  bool SetCoefficients(const float* b, int nb, const float* a, int na);
  // n <= kMaxBlock; a larger n leaves out untouched and returns false.
  bool Process(float* out, const float* in, int n);
  void Reset();
  void Free();
  int Delay() const { return kLookBack; }
  bool IsOk() const { return m_Forward != nullptr && m_Ready; }

 private:
  bool m_Ready = false;
  CIirFilter m_ForwardFilter;
  CIirFilter m_BackwardFilter;
  float* m_Forward = nullptr;   // kMaxBlock + P
  float* m_Reversed = nullptr;  // kMaxBlock + P
  float* m_Backward = nullptr;  // kMaxBlock + P
};

// The input delayed by D samples, for blocks of n.
class CDelayLine {
 public:
  ~CDelayLine() { Free(); }
  bool Create(int delay, int block);
  // Pushes `count` (<= block) samples; returns the same count of delayed samples.
  const float* Push(const float* in, int count);
  void Reset();
  void Free();
  int Delay() const { return m_Delay; }
  bool IsOk() const { return m_Buffer != nullptr; }

 private:
  int m_Delay = 0;
  int m_Block = 0;
  float* m_Buffer = nullptr;
};

// out[k] = re[k]^2 + im[k]^2.
void PowerSpectrum(const float* re, const float* im, float* out, int count);
// left = (0.707 c2 + c0 + c3 + c4) / divisor, right = (0.707 c2 + c1 + c3 + c5) / divisor,
// with 8 inputs c6 / divisor joins the left and c7 / divisor the right. Needs 6 or 8 inputs.
void DownmixToStereoPair(float* left, float* right, const float* const* in, int inCount, int n, float divisor);
void DownmixToStereo(float* const* out, const float* const* in, int inCount, int n, float divisor);
// 1 or 2 inputs copy; more inputs and 2 outputs fold down; otherwise channel i
// copies input i, or silence where there is no input i.
void PassThroughOrDownmix(float* const* out, int outCount, const float* const* in, int inCount, int n, float divisor);
void ScaleVector(float* y, const float* x, float g, int n);
void WeightedSum(float* y, const float* x, float a, const float* z, float b, int n);
void ScaledAdd(float* y, const float* x, float a, const float* z, int n);
