// Vector operations of the signal-processing stand-in: dot product, absolute
// value, maximum, square root, cosine and sine, and the block fills and copies. Plain loops in
// a fixed order, so results are the same on every build.
#include <ipps.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

template <typename T>
IppStatus CheckVector(const T* p, int len) {
  if (p == nullptr) return ippStsNullPtrErr;
  return len > 0 ? ippStsNoErr : ippStsSizeErr;
}

// Four running sums over interleaved elements, added pairwise at the end:
// a fixed order the compiler can keep in vector registers.
template <typename T>
double DotProduct(const T* a, const T* b, int len) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int i = 0;
  for (; i + 4 <= len; i += 4) {
    s0 += static_cast<double>(a[i]) * b[i];
    s1 += static_cast<double>(a[i + 1]) * b[i + 1];
    s2 += static_cast<double>(a[i + 2]) * b[i + 2];
    s3 += static_cast<double>(a[i + 3]) * b[i + 3];
  }
  for (; i < len; ++i) s0 += static_cast<double>(a[i]) * b[i];
  return (s0 + s1) + (s2 + s3);
}

template <typename T>
IppStatus Sqrt(const T* src, T* dst, int len) {
  if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  bool negative = false;
  for (int i = 0; i < len; ++i) {
    T x = src[i];
    if (x < 0) {
      negative = true;
      dst[i] = std::numeric_limits<T>::quiet_NaN();
    } else {
      dst[i] = std::sqrt(x);
    }
  }
  return negative ? ippStsSqrtNegArg : ippStsNoErr;
}

template <typename T>
IppStatus Abs(const T* src, T* dst, int len) {
  if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  for (int i = 0; i < len; ++i) dst[i] = std::fabs(src[i]);
  return ippStsNoErr;
}

template <typename T>
IppStatus Max(const T* src, int len, T* pMax) {
  if (src == nullptr || pMax == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  T m = src[0];
  for (int i = 1; i < len; ++i) {
    if (src[i] > m) m = src[i];
  }
  *pMax = m;
  return ippStsNoErr;
}

}  // namespace

extern "C" {

// Single precision sums in double as well, then rounds once.
IppStatus ippsDotProd_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, int len, Ipp32f* pDp) {
  if (pSrc1 == nullptr || pSrc2 == nullptr || pDp == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  *pDp = static_cast<Ipp32f>(DotProduct(pSrc1, pSrc2, len));
  return ippStsNoErr;
}

IppStatus ippsDotProd_64f(const Ipp64f* pSrc1, const Ipp64f* pSrc2, int len, Ipp64f* pDp) {
  if (pSrc1 == nullptr || pSrc2 == nullptr || pDp == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  *pDp = DotProduct(pSrc1, pSrc2, len);
  return ippStsNoErr;
}

IppStatus ippsAbs_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len) { return Abs(pSrc, pDst, len); }
IppStatus ippsAbs_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) { return Abs(pSrc, pDst, len); }
IppStatus ippsAbs_32f_I(Ipp32f* pSrcDst, int len) { return Abs(pSrcDst, pSrcDst, len); }
IppStatus ippsAbs_64f_I(Ipp64f* pSrcDst, int len) { return Abs(pSrcDst, pSrcDst, len); }

IppStatus ippsMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMax) { return Max(pSrc, len, pMax); }
IppStatus ippsMax_64f(const Ipp64f* pSrc, int len, Ipp64f* pMax) { return Max(pSrc, len, pMax); }

IppStatus ippsSqrt_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len) { return Sqrt(pSrc, pDst, len); }
IppStatus ippsSqrt_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) { return Sqrt(pSrc, pDst, len); }
IppStatus ippsSqrt_32f_I(Ipp32f* pSrcDst, int len) { return Sqrt(pSrcDst, pSrcDst, len); }
IppStatus ippsSqrt_64f_I(Ipp64f* pSrcDst, int len) { return Sqrt(pSrcDst, pSrcDst, len); }

IppStatus ippsCos_32f_A24(const Ipp32f* pSrc, Ipp32f* pDst, int len) {
  if (pSrc == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  for (int i = 0; i < len; ++i) pDst[i] = std::cos(pSrc[i]);
  return ippStsNoErr;
}

IppStatus ippsSin_32f_A24(const Ipp32f* pSrc, Ipp32f* pDst, int len) {
  if (pSrc == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  for (int i = 0; i < len; ++i) pDst[i] = std::sin(pSrc[i]);
  return ippStsNoErr;
}

IppStatus ippsZero_32f(Ipp32f* pDst, int len) {
  IppStatus status = CheckVector(pDst, len);
  if (status != ippStsNoErr) return status;
  std::memset(pDst, 0, static_cast<size_t>(len) * sizeof(Ipp32f));
  return ippStsNoErr;
}

IppStatus ippsSet_32f(Ipp32f val, Ipp32f* pDst, int len) {
  IppStatus status = CheckVector(pDst, len);
  if (status != ippStsNoErr) return status;
  for (int i = 0; i < len; ++i) pDst[i] = val;
  return ippStsNoErr;
}

// Copy and move both tolerate overlap; the difference in the library's
// contract costs nothing to honour in the safer direction.
IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len) { return ippsMove_32f(pSrc, pDst, len); }

IppStatus ippsMove_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len) {
  if (pSrc == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  std::memmove(pDst, pSrc, static_cast<size_t>(len) * sizeof(Ipp32f));
  return ippStsNoErr;
}

}  // extern "C"
