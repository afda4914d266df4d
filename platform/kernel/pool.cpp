// Non-paged and paged pool: host memory with a record of every live block,
// its tag and serial number, and injectable allocation failures.
#include <ksim/pool.h>
#include <ksim/verifier.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace ksim {
namespace {

struct Block {
  ULONG tag;
  size_t bytes;
  uint64_t serial;
};

struct PoolState {
  std::mutex mutex;
  std::unordered_map<void*, Block> live;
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
  s.live.erase(it);
  lock.unlock();
  ksim::detail::CheckFreedPool(p, bytes);
  std::free(p);
}
}  // namespace

void ExFreePoolWithTag(PVOID p, ULONG tag) { FreeBlock(p, &tag); }
void ExFreePool(PVOID p) { FreeBlock(p, nullptr); }
