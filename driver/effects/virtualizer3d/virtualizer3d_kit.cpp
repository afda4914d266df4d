// The 3D virtualizers' shared transform, filter unit and leveler.
#include "driver/effects/virtualizer3d/virtualizer3d_kit.h"

#include "driver/effects/virtualizer3d/headphone_3d_filters.h"

#include <atomic>
#include <cmath>

namespace v3d {
namespace {

// The shared setup is built once, by whichever virtualizer starts first;
// another caller meanwhile waits on the machine's clock until it is ready.
enum SetupState : LONG { kSetupEmpty, kSetupBuilding, kSetupReady };
LONG g_setupState = kSetupEmpty;
std::atomic<IppsFFTSpec_C_32fc*> g_transform{nullptr};
Ipp32fc g_headphoneSpectra[kHeadphoneSources][2][2][kBins];

void HalfSpectrumWith(const IppsFFTSpec_C_32fc* transform, const float* samples, Ipp32fc* spectrum, Ipp32fc* work) {
  for (int n = 0; n < kBlock; ++n) work[n] = Ipp32fc{samples[n], 0.0f};
  for (int n = kBlock; n < kFftPoints; ++n) work[n] = Ipp32fc{0.0f, 0.0f};
  ippsFFTFwd_CToC_32fc_I(work, transform, nullptr);
  for (int k = 0; k < kBins; ++k) spectrum[k] = work[k];
}

void BuildHeadphoneSpectra(const IppsFFTSpec_C_32fc* transform) {
  float taps[kHeadphoneFilterTaps];
  Ipp32fc work[kFftPoints];
  for (int source = 0; source < kHeadphoneSources; ++source) {
    for (int ear = 0; ear < 2; ++ear) {
      Design3DHeadphoneFilter(source, ear, taps);
      for (int partition = 0; partition < 2; ++partition) {
        HalfSpectrumWith(transform, taps + partition * kBlock, g_headphoneSpectra[source][ear][partition], work);
      }
    }
  }
}

}  // namespace

bool Init3DFftTables() {
  for (;;) {
    const LONG state = InterlockedCompareExchange(&g_setupState, kSetupBuilding, kSetupEmpty);
    if (state == kSetupReady) return true;
    if (state == kSetupEmpty) break;
    LARGE_INTEGER pause;
    pause.QuadPart = -10000;  // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  IppsFFTSpec_C_32fc* transform = nullptr;
  if (ippsFFTInitAlloc_C_32fc(&transform, 10, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate) != ippStsNoErr) {
    InterlockedExchange(&g_setupState, kSetupEmpty);
    return false;
  }
  // The spectra are made before the transform is published.
  BuildHeadphoneSpectra(transform);
  g_transform.store(transform, std::memory_order_release);
  InterlockedExchange(&g_setupState, kSetupReady);
  return true;
}

void Free3DFftTables() {
  if (InterlockedCompareExchange(&g_setupState, kSetupBuilding, kSetupReady) != kSetupReady) return;
  ippsFFTFree_C_32fc(g_transform.exchange(nullptr, std::memory_order_acq_rel));
  InterlockedExchange(&g_setupState, kSetupEmpty);
}

const Ipp32fc* Headphone3DFilterSpectrum(int source, int ear, int partition) {
  return g_headphoneSpectra[source][ear][partition];
}

const IppsFFTSpec_C_32fc* Shared3DFftSpec() { return g_transform.load(std::memory_order_acquire); }

void RealBlockToHalfSpectrum(const float* samples, Ipp32fc* spectrum, Ipp32fc* work) {
  HalfSpectrumWith(Shared3DFftSpec(), samples, spectrum, work);
}

void HalfSpectrumAddToReal(const Ipp32fc* spectrum, float* destination, Ipp32fc* work) {
  // The inverse is the forward transform with real and imaginary parts swapped
  // on both sides; only the real part of the result is wanted.
  for (int k = 0; k < kBins; ++k) work[k] = Ipp32fc{spectrum[k].im, spectrum[k].re};
  for (int k = kBins; k < kFftPoints; ++k) {
    const Ipp32fc& mirror = spectrum[kFftPoints - k];
    work[k] = Ipp32fc{-mirror.im, mirror.re};
  }
  ippsFFTFwd_CToC_32fc_I(work, Shared3DFftSpec(), nullptr);
  constexpr float kScale = 1.0f / kFftPoints;
  for (int n = 0; n < kFftPoints; ++n) destination[n] += work[n].im * kScale;
}

void Run3DIirUnit(const IirUnit& unit) {
  const int order = unit.order;
  const float* b = unit.coefficients;
  const float* a = unit.coefficients + order + 1;  // a[0] unused
  float* pastIn = unit.state;
  float* pastOut = unit.state + order;
  float x[8];
  float y[8];
  for (int k = 0; k < order; ++k) {
    x[k] = pastIn[k];
    y[k] = pastOut[k];
  }
  for (int n = 0; n < unit.length; ++n) {
    const float in = unit.input[n];
    float acc = b[0] * in;
    for (int k = 1; k <= order; ++k) acc += b[k] * x[order - k];
    for (int k = 1; k <= order; ++k) acc -= a[k] * y[order - k];
    for (int k = 0; k + 1 < order; ++k) {
      x[k] = x[k + 1];
      y[k] = y[k + 1];
    }
    x[order - 1] = in;
    y[order - 1] = acc;
    unit.output[n] = acc;
  }
  for (int k = 0; k < order; ++k) {
    pastIn[k] = x[k];
    pastOut[k] = y[k];
  }
}

void Init3DLeveler(Level3DState& state, LONG formatFlag) {
  state.started = 0;
  state.formatFlag = formatFlag;
  state.mean = 0.0f;
  for (float& h : state.history) h = 0.0f;
  state.writeIndex = kLevelerLookAhead;
  state.readIndex = kLevelerLookAhead - 1;
  state.target = formatFlag == 1 ? 7130317.0f : 27852.8f;
}

void Level3DOutput(Level3DState& state, const float* left, const float* right, float* outLeft, float* outRight) {
  int first = 0;
  if (state.started == 0) {
    state.started = 1;
    for (int i = 0; i < kLevelerLookAhead; ++i) {
      outLeft[i] = left[i];
      outRight[i] = right[i];
    }
    first = kLevelerLookAhead;
  }
  for (int i = first; i < kBlock; ++i) {
    float peak = 0.0f;
    for (int k = i; k <= i + kLevelerLookAhead; ++k) {
      peak = std::fmax(peak, std::fabs(left[k]));
      peak = std::fmax(peak, std::fabs(right[k]));
    }
    const ULONG w = state.writeIndex % kLevelerLookAhead;
    const ULONG r = state.readIndex % kLevelerLookAhead;
    const float d = state.history[r];
    const double e = peak > d ? 0.2 : 0.01;
    const float old = state.history[w];
    state.history[w] = static_cast<float>((1.0 - e) * d + e * peak);
    state.mean += (state.history[w] - old) / kLevelerLookAhead;
    if (state.mean < 1e-11f) state.mean = 1e-11f;
    float gain = state.target / state.mean;
    if (gain > 1.0f) gain = 1.0f;
    outLeft[i] = gain * left[i];
    outRight[i] = gain * right[i];
    ++state.writeIndex;
    ++state.readIndex;
  }
}

}  // namespace v3d
