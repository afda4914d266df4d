// The simulated machine the main job runs: a state folder and registry, the
// stepped clock, one USB bus with one device of a chosen chip family, and the
// driver loaded and started on it, as Windows would start a plugged device.
#pragma once
#include <wdm.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_device.h>

#include <memory>
#include <string>
#include <vector>

class CWaveMiniport;

namespace kestrel::sim {

// The chip families the main job can plug: one row each in Families(). What
// a family plays (channels, rates, widths) is read from the started driver
// and device, not listed here.
struct FamilyChoice {
  std::string name;         // "r307", "r318", "9471"
  std::string description;
  ksim::usb::DeviceProfile (*profile)();
};
const std::vector<FamilyChoice>& Families();
const FamilyChoice* FindFamily(const std::string& name);

class SimMachine {
 public:
  SimMachine();
  ~SimMachine();
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  // A fresh registry and a temporary state folder; the clock in stepped mode.
  bool Boot(std::string* error);
  // The same on a state folder that outlives the machine: the registry is
  // loaded from its registry.txt (the defaults when missing or damaged) and
  // written back as changes settle and at Shutdown.
  bool Boot(const std::string& stateFolder, std::string* error);
  // Plugs the device, loads the driver (DriverEntry) and starts it on the
  // device (add-device and start-device). False with the reason on failure.
  bool PlugAndStart(const FamilyChoice& family, std::string* error);
  // A 4-byte setting under the driver's "Settings" key, read when the driver starts.
  bool SetSetting(const std::u16string& name, uint32_t value);
  // A binary setting of any length, likewise.
  bool SetSetting(const std::u16string& name, const std::vector<uint8_t>& bytes);
  // The speaker configuration the engine starts with (what the control
  // program's speaker-configuration request stores in the wave miniport).
  void SetSpeakerConfiguration(uint32_t code);
  // Pulls the cable: the bus loses the device, then the PnP manager sends the surprise removal.
  void Unplug();
  // Removes the device and unloads the driver; nothing may be left behind.
  void Shutdown();

  PDEVICE_OBJECT AdapterDevice() const { return fdo_; }
  // Function A's wave miniport; null before the start.
  CWaveMiniport* Miniport() const;
  ksim::usb::SimDevice& Device() { return *device_; }
  ksim::usb::Bus& Bus() { return *bus_; }
  // The device's port on the bus; null before it is plugged and once it is gone.
  PDEVICE_OBJECT DevicePdo() const { return pdo_; }
  // Pool blocks the driver still holds (0 after Shutdown when nothing leaked).
  size_t LivePoolBlocks() const;

 private:
  void WriteInstalledDriverVersion();
  void RegisterPinNames();

  std::unique_ptr<ksim::usb::Bus> bus_;
  std::shared_ptr<ksim::usb::SimDevice> device_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  bool booted_ = false;
  bool unplugged_ = false;
  bool keepsRegistry_ = false;
  std::string registryNote_;
};

}  // namespace kestrel::sim
