// A second device of the driver on its own bus, plugged and started after
// the fixture's one, and removed before the machine shuts down.
#pragma once
#include <gtest/gtest.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_device.h>
#include <pcsim/pnp.h>

#include <memory>

namespace playertest {

class SecondDevice {
 public:
  void PlugAndStart(PDRIVER_OBJECT driver, const ksim::usb::DeviceProfile& profile) {
    bus_ = std::make_unique<ksim::usb::Bus>();
    device_ = std::make_shared<ksim::usb::SimDevice>(profile);
    pdo_ = bus_->Plug(device_);
    ASSERT_EQ(pcsim::PnpAddDevice(driver, pdo_), STATUS_SUCCESS);
    ASSERT_EQ(pcsim::PnpStartDevice(pdo_), STATUS_SUCCESS);
  }
  void Remove() {
    if (pdo_ != nullptr) pcsim::PnpRemoveDevice(pdo_);
    pdo_ = nullptr;
    bus_.reset();
    device_.reset();
  }
  ksim::usb::SimDevice& Device() { return *device_; }
  ~SecondDevice() { Remove(); }

 private:
  std::unique_ptr<ksim::usb::Bus> bus_;
  std::shared_ptr<ksim::usb::SimDevice> device_;
  PDEVICE_OBJECT pdo_ = nullptr;
};

}  // namespace playertest
