// Basic types, result codes and flags of the vector signal-processing library,
// as the effects and encoders use them. Declarations are ours, written from
// what the callers pass and check.
#pragma once

#include <stdint.h>

typedef uint8_t Ipp8u;
typedef int8_t Ipp8s;
typedef uint16_t Ipp16u;
typedef int16_t Ipp16s;
typedef uint32_t Ipp32u;
typedef int32_t Ipp32s;
typedef int64_t Ipp64s;
typedef uint64_t Ipp64u;
typedef float Ipp32f;
typedef double Ipp64f;

// Complex samples are stored interleaved, real part first.
typedef struct {
  Ipp32f re;
  Ipp32f im;
} Ipp32fc;

typedef struct {
  Ipp64f re;
  Ipp64f im;
} Ipp64fc;

// Negative values are errors (the call did nothing), positive values are
// warnings (the call completed; some element hit a special case).
typedef enum {
  ippStsIIROrderErr = -25,
  ippStsFIRLenErr = -26,
  ippStsContextMatchErr = -17,
  ippStsFftFlagErr = -16,
  ippStsFftOrderErr = -15,
  ippStsDivByZeroErr = -10,
  ippStsMemAllocErr = -9,
  ippStsNullPtrErr = -8,
  ippStsSizeErr = -6,
  ippStsBadArgErr = -5,
  ippStsErr = -2,
  ippStsNoErr = 0,
  ippStsSqrtNegArg = 3,
  ippStsNonIntelCpu = 20,
} IppStatus;

// Normalisation of forward and inverse transforms (exactly one per transform).
#define IPP_FFT_DIV_FWD_BY_N 1
#define IPP_FFT_DIV_INV_BY_N 2
#define IPP_FFT_DIV_BY_SQRTN 4
#define IPP_FFT_NODIV_BY_ANY 8

typedef enum {
  ippAlgHintNone,
  ippAlgHintFast,
  ippAlgHintAccurate,
} IppHintAlgorithm;
