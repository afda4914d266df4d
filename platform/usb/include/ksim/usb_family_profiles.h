// Device profiles of the chip families R307, R318 and 9471, each one file of
// data under platform/usb/profiles. The devices carry exactly the evidence
// the driver's family choice reads (configuration lengths, strings) and the
// registers and answers their chips give.
#pragma once
#include "usb_device.h"

namespace ksim::usb {

// R307: 8-channel 16-bit render (interface 1, endpoint 0x01, 16-byte frames
// in slots front, centre/LFE, side, back) at 44.1 or 48 kHz. With capture the
// configuration is 315 bytes: stereo 16-bit capture on interface 2 (endpoint
// 0x82, up to 200-byte packets) and a HID interface 3; without it 119 bytes
// and two interfaces, the capture-side units answering all the same. Four
// 16-bit chip registers written by HID output reports on interface 3; the
// option byte answers VENDOR_OTHER IN 0x81 wIndex 9.
DeviceProfile R307Profile(bool withCapture = true, uint8_t optionByte = 0x12);

// R318: render-only stereo 16-bit at 48 kHz, 110-byte configuration, feature
// unit 13; sixteen byte registers behind VENDOR_OTHER 0x81 (read, wIndex =
// register) and 0x01 (write, wValue = value); register 9 as given.
DeviceProfile R318Profile(uint8_t register9 = 0x01);

// 9471: render-only stereo 16-bit at 44.1 or 48 kHz, 116-byte configuration
// whose only feature unit is 13 (so not the one-unit-9 family); the extended
// variant answers string descriptor 50 (not a family signature) and has a
// loudness control (unit 13, selector 10). Registers as R318's.
DeviceProfile Chip9471Profile(bool extended = true, uint8_t register9 = 0x21);

// R326: stereo 16-bit render (interface 1, endpoint 0x01) and a mono 16-bit
// microphone (interface 2, endpoint 0x82, packets of at most 50 samples) at
// 44.1 or 48 kHz; a 228-byte configuration, or 113 bytes and two interfaces
// without capture (the capture-side units answering all the same). Twenty-nine
// byte registers behind VENDOR_OTHER 0x00 (read, wValue = register) and 0x08
// (write, one data byte); register 26 (the variant) as given: bit 4
// microphone output, bit 3 echo-cancellation capable, bits 1-2 the model.
DeviceProfile R326Profile(uint8_t register26 = 0x18, bool withCapture = true);

// R307B: string descriptor 50 begins with the units 11, 5, 80. Option byte A
// (VENDOR_OTHER IN 0x81, wIndex 9) bit 0 makes the full variant: 16-bit render
// on interface 1 in alternate settings 1 (8 ch), 2 (2 ch), 3 (4 ch), 4 (6 ch);
// else the basic variant with stereo render in setting 1. Stereo 16-bit
// capture on interface 2 (endpoint 0x82); six 16-bit registers written by HID
// output reports on interface 3; option byte B answers wIndex 8.
DeviceProfile R307BProfile(uint8_t optionA = 0x63, uint8_t optionB = 0x80, bool withCapture = true);

}  // namespace ksim::usb
