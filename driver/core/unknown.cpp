// CUnknown: reference count, outer unknown and pool allocation of driver objects.
#include "driver/core/unknown.h"

CUnknown::CUnknown(PUNKNOWN outerUnknown)
    : m_lRefCount(0), m_pUnknownOuter(outerUnknown), m_OwnUnknown(this) {
  if (m_pUnknownOuter == nullptr) m_pUnknownOuter = &m_OwnUnknown;
}

CUnknown::~CUnknown() = default;

STDMETHODIMP_(NTSTATUS) CUnknown::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<IUnknown*>(&m_OwnUnknown);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG count = InterlockedDecrement(&m_lRefCount);
  if (count == 0) {
    // A destructor that takes and drops a reference must not run the
    // destructor a second time: park the count at 1 while it runs.
    m_lRefCount = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

void* CUnknown::operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  void* p = ExAllocatePoolWithTag(poolType, size, tag);
  if (p != nullptr) RtlZeroMemory(p, size);
  return p;
}

void CUnknown::operator delete(void* p) {
  if (p != nullptr) ExFreePool(p);
}

void CUnknown::operator delete(void* p, POOL_TYPE, ULONG) {
  if (p != nullptr) ExFreePool(p);
}
