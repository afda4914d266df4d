// Start-up calls and aligned allocation of the signal-processing stand-in.
#include <ipps.h>

#include <cstdlib>

#include "kit_object.h"

namespace ipp_kit {

void* AllocateAligned(size_t bytes) {
  if (bytes == 0) return nullptr;
  size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded < bytes) return nullptr;
  return std::aligned_alloc(kAlignment, rounded);
}

void FreeAligned(void* block) { std::free(block); }

}  // namespace ipp_kit

namespace {

template <typename T>
T* MallocElements(int len) {
  if (len <= 0) return nullptr;
  return static_cast<T*>(ipp_kit::AllocateAligned(static_cast<size_t>(len) * sizeof(T)));
}

}  // namespace

extern "C" {

// One code path for every processor, so there is nothing to select.
IppStatus ippInit(void) { return ippStsNoErr; }
IppStatus ippStaticInit(void) { return ippStsNoErr; }

const char* ippGetStatusString(IppStatus status) {
  switch (status) {
    case ippStsNoErr: return "ippStsNoErr: no error";
    case ippStsSqrtNegArg: return "ippStsSqrtNegArg: negative value in square root";
    case ippStsNonIntelCpu: return "ippStsNonIntelCpu: unknown processor";
    case ippStsIIROrderErr: return "ippStsIIROrderErr: invalid IIR order";
    case ippStsFIRLenErr: return "ippStsFIRLenErr: invalid FIR length";
    case ippStsContextMatchErr: return "ippStsContextMatchErr: wrong kind of transform or state";
    case ippStsFftFlagErr: return "ippStsFftFlagErr: invalid scaling flag";
    case ippStsFftOrderErr: return "ippStsFftOrderErr: invalid FFT order";
    case ippStsDivByZeroErr: return "ippStsDivByZeroErr: division by zero";
    case ippStsMemAllocErr: return "ippStsMemAllocErr: not enough memory";
    case ippStsNullPtrErr: return "ippStsNullPtrErr: null pointer";
    case ippStsSizeErr: return "ippStsSizeErr: invalid length";
    case ippStsBadArgErr: return "ippStsBadArgErr: invalid argument";
    case ippStsErr: return "ippStsErr: unknown error";
  }
  return "unknown status";
}

Ipp8u* ippsMalloc_8u(int len) { return MallocElements<Ipp8u>(len); }
Ipp32f* ippsMalloc_32f(int len) { return MallocElements<Ipp32f>(len); }
Ipp64f* ippsMalloc_64f(int len) { return MallocElements<Ipp64f>(len); }
Ipp32fc* ippsMalloc_32fc(int len) { return MallocElements<Ipp32fc>(len); }
Ipp64fc* ippsMalloc_64fc(int len) { return MallocElements<Ipp64fc>(len); }
void ippsFree(void* ptr) { ipp_kit::FreeAligned(ptr); }

}  // extern "C"
