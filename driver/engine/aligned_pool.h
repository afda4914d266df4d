// Aligned non-paged pool blocks for the effects engine and every effect
// object it creates: 16-byte aligned for the vector code, tagged "Wdm ", with
// the pool block's start kept just before the address handed out.
#pragma once
#include <wdm.h>

// Pool tag of every aligned block: the bytes 'W', 'd', 'm', ' ' in memory.
constexpr ULONG kEnginePoolTag = ' mdW';

// size + 40 bytes of non-paged pool; returns the first 16-byte aligned address
// at or above the block start + 24 and keeps the block start in the 8 bytes
// 24 bytes before it. The memory is not cleared. Null when the pool is empty.
void* AlignedPoolAlloc(SIZE_T size);
// Frees the pool block behind an AlignedPoolAlloc address; null is ignored.
void AlignedPoolFree(void* p);
// The framework's operator new: the same allocation.
void* AlignedNew(SIZE_T size);
