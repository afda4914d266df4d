#include "divo/divo_class_table.h"

#include "divo/divo_factory.h"

namespace divo {

namespace {

HRESULT CreateFactory(IUnknown** object) {
  IDivoFactory* factory = nullptr;
  const HRESULT hr = CDivoFactory::Create(&factory);
  *object = factory;
  return hr;
}

const DivoClassEntry kClasses[] = {
    {&CLSID_DivoFactory, "kvoisa.1", "kvoisa.1", "Kelvra DIVO Factory", CreateFactory},
};

}  // namespace

const DivoClassEntry* DivoClassTable(size_t* count) {
  *count = sizeof kClasses / sizeof kClasses[0];
  return kClasses;
}

HRESULT DivoCreateInstance(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (const DivoClassEntry& entry : kClasses) {
    if (!IsEqualGUID(*entry.Clsid, clsid)) continue;
    IUnknown* made = nullptr;
    const HRESULT hr = entry.Create(&made);
    if (FAILED(hr)) return hr;
    const HRESULT asked = made->QueryInterface(iid, object);
    made->Release();
    return asked;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace divo
