// CClassFactory: makes CKvDevice objects.
#include "sdk/core/class_factory.h"

#include <new>

#include "sdk/core/kv_device.h"
#include "sdk/core/server_module.h"

namespace kvsdk {

// m_cRef starts at 0, so the first reference comes from QueryInterface or AddRef. The Release that
// brings it back to 0 deletes the factory and, through the destructor, drops its server lock.
CClassFactory::CClassFactory() { ServerLock(); }
CClassFactory::~CClassFactory() { ServerUnlock(); }

HRESULT CClassFactory::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CClassFactory::Release() {
  const LONG left = InterlockedDecrement(&m_cRef);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* device = new (std::nothrow) CKvDevice;
  if (device == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = device->QueryInterface(riid, object);
  if (*object == nullptr) delete device;  // nobody holds it: it would be lost memory
  return hr;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  if (lock) {
    ServerLock();
  } else {
    ServerUnlock();
  }
  return S_OK;
}

}  // namespace kvsdk
