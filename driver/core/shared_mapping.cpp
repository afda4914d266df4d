// CSharedMapping: the block, its header words (whole aligned 32-bit stores,
// which the program reads without a lock), and the user mapping.
#include "driver/core/shared_mapping.h"

CSharedMapping::CSharedMapping(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown), m_Size(0), m_pBlock(nullptr) {}

CSharedMapping::~CSharedMapping() {
  m_Mapping.Unmap();
  if (m_pBlock != nullptr) ExFreePoolWithTag(m_pBlock, SHARED_MAPPING_TAG);
}

STDMETHODIMP_(NTSTATUS) CSharedMapping::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISharedRing)) {
    *object = static_cast<ISharedRing*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CSharedMapping::Init(ULONG Size) {
  if (Size == 0 || Size > 0xFFFFFFFFu - SHARED_RING_HEADER_BYTES) return STATUS_INSUFFICIENT_RESOURCES;
  m_pBlock = static_cast<PUCHAR>(
      ExAllocatePoolWithTag(NonPagedPoolCacheAligned, Size + SHARED_RING_HEADER_BYTES, SHARED_MAPPING_TAG));
  if (m_pBlock == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(m_pBlock, Size + SHARED_RING_HEADER_BYTES);
  m_Size = Size;
  return STATUS_SUCCESS;
}

NTSTATUS CSharedMapping::SetWord(ULONG Index, ULONG Value) {
  if (m_pBlock == nullptr) return STATUS_INVALID_PARAMETER;
  InterlockedExchange(reinterpret_cast<LONG volatile*>(m_pBlock) + Index, static_cast<LONG>(Value));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSharedMapping::MapToCaller(PULONG Offset, PULONGLONG UserAddress) {
  if (m_pBlock == nullptr || Offset == nullptr || UserAddress == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = m_Mapping.MapToCaller(m_pBlock, m_Size + SHARED_RING_HEADER_BYTES, UserAddress);
  if (NT_SUCCESS(status)) *Offset = SHARED_RING_HEADER_BYTES;
  return status;
}

NTSTATUS CreateSharedMapping(PSHAREDRING* Place, PUNKNOWN OuterUnknown, ULONG Size) {
  if (Place == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  if (Size == 0) return STATUS_INSUFFICIENT_RESOURCES;
  auto* mapping = new (NonPagedPool, SHARED_MAPPING_TAG) CSharedMapping(OuterUnknown);
  if (mapping == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  mapping->NonDelegatingAddRef();
  NTSTATUS status = mapping->Init(Size);
  if (NT_SUCCESS(status)) {
    status = mapping->NonDelegatingQueryInterface(IID_ISharedRing, reinterpret_cast<PVOID*>(Place));
  }
  mapping->NonDelegatingRelease();
  return status;
}
