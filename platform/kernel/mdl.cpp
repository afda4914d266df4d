// Memory descriptor lists over host memory. Every page is resident, so
// locking only records the state; a system mapping is the buffer's own
// address. A user-mode mapping made for a user process puts the pages (shared
// pool memory only) into that process's address space at an address of its
// own; made from the system context it is the buffer's own address.
#include <ksim/io.h>
#include <ksim/verifier.h>

#include <cstring>
#include <mutex>
#include <map>
#include <unordered_map>

#include "process_internal.h"

namespace ksim::detail {
// Reports the descriptor and offset behind a range of shared pool memory.
// MmMapLockedPagesSpecifyCache maps that same range into a process, and a false result makes the
// user mapping fail.
bool FindSharedPool(const void* address, size_t length, int* fd, uint64_t* offset);
}

namespace {

constexpr ULONG kMdlTag = ' ldM';  // "Mdl "
// MDL.Size is 16 bits: header plus page numbers must fit (about 32 MB of buffer).
constexpr size_t kMaxMdlSize = 0xFFFF;

// A mapping in a user process: where, how long, and the referenced process.
struct ProcessMapping {
  // Referenced when the mapping is made and dereferenced in MmUnmapLockedPages, so the process
  // lives as long as its view.
  PEPROCESS Process;
  // The page-aligned start of the view in the process; the address given to the caller is this
  // plus the MDL's ByteOffset.
  uint64_t Base;
  uint64_t Length;
};

// User-mode mappings still in place, per MDL.
struct UserMappings {
  // Guards both containers below.
  std::mutex Mutex;
  // Outstanding user-mode mappings per MDL, both in a process and from the system context. An
  // entry is erased at zero, so its presence means still mapped.
  std::unordered_map<PMDL, int> Count;
  // Keyed by the user address returned to the caller, which is what MmUnmapLockedPages receives,
  // so one MDL can be mapped into several processes at once.
  std::map<std::pair<PMDL, uint64_t>, ProcessMapping> InProcesses;  // by MDL and user address
};

// Created on first use and never freed, so the table stays valid however late a caller reaches it.
UserMappings& Mappings() {
  static auto* m = new UserMappings;
  return *m;
}

// Page numbers are the host's own virtual page numbers, counted from StartVa. With 4 KiB pages,
// StartVa 0x10000, ByteOffset 0x800 and ByteCount 0x1000 span two pages and store 0x10 and 0x11.
void FillPageNumbers(PMDL mdl) {
  const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
  const PFN_NUMBER first = reinterpret_cast<ULONG_PTR>(mdl->StartVa) >> PAGE_SHIFT;
  PPFN_NUMBER pfn = MmGetMdlPfnArray(mdl);
  for (ULONG i = 0; i < pages; ++i) pfn[i] = first + i;
}

}  // namespace

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp) {
  (void)ChargeQuota;
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
  const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(VirtualAddress, Length);
  const size_t size = sizeof(MDL) + static_cast<size_t>(pages) * sizeof(PFN_NUMBER);
  // Size is 16 bits, so an MDL whose header and page array exceed 0xFFFF bytes is refused with
  // null.
  if (size > kMaxMdlSize) return nullptr;
  auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, size, kMdlTag));
  if (mdl == nullptr) return nullptr;
  std::memset(mdl, 0, size);
  mdl->Size = static_cast<CSHORT>(size);
  mdl->StartVa = PAGE_ALIGN(VirtualAddress);
  mdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
  mdl->ByteCount = Length;
  // A primary buffer becomes the IRP's MdlAddress. A secondary one goes to the end of the Next
  // chain, or becomes the head when the IRP has none yet.
  if (Irp != nullptr) {
    if (!SecondaryBuffer || Irp->MdlAddress == nullptr) {
      Irp->MdlAddress = mdl;
    } else {
      PMDL last = Irp->MdlAddress;
      while (last->Next != nullptr) last = last->Next;
      last->Next = mdl;
    }
  }
  return mdl;
}

void IoFreeMdl(PMDL Mdl) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeMdl");
  {
    UserMappings& m = Mappings();
    std::lock_guard<std::mutex> lock(m.Mutex);
    // A leftover count is reported and then dropped, so a later MDL allocated at the same address
    // starts with none.
    auto it = m.Count.find(Mdl);
    if (it != m.Count.end()) {
      m.Count.erase(it);
      ksim::ReportViolation("MDL_FREED_WHILE_MAPPED", "IoFreeMdl with a user-mode mapping still in place");
    }
  }
  ExFreePoolWithTag(Mdl, kMdlTag);
}

void MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "MmBuildMdlForNonPagedPool");
  FillPageNumbers(MemoryDescriptorList);
  // The buffer's own address is its system mapping. The nonpaged-pool flag lets
  // MmMapLockedPagesSpecifyCache accept the MDL without a lock.
  MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
  MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

void MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation) {
  (void)AccessMode;
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
  // Nothing is probed: locking only fills the page numbers and records flags.
  FillPageNumbers(MemoryDescriptorList);
  MemoryDescriptorList->MdlFlags |= MDL_PAGES_LOCKED;
  if (Operation != IoReadAccess) MemoryDescriptorList->MdlFlags |= MDL_WRITE_OPERATION;
}

void MmUnlockPages(PMDL MemoryDescriptorList) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnlockPages");
  if (!(MemoryDescriptorList->MdlFlags & MDL_PAGES_LOCKED)) {
    ksim::ReportViolation("MDL_NOT_LOCKED", "MmUnlockPages of an MDL that is not locked");
    return;
  }
  // Unlocking also ends any system mapping, so the MDL must be locked again before it can be
  // mapped.
  MemoryDescriptorList->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA | MDL_WRITE_OPERATION);
}

PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE CacheType,
                                   PVOID RequestedAddress, ULONG BugCheckOnFailure, ULONG Priority) {
  (void)CacheType;
  (void)RequestedAddress;
  (void)BugCheckOnFailure;
  (void)Priority;
  PMDL mdl = MemoryDescriptorList;
  // A user-mode mapping needs APC_LEVEL or below; a system mapping needs DISPATCH_LEVEL or below.
  ksim::RequireIrqlAtMost(AccessMode == UserMode ? APC_LEVEL : DISPATCH_LEVEL, "MmMapLockedPagesSpecifyCache");
  // Any one of the three flags is enough: locked pages, a nonpaged-pool build or a partial MDL.
  if (!(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PARTIAL))) {
    ksim::ReportViolation("MDL_NOT_LOCKED", "MmMapLockedPagesSpecifyCache of an MDL that is neither locked nor built");
    return nullptr;
  }
  PVOID address = MmGetMdlVirtualAddress(mdl);
  PEPROCESS process = ksim::detail::CurrentProcess();
  if (AccessMode == UserMode && process != nullptr) {
    // Whole pages of the caller's own address space, over the same memory.
    const auto start = reinterpret_cast<uintptr_t>(mdl->StartVa);
    // Rounds offset plus count up to whole pages. ByteOffset 0x800 and ByteCount 0x1000 give
    // 0x1800, which rounds to 0x2000, two pages.
    const uint64_t length = (static_cast<uint64_t>(mdl->ByteOffset) + mdl->ByteCount + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    int fd = -1;
    uint64_t offset = 0;
    if (!ksim::detail::FindSharedPool(reinterpret_cast<void*>(start), length, &fd, &offset)) return nullptr;
    // A process with no Space, or a failed Map, yields 0, and the mapping returns null.
    const uint64_t base = process->Space ? process->Space->Map(fd, offset, length, process->Is32Bit) : 0;
    if (base == 0) return nullptr;
    const uint64_t user = base + mdl->ByteOffset;
    // The reference and the process's Mappings count are both undone in MmUnmapLockedPages.
    ObReferenceObject(process);
    ++process->Mappings;
    UserMappings& m = Mappings();
    std::lock_guard<std::mutex> lock(m.Mutex);
    ++m.Count[mdl];
    m.InProcesses[{mdl, user}] = ProcessMapping{process, base, length};
    return reinterpret_cast<PVOID>(user);
  }
  // With no current process, the user mapping is the buffer address itself. It is still counted so
  // IoFreeMdl and MmUnmapLockedPages see it.
  if (AccessMode == UserMode) {
    UserMappings& m = Mappings();
    std::lock_guard<std::mutex> lock(m.Mutex);
    ++m.Count[mdl];
    return address;
  }
  // A nonpaged-pool MDL already has its system address from the build. Other MDLs record it here,
  // with the flag that MmUnmapLockedPages and MmUnlockPages clear.
  if (!(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL)) {
    mdl->MappedSystemVa = address;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  }
  return address;
}

void MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) {
  PMDL mdl = MemoryDescriptorList;
  {
    UserMappings& m = Mappings();
    std::unique_lock<std::mutex> lock(m.Mutex);
    auto it = m.InProcesses.find({mdl, reinterpret_cast<uint64_t>(BaseAddress)});
    if (it != m.InProcesses.end()) {
      const ProcessMapping mapping = it->second;
      m.InProcesses.erase(it);
      auto count = m.Count.find(mdl);
      if (count != m.Count.end() && --count->second == 0) m.Count.erase(count);
      // The view is unmapped and the process dereferenced after the mutex is released, so neither
      // runs under it.
      lock.unlock();
      if (ksim::detail::CurrentProcess() != mapping.Process) {
        // Windows would unmap from whatever process is current: the owner keeps its view.
        ksim::ReportViolation("UNMAP_IN_WRONG_PROCESS",
                              "MmUnmapLockedPages of a user mapping outside the process it was made in");
      }
      mapping.Process->Space->Unmap(mapping.Base, mapping.Length);
      --mapping.Process->Mappings;
      ObDereferenceObject(mapping.Process);
      return;
    }
  }
  // Any other address must be the buffer's own, which every system-context mapping returns.
  if (BaseAddress != MmGetMdlVirtualAddress(mdl)) {
    ksim::ReportViolation("UNMAP_OF_UNMAPPED_ADDRESS", "MmUnmapLockedPages with an address the MDL was not mapped at");
    return;
  }
  {
    UserMappings& m = Mappings();
    std::lock_guard<std::mutex> lock(m.Mutex);
    // A system-context user-mode mapping is released before the system mapping flag is looked at.
    auto it = m.Count.find(mdl);
    if (it != m.Count.end()) {
      if (--it->second == 0) m.Count.erase(it);
      return;
    }
  }
  if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    return;
  }
  ksim::ReportViolation("UNMAP_OF_UNMAPPED_ADDRESS", "MmUnmapLockedPages of an MDL that is not mapped");
}
