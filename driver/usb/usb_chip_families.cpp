// The chip-family factory table. Each family's issue adds its factory here.
#include "driver/usb/usb_chip_families.h"

#include "driver/usb/families/device_model_9112.h"
#include "driver/usb/families/device_model_9126.h"
#include "driver/usb/families/device_model_9133.h"
#include "driver/usb/families/device_model_9145.h"
#include "driver/usb/families/device_model_9471.h"
#include "driver/usb/families/device_model_r307.h"
#include "driver/usb/families/device_model_r307b.h"
#include "driver/usb/families/device_model_r584.h"
#include "driver/usb/families/device_model_r318.h"
#include "driver/usb/families/device_model_r326.h"

namespace {

struct ChipFamilyEntry {
  UsbChipFamily Family;
  const char* Name;
  PDEVICE_MODEL_FACTORY Factory;
};

// In the order of the family enumeration; a family without a factory is not built yet.
const ChipFamilyEntry kChipFamilies[] = {
    {UsbChipFamilyNone, "none", nullptr},   {UsbChipFamilyR307, "R307", CreateDeviceModelR307},
    {UsbChipFamilyR318, "R318", CreateDeviceModelR318},   {UsbChipFamily9471, "9471", CreateDeviceModel9471},
    {UsbChipFamilyR326, "R326", CreateDeviceModelR326},   {UsbChipFamilyR307B, "R307B", CreateDeviceModelR307B},
    {UsbChipFamily9112, "9112", CreateDeviceModel9112},   {UsbChipFamily9126, "9126", CreateDeviceModel9126},
    {UsbChipFamilyR584, "R584", CreateDeviceModelR584},   {UsbChipFamily9133, "9133", CreateDeviceModel9133},
    {UsbChipFamily9145, "9145", CreateDeviceModel9145},
};

const ChipFamilyEntry* Find(UsbChipFamily family) {
  for (const ChipFamilyEntry& e : kChipFamilies) {
    if (e.Family == family) return &e;
  }
  return nullptr;
}

}  // namespace

PDEVICE_MODEL_FACTORY GetChipFamilyFactory(UsbChipFamily Family) {
  const ChipFamilyEntry* e = Find(Family);
  return e ? e->Factory : nullptr;
}

const char* GetChipFamilyName(UsbChipFamily Family) {
  const ChipFamilyEntry* e = Find(Family);
  return e ? e->Name : "?";
}
