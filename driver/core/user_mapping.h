// CUserMapping: non-paged memory mapped into the program that asked for it.
// It remembers that program: another program's request is refused (an
// address in one program means nothing in another), and the mapping is
// undone in its owner's address space, whoever releases it.
#pragma once
#include <wdm.h>

class CUserMapping {
 public:
  CUserMapping() = default;
  ~CUserMapping() { Unmap(); }
  CUserMapping(const CUserMapping&) = delete;
  CUserMapping& operator=(const CUserMapping&) = delete;

  // Maps Bytes at Block into the calling program on first use; later calls
  // from the same program answer the same address.
  NTSTATUS MapToCaller(PVOID Block, ULONG Bytes, PULONGLONG UserAddress);
  void Unmap();
  bool IsMapped() const { return m_pUserAddress != nullptr; }

 private:
  PMDL m_pMdl = nullptr;
  PVOID m_pUserAddress = nullptr;
  PEPROCESS m_pOwner = nullptr;  // referenced while mapped
};
