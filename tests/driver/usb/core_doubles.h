// What the USB layer's tests set and read of the machine around the driver:
// the driver's "Settings" values in the machine's registry (read and written
// by the driver's own registry functions), the OS level the driver probes
// (through the kernel's WDM version), and a wave miniport that records
// handler registrations.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "driver/usb/usb_interfaces.h"

namespace usbdrv {

// The driver's "Settings" values: set one as a 4-byte binary value, read one
// back (nullopt when missing), count (0 or 1), remove one or all of them.
void SetSetting(const std::u16string& name, ULONG value);
std::optional<std::vector<uint8_t>> Setting(const std::u16string& name);
size_t SettingCount(const std::u16string& name);
void EraseSetting(const std::u16string& name);
void ClearSettings();
// Makes the driver's OS probe answer `level` (1 to 5) from now on.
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
