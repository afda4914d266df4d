// CDivoControl: the typed requests of the 3D and property-set interfaces,
// which carry bodies of their own size rather than one value.
#include "hook/divo_control.h"

HRESULT CDivoControl::Request(void* request, ULONG length, bool needsDma) {
  if (request == nullptr || length < 12) return E_INVALIDARG;
  EnterCriticalSection(&m_Lock);
  if (m_Connection == nullptr) {
    LeaveCriticalSection(&m_Lock);
    return S_FALSE;
  }
  if (needsDma) AcquireDmaLocked();
  const HRESULT hr = m_Connection->SendRequest(request, length);
  LeaveCriticalSection(&m_Lock);
  return hr;
}

bool CDivoControl::HasDma() {
  EnterCriticalSection(&m_Lock);
  const bool has = m_Dma != nullptr;
  LeaveCriticalSection(&m_Lock);
  return has;
}
