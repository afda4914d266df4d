// The signal-processing kit's transforms at the sizes the effects run them,
// side by side with FFTW's own best plan (vector code, measured planning) at
// 512 and 1024 points, and the equaliser's 101-tap FIR on one 128-sample block.
#include <fftw3.h>
#include <ipps.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "bench/side_by_side.h"

namespace {

// Deterministic, non-trivial input.
float Sample(int i) { return std::sin(0.37f * static_cast<float>(i)) + 0.25f * std::cos(1.9f * static_cast<float>(i)); }

// Interleaved single precision: the FFT virtualiser (order 9) and the 3D
// objects (order 10), out of place, no scaling.
void BM_Fft_C_32fc(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  IppsFFTSpec_C_32fc* fft = nullptr;
  if (ippsFFTInitAlloc_C_32fc(&fft, order, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate) != ippStsNoErr) {
    state.SkipWithError("transform set-up failed");
    return;
  }
  Ipp32fc* src = ippsMalloc_32fc(n);
  Ipp32fc* dst = ippsMalloc_32fc(n);
  for (int i = 0; i < n; ++i) src[i] = {Sample(i), Sample(i + n)};
  for (auto _ : state) {
    ippsFFTFwd_CToC_32fc(src, dst, fft, nullptr);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  ippsFree(src);
  ippsFree(dst);
  ippsFFTFree_C_32fc(fft);
}
BENCHMARK(BM_Fft_C_32fc)->Arg(9)->Arg(10);

// The same forward transform against FFTW planned for speed on its own
// aligned arrays; "max_rel_diff" is the largest difference between the two
// spectra relative to the spectrum's peak.
void BM_Fft_C_32fc_AgainstFftw(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  IppsFFTSpec_C_32fc* fft = nullptr;
  if (ippsFFTInitAlloc_C_32fc(&fft, order, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate) != ippStsNoErr) {
    state.SkipWithError("transform set-up failed");
    return;
  }
  Ipp32fc* src = ippsMalloc_32fc(n);
  Ipp32fc* dst = ippsMalloc_32fc(n);
  fftwf_complex* peerIn = fftwf_alloc_complex(n);
  fftwf_complex* peerOut = fftwf_alloc_complex(n);
  fftwf_plan plan = fftwf_plan_dft_1d(n, peerIn, peerOut, FFTW_FORWARD, FFTW_MEASURE);
  for (int i = 0; i < n; ++i) {
    src[i] = {Sample(i), Sample(i + n)};
    peerIn[i][0] = src[i].re;
    peerIn[i][1] = src[i].im;
  }
  kbench::SideBySide timing;
  for (auto _ : state) {
    timing.Round(
        state, [&] { ippsFFTFwd_CToC_32fc(src, dst, fft, nullptr); }, [&] { fftwf_execute(plan); });
    benchmark::DoNotOptimize(dst);
    benchmark::DoNotOptimize(peerOut);
    benchmark::ClobberMemory();
  }
  timing.Report(state);
  double peak = 0, diff = 0;
  for (int i = 0; i < n; ++i) {
    const std::complex<double> ours(dst[i].re, dst[i].im), peer(peerOut[i][0], peerOut[i][1]);
    peak = std::max(peak, std::abs(peer));
    diff = std::max(diff, std::abs(ours - peer));
  }
  state.counters["max_rel_diff"] = peak > 0 ? diff / peak : 0;
  fftwf_destroy_plan(plan);
  fftwf_free(peerIn);
  fftwf_free(peerOut);
  ippsFree(src);
  ippsFree(dst);
  ippsFFTFree_C_32fc(fft);
}
BENCHMARK(BM_Fft_C_32fc_AgainstFftw)->Arg(9)->Arg(10)->UseManualTime();

// Split single precision: the effect transform cached per size.
void BM_Fft_C_32f(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  IppsFFTSpec_C_32f* fft = nullptr;
  if (ippsFFTInitAlloc_C_32f(&fft, order, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone) != ippStsNoErr) {
    state.SkipWithError("transform set-up failed");
    return;
  }
  std::vector<Ipp32f*> arrays;
  for (int a = 0; a < 4; ++a) arrays.push_back(ippsMalloc_32f(n));
  for (int i = 0; i < n; ++i) {
    arrays[0][i] = Sample(i);
    arrays[1][i] = Sample(i + n);
  }
  for (auto _ : state) {
    ippsFFTFwd_CToC_32f(arrays[0], arrays[1], arrays[2], arrays[3], fft, nullptr);
    benchmark::DoNotOptimize(arrays[2]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  for (Ipp32f* a : arrays) ippsFree(a);
  ippsFFTFree_C_32f(fft);
}
BENCHMARK(BM_Fft_C_32f)->DenseRange(6, 12);

// Double precision with the forward result divided by N: the encoder's
// short (64) and long (128) blocks, sharing one work buffer.
void BM_Fft_C_64fc(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const int n = 1 << order;
  IppsFFTSpec_C_64fc* fft = nullptr;
  if (ippsFFTInitAlloc_C_64fc(&fft, order, IPP_FFT_DIV_FWD_BY_N, ippAlgHintAccurate) != ippStsNoErr) {
    state.SkipWithError("transform set-up failed");
    return;
  }
  int bufferSize = 0;
  ippsFFTGetBufSize_C_64fc(fft, &bufferSize);
  Ipp8u* buffer = ippsMalloc_8u(bufferSize);
  Ipp64fc* src = ippsMalloc_64fc(n);
  Ipp64fc* dst = ippsMalloc_64fc(n);
  for (int i = 0; i < n; ++i) src[i] = {Sample(i), Sample(i + n)};
  for (auto _ : state) {
    ippsFFTFwd_CToC_64fc(src, dst, fft, buffer);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  ippsFree(buffer);
  ippsFree(src);
  ippsFree(dst);
  ippsFFTFree_C_64fc(fft);
}
BENCHMARK(BM_Fft_C_64fc)->Arg(6)->Arg(7);

// In-place use goes through the transform's staging area.
void BM_Fft_C_32fc_InPlace(benchmark::State& state) {
  const int n = 1 << 10;
  IppsFFTSpec_C_32fc* fft = nullptr;
  ippsFFTInitAlloc_C_32fc(&fft, 10, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate);
  Ipp32fc* data = ippsMalloc_32fc(n);
  for (int i = 0; i < n; ++i) data[i] = {Sample(i), Sample(i + n)};
  for (auto _ : state) {
    ippsFFTFwd_CToC_32fc_I(data, fft, nullptr);
    ippsFFTInv_CToC_32fc_I(data, fft, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
  ippsFree(data);
  ippsFFTFree_C_32fc(fft);
}
BENCHMARK(BM_Fft_C_32fc_InPlace);

// The equaliser's FIR: 101 taps, one 128-sample block per call.
void BM_Fir_101Taps_128Block(benchmark::State& state) {
  constexpr int kTaps = 101;
  constexpr int kBlock = 128;
  std::vector<Ipp32f> taps(kTaps);
  for (int k = 0; k < kTaps; ++k) taps[k] = std::exp(-0.05f * k) * Sample(k);
  taps[0] = 1.0f;
  std::vector<Ipp32f> delay(kTaps, 0.0f);
  IppsFIRState_32f* fir = nullptr;
  ippsFIRInitAlloc_32f(&fir, taps.data(), kTaps, delay.data());
  std::vector<Ipp32f> src(kBlock), dst(kBlock);
  for (int i = 0; i < kBlock; ++i) src[i] = Sample(i);
  for (auto _ : state) {
    ippsFIR_32f(src.data(), dst.data(), kBlock, fir);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  ippsFIRFree_32f(fir);
}
BENCHMARK(BM_Fir_101Taps_128Block);

}  // namespace
