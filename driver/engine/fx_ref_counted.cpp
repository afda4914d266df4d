// CFxRefCounted: counts and the bare base's QueryInterface.
#include "driver/engine/fx_ref_counted.h"

CFxRefCounted::CFxRefCounted(IUnknown* outer) : m_OuterUnknown(outer != nullptr ? outer : this) {}

STDMETHODIMP CFxRefCounted::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;  // nowhere to store the answer: a null dereference
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CFxRefCounted::AddRef() { return m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

STDMETHODIMP_(ULONG) CFxRefCounted::Release() {
  ULONG count = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    DeletingDestructor(1);
    return 0;
  }
  return count;
}

void CFxRefCounted::DeletingDestructor(ULONG flags) {
  this->~CFxRefCounted();
  if (flags & 1) AlignedPoolFree(this);
}
