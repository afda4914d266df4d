// The machine around the USB layer's tests (see core_doubles.h).
#include "tests/driver/usb/core_doubles.h"

#include <ksim/io.h>
#include <ksim/registry.h>
#include <pcsim/pnp.h>

#include "driver/core/registry_settings.h"

namespace usbdrv {
namespace {

// Where the driver's registry functions keep the values of a device whose bus
// names no driver key of its own (the simulated bus does not).
std::u16string SettingsKey() {
  return std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\") +
         pcsim::kDefaultDriverKeyName + u"\\Settings";
}

}  // namespace

void SetSetting(const std::u16string& name, ULONG value) {
  ksim::SetRegistryValue(SettingsKey(), name, REG_BINARY, &value, sizeof(value));
}

std::optional<std::vector<uint8_t>> Setting(const std::u16string& name) {
  auto value = ksim::GetRegistryValue(SettingsKey(), name);
  if (!value) return std::nullopt;
  return value->data;
}

size_t SettingCount(const std::u16string& name) { return Setting(name).has_value() ? 1 : 0; }

void EraseSetting(const std::u16string& name) { ksim::DeleteRegistryValue(SettingsKey(), name); }

void ClearSettings() { ksim::DeleteRegistryKey(SettingsKey()); }

void SetOsLevel(LONG level) {
  // The driver's probe takes the first WDM version the kernel offers.
  static const struct {
    UCHAR Major;
    UCHAR Minor;
  } kWdm[] = {{6, 0x00}, {1, 0x20}, {1, 0x10}, {1, 0x05}, {1, 0x00}};
  const auto& wdm = kWdm[level >= 1 && level <= 5 ? level - 1 : 0];
  ksim::SetWdmVersion(wdm.Major, wdm.Minor);
  OsLevelResetCache();
}

}  // namespace usbdrv
