// The class factory of the device object; each living factory holds the
// server lock.
#pragma once
#include <objbase.h>

namespace kvsdk {

class CClassFactory : public IClassFactory {
 public:
  CClassFactory();
  virtual ~CClassFactory();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  LONG m_cRef = 0;
};

}  // namespace kvsdk
