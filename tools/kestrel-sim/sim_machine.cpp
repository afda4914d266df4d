// The simulated machine of the main job.
#include "tools/kestrel-sim/sim_machine.h"

#include <ksim/clock.h>
#include <ksim/files.h>
#include <ksim/io.h>
#include <ksim/pool.h>
#include <ksim/registry.h>
#include <ksim/usb_family_profiles.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>

#include <cstdio>

#include "driver/core/adapter.h"
#include "driver/core/adapter_extension.h"
#include "driver/core/driver_version.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/registry_settings.h"

namespace kestrel::sim {
namespace {

ksim::usb::DeviceProfile R307() { return ksim::usb::R307Profile(true); }
ksim::usb::DeviceProfile R318() { return ksim::usb::R318Profile(); }
ksim::usb::DeviceProfile Chip9471() { return ksim::usb::Chip9471Profile(); }
ksim::usb::DeviceProfile Chip9112() { return ksim::usb::Chip9112Profile(); }
ksim::usb::DeviceProfile Chip9133() { return ksim::usb::Chip9133Profile(); }
ksim::usb::DeviceProfile Chip9126() { return ksim::usb::Chip9126Profile(); }
ksim::usb::DeviceProfile R584() { return ksim::usb::R584Profile(); }
ksim::usb::DeviceProfile R326() { return ksim::usb::R326Profile(); }
ksim::usb::DeviceProfile R307B() { return ksim::usb::R307BProfile(); }
ksim::usb::DeviceProfile Chip9145() { return ksim::usb::Chip9145Profile(); }

}  // namespace

const std::vector<FamilyChoice>& Families() {
  static const std::vector<FamilyChoice> families = {
      {"r307", "R307, multichannel render with stereo capture", R307},
      {"r318", "R318, stereo render", R318},
      {"9471", "9471, stereo render", Chip9471},
      {"9112", "9112, stereo render and capture", Chip9112},
      {"9133", "9133, stereo render", Chip9133},
      {"9126", "9126, multichannel render with stereo capture", Chip9126},
      {"r584", "R584, high-speed multichannel render", R584},
      {"r326", "R326, stereo render and a mono microphone", R326},
      {"r307b", "R307B, multichannel render with stereo capture", R307B},
      {"9145", "9145, a microphone (capture only: --capture)", Chip9145},
  };
  return families;
}

const FamilyChoice* FindFamily(const std::string& name) {
  for (const FamilyChoice& f : Families()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The media class's first software key: where PortCls finds the driver's settings.
static const std::u16string kSettingsKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + std::u16string(pcsim::kDefaultDriverKeyName) +
    u"\\Settings";

SimMachine::SimMachine() = default;

SimMachine::~SimMachine() { Shutdown(); }

bool SimMachine::Boot(std::string* error) { return Boot({}, error); }

bool SimMachine::Boot(const std::string& stateFolder, std::string* error) {
  ksim::SetClockMode(ksim::ClockMode::Stepped);
  if (stateFolder.empty()) {
    ksim::ResetRegistry();
    if (ksim::UseTemporaryStateFolder().empty()) {
      if (error != nullptr) *error = "cannot make the machine's state folder";
      return false;
    }
  } else {
    if (!ksim::SetStateFolder(stateFolder, error)) return false;
    // What the last run left, or the machine's defaults when it left nothing whole.
    if (!ksim::KeepRegistryIn(ksim::StateFolder() + "/registry.txt", &registryNote_)) {
      std::fprintf(stderr, "registry: %s; starting from the defaults\n", registryNote_.c_str());
    }
    keepsRegistry_ = true;
  }
  pcsim::ResetPortCls();
  OsLevelResetCache();
  booted_ = true;
  return true;
}

bool SimMachine::PlugAndStart(const FamilyChoice& family, std::string* error) {
  bus_ = std::make_unique<ksim::usb::Bus>();
  device_ = std::make_shared<ksim::usb::SimDevice>(family.profile());
  pdo_ = bus_->Plug(device_);
  driver_ = ksim::CreateDriverObject(u"\\Driver\\Kestrel");
  UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kestrel");
  NTSTATUS status = DriverEntry(driver_, &path);
  if (!NT_SUCCESS(status)) {
    if (error != nullptr) *error = "the driver did not load (DriverEntry status " + std::to_string(status) + ")";
    return false;
  }
  status = pcsim::PnpAddDevice(driver_, pdo_);
  if (!NT_SUCCESS(status)) {
    if (error != nullptr) *error = "add-device failed (status " + std::to_string(status) + ")";
    return false;
  }
  WriteInstalledDriverVersion();
  RegisterPinNames();
  fdo_ = IoGetAttachedDevice(pdo_);
  // The start request goes down the stack to the bus and comes back up to the driver's start routine.
  status = pcsim::PnpStartDevice(pdo_);
  if (!NT_SUCCESS(status)) {
    if (error != nullptr) *error = "the device did not start (status " + std::to_string(status) + ")";
    return false;
  }
  // The driver's keys are the machine's: programs may change their values, not delete them.
  ksim::ProtectRegistryKey(kSettingsKey);
  ksim::ProtectRegistryKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kestrel");
  return true;
}

// The class installer keeps the package's DriverVer under the device's
// software key, where programs read the installed driver's version.
void SimMachine::WriteInstalledDriverVersion() {
  ULONG length = 0;
  IoGetDeviceProperty(pdo_, DevicePropertyDriverKeyName, 0, nullptr, &length);
  std::u16string name(length / sizeof(char16_t), u'\0');
  if (length == 0 || !NT_SUCCESS(IoGetDeviceProperty(pdo_, DevicePropertyDriverKeyName, length, name.data(), &length))) {
    return;
  }
  while (!name.empty() && name.back() == u'\0') name.pop_back();
  const std::string narrow = KESTREL_DRIVER_VERSION_TEXT;
  const std::u16string version(narrow.begin(), narrow.end());
  ksim::SetRegistryValue(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + name,
                         u"DriverVersion", REG_SZ, version.c_str(),
                         static_cast<ULONG>((version.size() + 1) * sizeof(char16_t)));
}

// The installation registers the display texts of the driver's own pin
// names, where the system looks names up (the media categories). The
// stereo mix input is the one the application finds by its name.
void SimMachine::RegisterPinNames() {
  static const struct {
    const char16_t* guid;
    const char16_t* text;
  } kNames[] = {{u"{3EC8502B-5D89-4D2D-A78A-FF45CA18A3B7}", u"Stereo Mix"}};
  const std::u16string categories = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\";
  for (const auto& n : kNames) {
    const std::u16string text = n.text;
    ksim::SetRegistryValue(categories + n.guid, u"Name", REG_SZ, text.c_str(),
                           static_cast<ULONG>((text.size() + 1) * sizeof(char16_t)));
  }
}

bool SimMachine::SetSetting(const std::u16string& name, uint32_t value) {
  return ksim::SetRegistryValue(kSettingsKey, name, REG_BINARY, &value, sizeof(value));
}

bool SimMachine::SetSetting(const std::u16string& name, const std::vector<uint8_t>& bytes) {
  return ksim::SetRegistryValue(kSettingsKey, name, REG_BINARY, bytes.data(), static_cast<ULONG>(bytes.size()));
}

CWaveMiniport* SimMachine::Miniport() const {
  if (fdo_ == nullptr) return nullptr;
  return static_cast<CWaveMiniport*>(GetAdapterExtension(fdo_)->MiniportPrivates[0]);
}

void SimMachine::SetSpeakerConfiguration(uint32_t code) {
  if (CWaveMiniport* miniport = Miniport()) miniport->m_SpeakerConfig = code;
}

void SimMachine::Unplug() {
  if (bus_ == nullptr || pdo_ == nullptr || unplugged_) return;
  bus_->Unplug(pdo_);
  unplugged_ = true;
  if (fdo_ != nullptr) pcsim::PnpSurpriseRemoval(pdo_);
}

void SimMachine::Shutdown() {
  if (fdo_ != nullptr) {
    // Work the driver queued on the clock (the microphone effects' 20 ms
    // registration) runs before the removal, as it would on a live machine.
    ksim::Advance(std::chrono::milliseconds(50));
    pcsim::PnpRemoveDevice(pdo_);
    fdo_ = nullptr;
  }
  unplugged_ = false;
  bus_.reset();
  device_.reset();
  pdo_ = nullptr;
  if (driver_ != nullptr) {
    ksim::DeleteDriverObject(driver_);
    driver_ = nullptr;
  }
  if (booted_) {
    ksim::RunUntilIdle();
    // After the driver's last writes at its removal.
    if (keepsRegistry_) ksim::StopKeepingRegistry();
    pcsim::ResetPortCls();
    if (!keepsRegistry_) ksim::RemoveTemporaryStateFolder();
    keepsRegistry_ = false;
    booted_ = false;
  }
}

size_t SimMachine::LivePoolBlocks() const { return ksim::LivePoolBlocks(); }

}  // namespace kestrel::sim
