// The HID class stand-in (the hidclass and hidusb roles): one top-level
// collection per simulated device that has a HID function. The bus
// publishes a collection when the device's port starts and withdraws it
// when the device goes; each opener of the collection's path gets its own
// queue of input reports, as a HID class file object does. The user-mode
// layer (CreateFile/ReadFile/WriteFile, hid.dll) reaches collections here.
#pragma once
#include <wdm.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ksim {

// {4D1E55B2-F16F-11CF-88CB-001111000030}: the HID device-interface class.
inline constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The device side of a collection: its report sizes (report id byte
// included) and its output-report handler.
class HidReportDevice {
 public:
  virtual ~HidReportDevice() = default;
  virtual uint16_t InputReportBytes() const = 0;
  virtual uint16_t OutputReportBytes() const = 0;
  // False when the device does not take the report.
  virtual bool OutputReport(const uint8_t* report, size_t length) = 0;
};

// One opener's side: input reports as they arrive, and the collection's end.
class HidReader {
 public:
  virtual ~HidReader() = default;
  virtual void OnInputReport(const std::vector<uint8_t>& report) = 0;
  virtual void OnRemoved() = 0;
};

class HidCollection {
 public:
  HidCollection(std::u16string symbolicLink, uint16_t vendorId, uint16_t productId, uint16_t version,
                std::shared_ptr<HidReportDevice> device);
  const std::u16string& SymbolicLink() const { return link_; }
  uint16_t VendorId() const { return vendorId_; }
  uint16_t ProductId() const { return productId_; }
  uint16_t Version() const { return version_; }
  uint16_t InputReportBytes() const { return device_->InputReportBytes(); }
  uint16_t OutputReportBytes() const { return device_->OutputReportBytes(); }
  bool Present() const;

  // Sends an output report to the device; false when it is gone or refuses.
  bool Write(const uint8_t* report, size_t length);
  void AddReader(const std::shared_ptr<HidReader>& reader);
  void RemoveReader(const HidReader* reader);
  // The device's input report, to every open reader.
  void InputReport(const std::vector<uint8_t>& report);
  // The device went: readers hear of it, later writes fail.
  void Withdraw();

 private:
  std::vector<std::shared_ptr<HidReader>> Readers();

  const std::u16string link_;
  const uint16_t vendorId_, productId_, version_;
  const std::shared_ptr<HidReportDevice> device_;
  mutable std::mutex mutex_;
  bool present_ = true;
  std::vector<std::weak_ptr<HidReader>> readers_;
};

// A collection for the device behind `pdo`, its path made from the PDO's
// instance id; the one already published for it when there is one.
std::shared_ptr<HidCollection> PublishHidCollection(PDEVICE_OBJECT pdo, uint16_t vendorId, uint16_t productId,
                                                    uint16_t version, std::shared_ptr<HidReportDevice> device);
// Withdraws and forgets the collection of `pdo` (nothing when it has none).
void WithdrawHidCollection(PDEVICE_OBJECT pdo);
// Present collections, in publication order.
std::vector<std::shared_ptr<HidCollection>> HidCollections();
// The present collection with this path (any case), or null.
std::shared_ptr<HidCollection> FindHidCollection(const std::u16string& symbolicLink);

}  // namespace ksim
