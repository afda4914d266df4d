// The HID class stand-in (the hidclass and hidusb roles): one top-level
// collection per simulated device that has a HID function. The bus
// publishes a collection when the device's port starts and withdraws it
// when the device goes. Each collection is a device object of the HID class
// driver: an open of its path is a file with its own queue of input reports
// (as a HID class file object has), reads wait for reports (one per read),
// writes take one output report, and the class's device-control requests
// answer the attributes, the report lengths and flush the queue. User mode
// reaches it through the I/O manager like any device (CreateFile, ReadFile,
// WriteFile, hid.dll), in the machine's process or over the link.
#pragma once
#include <wdm.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ksim {

// The HID class's device-control requests (their codes as Windows numbers them).
inline constexpr ULONG kIoctlHidGetCollectionInformation = CTL_CODE(0x0B, 106, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG kIoctlHidGetCollectionDescriptor = CTL_CODE(0x0B, 100, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG kIoctlHidFlushQueue = CTL_CODE(0x0B, 101, METHOD_NEITHER, FILE_ANY_ACCESS);
// kIoctlHidGetCollectionInformation's answer.
struct HidCollectionInformation {
  ULONG DescriptorSize;  // bytes kIoctlHidGetCollectionDescriptor answers
  BOOLEAN Polled;
  UCHAR Reserved1[1];
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
};
// kIoctlHidGetCollectionDescriptor's answer: the stand-in's preparsed data.
struct HidPreparsedRecord {
  uint32_t Signature;  // kHidPreparsedSignature
  uint16_t InputReportBytes;
  uint16_t OutputReportBytes;
};
inline constexpr uint32_t kHidPreparsedSignature = 0x48696450;  // "PdiH"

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
  // The collection's device object (the HID class driver's), or null once withdrawn.
  PDEVICE_OBJECT Device() const;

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
  PDEVICE_OBJECT classDevice_ = nullptr;
  friend std::shared_ptr<HidCollection> PublishHidCollection(PDEVICE_OBJECT, uint16_t, uint16_t, uint16_t,
                                                             std::shared_ptr<HidReportDevice>);
  friend void WithdrawHidCollection(PDEVICE_OBJECT);
  friend PDEVICE_OBJECT ReferenceHidCollectionDevice(const std::u16string&);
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
// The device object of the present collection with this path, referenced; null when none.
PDEVICE_OBJECT ReferenceHidCollectionDevice(const std::u16string& symbolicLink);

}  // namespace ksim
