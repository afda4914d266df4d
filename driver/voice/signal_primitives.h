// Signal primitives of the voice cores and the effect modules: scalar square
// root and trigonometry through the vector library, the radix-2 FFT pair for
// real signals, the square-root Hann window of the 50 % overlap-add, the
// weighted overlap-add frame steps every core shares, and two element-wise
// vector operations.
#pragma once
#include <wdm.h>

// Square root of one float through the library's in-place vector square root
// (a negative input gives NaN). The digital-output encoder uses it too.
float SqrtFloat(float x);
// Cosine and sine of one float through the library's vector cosine and sine.
float CosFloat(float x);
float SinFloat(float x);

// In-place complex DFT with a positive exponent: X[k] = sum x[n] e^(+i 2 pi n k / N),
// real parts in `re`, imaginary parts in `im`. N must be a power of two
// (2 or more); any other N leaves the arrays unchanged.
void FftComplex(float* re, float* im, int n);
// Forward DFT of the real signal in `re` (negative exponent, no scaling);
// `im` is overwritten.
void FftForwardReal(float* re, float* im, int n);
// Real part of the inverse DFT (scaled by 1/N) of the spectrum (re, im) into re.
void FftInverseReal(float* re, float* im, int n);

// Rising half over the first V values, flat middle, falling half over the
// last V: with N = 2V, w[i]^2 + w[i + V]^2 = 1 (perfect overlap-add).
void MakeSqrtHannWindow(float* window, int v, int n);

// out[i] = b[i] * a[i]; out[i] = b[i] + a[i]. `out` may be either input.
void VectorMultiply(const float* a, const float* b, float* out, int n);
void VectorAdd(const float* a, const float* b, float* out, int n);

// Empty destructor entry kept for the effect modules' interface tables.
void TrivialDestructor(void* object);

// The overlap-add frame shared by every core: frames of N = V + h samples
// (the kept V samples of the previous frames and h new ones), K = N / 2 + 1 bins.
struct WolaGeometry {
  int N;
  int h;
  int V;
  int K;
};
// frame = [kept (V), block (h)]; kept becomes the frame's last V raw samples;
// the frame is windowed and transformed into (re, im); power[k] = |X[k]|^2
// for k < K when `power` is given.
void WolaAnalyze(const WolaGeometry& g, const float* window, float* kept, const float* block, float* re, float* im,
                 float* power);
// Bins 0..K-1 of (re, im) times the gains, the conjugate mirror rebuilt,
// inverse transform, window again; out[j] = frame[j] + tail[j] for j < V,
// frame[j] for V <= j < h; tail becomes frame[h .. h + V - 1].
void WolaSynthesize(const WolaGeometry& g, const float* window, const float* gains, float* re, float* im,
                    float* tail, float* out);
