// Signal-processing calls of the vector library that the effects and encoders
// use: aligned allocation, complex FFTs and DFTs, FIR and biquad IIR filters,
// and a few vector operations. Every call checks its pointers and lengths
// and returns an IppStatus.
#pragma once

#include <ippcore.h>
#include <ippdefs.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque transform and filter states. Each starts with an identity word, so
// an object of the wrong kind is refused with ippStsContextMatchErr.
typedef struct IppsFFTSpec_C_32fc_ IppsFFTSpec_C_32fc;
typedef struct IppsFFTSpec_C_32f_ IppsFFTSpec_C_32f;
typedef struct IppsFFTSpec_C_64fc_ IppsFFTSpec_C_64fc;
typedef struct IppsDFTSpec_C_32fc_ IppsDFTSpec_C_32fc;
typedef struct IppsDFTSpec_C_64fc_ IppsDFTSpec_C_64fc;
typedef struct IppsIIRState_64f_ IppsIIRState_64f;
typedef struct IppsFIRState_32f_ IppsFIRState_32f;

// ---- Memory: blocks aligned to 64 bytes; null for len <= 0 or no memory.
Ipp8u* ippsMalloc_8u(int len);
Ipp32f* ippsMalloc_32f(int len);
Ipp64f* ippsMalloc_64f(int len);
Ipp32fc* ippsMalloc_32fc(int len);
Ipp64fc* ippsMalloc_64fc(int len);
void ippsFree(void* ptr);

// ---- Complex FFT, N = 2^order. Forward X[k] = sum x[n] e^(-j2pi kn/N),
// inverse with e^(+j2pi kn/N), natural order; scaling as the flag says.
// Source and destination may be the same array. The work buffer may be null;
// the transform keeps its own work area.
IppStatus ippsFFTInitAlloc_C_32fc(IppsFFTSpec_C_32fc** ppSpec, int order, int flag, IppHintAlgorithm hint);
IppStatus ippsFFTFree_C_32fc(IppsFFTSpec_C_32fc* pSpec);
IppStatus ippsFFTGetBufSize_C_32fc(const IppsFFTSpec_C_32fc* pSpec, int* pSize);
IppStatus ippsFFTFwd_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, const IppsFFTSpec_C_32fc* pSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, const IppsFFTSpec_C_32fc* pSpec, Ipp8u* pBuffer);
IppStatus ippsFFTFwd_CToC_32fc_I(Ipp32fc* pSrcDst, const IppsFFTSpec_C_32fc* pSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_32fc_I(Ipp32fc* pSrcDst, const IppsFFTSpec_C_32fc* pSpec, Ipp8u* pBuffer);

// Split form: real and imaginary parts in separate arrays.
IppStatus ippsFFTInitAlloc_C_32f(IppsFFTSpec_C_32f** ppSpec, int order, int flag, IppHintAlgorithm hint);
IppStatus ippsFFTFree_C_32f(IppsFFTSpec_C_32f* pSpec);
IppStatus ippsFFTGetBufSize_C_32f(const IppsFFTSpec_C_32f* pSpec, int* pSize);
IppStatus ippsFFTFwd_CToC_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32f* pDstRe, Ipp32f* pDstIm,
                              const IppsFFTSpec_C_32f* pSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32f* pDstRe, Ipp32f* pDstIm,
                              const IppsFFTSpec_C_32f* pSpec, Ipp8u* pBuffer);

IppStatus ippsFFTInitAlloc_C_64fc(IppsFFTSpec_C_64fc** ppSpec, int order, int flag, IppHintAlgorithm hint);
IppStatus ippsFFTFree_C_64fc(IppsFFTSpec_C_64fc* pSpec);
IppStatus ippsFFTGetBufSize_C_64fc(const IppsFFTSpec_C_64fc* pSpec, int* pSize);
IppStatus ippsFFTFwd_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const IppsFFTSpec_C_64fc* pSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const IppsFFTSpec_C_64fc* pSpec, Ipp8u* pBuffer);
IppStatus ippsFFTFwd_CToC_64fc_I(Ipp64fc* pSrcDst, const IppsFFTSpec_C_64fc* pSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_64fc_I(Ipp64fc* pSrcDst, const IppsFFTSpec_C_64fc* pSpec, Ipp8u* pBuffer);

// ---- Complex DFT of any length, same conventions as the FFT.
IppStatus ippsDFTInitAlloc_C_32fc(IppsDFTSpec_C_32fc** ppSpec, int length, int flag, IppHintAlgorithm hint);
IppStatus ippsDFTFree_C_32fc(IppsDFTSpec_C_32fc* pSpec);
IppStatus ippsDFTGetBufSize_C_32fc(const IppsDFTSpec_C_32fc* pSpec, int* pSize);
IppStatus ippsDFTFwd_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, const IppsDFTSpec_C_32fc* pSpec, Ipp8u* pBuffer);
IppStatus ippsDFTInv_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, const IppsDFTSpec_C_32fc* pSpec, Ipp8u* pBuffer);

IppStatus ippsDFTInitAlloc_C_64fc(IppsDFTSpec_C_64fc** ppSpec, int length, int flag, IppHintAlgorithm hint);
IppStatus ippsDFTFree_C_64fc(IppsDFTSpec_C_64fc* pSpec);
IppStatus ippsDFTGetBufSize_C_64fc(const IppsDFTSpec_C_64fc* pSpec, int* pSize);
IppStatus ippsDFTFwd_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const IppsDFTSpec_C_64fc* pSpec, Ipp8u* pBuffer);
IppStatus ippsDFTInv_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const IppsDFTSpec_C_64fc* pSpec, Ipp8u* pBuffer);

// ---- IIR filter, cascade of biquads in double precision. pTaps holds
// numBq sections of (b0, b1, b2, a0, a1, a2); each section is divided by its
// a0, then y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. The delay line holds
// 2*numBq values (two per section, transposed direct form II state); null
// starts from rest. State carries from call to call; pSrc may equal pDst.
IppStatus ippsIIRInitAlloc_BiQuad_64f(IppsIIRState_64f** ppState, const Ipp64f* pTaps, int numBq,
                                      const Ipp64f* pDlyLine);
IppStatus ippsIIRFree_64f(IppsIIRState_64f* pState);
IppStatus ippsIIR_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len, IppsIIRState_64f* pState);
IppStatus ippsIIR_64f_I(Ipp64f* pSrcDst, int len, IppsIIRState_64f* pState);
IppStatus ippsIIRGetDlyLine_64f(const IppsIIRState_64f* pState, Ipp64f* pDlyLine);
IppStatus ippsIIRSetDlyLine_64f(IppsIIRState_64f* pState, const Ipp64f* pDlyLine);

// ---- FIR filter in single precision: y[n] = sum_k taps[k] x[n-k], tap 0 on
// the current sample. The delay line holds tapsLen past inputs, most recent
// first (pDlyLine[0] = x[-1]); null starts from silence. History carries from
// call to call; pSrc may equal pDst.
IppStatus ippsFIRInitAlloc_32f(IppsFIRState_32f** ppState, const Ipp32f* pTaps, int tapsLen, const Ipp32f* pDlyLine);
IppStatus ippsFIRFree_32f(IppsFIRState_32f* pState);
IppStatus ippsFIR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int numIters, IppsFIRState_32f* pState);
IppStatus ippsFIR_32f_I(Ipp32f* pSrcDst, int numIters, IppsFIRState_32f* pState);
IppStatus ippsFIRGetDlyLine_32f(const IppsFIRState_32f* pState, Ipp32f* pDlyLine);
IppStatus ippsFIRSetDlyLine_32f(IppsFIRState_32f* pState, const Ipp32f* pDlyLine);

// ---- Vector operations.
IppStatus ippsDotProd_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, int len, Ipp32f* pDp);
IppStatus ippsDotProd_64f(const Ipp64f* pSrc1, const Ipp64f* pSrc2, int len, Ipp64f* pDp);
IppStatus ippsAbs_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsAbs_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len);
IppStatus ippsAbs_32f_I(Ipp32f* pSrcDst, int len);
IppStatus ippsAbs_64f_I(Ipp64f* pSrcDst, int len);
IppStatus ippsMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMax);
IppStatus ippsMax_64f(const Ipp64f* pSrc, int len, Ipp64f* pMax);
// Negative elements become NaN and the call returns ippStsSqrtNegArg.
IppStatus ippsSqrt_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsSqrt_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len);
IppStatus ippsSqrt_32f_I(Ipp32f* pSrcDst, int len);
IppStatus ippsSqrt_64f_I(Ipp64f* pSrcDst, int len);
// Cosine and sine of each element (radians), single precision; the A24
// accuracy class, here the C library's cosf/sinf.
IppStatus ippsCos_32f_A24(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsSin_32f_A24(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsZero_32f(Ipp32f* pDst, int len);
IppStatus ippsSet_32f(Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsMove_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);

#ifdef __cplusplus
}
#endif
