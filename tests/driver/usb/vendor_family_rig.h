// The rig of the tests of families 9112, 9133, 9145, 9126 and R584: the
// family rig with a device of the family's own class plugged, the models
// reached by their classes, and the wire forms of the 9112 register requests.
#pragma once
#include <ksim/usb_vendor_family_profiles.h>

#include "driver/core/timer_service.h"
#include "driver/usb/families/device_model_9112.h"
#include "tests/driver/usb/family_rig.h"

namespace familytest {

class VendorChipTest : public FamilyTest {
 protected:
  void TearDown() override {
    ReleaseFamily();
    if (timer_ != nullptr && fdo_ != nullptr) {
      GetAdapterExtension(fdo_)->TimerService = nullptr;
    }
    if (timer_ != nullptr) timer_->Release();
    timer_ = nullptr;
    FamilyTest::TearDown();
  }

  // Plugs `device` and starts the adapter as start-device does; with
  // `timerService` the device extension holds a running 2 ms timer service.
  NTSTATUS StartDevice(std::shared_ptr<ksim::usb::SimDevice> device, bool timerService = false) {
    ReleaseFamily();
    PlugDevice(std::move(device));
    if (timerService) {
      if (timer_ == nullptr && !NT_SUCCESS(CreateTimerService(&timer_, nullptr))) return STATUS_UNSUCCESSFUL;
      GetAdapterExtension(fdo_)->TimerService = timer_;
    }
    family_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
    if (family_ == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    static_cast<IAdapterCommonUsb*>(family_)->AddRef();
    return family_->Init(nullptr, fdo_, &ids_);
  }

  template <typename Model>
  Model* As() {
    return static_cast<Model*>(static_cast<CUsbDeviceModel*>(DeviceModel()));
  }

  int Count(const std::vector<std::string>& trace, const std::string& line) {
    return static_cast<int>(std::count(trace.begin(), trace.end(), line));
  }

  PUNKNOWN timer_ = nullptr;
};

// The 9112 form of the register requests.
inline std::string Read9112(uint8_t reg) {
  char text[64];
  std::snprintf(text, sizeof text, "VENDOR_OTHER c3 00 %04x 0000 0001", reg);
  return text;
}
inline std::string Write9112(uint8_t reg, uint8_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "VENDOR_OTHER 43 08 %04x 0000 0001 %02x", reg, value);
  return text;
}

}  // namespace familytest
