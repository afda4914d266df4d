// CUserMapping: the memory descriptor, the user-mode mapping and its owner.
#include "driver/core/user_mapping.h"

NTSTATUS CUserMapping::MapToCaller(PVOID Block, ULONG Bytes, PULONGLONG UserAddress) {
  PAGED_CODE();
  if (Block == nullptr || UserAddress == nullptr) return STATUS_INVALID_PARAMETER;
  PEPROCESS caller = IoGetCurrentProcess();
  if (m_pUserAddress != nullptr) {
    if (caller != m_pOwner) return STATUS_ACCESS_DENIED;
    *UserAddress = reinterpret_cast<ULONGLONG>(m_pUserAddress);
    return STATUS_SUCCESS;
  }
  m_pMdl = IoAllocateMdl(Block, Bytes, FALSE, FALSE, nullptr);
  if (m_pMdl == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  MmBuildMdlForNonPagedPool(m_pMdl);
  m_pUserAddress = MmMapLockedPagesSpecifyCache(m_pMdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority);
  if (m_pUserAddress == nullptr) {
    IoFreeMdl(m_pMdl);
    m_pMdl = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  m_pOwner = caller;
  if (m_pOwner != nullptr) ObReferenceObject(m_pOwner);
  *UserAddress = reinterpret_cast<ULONGLONG>(m_pUserAddress);
  return STATUS_SUCCESS;
}

void CUserMapping::Unmap() {
  if (m_pUserAddress == nullptr) return;
  KAPC_STATE state;
  const bool attach = m_pOwner != nullptr && IoGetCurrentProcess() != m_pOwner;
  if (attach) KeStackAttachProcess(m_pOwner, &state);
  MmUnmapLockedPages(m_pUserAddress, m_pMdl);
  if (attach) KeUnstackDetachProcess(&state);
  IoFreeMdl(m_pMdl);
  if (m_pOwner != nullptr) ObDereferenceObject(m_pOwner);
  m_pMdl = nullptr;
  m_pUserAddress = nullptr;
  m_pOwner = nullptr;
}
