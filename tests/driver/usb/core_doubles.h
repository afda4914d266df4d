// Test doubles of the driver-core services the USB layer calls (registry
// settings, OS level, callback parameter objects) until the driver core's own
// ones can run in these tests, and a wave miniport that records handler
// registrations.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "driver/usb/usb_interfaces.h"

namespace usbdrv {

// The "Settings" values RegistryValue and RegistryBinaryValue read and write.
std::map<std::u16string, std::vector<uint8_t>>& Settings();
void SetSetting(const std::u16string& name, ULONG value);
// What OsLevelProbe answers (1 unless a test sets another level).
void SetOsLevel(LONG level);

class FakeMiniport : public IMiniportPrivate {
 public:
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(NTSTATUS) GetConnectionPins(PULONG, PULONG, PULONG, PULONG, PULONG, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) RegisterPropertyHandler(ULONG Id, IParameterBlock* Object, ULONG Flag) override {
    if (Object == nullptr || refuse) return STATUS_UNSUCCESSFUL;
    Object->AddRef();
    registered.push_back({Id, Object, Flag});
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetEffectsEngine(IEffectsEngine**) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ValidateFormat(BOOLEAN, PKSDATAFORMAT, PWAVEFORMATEX*) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) WaitForIdle() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) DeviceStarted() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) NewInternalStream(PMINIPORTWAVECYCLICSTREAM*, PDMACHANNEL*, PSERVICEGROUP*, PWAVEFORMATEX,
                                            BOOLEAN, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) NotifyPort(PSERVICEGROUP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetSubdeviceNames(PWSTR, PWSTR) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetStreamStatus(PULONG, PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }

  void ReleaseAll() {
    for (auto& r : registered) r.object->Release();
    registered.clear();
  }

  struct Registration {
    ULONG id;
    IParameterBlock* object;
    ULONG flag;
  };
  std::vector<Registration> registered;
  bool refuse = false;
};

}  // namespace usbdrv
