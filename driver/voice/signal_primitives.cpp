// Signal primitives of the voice cores: scalar maths through the vector
// library, the radix-2 FFT, the square-root Hann window and the overlap-add.
#include "driver/voice/signal_primitives.h"

#include <ipps.h>

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;

int Log2OfPowerOfTwo(int n) {
  if (n < 2 || (n & (n - 1)) != 0) return -1;
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  return bits;
}

}  // namespace

float SqrtFloat(float x) {
  float v = x;
  ippsSqrt_32f_I(&v, 1);
  return v;
}

float CosFloat(float x) {
  float y = 0.0f;
  ippsCos_32f_A24(&x, &y, 1);
  return y;
}

float SinFloat(float x) {
  float y = 0.0f;
  ippsSin_32f_A24(&x, &y, 1);
  return y;
}

void FftComplex(float* re, float* im, int n) {
  const int bits = Log2OfPowerOfTwo(n);
  if (bits < 0 || re == nullptr || im == nullptr) return;

  // Bit-reversal permutation; the reversed index advances by carrying from the top bit down.
  int j = 0;
  for (int i = 0; i < n - 1; ++i) {
    if (i < j) {
      float t = re[i];
      re[i] = re[j];
      re[j] = t;
      t = im[i];
      im[i] = im[j];
      im[j] = t;
    }
    int k = n >> 1;
    while (k <= j) {
      j -= k;
      k >>= 1;
    }
    j += k;
  }

  const float step = kTwoPi / static_cast<float>(n);
  for (int stage = 0; stage < bits; ++stage) {
    const int m = 1 << stage;  // half size of this stage's butterflies
    const int shift = bits - 1 - stage;
    for (int k = 0; k < m; ++k) {
      const float angle = step * static_cast<float>(k << shift);
      const float c = CosFloat(angle);
      const float s = SinFloat(angle);
      for (int i = k; i < n; i += 2 * m) {
        const int p = i + m;
        const float tr = re[p] * c - im[p] * s;
        const float ti = re[p] * s + im[p] * c;
        re[p] = re[i] - tr;
        im[p] = im[i] - ti;
        re[i] = re[i] + tr;
        im[i] = im[i] + ti;
      }
    }
  }
}

void FftForwardReal(float* re, float* im, int n) {
  if (Log2OfPowerOfTwo(n) < 0 || re == nullptr || im == nullptr) return;
  for (int i = 0; i < n; ++i) im[i] = 0.0f;
  FftComplex(re, im, n);
  for (int i = 0; i < n; ++i) im[i] = -im[i];
}

void FftInverseReal(float* re, float* im, int n) {
  if (Log2OfPowerOfTwo(n) < 0 || re == nullptr || im == nullptr) return;
  // With the arrays swapped the positive-exponent transform is the forward
  // one; reading it backwards gives the inverse.
  FftComplex(im, re, n);
  const float scale = 1.0f / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    re[i] = re[i] * scale;
    im[i] = -im[i] * scale;
  }
  for (int i = 1; i < n / 2; ++i) {
    const float t = re[i];
    re[i] = re[n - i];
    re[n - i] = t;
  }
}

void MakeSqrtHannWindow(float* window, int v, int n) {
  if (window == nullptr || v <= 0 || n < v) return;
  for (int i = 0; i < v; ++i) {
    window[i] = SqrtFloat((1.0f - CosFloat(static_cast<float>(i + 1) * kPi / static_cast<float>(v))) / 2.0f);
  }
  for (int i = v; i < n - v; ++i) window[i] = 1.0f;
  int b = v - 1;
  for (int j = 0; j < v && n - v + j >= 0; ++j, --b) {
    window[n - v + j] = SqrtFloat((1.0f - CosFloat(static_cast<float>(b) * kPi / static_cast<float>(v))) / 2.0f);
  }
}

void VectorMultiply(const float* a, const float* b, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = b[i] * a[i];
}

void VectorAdd(const float* a, const float* b, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = b[i] + a[i];
}

void TrivialDestructor(void*) {}

void WolaAnalyze(const WolaGeometry& g, const float* window, float* kept, const float* block, float* re, float* im,
                 float* power) {
  for (int j = 0; j < g.V; ++j) re[j] = kept[j];
  for (int j = 0; j < g.h; ++j) re[g.V + j] = block[j];
  for (int j = 0; j < g.V; ++j) kept[j] = re[g.h + j];
  for (int j = 0; j < g.N; ++j) re[j] = re[j] * window[j];
  FftForwardReal(re, im, g.N);
  if (power != nullptr) {
    for (int k = 0; k < g.K; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
  }
}

void WolaSynthesize(const WolaGeometry& g, const float* window, const float* gains, float* re, float* im,
                    float* tail, float* out) {
  for (int k = 0; k < g.K; ++k) {
    re[k] = re[k] * gains[k];
    im[k] = im[k] * gains[k];
  }
  for (int j = g.K; j < g.N; ++j) {
    re[j] = re[g.N - j];
    im[j] = -im[g.N - j];
  }
  FftInverseReal(re, im, g.N);
  for (int j = 0; j < g.N; ++j) re[j] = re[j] * window[j];
  const int overlap = g.V < g.h ? g.V : g.h;
  for (int j = 0; j < overlap; ++j) out[j] = re[j] + tail[j];
  for (int j = g.V; j < g.h; ++j) out[j] = re[j];
  for (int j = 0; j < g.V; ++j) tail[j] = re[g.h + j];
}
