// The private enumeration programs reach through dsound.dll's
// DllGetClassObject: an IKsPropertySet whose DSPROPSETID_DirectSoundDevice
// enumerate requests call back once per render and capture device.
#pragma once
#include <dsound.h>

#include <atomic>

namespace w32::dsound {

class CDirectSoundPrivate final : public IKsPropertySet {
 public:
  CDirectSoundPrivate() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG dataLength,
                   PULONG returned) override;
  STDMETHODIMP Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                   ULONG dataLength) override;
  STDMETHODIMP QuerySupport(REFGUID set, ULONG id, PULONG support) override;

 private:
  ~CDirectSoundPrivate() = default;
  std::atomic<ULONG> m_Refs{1};
};

// DllGetClassObject's class factory for CLSID_DirectSoundPrivate.
HRESULT GetPrivateClassObject(REFIID iid, LPVOID* object);
// Objects of the module still alive (for DllCanUnloadNow).
LONG LivePrivateObjects();

}  // namespace w32::dsound
