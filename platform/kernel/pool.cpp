// Non-paged and paged pool: host memory with a record of every live block,
// its tag and serial number, and injectable allocation failures. Cache-aligned
// non-paged blocks sit on pages of their own in shared memory, so the memory
// manager can map them into user processes (rings shared with programs).
#include <ksim/pool.h>
#include <ksim/shared_memory.h>
#include <ksim/verifier.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include <sys/mman.h>
#include <unistd.h>

namespace ksim {
namespace {

struct Block {
  ULONG tag;
  size_t bytes;
  uint64_t serial;
  int fd = -1;            // shared-memory blocks: their descriptor
  size_t mappedBytes = 0;  // and the page-rounded size mapped
};

struct PoolState {
  std::mutex mutex;
  std::unordered_map<void*, Block> live;
  std::map<uintptr_t, void*> shared;  // shared-memory blocks by address
  uint64_t nextSerial = 1;
  uint64_t allocationCount = 0;
  uint64_t failAtCount = 0;  // 0: none
  ULONG failTag = 0;
  uint64_t failTagRemaining = 0;
  uint64_t failed = 0;
  ULONG lastFailedTag = 0;
};

PoolState& State() {
  static PoolState* s = new PoolState;  // outlives static destructors of tests
  return *s;
}

// New blocks are filled with a pattern so code that forgets to zero shows it.
constexpr unsigned char kFreshFill = 0xA5;

bool ShouldFail(PoolState& s, ULONG tag) {
  ++s.allocationCount;
  if (s.failAtCount != 0 && s.allocationCount == s.failAtCount) {
    s.failAtCount = 0;
    return true;
  }
  if (s.failTagRemaining > 0 && tag == s.failTag) {
    --s.failTagRemaining;
    return true;
  }
  return false;
}

}  // namespace

std::string PoolTagName(ULONG tag) {
  std::string name(4, ' ');
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    name[i] = (c >= 32 && c < 127) ? c : '?';
  }
  return name;
}

ULONG PoolTagFromName(const char (&name)[5]) {
  ULONG tag = 0;
  for (int i = 0; i < 4; ++i) tag |= static_cast<ULONG>(static_cast<unsigned char>(name[i])) << (8 * i);
  return tag;
}

uint64_t PoolMark() {
  PoolState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.nextSerial;
}

size_t LivePoolBlocks(uint64_t sinceMark) {
  size_t n = 0;
  for (const PoolTagUsage& u : LivePoolByTag(sinceMark)) n += u.blocks;
  return n;
}

size_t LivePoolBlocksWithTag(ULONG tag, uint64_t sinceMark) {
  for (const PoolTagUsage& u : LivePoolByTag(sinceMark)) {
    if (u.tag == tag) return u.blocks;
  }
  return 0;
}

std::vector<PoolTagUsage> LivePoolByTag(uint64_t sinceMark) {
  PoolState& s = State();
  std::map<ULONG, PoolTagUsage> byTag;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& [p, b] : s.live) {
      if (b.serial < sinceMark) continue;
      PoolTagUsage& u = byTag.try_emplace(b.tag, PoolTagUsage{b.tag, 0, 0}).first->second;
      ++u.blocks;
      u.bytes += b.bytes;
    }
  }
  std::vector<PoolTagUsage> out;
  for (const auto& [tag, u] : byTag) out.push_back(u);
  return out;
}

std::string PoolLeakReport(uint64_t sinceMark) {
  std::ostringstream os;
  for (const PoolTagUsage& u : LivePoolByTag(sinceMark)) {
    os << "pool tag '" << PoolTagName(u.tag) << "': " << u.blocks << " block(s), " << u.bytes << " bytes still allocated\n";
  }
  return os.str();
}

void FailNthAllocation(uint64_t nth) {
  PoolState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failAtCount = nth == 0 ? 0 : s.allocationCount + nth;
}

void FailAllocationsWithTag(ULONG tag, uint64_t count) {
  PoolState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failTag = tag;
  s.failTagRemaining = count;
}

void ClearPoolFaults() {
  PoolState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failAtCount = 0;
  s.failTagRemaining = 0;
}

uint64_t PoolAllocationsFailed() {
  PoolState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.failed;
}

ULONG LastFailedAllocationTag() {
  PoolState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.lastFailedTag;
}

}  // namespace ksim

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  const bool paged = (poolType & 1) != 0;
  const bool cacheAligned = (poolType & 4) != 0;
  ksim::RequireIrqlAtMost(paged ? APC_LEVEL : DISPATCH_LEVEL,
                          paged ? "ExAllocatePoolWithTag(PagedPool)" : "ExAllocatePoolWithTag");
  ksim::PoolState& s = ksim::State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (ksim::ShouldFail(s, tag)) {
      ++s.failed;
      s.lastFailedTag = tag;
      return nullptr;
    }
  }
  if (cacheAligned && !paged) {
    const size_t page = 4096;
    const size_t mapped = (numberOfBytes + page - 1) / page * page;
    // Such blocks may be mapped into programs: their size is sealed.
    const int fd = ksim::CreateSealedMemory("kestrel-pool", mapped == 0 ? page : mapped);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, mapped == 0 ? page : mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    std::memset(p, ksim::kFreshFill, numberOfBytes);
    std::lock_guard<std::mutex> lock(s.mutex);
    ksim::Block block{tag, numberOfBytes, s.nextSerial++};
    block.fd = fd;
    block.mappedBytes = mapped == 0 ? page : mapped;
    s.live[p] = block;
    s.shared[reinterpret_cast<uintptr_t>(p)] = p;
    return p;
  }
  const size_t alignment = cacheAligned ? 64 : 16;
  const size_t rounded = (numberOfBytes + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (p == nullptr) return nullptr;
  std::memset(p, ksim::kFreshFill, numberOfBytes);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.live[p] = ksim::Block{tag, numberOfBytes, s.nextSerial++};
  return p;
}

namespace ksim::detail {
bool FindSharedPool(const void* address, size_t length, int* fd, uint64_t* offset) {
  PoolState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto a = reinterpret_cast<uintptr_t>(address);
  auto it = s.shared.upper_bound(a);
  if (it == s.shared.begin()) return false;
  --it;
  const Block& b = s.live.at(it->second);
  if (a - it->first > b.mappedBytes || length > b.mappedBytes - (a - it->first)) return false;
  *fd = b.fd;
  *offset = a - it->first;
  return true;
}
}  // namespace ksim::detail

namespace ksim::detail {
// The dispatcher takes back timers, DPCs and work items left queued in freed memory.
void CheckFreedPool(const void* block, size_t bytes);
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
  return ExAllocatePoolWithTag(poolType, numberOfBytes, 'enoN');
}

namespace {
void FreeBlock(PVOID p, const ULONG* expectedTag) {
  if (p == nullptr) {
    ksim::ReportViolation("BAD_POOL_CALLER", "ExFreePool of a null pointer");
    return;
  }
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePool");
  ksim::PoolState& s = ksim::State();
  std::unique_lock<std::mutex> lock(s.mutex);
  auto it = s.live.find(p);
  if (it == s.live.end()) {
    lock.unlock();
    ksim::ReportViolation("BAD_POOL_CALLER", "ExFreePool of a block that is not allocated (double free?)");
    return;
  }
  if (expectedTag != nullptr && it->second.tag != *expectedTag) {
    std::string detail = "ExFreePoolWithTag('" + ksim::PoolTagName(*expectedTag) + "') of a block tagged '" +
                         ksim::PoolTagName(it->second.tag) + "'";
    lock.unlock();
    ksim::ReportViolation("BAD_POOL_CALLER", detail);
    return;
  }
  const size_t bytes = it->second.bytes;
  const int fd = it->second.fd;
  const size_t mappedBytes = it->second.mappedBytes;
  s.live.erase(it);
  if (fd >= 0) s.shared.erase(reinterpret_cast<uintptr_t>(p));
  lock.unlock();
  ksim::detail::CheckFreedPool(p, bytes);
  if (fd >= 0) {
    munmap(p, mappedBytes);
    close(fd);
  } else {
    std::free(p);
  }
}
}  // namespace

void ExFreePoolWithTag(PVOID p, ULONG tag) { FreeBlock(p, &tag); }
void ExFreePool(PVOID p) { FreeBlock(p, nullptr); }
