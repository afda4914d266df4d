// The class object of a system DLL that serves one class whose objects
// belong to the process, not to the module's load count (no lock counting).
#pragma once
#include <unknwn.h>
#include <windows.h>

#include <atomic>

namespace w32sim {

// `make` returns a new object holding one reference.
using MakeObject = IUnknown* (*)();

class SingleClassFactory final : public IClassFactory {
 public:
  explicit SingleClassFactory(MakeObject make) : m_Make(make) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IUnknown* made = m_Make();
    HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  ~SingleClassFactory() = default;
  MakeObject m_Make;
  std::atomic<ULONG> m_Refs{1};
};

// DllGetClassObject's body for such a DLL.
inline HRESULT GetSingleClassObject(REFCLSID asked, REFCLSID served, MakeObject make, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (asked != served) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new SingleClassFactory(make);
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

}  // namespace w32sim
