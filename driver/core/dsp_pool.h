// Pool allocation of the signal-processing code (effect modules, DSP
// objects): non-paged blocks under the pool tag "DDIC", their free, and an
// untagged array allocation. None of them zeroes the memory.
#pragma once
#include <wdm.h>

#define DSP_POOL_TAG 'CIDD'

// `Bytes` bytes of non-paged pool with tag "DDIC"; null when the pool is short.
PVOID DspPoolAllocate(SIZE_T Bytes);
// Frees a block of DspPoolAllocate or DspPoolAllocateArray; null is ignored.
void DspPoolFree(PVOID Block);
// `Count` x `Size` bytes of non-paged pool without a tag; null when the pool
// is short or the product does not fit in a SIZE_T.
PVOID DspPoolAllocateArray(SIZE_T Count, SIZE_T Size);
