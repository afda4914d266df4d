// Complex FFTs and DFTs of the signal-processing stand-in, on FFTW3.
// One out-of-place FFTW plan per direction is made when the transform is made;
// every call runs that same plan, on the caller's arrays when they sit as the
// plan expects and through the transform's own aligned area otherwise, so the
// result does not depend on buffer alignment, in-place use or instance.
#include <fftw3.h>
#include <ipps.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "kit_object.h"

namespace ipp_kit {
namespace {

// FFTW_ESTIMATE: plans chosen by fixed rules, never by timing, so they are
// the same on every run. Single precision uses the processor's vector code
// (its bits may differ between processor types, never between runs); double
// precision keeps the scalar code paths, whose bits are the same everywhere,
// because the AC-3 encoder's output bytes follow them.
constexpr unsigned kVectorPlanFlags = FFTW_ESTIMATE;
constexpr unsigned kScalarPlanFlags = FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_NO_SIMD;

constexpr int kMaxFftOrder = 24;
constexpr int kMaxDftLength = 1 << kMaxFftOrder;

// FFTW's planner is not thread-safe; executing a finished plan is.
std::mutex& PlannerLock() {
  static std::mutex lock;
  return lock;
}

template <typename Real>
struct Fftw;

template <>
struct Fftw<float> {
  using Plan = fftwf_plan;
  using Complex = fftwf_complex;
  // Vector plans run only on arrays whose alignment is the one planned for.
  static constexpr bool kAlignmentMatters = true;
  static int AlignmentOf(const void* p) { return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))); }
  static Plan PlanDft(int n, Complex* in, Complex* out, int sign) {
    return fftwf_plan_dft_1d(n, in, out, sign, kVectorPlanFlags);
  }
  static Plan PlanSplit(int n, float* ri, float* ii, float* ro, float* io) {
    fftwf_iodim dim{n, 1, 1};
    return fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, ri, ii, ro, io, kVectorPlanFlags);
  }
  static void Execute(Plan p, Complex* in, Complex* out) { fftwf_execute_dft(p, in, out); }
  static void ExecuteSplit(Plan p, float* ri, float* ii, float* ro, float* io) {
    fftwf_execute_split_dft(p, ri, ii, ro, io);
  }
  static void Destroy(Plan p) { fftwf_destroy_plan(p); }
};

template <>
struct Fftw<double> {
  using Plan = fftw_plan;
  using Complex = fftw_complex;
  static constexpr bool kAlignmentMatters = false;
  static int AlignmentOf(const void*) { return 0; }
  static Plan PlanDft(int n, Complex* in, Complex* out, int sign) {
    return fftw_plan_dft_1d(n, in, out, sign, kScalarPlanFlags);
  }
  static Plan PlanSplit(int n, double* ri, double* ii, double* ro, double* io) {
    fftw_iodim dim{n, 1, 1};
    return fftw_plan_guru_split_dft(1, &dim, 0, nullptr, ri, ii, ro, io, kScalarPlanFlags);
  }
  static void Execute(Plan p, Complex* in, Complex* out) { fftw_execute_dft(p, in, out); }
  static void ExecuteSplit(Plan p, double* ri, double* ii, double* ro, double* io) {
    fftw_execute_split_dft(p, ri, ii, ro, io);
  }
  static void Destroy(Plan p) { fftw_destroy_plan(p); }
};

enum class Layout { kInterleaved, kSplit };

}  // namespace

// The common body of every FFT and DFT object. `id` stays the first field.
template <typename Real>
struct Transform {
  using Plan = typename Fftw<Real>::Plan;

  uint32_t id;
  int length;
  Layout layout;
  Real forwardScale;
  Real inverseScale;
  bool scaleForward;
  bool scaleInverse;
  Plan forward;
  Plan inverse;  // null for the split layout: its inverse swaps real and imaginary parts
  // Staging area of 4 * length reals, laid out as the plans were made on it:
  // input at 0 (split: real, then imaginary), output at 2 * length. Calls whose
  // arrays overlap or sit at another alignment go through it; a second caller
  // of the same transform at the same moment gets its own.
  Real* scratch;
  mutable std::atomic<bool> scratchBusy;
};

namespace {

// Lends the transform's staging area, or a fresh block when it is in use.
template <typename Real>
class ScratchLease {
 public:
  explicit ScratchLease(const Transform<Real>& t) : t_(t) {}
  ~ScratchLease() {
    if (own_ != nullptr) FreeAligned(own_);
    if (borrowed_) t_.scratchBusy.store(false, std::memory_order_release);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  Real* Take() {
    if (!t_.scratchBusy.exchange(true, std::memory_order_acquire)) {
      borrowed_ = true;
      return t_.scratch;
    }
    own_ = static_cast<Real*>(AllocateAligned(4 * static_cast<size_t>(t_.length) * sizeof(Real)));
    return own_;
  }

 private:
  const Transform<Real>& t_;
  bool borrowed_ = false;
  Real* own_ = nullptr;
};

template <typename Real>
void Scale(Real* data, size_t count, Real factor) {
  for (size_t i = 0; i < count; ++i) data[i] *= factor;
}

template <typename Real>
void DestroyTransform(Transform<Real>* t) {
  {
    std::lock_guard<std::mutex> guard(PlannerLock());
    if (t->forward != nullptr) Fftw<Real>::Destroy(t->forward);
    if (t->inverse != nullptr) Fftw<Real>::Destroy(t->inverse);
  }
  FreeAligned(t->scratch);
  t->id = 0;
}

bool ValidFlag(int flag) {
  return flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_DIV_BY_SQRTN ||
         flag == IPP_FFT_NODIV_BY_ANY;
}

// Makes the plans and the staging area of a new transform; false when out of memory.
template <typename Real>
bool BuildTransform(Transform<Real>* t, uint32_t id, int length, int flag, Layout layout) {
  t->id = id;
  t->length = length;
  t->layout = layout;
  t->scaleForward = flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_BY_SQRTN;
  t->scaleInverse = flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_DIV_BY_SQRTN;
  double factor = flag == IPP_FFT_DIV_BY_SQRTN ? 1.0 / std::sqrt(static_cast<double>(length))
                                               : 1.0 / static_cast<double>(length);
  t->forwardScale = t->scaleForward ? static_cast<Real>(factor) : Real(1);
  t->inverseScale = t->scaleInverse ? static_cast<Real>(factor) : Real(1);
  t->forward = nullptr;
  t->inverse = nullptr;
  t->scratchBusy.store(false, std::memory_order_relaxed);

  const size_t n = static_cast<size_t>(length);
  t->scratch = static_cast<Real*>(AllocateAligned(4 * n * sizeof(Real)));
  // Plans are made out of place on the staging area's two halves, so staged
  // arrays always have the alignment the plans expect.
  if (t->scratch != nullptr) {
    std::lock_guard<std::mutex> guard(PlannerLock());
    Real* planIn = t->scratch;
    Real* planOut = t->scratch + 2 * n;
    if (layout == Layout::kInterleaved) {
      auto* in = reinterpret_cast<typename Fftw<Real>::Complex*>(planIn);
      auto* out = reinterpret_cast<typename Fftw<Real>::Complex*>(planOut);
      t->forward = Fftw<Real>::PlanDft(length, in, out, FFTW_FORWARD);
      t->inverse = Fftw<Real>::PlanDft(length, in, out, FFTW_BACKWARD);
    } else {
      t->forward = Fftw<Real>::PlanSplit(length, planIn, planIn + n, planOut, planOut + n);
    }
  }
  bool ok = t->scratch != nullptr && t->forward != nullptr && (layout == Layout::kSplit || t->inverse != nullptr);
  if (!ok) DestroyTransform(t);
  return ok;
}

// InitAlloc for every transform kind: checks, then builds a new one.
template <typename Object, typename Real>
IppStatus CreateTransform(Object** ppSpec, uint32_t id, int length, int flag, Layout layout) {
  if (ppSpec == nullptr) return ippStsNullPtrErr;
  *ppSpec = nullptr;
  if (!ValidFlag(flag)) return ippStsFftFlagErr;
  Object* object = new (std::nothrow) Object;
  if (object == nullptr) return ippStsMemAllocErr;
  if (!BuildTransform<Real>(object, id, length, flag, layout)) {
    delete object;
    return ippStsMemAllocErr;
  }
  *ppSpec = object;
  return ippStsNoErr;
}

template <typename Object>
IppStatus CreateFft(Object** ppSpec, uint32_t id, int order, int flag, Layout layout) {
  if (ppSpec == nullptr) return ippStsNullPtrErr;
  *ppSpec = nullptr;
  if (order < 0 || order > kMaxFftOrder) return ippStsFftOrderErr;
  return CreateTransform<Object, decltype(Object::forwardScale)>(ppSpec, id, 1 << order, flag, layout);
}

template <typename Object>
IppStatus CreateDft(Object** ppSpec, uint32_t id, int length, int flag) {
  if (ppSpec == nullptr) return ippStsNullPtrErr;
  *ppSpec = nullptr;
  if (length <= 0 || length > kMaxDftLength) return ippStsSizeErr;
  return CreateTransform<Object, decltype(Object::forwardScale)>(ppSpec, id, length, flag, Layout::kInterleaved);
}

template <typename Object>
IppStatus FreeTransform(Object* object, uint32_t id) {
  IppStatus status = CheckObject(object, id);
  if (status != ippStsNoErr) return status;
  DestroyTransform(static_cast<Transform<decltype(Object::forwardScale)>*>(object));
  delete object;
  return ippStsNoErr;
}

template <typename Object>
IppStatus BufferSize(const Object* object, uint32_t id, int* pSize) {
  if (pSize == nullptr) return ippStsNullPtrErr;
  IppStatus status = CheckObject(object, id);
  if (status != ippStsNoErr) return status;
  // The transform stages through its own area and never touches a caller's work
  // buffer; the size reported is one complex array, so a caller that
  // allocates one still gets a usable block.
  *pSize = static_cast<int>(2 * static_cast<size_t>(object->length) * sizeof(object->forwardScale));
  return ippStsNoErr;
}

// True when the caller's array cannot be handed to the plan directly: its
// alignment is not the one of the staging slot the plan was made on.
template <typename Real>
bool NeedsStaging(const void* array, const Real* slot) {
  if constexpr (!Fftw<Real>::kAlignmentMatters) {
    return false;
  } else {
    return Fftw<Real>::AlignmentOf(array) != Fftw<Real>::AlignmentOf(slot);
  }
}

// Interleaved complex arrays; C is Ipp32fc or Ipp64fc.
template <typename Real, typename C>
IppStatus RunInterleaved(const Transform<Real>* t, uint32_t id, const C* src, C* dst, bool forward) {
  if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
  IppStatus status = CheckObject(t, id);
  if (status != ippStsNoErr) return status;
  using Complex = typename Fftw<Real>::Complex;
  static_assert(sizeof(C) == sizeof(Complex), "complex layouts differ");

  const size_t n = static_cast<size_t>(t->length);
  const size_t bytes = n * sizeof(C);
  const Real* planIn = t->scratch;
  const Real* planOut = t->scratch + 2 * n;
  const bool stageIn = Overlaps(src, bytes, dst, bytes) || NeedsStaging(src, planIn);
  const bool stageOut = NeedsStaging(dst, planOut);
  // FFTW reads an out-of-place plan's input without changing it.
  auto* in = reinterpret_cast<Complex*>(const_cast<C*>(src));
  auto* out = reinterpret_cast<Complex*>(dst);
  ScratchLease<Real> lease(*t);
  Real* area = nullptr;
  if (stageIn || stageOut) {
    area = lease.Take();
    if (area == nullptr) return ippStsMemAllocErr;
  }
  if (stageIn) {
    std::memcpy(area, src, bytes);
    in = reinterpret_cast<Complex*>(area);
  }
  if (stageOut) out = reinterpret_cast<Complex*>(area + 2 * n);
  Fftw<Real>::Execute(forward ? t->forward : t->inverse, in, out);
  if (stageOut) std::memcpy(dst, area + 2 * n, bytes);
  if (forward ? t->scaleForward : t->scaleInverse) {
    Scale(reinterpret_cast<Real*>(dst), 2 * n, forward ? t->forwardScale : t->inverseScale);
  }
  return ippStsNoErr;
}

IppStatus RunSplit(const Transform<float>* t, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                   bool forward) {
  if (srcRe == nullptr || srcIm == nullptr || dstRe == nullptr || dstIm == nullptr) return ippStsNullPtrErr;
  IppStatus status = CheckObject(t, kIdFftC32f);
  if (status != ippStsNoErr) return status;

  const size_t n = static_cast<size_t>(t->length);
  const size_t bytes = n * sizeof(float);
  // The inverse is the forward transform with real and imaginary parts
  // exchanged on both sides; the plan's four arrays are taken in that order.
  const float* in[2] = {forward ? srcRe : srcIm, forward ? srcIm : srcRe};
  float* out[2] = {forward ? dstRe : dstIm, forward ? dstIm : dstRe};
  const float* slot[4] = {t->scratch, t->scratch + n, t->scratch + 2 * n, t->scratch + 3 * n};
  bool stageIn = false;
  for (const float* source : in) {
    for (const float* destination : out) stageIn = stageIn || Overlaps(source, bytes, destination, bytes);
  }
  stageIn = stageIn || NeedsStaging(in[0], slot[0]) || NeedsStaging(in[1], slot[1]);
  const bool stageOut = NeedsStaging(out[0], slot[2]) || NeedsStaging(out[1], slot[3]);
  float* run[4] = {const_cast<float*>(in[0]), const_cast<float*>(in[1]), out[0], out[1]};
  ScratchLease<float> lease(*t);
  float* area = nullptr;
  if (stageIn || stageOut) {
    area = lease.Take();
    if (area == nullptr) return ippStsMemAllocErr;
  }
  if (stageIn) {
    std::memcpy(area, in[0], bytes);
    std::memcpy(area + n, in[1], bytes);
    run[0] = area;
    run[1] = area + n;
  }
  if (stageOut) {
    run[2] = area + 2 * n;
    run[3] = area + 3 * n;
  }
  Fftw<float>::ExecuteSplit(t->forward, run[0], run[1], run[2], run[3]);
  if (stageOut) {
    std::memcpy(out[0], run[2], bytes);
    std::memcpy(out[1], run[3], bytes);
  }
  if (forward ? t->scaleForward : t->scaleInverse) {
    float factor = forward ? t->forwardScale : t->inverseScale;
    Scale(dstRe, n, factor);
    Scale(dstIm, n, factor);
  }
  return ippStsNoErr;
}

}  // namespace
}  // namespace ipp_kit

using ipp_kit::Layout;
using ipp_kit::Transform;

struct IppsFFTSpec_C_32fc_ : Transform<float> {};
struct IppsFFTSpec_C_32f_ : Transform<float> {};
struct IppsFFTSpec_C_64fc_ : Transform<double> {};
struct IppsDFTSpec_C_32fc_ : Transform<float> {};
struct IppsDFTSpec_C_64fc_ : Transform<double> {};

extern "C" {

// ---- FFT, single precision, interleaved.
IppStatus ippsFFTInitAlloc_C_32fc(IppsFFTSpec_C_32fc** ppSpec, int order, int flag, IppHintAlgorithm) {
  return ipp_kit::CreateFft(ppSpec, ipp_kit::kIdFftC32fc, order, flag, Layout::kInterleaved);
}
IppStatus ippsFFTFree_C_32fc(IppsFFTSpec_C_32fc* pSpec) { return ipp_kit::FreeTransform(pSpec, ipp_kit::kIdFftC32fc); }
IppStatus ippsFFTGetBufSize_C_32fc(const IppsFFTSpec_C_32fc* pSpec, int* pSize) {
  return ipp_kit::BufferSize(pSpec, ipp_kit::kIdFftC32fc, pSize);
}
IppStatus ippsFFTFwd_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, const IppsFFTSpec_C_32fc* pSpec, Ipp8u*) {
  return ipp_kit::RunInterleaved<float>(pSpec, ipp_kit::kIdFftC32fc, pSrc, pDst, true);
}
IppStatus ippsFFTInv_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, const IppsFFTSpec_C_32fc* pSpec, Ipp8u*) {
  return ipp_kit::RunInterleaved<float>(pSpec, ipp_kit::kIdFftC32fc, pSrc, pDst, false);
}
IppStatus ippsFFTFwd_CToC_32fc_I(Ipp32fc* pSrcDst, const IppsFFTSpec_C_32fc* pSpec, Ipp8u* pBuffer) {
  return ippsFFTFwd_CToC_32fc(pSrcDst, pSrcDst, pSpec, pBuffer);
}
IppStatus ippsFFTInv_CToC_32fc_I(Ipp32fc* pSrcDst, const IppsFFTSpec_C_32fc* pSpec, Ipp8u* pBuffer) {
  return ippsFFTInv_CToC_32fc(pSrcDst, pSrcDst, pSpec, pBuffer);
}

// ---- FFT, single precision, split arrays.
IppStatus ippsFFTInitAlloc_C_32f(IppsFFTSpec_C_32f** ppSpec, int order, int flag, IppHintAlgorithm) {
  return ipp_kit::CreateFft(ppSpec, ipp_kit::kIdFftC32f, order, flag, Layout::kSplit);
}
IppStatus ippsFFTFree_C_32f(IppsFFTSpec_C_32f* pSpec) { return ipp_kit::FreeTransform(pSpec, ipp_kit::kIdFftC32f); }
IppStatus ippsFFTGetBufSize_C_32f(const IppsFFTSpec_C_32f* pSpec, int* pSize) {
  return ipp_kit::BufferSize(pSpec, ipp_kit::kIdFftC32f, pSize);
}
IppStatus ippsFFTFwd_CToC_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32f* pDstRe, Ipp32f* pDstIm,
                              const IppsFFTSpec_C_32f* pSpec, Ipp8u*) {
  return ipp_kit::RunSplit(pSpec, pSrcRe, pSrcIm, pDstRe, pDstIm, true);
}
IppStatus ippsFFTInv_CToC_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32f* pDstRe, Ipp32f* pDstIm,
                              const IppsFFTSpec_C_32f* pSpec, Ipp8u*) {
  return ipp_kit::RunSplit(pSpec, pSrcRe, pSrcIm, pDstRe, pDstIm, false);
}

// ---- FFT, double precision, interleaved.
IppStatus ippsFFTInitAlloc_C_64fc(IppsFFTSpec_C_64fc** ppSpec, int order, int flag, IppHintAlgorithm) {
  return ipp_kit::CreateFft(ppSpec, ipp_kit::kIdFftC64fc, order, flag, Layout::kInterleaved);
}
IppStatus ippsFFTFree_C_64fc(IppsFFTSpec_C_64fc* pSpec) { return ipp_kit::FreeTransform(pSpec, ipp_kit::kIdFftC64fc); }
IppStatus ippsFFTGetBufSize_C_64fc(const IppsFFTSpec_C_64fc* pSpec, int* pSize) {
  return ipp_kit::BufferSize(pSpec, ipp_kit::kIdFftC64fc, pSize);
}
IppStatus ippsFFTFwd_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const IppsFFTSpec_C_64fc* pSpec, Ipp8u*) {
  return ipp_kit::RunInterleaved<double>(pSpec, ipp_kit::kIdFftC64fc, pSrc, pDst, true);
}
IppStatus ippsFFTInv_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const IppsFFTSpec_C_64fc* pSpec, Ipp8u*) {
  return ipp_kit::RunInterleaved<double>(pSpec, ipp_kit::kIdFftC64fc, pSrc, pDst, false);
}
IppStatus ippsFFTFwd_CToC_64fc_I(Ipp64fc* pSrcDst, const IppsFFTSpec_C_64fc* pSpec, Ipp8u* pBuffer) {
  return ippsFFTFwd_CToC_64fc(pSrcDst, pSrcDst, pSpec, pBuffer);
}
IppStatus ippsFFTInv_CToC_64fc_I(Ipp64fc* pSrcDst, const IppsFFTSpec_C_64fc* pSpec, Ipp8u* pBuffer) {
  return ippsFFTInv_CToC_64fc(pSrcDst, pSrcDst, pSpec, pBuffer);
}

// ---- DFT of any length.
IppStatus ippsDFTInitAlloc_C_32fc(IppsDFTSpec_C_32fc** ppSpec, int length, int flag, IppHintAlgorithm) {
  return ipp_kit::CreateDft(ppSpec, ipp_kit::kIdDftC32fc, length, flag);
}
IppStatus ippsDFTFree_C_32fc(IppsDFTSpec_C_32fc* pSpec) { return ipp_kit::FreeTransform(pSpec, ipp_kit::kIdDftC32fc); }
IppStatus ippsDFTGetBufSize_C_32fc(const IppsDFTSpec_C_32fc* pSpec, int* pSize) {
  return ipp_kit::BufferSize(pSpec, ipp_kit::kIdDftC32fc, pSize);
}
IppStatus ippsDFTFwd_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, const IppsDFTSpec_C_32fc* pSpec, Ipp8u*) {
  return ipp_kit::RunInterleaved<float>(pSpec, ipp_kit::kIdDftC32fc, pSrc, pDst, true);
}
IppStatus ippsDFTInv_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, const IppsDFTSpec_C_32fc* pSpec, Ipp8u*) {
  return ipp_kit::RunInterleaved<float>(pSpec, ipp_kit::kIdDftC32fc, pSrc, pDst, false);
}

IppStatus ippsDFTInitAlloc_C_64fc(IppsDFTSpec_C_64fc** ppSpec, int length, int flag, IppHintAlgorithm) {
  return ipp_kit::CreateDft(ppSpec, ipp_kit::kIdDftC64fc, length, flag);
}
IppStatus ippsDFTFree_C_64fc(IppsDFTSpec_C_64fc* pSpec) { return ipp_kit::FreeTransform(pSpec, ipp_kit::kIdDftC64fc); }
IppStatus ippsDFTGetBufSize_C_64fc(const IppsDFTSpec_C_64fc* pSpec, int* pSize) {
  return ipp_kit::BufferSize(pSpec, ipp_kit::kIdDftC64fc, pSize);
}
IppStatus ippsDFTFwd_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const IppsDFTSpec_C_64fc* pSpec, Ipp8u*) {
  return ipp_kit::RunInterleaved<double>(pSpec, ipp_kit::kIdDftC64fc, pSrc, pDst, true);
}
IppStatus ippsDFTInv_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const IppsDFTSpec_C_64fc* pSpec, Ipp8u*) {
  return ipp_kit::RunInterleaved<double>(pSpec, ipp_kit::kIdDftC64fc, pSrc, pDst, false);
}

}  // extern "C"
