// The signal-processing code's pool routines.
#include "driver/core/dsp_pool.h"

PVOID DspPoolAllocate(SIZE_T Bytes) { return ExAllocatePoolWithTag(NonPagedPool, Bytes, DSP_POOL_TAG); }

void DspPoolFree(PVOID Block) {
  if (Block != nullptr) ExFreePool(Block);
}

PVOID DspPoolAllocateArray(SIZE_T Count, SIZE_T Size) {
  if (Size != 0 && Count > static_cast<SIZE_T>(-1) / Size) return nullptr;
  return ExAllocatePool(NonPagedPool, Count * Size);
}
