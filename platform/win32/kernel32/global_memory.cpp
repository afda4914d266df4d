// GlobalAlloc and LocalAlloc (one heap, as on Win32): fixed blocks are their
// own handle; moveable blocks have a handle record and are reached through
// Lock. Every live block is known, so a stale or foreign handle is refused
// instead of freed.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <w32sim/machine.h>

namespace {

// data is malloc storage and size is the requested size, which may be 0 while one byte is
// allocated. locks counts only for moveable blocks.
struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  bool moveable = false;
  LONG locks = 0;
};

struct Heap {
  std::mutex lock;
  // The key for a fixed block is its data address; for a moveable block it is a separate new char.
  std::map<uintptr_t, Block> blocks;  // by handle
};

Heap& H() {
  // Never deleted, so it stays usable during static destruction.
  static auto* heap = new Heap;
  return *heap;
}

// malloc(0) may give null; a block always has an address.
void* AllocateData(SIZE_T bytes, bool zero) {
  // A 0-byte request allocates and zeroes one byte.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p != nullptr && zero) std::memset(p, 0, bytes == 0 ? 1 : bytes);
  return p;
}

// The caller must hold H().lock. The pointer stays valid only while the lock is held and the entry
// is neither erased nor re-keyed.
Block* FindLocked(HGLOBAL memory) {
  auto it = H().blocks.find(reinterpret_cast<uintptr_t>(memory));
  return it == H().blocks.end() ? nullptr : &it->second;
}

}  // namespace

// Counts allocated blocks not yet freed, fixed and moveable alike.
size_t w32sim::LiveGlobalBlocks() {
  std::lock_guard<std::mutex> guard(H().lock);
  return H().blocks.size();
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  void* data = AllocateData(bytes, (flags & GMEM_ZEROINIT) != 0);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block block{data, bytes, (flags & GMEM_MOVEABLE) != 0, 0};
  HGLOBAL handle = data;
  // A fresh heap address cannot equal any live data address, so handle keys never collide.
  if (block.moveable) handle = new char;  // a distinct address for the handle record
  // Only the map insert is locked; the allocation happened outside the lock.
  std::lock_guard<std::mutex> guard(H().lock);
  H().blocks[reinterpret_cast<uintptr_t>(handle)] = block;
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  std::lock_guard<std::mutex> guard(H().lock);
  Block* block = FindLocked(memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A fixed block may only move when the caller allows it.
  bool mayMove = block->moveable || (flags & GMEM_MOVEABLE) != 0;
  // A fixed block without GMEM_MOVEABLE can shrink in place but not grow. From 100 bytes, a
  // request for 50 keeps the address and records 50, while a request for 200 fails.
  if (!mayMove && bytes > block->size) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!mayMove) {
    block->size = bytes;
    return memory;
  }
  // If realloc fails, the old data and the record stay as they were.
  void* data = std::realloc(block->data, bytes == 0 ? 1 : bytes);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Only the added tail is zeroed: growing from 100 to 150 bytes clears bytes 100 through 149.
  if ((flags & GMEM_ZEROINIT) != 0 && bytes > block->size) {
    std::memset(static_cast<char*>(data) + block->size, 0, bytes - block->size);
  }
  Block moved = *block;
  moved.data = data;
  moved.size = bytes;
  // A moveable block keeps its handle. A fixed block's handle is its address, so it is re-keyed
  // and the old handle no longer resolves.
  if (moved.moveable) {
    *block = moved;
    return memory;
  }
  H().blocks.erase(reinterpret_cast<uintptr_t>(memory));
  H().blocks[reinterpret_cast<uintptr_t>(data)] = moved;
  return data;
}

LPVOID GlobalLock(HGLOBAL memory) {
  std::lock_guard<std::mutex> guard(H().lock);
  Block* block = FindLocked(memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Fixed blocks keep no lock count; both kinds return the data address.
  if (block->moveable) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  std::lock_guard<std::mutex> guard(H().lock);
  Block* block = FindLocked(memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (block->moveable && block->locks > 0) --block->locks;
  // The error is cleared so a caller can tell "now unlocked" (FALSE with ERROR_SUCCESS) from a bad
  // handle.
  SetLastError(ERROR_SUCCESS);
  return block->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  std::lock_guard<std::mutex> guard(H().lock);
  Block* block = FindLocked(memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Reports the requested size, so a 0-byte block reports 0.
  return block->size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  Block block;
  {
    std::lock_guard<std::mutex> guard(H().lock);
    Block* found = FindLocked(memory);
    if (found == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      // On failure the handle itself is returned, as Win32 callers expect.
      return memory;
    }
    // The record is copied and erased under the lock, so a second free of the same handle finds
    // nothing. The memory is released after the lock is dropped.
    block = *found;
    H().blocks.erase(reinterpret_cast<uintptr_t>(memory));
  }
  std::free(block.data);
  // The handle record of a moveable block is also freed.
  if (block.moveable) delete static_cast<char*>(memory);
  return nullptr;
}

// The Local calls forward to the Global ones, so either family's handles work with the other.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL LocalReAlloc(HLOCAL memory, SIZE_T bytes, UINT flags) { return GlobalReAlloc(memory, bytes, flags); }
LPVOID LocalLock(HLOCAL memory) { return GlobalLock(memory); }
BOOL LocalUnlock(HLOCAL memory) { return GlobalUnlock(memory); }
SIZE_T LocalSize(HLOCAL memory) { return GlobalSize(memory); }
HLOCAL LocalFree(HLOCAL memory) { return GlobalFree(memory); }
