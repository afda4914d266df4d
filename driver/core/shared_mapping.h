// CSharedMapping: a ring of non-paged memory (8-byte header {status,
// position}, then the data) that is mapped into the program that first asks
// for it. The mapping is that program's alone: another program's request is
// refused, and the mapping is undone in the owner's context.
#pragma once
#include "driver/core/sharing_interfaces.h"
#include "driver/core/unknown.h"
#include "driver/core/user_mapping.h"

#define SHARED_MAPPING_TAG 'BsiO'  // "OisB"
#define SHARED_RING_HEADER_BYTES 8

class CSharedMapping : public ISharedRing, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CSharedMapping(PUNKNOWN OuterUnknown);
  ~CSharedMapping() override;

  NTSTATUS Init(ULONG Size);

  STDMETHODIMP_(PVOID) GetData() override { return m_pBlock ? m_pBlock + SHARED_RING_HEADER_BYTES : nullptr; }
  STDMETHODIMP_(ULONG) GetSize() override { return m_Size; }
  STDMETHODIMP_(NTSTATUS) SetPosition(ULONG Value) override { return SetWord(1, Value); }
  STDMETHODIMP_(NTSTATUS) SetStatus(ULONG Value) override { return SetWord(0, Value); }
  STDMETHODIMP_(NTSTATUS) MapToCaller(PULONG Offset, PULONGLONG UserAddress) override;

 private:
  NTSTATUS SetWord(ULONG Index, ULONG Value);

  ULONG m_Size;
  PUCHAR m_pBlock;
  CUserMapping m_Mapping;
};

// A new mapping of Size data bytes (Size 0: STATUS_INSUFFICIENT_RESOURCES).
NTSTATUS CreateSharedMapping(PSHAREDRING* Place, PUNKNOWN OuterUnknown, ULONG Size);
