// Device profiles of the simulated devices, each one file of data under
// platform/usb/profiles. Chip-family profiles arrive with their families.
#pragma once
#include "usb_device.h"

namespace ksim::usb {

// A plain full-speed USB Audio Class 1.0 device: stereo 16-bit render on
// interface 1 (endpoint 0x01) and capture on interface 2 (endpoint 0x82) at
// 44.1 or 48 kHz, feature units 2 (render) and 5 (capture). No chip registers.
DeviceProfile GenericStereoUac1Profile();

// The test-only family: the generic device with the units the device-model
// tests address (feature units 13 and 9, selector unit 7), eight byte-wide
// vendor registers (read bRequest 0 / write bRequest 8) with known power-on
// values, and no family strings.
DeviceProfile TestFamilyProfile();

// A test-only device with two audio functions, each a stereo 16-bit render
// and capture path at 44.1 or 48 kHz: function A on interfaces 0-2
// (endpoints 0x01, 0x82), function B on interfaces 3-5 (endpoints 0x03, 0x84).
DeviceProfile TwoFunctionTestProfile();

}  // namespace ksim::usb
